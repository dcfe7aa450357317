#pragma once

#include "shell/CQRV.h"

#include <juce_audio_utils/juce_audio_utils.h>

// The editor window: for now the instrument's name, the current group, an on-screen keyboard
// that mirrors host notes and plays into the engine, and the output meters' peaks.
class CQRVGUI : public juce::AudioProcessorEditor,
                public CQRVEditorHooks,
                private juce::MidiKeyboardState::Listener,
                private juce::Timer
{
public:
    explicit CQRVGUI (CQRV& processor);
    ~CQRVGUI() override;

    void paint (juce::Graphics&) override;
    void resized() override;

    void loadStarted (juce::Colour panelColour) override;
    void loadFinished (bool ok) override;

private:
    void refresh();
    void showHostMidi (const juce::MidiMessage& message);
    void handleNoteOn (juce::MidiKeyboardState*, int channel, int note, float velocity) override;
    void handleNoteOff (juce::MidiKeyboardState*, int channel, int note, float velocity) override;
    void timerCallback() override;

    CQRV& player;
    juce::MidiKeyboardState keyboardState;
    juce::MidiKeyboardComponent keyboard { keyboardState, juce::MidiKeyboardComponent::horizontalKeyboard };
    float progress = -1.0f;
    bool showingHostNote = false;
    float meterLeft = 0.0f, meterRight = 0.0f;
    juce::String instrumentName, groupName;
    juce::Colour overlayColour { 0xffd3d3d3 };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CQRVGUI)
};
