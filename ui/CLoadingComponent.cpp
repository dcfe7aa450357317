/*
 * Builds and lays out the loading overlay: a spinner, a centred hint label and a progress bar
 * bound to the progress field, all over a fill in the overlay colour. setOverlayColour recolours
 * the children so they contrast with that fill, and resized stacks them down the middle.
 */
#include "CLoadingComponent.h"

CLoadingComponent::CLoadingComponent()
{
    setOpaque (false);

    // The bar keeps a reference to progress, so setProgress changes what it shows without touching
    // the bar.
    progressBar = std::make_unique<juce::ProgressBar> (progress);
    addAndMakeVisible (*progressBar);

    hintLabel = std::make_unique<juce::Label> ("Hint", "Please wait...");
    hintLabel->setJustificationType (juce::Justification::centred);
    addAndMakeVisible (*hintLabel);

    spinner = std::make_unique<CSpinner>();
    addAndMakeVisible (*spinner);
}

CLoadingComponent::~CLoadingComponent()
{
    removeAllChildren();
}

void CLoadingComponent::setOverlayColour (juce::Colour c)
{
    overlayColour = c;
    hintLabel->setColour (juce::Label::textColourId, c.contrasting (0.7f));
    progressBar->setColour (juce::ProgressBar::foregroundColourId, c.contrasting (0.5f));
    progressBar->setColour (juce::ProgressBar::backgroundColourId, c);
    repaint();
}

void CLoadingComponent::paint (juce::Graphics& g)
{
    g.fillAll (overlayColour);
}

void CLoadingComponent::resized()
{
    const auto w = getWidth(), h = getHeight();
    // For a 600 x 250 overlay the spinner sits at (275, 62), the label at y 122 and the bar at y
    // 182.
    spinner->setBounds ((w - 50) / 2, (h - 125) / 2, 50, 50);
    hintLabel->setBounds (0, spinner->getBottom() + 10, w, 50);
    progressBar->setBounds (50, hintLabel->getBottom() + 10, w - 100, 25);
}
