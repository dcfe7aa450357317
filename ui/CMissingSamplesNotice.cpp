/*
 * A bar that shows how many samples are missing and hides itself when that count is zero. Its
 * Locate button calls whatever onLocate holds. describe formats a list of missing paths as text
 * for use elsewhere.
 */
#include "CMissingSamplesNotice.h"

CMissingSamplesNotice::CMissingSamplesNotice()
{
    message.setJustificationType (juce::Justification::centredLeft);
    message.setColour (juce::Label::textColourId, juce::Colours::black);
    addAndMakeVisible (message);
    addAndMakeVisible (locateButton);
    addAndMakeVisible (dismissButton);

    // An empty onLocate makes the button do nothing.
    locateButton.onClick = [this] { if (onLocate) onLocate(); };
    dismissButton.onClick = [this] { setVisible (false); };
    // The bar stays hidden until setMissingCount reports a positive count.
    setVisible (false);
}

void CMissingSamplesNotice::setMissingCount (int count)
{
    // This gives "1 sample missing" or "3 samples missing". A zero or negative count hides the
    // bar.
    message.setText (juce::String (count) + (count == 1 ? " sample missing" : " samples missing"),
                     juce::dontSendNotification);
    setVisible (count > 0);
}

juce::String CMissingSamplesNotice::describe (const juce::StringArray& missing, int maxLines)
{
    juce::String text;
    text << "Missing samples (" << missing.size() << "):";

    for (int i = 0; i < missing.size() && i < maxLines; ++i)
        text << "\n" << missing[i];

    // With 15 paths and maxLines 12, twelve path lines follow the heading, then "... and 3 more".
    if (missing.size() > maxLines)
        text << "\n... and " << (missing.size() - maxLines) << " more";

    return text;
}

void CMissingSamplesNotice::paint (juce::Graphics& g)
{
    // A warm yellow that reads over light and dark panels alike.
    g.fillAll (juce::Colour (0xf0ffd866));
    g.setColour (juce::Colour (0x60000000));
    g.drawHorizontalLine (getHeight() - 1, 0.0f, (float) getWidth());
}

void CMissingSamplesNotice::resized()
{
    auto area = getLocalBounds().reduced (4, 3);
    // The buttons take fixed widths from the right: 70 for Dismiss, then a 4-pixel gap, then 80
    // for Locate. The label gets the rest.
    dismissButton.setBounds (area.removeFromRight (70));
    area.removeFromRight (4);
    locateButton.setBounds (area.removeFromRight (80));
    message.setBounds (area);
}
