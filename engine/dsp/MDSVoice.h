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

    bool start (MZone* zone, int note, int velocity, int channel) override;
    void readInterpolated (double x, float& outL, float& outR) override;
    void readFrame (std::int64_t index, float& outL, float& outR, bool fromNextBuffer) override;
    bool isStreamingVoice() const noexcept override { return true; }

    // Engine thread: serves one pending fill request.
    void serviceBuffers();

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
};

} // namespace lrx
