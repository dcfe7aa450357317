#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_graphics/juce_graphics.h>

// What the processor asks of its open editor. The editor (ui/) implements it; the shell knows
// the editor only through this interface, so dependencies point from ui to shell.
class CQRVEditorHooks
{
public:
    virtual ~CQRVEditorHooks() = default;

    // Audio thread, under the processor's editor lock: a host note, controller or bend for the
    // on-screen keyboard. Must not block; may post a message.
    virtual void showHostMidi (const juce::MidiMessage& message) = 0;

    // Any thread: schedule a refresh of every control from the instrument (asynchronous).
    virtual void triggerRefresh() = 0;

    // Any thread: the loading overlay's progress, 0 to 1 (asynchronous).
    virtual void setLoadProgress (float fraction) = 0;

    // Message thread: a load was requested; the overlay takes the instrument's panel colour and
    // shows when the load takes longer than a second.
    virtual void loadStarted (juce::Colour panelColour) = 0;

    // Message thread: the load ended; with ok the panel is rebuilt for the new instrument.
    virtual void loadFinished (bool ok) = 0;

    // Any thread: whether the editor is showing on screen.
    virtual bool isEditorVisible() const = 0;
};
