#pragma once

#include "MVoice.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

namespace lrx
{

// A voice that plays the zone's memory-resident stream head and then alternates between two
// buffers of its own, which the engine thread refills from the sample file:
//
//   stream head (N frames) -> buffer A -> buffer B -> buffer A -> ...
//
// Leaving A asks for A to be refilled, leaving B asks for B; the start asks for both.
class MDSVoice : public MVoice
{
public:
    // Allocates the buffer pair: 16-bit when sixteenBit is set, else float, each holding
    // bufferFrames stereo frames, zero-filled. Message or loader thread.
    MDSVoice (MInstrument& owner, std::uint32_t bufferFrames, bool sixteenBitBuffers);
    ~MDSVoice() override;

    // Audio thread. A fresh note (not a legato take-over, not a pending note) resets the stream:
    // playback from the zone's stream head, one request for both buffers from the frame after it.
    bool start (MZone* zone, int note, int velocity, int channel) override;

    // Audio thread: reads at the stream position (the argument only when streaming is off), then
    // advances it by the step; leaving buffer A or B asks for it to be refilled, without waiting.
    void readInterpolated (double x, float& outL, float& outR) override;

    // Audio thread: a frame of the store being played, or of the one after it.
    void readFrame (std::int64_t index, float& outL, float& outR, bool fromNextBuffer) override;
    bool isStreamingVoice() const noexcept override { return true; }

    // Engine thread: serves one pending fill request, under the buffer mutex.
    void serviceBuffers();

    // Any thread: fill requests not yet served (tests wait for the engine thread with it).
    int getPendingFills() const noexcept { return pendingFills.load (std::memory_order_acquire); }

    // Audio thread, for tests: the fill requests this voice has posted since it was made.
    std::uint32_t getRequestsPosted() const noexcept { return requestsPosted; }

    std::uint32_t getBufferFrames() const noexcept { return bufferFrames; }
    bool hasFloatBuffers() const noexcept { return floatBufferA != nullptr; }
    bool hasShortBuffers() const noexcept { return shortBufferA != nullptr; }

protected:
    const std::uint32_t bufferFrames;

    double ringPos = 0.0;
    std::int64_t filePos = 0;
    std::int32_t currentBuffer = -1;
    std::unique_ptr<float[]> floatBufferA, floatBufferB;
    std::unique_ptr<std::int16_t[]> shortBufferA, shortBufferB;
    std::atomic<std::int32_t> pendingFills { 0 };
    std::atomic<std::int32_t> fillWhich { -1 };
    std::mutex bufferMutex;

private:
    // The zone the requests read from, set with them under the mutex; the engine thread never
    // reads MVoice::zone, which the audio thread changes.
    MZone* streamZone = nullptr;
    std::uint32_t requestsPosted = 0;

    // Per buffer, the refills asked for and the count the last fill answered: a buffer that
    // playback reaches while the two differ is late.
    std::atomic<std::uint32_t> requested[2] {};
    std::atomic<std::uint32_t> served[2] {};

    void switchBuffer (std::int32_t next) noexcept;
    void fill (int which);
};

} // namespace lrx
