#include "MDSVoice.h"

#include "../model/EngineThread.h"
#include "../model/MZone.h"

#include <algorithm>
#include <chrono>

namespace lrx
{

namespace
{
    constexpr float shortScale = 1.0f / 32768.0f;
}

MDSVoice::MDSVoice (MInstrument& owner, std::uint32_t frames, bool sixteenBitBuffers)
    : MVoice (owner), bufferFrames (std::max<std::uint32_t> (1, frames))
{
    readsZoneMemory = false;

    const auto values = (size_t) bufferFrames * 2;

    if (sixteenBitBuffers)
    {
        shortBufferA = std::make_unique<std::int16_t[]> (values);
        shortBufferB = std::make_unique<std::int16_t[]> (values);
    }
    else
    {
        floatBufferA = std::make_unique<float[]> (values);
        floatBufferB = std::make_unique<float[]> (values);
    }
}

MDSVoice::~MDSVoice()
{
    // A refill in progress holds the mutex; wait for it before the buffers go.
    std::lock_guard<std::mutex> lock (bufferMutex);
}

//==================================================================================================
bool MDSVoice::start (MZone* zoneToPlay, int noteToPlay, int velocity, int channelToUse)
{
    // A pending note (steal in progress) and a legato take-over leave the stream as it is.
    const bool freshNote = zoneToPlay != nullptr && ! stealPending && ! isPlaying();

    if (freshNote)
    {
        std::lock_guard<std::mutex> lock (bufferMutex);

        const auto n = (std::int64_t) bufferFrames;
        const auto& s = zoneToPlay->settings;
        const auto sampleStart = (std::int64_t) loadField (s.sampleStart);
        const auto loopStart = (std::int64_t) loadField (s.loopStart);
        const auto loopEnd = (std::int64_t) loadField (s.loopEnd);

        pendingFills.store (0, std::memory_order_relaxed);
        ringPos = 0.0;
        currentBuffer = -1;
        streamZone = zoneToPlay;

        // The stream head already holds the loop unrolled; the file reads go on where it ends.
        filePos = sampleStart + n;

        if (loadField (s.playback) >= playbackSustainLoop && sampleStart + n > loopEnd && loopEnd > loopStart)
            filePos = loopStart + (sampleStart + n - loopEnd) % (loopEnd - loopStart);

        for (auto& r : requested)
            r.fetch_add (1, std::memory_order_relaxed);

        fillWhich.store (-1, std::memory_order_relaxed);
        pendingFills.store (1, std::memory_order_release);
        ++requestsPosted;
    }

    const bool started = MVoice::start (zoneToPlay, noteToPlay, velocity, channelToUse);

    if (freshNote)
    {
        // The chain's stores are this voice's buffers, whatever the settings say now.
        ringSize = (std::int32_t) bufferFrames;

        // Woken only now that the voice plays: the engine thread passes over voices that do not.
        engineThread::wake();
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

    MVoice::readInterpolated (ringPos, outL, outR);
    ringPos += step;

    const auto n = (double) bufferFrames;

    if (ringPos - n >= 0.0)
    {
        const auto k = (std::int32_t) ((std::int64_t) ((ringPos - n) / n) % 2);

        if (k != currentBuffer)
            switchBuffer (k);
    }
}

void MDSVoice::switchBuffer (std::int32_t next) noexcept
{
    readFrame ((std::int64_t) bufferFrames - 1, prevFrameL, prevFrameR, false);

    if (currentBuffer == 0 || currentBuffer == 1)
    {
        const auto left = currentBuffer;
        requested[left].fetch_add (1, std::memory_order_relaxed);
        // The kind first: the engine thread reads it once it sees the count go up.
        fillWhich.store (left, std::memory_order_relaxed);
        pendingFills.fetch_add (1, std::memory_order_release);
        ++requestsPosted;
        engineThread::wake();
    }

    currentBuffer = next;

    if (served[next].load (std::memory_order_acquire) != requested[next].load (std::memory_order_relaxed))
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
void MDSVoice::serviceBuffers()
{
    std::lock_guard<std::mutex> lock (bufferMutex);

    if (pendingFills.load (std::memory_order_acquire) <= 0)
        return;

    const auto which = fillWhich.load (std::memory_order_relaxed);

    if (which == -1)
    {
        fill (0);
        fill (1);
    }
    else if (which == 0 || which == 1)
    {
        fill (which);
    }

    pendingFills.fetch_sub (1, std::memory_order_acq_rel);
}

void MDSVoice::fill (int which)
{
    // What the audio thread has asked of this buffer so far; a request made while it is filled
    // concerns the next fill.
    const auto asked = requested[which].load (std::memory_order_relaxed);

    // A zone whose stream buffers are not this voice's length (settings changed without a new
    // pool) would overrun them: it is left unread and plays stale audio.
    if (streamZone != nullptr && streamZone->streaming && streamZone->streamBufferFrames == bufferFrames && filePos >= 0)
    {
        const auto began = std::chrono::steady_clock::now();

        if (shortBufferA != nullptr)
            filePos = (std::int64_t) streamZone->readStream ((std::uint64_t) filePos, which == 0 ? shortBufferA.get() : shortBufferB.get());
        else
            filePos = (std::int64_t) streamZone->readStream ((std::uint64_t) filePos, which == 0 ? floatBufferA.get() : floatBufferB.get());

        engineThread::noteRefill (std::chrono::duration_cast<std::chrono::nanoseconds> (std::chrono::steady_clock::now() - began).count());
    }

    served[which].store (asked, std::memory_order_release);
}

} // namespace lrx
