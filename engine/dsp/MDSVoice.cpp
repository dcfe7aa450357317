#include "MDSVoice.h"

#include "../model/EngineThread.h"
#include "../model/MZone.h"
#include "VoiceConstants.h"
#include "VoiceLanes.h"
#include "VoiceModulation.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace lrx
{

namespace
{
    // The buffer (0: A, 1: B) that holds position x of the chain head, A, B, A, ... of stores of
    // n frames; -1 in the head, and -1 too past any count of stores (a step grown without bound
    // from extreme settings), where the voice switches nothing more and ends at its sample's end
    // like any other.
    std::int32_t bufferAt (double x, double n) noexcept
    {
        const auto storesPassed = (x - n) / n;

        if (! (storesPassed >= 0.0 && storesPassed < 1.0e18))
            return -1;

        return (std::int32_t) ((std::int64_t) storesPassed % 2);
    }
}

namespace
{
    using voice::shortScale;
}

MDSVoice::MDSVoice (const VoiceContext& instrumentValues, std::uint32_t frames, bool sixteenBitBuffers,
                    const void* silentFrames)
    : MVoice (instrumentValues), bufferFrames (std::max<std::uint32_t> (1, frames)), silentStore (silentFrames)
{
    readsZoneMemory = false;

    // Not cleared: a buffer is read only once a fill has written it whole (see fill and isReady),
    // so an instance whose voices have not streamed yet costs no memory for them, and a load
    // spends no time clearing them. The engine thread's first fill touches the pages, never the
    // audio thread.
    const auto values = (size_t) bufferFrames * 2;

    if (sixteenBitBuffers)
    {
        shortBufferA = std::make_unique_for_overwrite<std::int16_t[]> (values);
        shortBufferB = std::make_unique_for_overwrite<std::int16_t[]> (values);
    }
    else
    {
        floatBufferA = std::make_unique_for_overwrite<float[]> (values);
        floatBufferB = std::make_unique_for_overwrite<float[]> (values);
    }
}

//==================================================================================================
bool MDSVoice::start (MZone* zoneToPlay, int noteToPlay, int velocity, int channelToUse)
{
    // A pending note (steal in progress) and a legato take-over leave the stream as it is.
    const bool freshNote = zoneToPlay != nullptr && ! stealPending && ! isPlaying();

    if (freshNote)
    {
        const auto n = (std::int64_t) bufferFrames;
        const auto& s = zoneToPlay->settings;
        const auto sampleStart = (std::int64_t) loadField (s.sampleStart);
        const auto loopStart = (std::int64_t) loadField (s.loopStart);
        const auto loopEnd = (std::int64_t) loadField (s.loopEnd);

        ringPos = 0.0;
        currentBuffer = -1;

        // The stream head already holds the loop unrolled; the file reads go on where it ends.
        auto filePosition = sampleStart + n;

        if (loadField (s.playback) >= playbackSustainLoop && sampleStart + n > loopEnd && loopEnd > loopStart)
            filePosition = loopStart + (sampleStart + n - loopEnd) % (loopEnd - loopStart);

        startZone.store (zoneToPlay, std::memory_order_relaxed);
        startFilePos.store (filePosition, std::memory_order_relaxed);

        // Counts only grow, so a fill answered for an older request never looks current. Release:
        // the engine thread writes a buffer only after it has seen a request for it, and so only
        // after every read this voice made of that buffer before asking.
        readyMask = 0;
        requested[0].fetch_add (1, std::memory_order_release);
        requested[1].fetch_add (1, std::memory_order_release);
        streamGeneration.store (++generation, std::memory_order_release);
        ++requestsPosted;
    }

    const bool started = MVoice::start (zoneToPlay, noteToPlay, velocity, channelToUse);

    if (freshNote)
    {
        // The chain's stores are this voice's buffers, whatever the settings say now.
        ringSize = (std::int32_t) bufferFrames;

        // A drawn start offset lies within the stream head.
        if (started && modulated && ringMode)
        {
            const auto offset = std::min ((double) modulation->getStartOffset(), (double) ringSize - 1.0);
            position = (double) loadField (zoneToPlay->settings.sampleStart) + offset;
            ringPos = offset;
        }

        // Woken only now that the voice plays: the engine thread passes over voices that do not.
        wakeEngineThread();
    }

    return started;
}

void MDSVoice::readInterpolated (double x, float& outL, float& outR)
{
    // A pool made for streaming, played while streaming is off, reads the zone's memory.
    if (! ringMode)
    {
        MVoice::readInterpolated (x, outL, outR);
        return;
    }

    // Most reads lie inside the store being played and take its frames directly; those at its
    // edges (and anything unusual) go through the frame by frame read.
    if (! readInsideStore (ringPos, outL, outR))
        MVoice::readInterpolated (ringPos, outL, outR);

    ringPos += step;

    if (const auto k = bufferAt (ringPos, (double) bufferFrames); k >= 0 && k != currentBuffer)
        switchBuffer (k);
}

bool MDSVoice::readInsideStore (double x, float& outL, float& outR) noexcept
{
    // The range in which MVoice::readInterpolated reads x as it is.
    if (! (x >= 0.0 && x < 1.0e18) || ringSize <= 0 || quality < 0 || quality > 2)
        return false;

    const auto whole = (std::int64_t) x;
    const auto f = (float) (x - (double) whole);
    const auto n = whole % ringSize;

    // The window n-1 .. n+2 within this store.
    if (n < 1 || n + 2 >= ringSize)
        return false;

    const void* frames = nullptr;
    bool sixteen = false;

    if (currentBuffer == -1)
    {
        std::int64_t last = -1;
        frames = memoryFrames (sixteen, last);

        if (n + 2 > last)
            return false;
    }
    else
    {
        if ((currentBuffer != 0 && currentBuffer != 1) || ! isReady (currentBuffer))
            return false;

        sixteen = shortBufferA != nullptr;
        frames = sixteen ? static_cast<const void*> (currentBuffer == 0 ? shortBufferA.get() : shortBufferB.get())
                         : static_cast<const void*> (currentBuffer == 0 ? floatBufferA.get() : floatBufferB.get());
    }

    if (frames == nullptr)
        return false;

    interpolateFrames (frames, sixteen, n - 1, f, outL, outR);
    return true;
}

void MDSVoice::postRequest (int which) noexcept
{
    readyMask &= ~(1u << which);
    requested[which].fetch_add (1, std::memory_order_release);
    ++requestsPosted;
    wakeEngineThread();
}

void MDSVoice::wakeEngineThread() noexcept
{
    if (shared.streamWakePending != nullptr)
        *shared.streamWakePending = true;
    else
        engineThread::wake();
}

bool MDSVoice::isReady (int which) noexcept
{
    const auto bit = 1u << which;

    if ((readyMask & bit) != 0)
        return true;

    // Acquire: the fill's writes to the buffer are visible once its count is.
    if (served[which].load (std::memory_order_acquire) != requested[which].load (std::memory_order_relaxed))
        return false;

    readyMask |= bit;
    return true;
}

void MDSVoice::switchBuffer (std::int32_t next) noexcept
{
    readFrame ((std::int64_t) bufferFrames - 1, prevFrameL, prevFrameR, false);

    if (currentBuffer == 0 || currentBuffer == 1)
        postRequest (currentBuffer);

    currentBuffer = next;

    if (! isReady (next))
        engineThread::noteLateBuffer();
}

void MDSVoice::readFrame (std::int64_t index, float& outL, float& outR, bool fromNextBuffer)
{
    std::int32_t store = currentBuffer;

    if (fromNextBuffer)
        store = currentBuffer == 0 ? 1 : 0;

    if (store == -1)
    {
        MVoice::readFrame (index, outL, outR, false);
        return;
    }

    if (store > 1 || store < -1)
        return;

    // A buffer still being filled is not read: it sounds silent until its fill arrives.
    if (! isReady (store))
    {
        outL = outR = 0.0f;
        return;
    }

    index = std::clamp<std::int64_t> (index, 0, (std::int64_t) bufferFrames - 1);

    if (shortBufferA != nullptr)
    {
        const auto* values = store == 0 ? shortBufferA.get() : shortBufferB.get();

        if (mono)
        {
            outL = outR = (float) values[index] * shortScale;
            return;
        }

        outL = (float) values[2 * index] * shortScale;
        outR = (float) values[2 * index + 1] * shortScale;
        return;
    }

    const auto* values = store == 0 ? floatBufferA.get() : floatBufferB.get();

    if (mono)
    {
        outL = outR = values[index];
        return;
    }

    outL = values[2 * index];
    outR = values[2 * index + 1];
}

//==================================================================================================
bool MDSVoice::describeLaneFrames (LaneVoiceState& state) noexcept
{
    // A pool made for streaming, played while streaming is off, reads the zone's memory.
    if (! ringMode)
        return currentBuffer == -1 && describeMemoryFrames (state);

    // Stores of fewer than four frames put a window across more than two of them.
    if (ringSize < 4 || ringSize != (std::int32_t) bufferFrames || ! (ringPos >= 0.0 && ringPos < (double) LaneGroup::positionLimit))
        return false;

    // The store being played follows from the position: the head, then A, B, A, ...
    const auto storeIndex = (std::int64_t) ringPos / ringSize;
    const auto expected = storeIndex == 0 ? -1 : (std::int32_t) ((storeIndex - 1) % 2);

    if (expected != currentBuffer)
        return false;

    if (currentBuffer == -1)
    {
        if (! describeMemoryFrames (state))
            return false;
    }
    else
    {
        // A late buffer sounds silent until its fill arrives. The lane reads the silent store in
        // its place, which costs no more than the buffer would; a fill that arrives during the
        // run is heard from the next run on. Without a silent store the voice renders the run
        // by itself, as readFrame gives silence for the late buffer.
        const bool ready = isReady (currentBuffer);

        if (! ready && silentStore == nullptr)
            return false;

        state.sixteenBit = shortBufferA != nullptr;

        if (! ready)
            state.frames = silentStore;
        else if (state.sixteenBit)
            state.frames = currentBuffer == 0 ? shortBufferA.get() : shortBufferB.get();
        else
            state.frames = currentBuffer == 0 ? floatBufferA.get() : floatBufferB.get();

        state.last = (std::int32_t) bufferFrames - 1;
    }

    // The lane plays on into the next store (buffer A after the head and after B, B after A), or
    // into the silent store while that one is late. Without a silent store a late next store
    // sounds silent where the lane's windows reach into it, and the lane leaves where it begins.
    const int next = currentBuffer == 0 ? 1 : 0;
    const bool nextReady = isReady (next);

    if (! nextReady)
        state.nextFrames = silentStore;
    else if (shortBufferA != nullptr)
        state.nextFrames = next == 0 ? static_cast<const void*> (shortBufferA.get()) : shortBufferB.get();
    else
        state.nextFrames = next == 0 ? static_cast<const void*> (floatBufferA.get()) : floatBufferB.get();

    state.previousL = prevFrameL;
    state.previousR = prevFrameR;
    state.streaming = true;
    state.ringPos = ringPos;
    state.ringSize = ringSize;
    state.storeStart = (std::int32_t) (storeIndex * ringSize);
    return true;
}

void MDSVoice::takeLaneFrames (const LaneVoiceState& state) noexcept
{
    if (! state.streaming)
        return;

    ringPos = state.ringPos;

    // A lane that moved into the next store switches to it now, as readInterpolated does at the
    // sample that moved there: the refill of the store it left is posted only now that the lanes
    // no longer read it.
    if (const auto k = bufferAt (ringPos, (double) bufferFrames); k >= 0 && k != currentBuffer)
        switchBuffer (k);
}

//==================================================================================================
int MDSVoice::getPendingFills() const noexcept
{
    int pending = 0;

    for (int which = 0; which < 2; ++which)
        if (served[which].load (std::memory_order_acquire) != requested[which].load (std::memory_order_acquire))
            ++pending;

    return pending;
}

void MDSVoice::serviceBuffers()
{
    const auto current = streamGeneration.load (std::memory_order_acquire);

    if (current != servedGeneration)
    {
        streamZone = startZone.load (std::memory_order_relaxed);
        filePos = startFilePos.load (std::memory_order_relaxed);

        // Another note started while the start was read: its own wake-up brings the next pass.
        if (streamGeneration.load (std::memory_order_acquire) != current)
            return;

        servedGeneration = current;
        nextFill = 0;
    }

    // The buffers are refilled strictly in stream order A, B, A, ...; both may be waiting.
    for (int i = 0; i < 2; ++i)
    {
        const auto which = nextFill;
        const auto asked = requested[which].load (std::memory_order_acquire);

        if (asked == served[which].load (std::memory_order_relaxed))
            return;

        fill (which);

        // A fresh note took the voice meanwhile: this fill belonged to the old stream.
        if (streamGeneration.load (std::memory_order_acquire) != current)
            return;

        served[which].store (asked, std::memory_order_release);
        nextFill = 1 - which;
    }
}

void MDSVoice::fill (int which)
{
    // A zone whose stream buffers are not this voice's length (settings changed without a new
    // pool) would overrun them: it is not read, and the buffer sounds silent rather than replay
    // what an earlier fill left there.
    if (streamZone == nullptr || ! streamZone->streaming || streamZone->streamBufferFrames != bufferFrames || filePos < 0)
    {
        const auto values = (size_t) bufferFrames * 2;

        if (shortBufferA != nullptr)
            std::fill_n (which == 0 ? shortBufferA.get() : shortBufferB.get(), values, (std::int16_t) 0);
        else
            std::fill_n (which == 0 ? floatBufferA.get() : floatBufferB.get(), values, 0.0f);

        return;
    }

    const auto began = std::chrono::steady_clock::now();

    if (const auto delay = engineThread::refillDelayMicroseconds(); delay > 0)
        std::this_thread::sleep_for (std::chrono::microseconds (delay));

    if (shortBufferA != nullptr)
        filePos = (std::int64_t) streamZone->readStream ((std::uint64_t) filePos, which == 0 ? shortBufferA.get() : shortBufferB.get());
    else
        filePos = (std::int64_t) streamZone->readStream ((std::uint64_t) filePos, which == 0 ? floatBufferA.get() : floatBufferB.get());

    engineThread::noteRefill (std::chrono::duration_cast<std::chrono::nanoseconds> (std::chrono::steady_clock::now() - began).count());
}

} // namespace lrx
