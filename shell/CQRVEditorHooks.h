#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_graphics/juce_graphics.h>

// What the processor asks of its open editor, on the message thread only. The editor (ui/)
// implements it; the shell knows the editor only through this interface, so dependencies point
// from ui to shell. What the audio thread has for the editor (host MIDI, refresh requests) waits
// in the processor for the editor's timer: the audio thread never calls into the editor.
class CQRVEditorHooks
{
public:
    virtual ~CQRVEditorHooks() = default;

    // Message thread: a load was requested; the overlay takes the instrument's panel colour and
    // shows when the load takes longer than a second.
    virtual void loadStarted (juce::Colour panelColour) = 0;

    // Message thread: the load ended; with ok the panel is rebuilt for the new instrument.
    virtual void loadFinished (bool ok) = 0;
};
