/*
 * A framework keyboard whose white-key labels come from the framework only while showNoteNames is
 * set. Otherwise it returns empty text.
 */
#include "CPlayerKeyboard.h"

CPlayerKeyboard::CPlayerKeyboard (juce::MidiKeyboardState& keyState)
    : juce::MidiKeyboardComponent (keyState, juce::KeyboardComponentBase::horizontalKeyboard)
{
}

void CPlayerKeyboard::setShowNoteNames (bool show)
{
    showNoteNames = show;
    // Repaints so the labels change at once.
    repaint();
}

juce::String CPlayerKeyboard::getWhiteNoteText (int midiNoteNumber)
{
    if (! showNoteNames)
        return {};

    return juce::MidiKeyboardComponent::getWhiteNoteText (midiNoteNumber);
}
