#pragma once

#include <juce_audio_utils/juce_audio_utils.h>

// The panel's piano keyboard: the framework's keyboard with note names that a layout can hide.
class CPlayerKeyboard : public juce::MidiKeyboardComponent
{
public:
    explicit CPlayerKeyboard (juce::MidiKeyboardState& keyState);

    void setShowNoteNames (bool show);
    bool getShowNoteNames() const noexcept { return showNoteNames; }

    juce::String getWhiteNoteText (int midiNoteNumber) override;

private:
    bool showNoteNames = true;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CPlayerKeyboard)
};
