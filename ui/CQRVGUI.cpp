#include "CQRVGUI.h"

#include "shell/UiFactory.h"

CQRVGUI::CQRVGUI (CQRV& owner)
    : juce::AudioProcessorEditor (owner), player (owner)
{
    keyboard.setAvailableRange (36, 95);
    addAndMakeVisible (keyboard);
    keyboardState.addListener (this);
    setSize (593, 242);
    refresh();
    player.attachEditor (this);
    startTimer (50);
}

CQRVGUI::~CQRVGUI()
{
    // After this the audio thread no longer reaches the editor.
    player.detachEditor (this);
    keyboardState.removeListener (this);
}

void CQRVGUI::paint (juce::Graphics& g)
{
    const auto colour = lrx::loadField (player.getInstrument().settings.panelColour);
    g.fillAll (colour != 0 ? juce::Colour (colour) : juce::Colour (0xffd3d3d3));

    g.setColour (juce::Colours::black);
    g.setFont (18.0f);
    g.drawText (instrumentName, 0, 50, getWidth(), 24, juce::Justification::centred);
    g.setFont (14.0f);
    g.drawText (groupName, 0, 80, getWidth(), 20, juce::Justification::centred);

    g.setColour (juce::Colours::darkgreen);
    g.fillRect (479, 81 - (int) (14.0f * juce::jlimit (0.0f, 1.0f, meterLeft)), 2, (int) (14.0f * juce::jlimit (0.0f, 1.0f, meterLeft)));
    g.fillRect (485, 81 - (int) (14.0f * juce::jlimit (0.0f, 1.0f, meterRight)), 2, (int) (14.0f * juce::jlimit (0.0f, 1.0f, meterRight)));

    if (const auto p = progress; p >= 0.0f)
    {
        g.setColour (overlayColour.withAlpha (0.8f));
        g.fillAll();
        g.setColour (overlayColour.contrasting (0.7f));
        g.drawText ("Loading " + juce::String (juce::roundToInt (p * 100.0f)) + " %", getLocalBounds(), juce::Justification::centred);
    }
}

void CQRVGUI::resized()
{
    keyboard.setBounds (9, 180, 574, 60);
}

void CQRVGUI::showHostMidi (const juce::MidiMessage& message)
{
    // Marked so that the keyboard listener does not send the note back into the engine.
    showingHostNote = true;
    keyboardState.processNextMidiEvent (message);
    showingHostNote = false;
}

void CQRVGUI::loadStarted (juce::Colour panelColour)
{
    overlayColour = panelColour;
    progress = 0.0f;
    repaint();
}

void CQRVGUI::loadFinished (bool)
{
    progress = -1.0f;
    refresh();
}

void CQRVGUI::refresh()
{
    // A load rewrites the texts and groups: they are read only while it is not running.
    if (const auto model = player.tryLockModel(); model.owns_lock())
    {
        auto& instrument = player.getInstrument();
        instrumentName = juce::String::fromUTF8 (instrument.name.c_str());

        if (auto* group = instrument.getCurrentGroup())
            groupName = juce::String::fromUTF8 (group->name.c_str());
        else
            groupName = {};
    }

    if (! player.isLoading())
        progress = -1.0f;

    repaint();
}

void CQRVGUI::handleNoteOn (juce::MidiKeyboardState*, int channel, int note, float velocity)
{
    if (! showingHostNote)
        player.getInstrument().queueMidiEvent (0x90, channel - 1, note, juce::jlimit (1, 127, juce::roundToInt (velocity * 127.0f)), -1);
}

void CQRVGUI::handleNoteOff (juce::MidiKeyboardState*, int channel, int note, float)
{
    if (! showingHostNote)
        player.getInstrument().queueMidiEvent (0x80, channel - 1, note, 0, -1);
}

void CQRVGUI::timerCallback()
{
    juce::MidiMessage message;

    while (player.popEditorMidi (message))
        showHostMidi (message);

    if (player.isLoading() && progress >= 0.0f)
    {
        progress = player.getLoadProgress();
        repaint();
    }

    if (player.takeEditorRefresh())
        refresh();

    meterLeft = player.getOutputPeak (0);
    meterRight = player.getOutputPeak (1);
    player.clearOutputPeaks();
    repaint (470, 60, 30, 30);
}

juce::AudioProcessorEditor* createPlayerEditor (CQRV& processor)
{
    return new CQRVGUI (processor);
}
