#pragma once

#include "CQRVEditorHooks.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>

// The processor's side of its open editor: which editor is open, the refresh requests and host
// MIDI the audio thread leaves for it, and the calls the loader makes on the message thread
// (load started and finished, the folder of a missing sample). The audio thread only sets flags
// and writes the MIDI queue; it never calls into the editor.
class EditorLink
{
public:
    // Message thread: the open editor registers itself while it exists.
    void attach (CQRVEditorHooks* editor);
    void detach (CQRVEditorHooks* editor);

    // Any thread: whether an editor is registered. isAttached never locks (the audio thread).
    bool hasOpenEditor();
    bool isAttached() const noexcept { return attached.load (std::memory_order_acquire); }

    // Any thread, real-time safe: asks the open editor, if any, to refresh from the instrument.
    void notify() noexcept { refreshPending.store (true, std::memory_order_release); }

    // Message thread (the editor's timer): true once after any number of notify calls.
    bool takeRefresh() noexcept { return refreshPending.exchange (false, std::memory_order_acq_rel); }

    // Audio thread: a host note, controller or bend for the editor. The hand-over is a bounded
    // single-producer queue; what does not fit is dropped (the keys only show less).
    void passMidi (const std::uint8_t* bytes, int numBytes) noexcept;

    // Message thread (the editor's timer): the next message the audio thread passed on; false
    // when there is none.
    bool popMidi (juce::MidiMessage& message);

    // Message thread: tells the open editor, if any, about a load.
    void loadStarted (juce::Colour panelColour);
    void loadFinished (bool ok, const juce::String& title, const juce::String& failure);

    // Runs fn on the message thread and waits for it, unless stop becomes true or no editor is
    // open any more; returns whether it ran. Never waits on the message thread itself.
    bool callOnMessageThreadAndWait (std::function<void()> fn, const std::atomic<bool>& stop);

    // Loader thread: asks the user of the open editor for the folder of a missing sample; empty
    // when there is no editor, the user cancelled, the editor closed or stop became true.
    juce::String askForSampleFolder (const juce::String& fileName, const juce::String& lastFolder,
                                     const std::atomic<bool>& stop);

private:
    // Guards openEditor on the message and loader threads; the audio thread never takes it.
    std::mutex lock;
    CQRVEditorHooks* openEditor = nullptr;

    std::atomic<bool> attached { false };
    std::atomic<bool> refreshPending { false };
    static constexpr int midiCapacity = 1024;
    juce::AbstractFifo midiFifo { midiCapacity };
    std::array<std::uint32_t, midiCapacity> midi {};
};
