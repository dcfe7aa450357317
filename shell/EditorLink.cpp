/*
 * Keeps the processor's link to its one open editor. A mutex guards the editor pointer for the
 * message and loader threads, and an atomic flag mirrors it for the audio thread. The audio thread
 * only writes packed MIDI into a lock-free queue, which the editor's timer drains. Loader requests
 * that must reach the editor are posted to the message thread and waited on in 50 ms steps, giving
 * up when stop is set or the editor closes.
 */
#include "EditorLink.h"

#include <memory>

void EditorLink::attach (CQRVEditorHooks* editor)
{
    std::lock_guard<std::mutex> guard (lock);
    openEditor = editor;

    // What was left for an earlier editor is stale; the queue's consumer may drop it.
    juce::MidiMessage stale;
    while (popMidi (stale)) {}

    // Published after the drain with release order, pairing with isAttached's acquire load.
    attached.store (editor != nullptr, std::memory_order_release);
}

void EditorLink::detach (CQRVEditorHooks* editor)
{
    std::lock_guard<std::mutex> guard (lock);

    // An editor closing after another has attached must not unregister the newer one, so only a
    // matching pointer clears the link.
    if (openEditor == editor)
    {
        openEditor = nullptr;
        attached.store (false, std::memory_order_release);
    }
}

bool EditorLink::hasOpenEditor()
{
    std::lock_guard<std::mutex> guard (lock);
    return openEditor != nullptr;
}

void EditorLink::passMidi (const std::uint8_t* bytes, int numBytes) noexcept
{
    // With a single producer, a full queue yields an empty block and the message is dropped; the
    // returned scope commits the slot when it ends.
    const auto scope = midiFifo.write (1);

    if (scope.blockSize1 < 1)
        return;

    // The length goes in the top byte and up to three bytes below it, first byte highest: a
    // three-byte note-on 90 3C 64 becomes 0x03903C64, and a two-byte message leaves the low byte
    // zero.
    std::uint32_t packed = (std::uint32_t) numBytes << 24;

    for (int i = 0; i < numBytes; ++i)
        packed |= (std::uint32_t) bytes[i] << (16 - 8 * i);

    midi[(size_t) scope.startIndex1] = packed;
}

bool EditorLink::popMidi (juce::MidiMessage& message)
{
    const auto scope = midiFifo.read (1);

    if (scope.blockSize1 < 1)
        return false;

    const auto packed = midi[(size_t) scope.startIndex1];
    const auto numBytes = (int) (packed >> 24);
    const juce::uint8 bytes[] = { (juce::uint8) (packed >> 16), (juce::uint8) (packed >> 8), (juce::uint8) packed };
    // Clamping keeps the length between 1 and 3, so a stored zero length still builds a one-byte
    // message.
    message = juce::MidiMessage (bytes, juce::jlimit (1, 3, numBytes));
    return true;
}

void EditorLink::loadStarted (juce::Colour panelColour)
{
    std::lock_guard<std::mutex> guard (lock);

    if (openEditor != nullptr)
        openEditor->loadStarted (panelColour);
}

void EditorLink::loadFinished (bool ok, const juce::String& title, const juce::String& failure)
{
    std::lock_guard<std::mutex> guard (lock);

    if (openEditor == nullptr)
        return;

    openEditor->loadFinished (ok);

    if (! ok)
        openEditor->showLoadFailure (title, failure);
}

bool EditorLink::callOnMessageThreadAndWait (std::function<void()> fn, const std::atomic<bool>& stop)
{
    if (juce::MessageManager::existsAndIsCurrentThread())
    {
        fn();
        return true;
    }

    auto* manager = juce::MessageManager::getInstanceWithoutCreating();

    if (manager == nullptr)
        return false;

    // Shared with the posted lambda so it outlives this call when the wait is given up; a call
    // that has not yet started then skips fn.
    struct Call
    {
        std::function<void()> fn;
        juce::WaitableEvent done;
        std::atomic<bool> abandoned { false };
    };

    auto call = std::make_shared<Call>();
    call->fn = std::move (fn);

    if (! juce::MessageManager::callAsync ([call]
          {
              if (! call->abandoned)
                  call->fn();

              call->done.signal();
          }))
        return false;

    // Short waits, so that a processor being destroyed or an editor being closed ends the wait
    // even when no message loop runs.
    while (! call->done.wait (50))
    {
        if (stop || ! hasOpenEditor())
        {
            call->abandoned = true;
            return false;
        }
    }

    return true;
}

juce::String EditorLink::askForSampleFolder (const juce::String& fileName, const juce::String& lastFolder,
                                             const std::atomic<bool>& stop)
{
    // Without an editor there is nobody to ask (headless hosts, offline renders).
    if (! hasOpenEditor())
        return {};

    struct Answer
    {
        std::mutex lock;
        juce::String folder;
    };

    // Shared because the editor may call done after this function has already returned empty.
    auto answer = std::make_shared<Answer>();
    auto answered = std::make_shared<juce::WaitableEvent>();

    const bool shown = callOnMessageThreadAndWait ([this, answer, answered, fileName, lastFolder]
    {
        auto done = [answer, answered] (const juce::String& folder)
        {
            {
                std::lock_guard<std::mutex> guard (answer->lock);
                answer->folder = folder;
            }
            answered->signal();
        };

        // The editor may have closed between posting and running, so the pointer is checked again
        // under the lock.
        std::lock_guard<std::mutex> guard (lock);

        if (openEditor != nullptr)
            openEditor->askForSampleFolder (fileName, lastFolder, std::move (done));
    }, stop);

    if (! shown)
        return {};

    // The first wait only covers showing the question; this one waits for the user's answer,
    // polled the same way.
    while (! answered->wait (50))
        if (stop || ! hasOpenEditor())
            return {};

    std::lock_guard<std::mutex> guard (answer->lock);
    return answer->folder;
}
