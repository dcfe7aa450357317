#pragma once

#include "MVoice.h"

#include <atomic>
#include <cstdint>
#include <memory>

namespace lrx
{

// A voice that plays the zone's memory-resident stream head and then alternates between two
// buffers of its own, which the engine thread refills from the sample file:
//
//   stream head (N frames) -> buffer A -> buffer B -> buffer A -> ...
//
// Leaving A asks for A to be refilled, leaving B asks for B; the start asks for both.
//
// The hand-over is lock-free. Per buffer the audio thread counts the refills it asked for
// (`requested`) and the engine thread publishes the count its last fill answered (`served`); the
// audio thread reads a buffer only while the two are equal, and the engine thread writes one only
// while they differ, so the two never touch the same buffer at once. A fresh note moves the stream
// generation on: a fill that was running for the previous note is thrown away when it ends, and
// the next pass starts over from the new note's position. A buffer that playback reaches unfilled
// is counted late and sounds silent until its fill arrives; the audio thread never waits. A late
// voice keeps its lane and reads a silent store of the pool's in place of the buffer, so that
// waiting for the disk costs the audio thread no more than playing does.
class MDSVoice : public MVoice
{
public:
    // Allocates the buffer pair: 16-bit when sixteenBit is set, else float, each holding
    // bufferFrames stereo frames, zero-filled. silentStore, when given, is bufferFrames stereo
    // frames of zeros of the same sample type, shared by the pool and outliving the voice: the
    // lanes read it while a buffer is late. Message or loader thread.
    MDSVoice (const VoiceContext& instrumentValues, std::uint32_t bufferFrames, bool sixteenBitBuffers,
              const void* silentStore = nullptr);

    // Audio thread. A fresh note (not a legato take-over, not a pending note) resets the stream:
    // playback from the zone's stream head, both buffers asked for from the frame after it.
    bool start (MZone* zone, int note, int velocity, int channel) override;

    // Audio thread: reads at the stream position (the argument only when streaming is off), then
    // advances it by the step; leaving buffer A or B asks for it to be refilled, without waiting.
    void readInterpolated (double x, float& outL, float& outR) override;

    // Audio thread: a frame of the store being played, or of the one after it; silence from a
    // buffer whose refill has not arrived.
    void readFrame (std::int64_t index, float& outL, float& outR, bool fromNextBuffer) override;
    bool isStreamingVoice() const noexcept override { return true; }

    // Engine thread (or an offline render that keeps the engine thread away from this
    // instrument): fills every buffer that waits for a refill, in stream order. Reads the disk.
    void serviceBuffers();

    // Any thread: how many of the two buffers wait for a fill (tests and offline renders).
    int getPendingFills() const noexcept;

    // Audio thread, for tests: the fill requests this voice has posted since it was made.
    std::uint32_t getRequestsPosted() const noexcept { return requestsPosted; }

    std::uint32_t getBufferFrames() const noexcept { return bufferFrames; }
    bool hasFloatBuffers() const noexcept { return floatBufferA != nullptr; }
    bool hasShortBuffers() const noexcept { return shortBufferA != nullptr; }

protected:
    bool describeLaneFrames (LaneVoiceState& state) noexcept override;
    void takeLaneFrames (const LaneVoiceState& state) noexcept override;

    const std::uint32_t bufferFrames;
    const void* const silentStore;
    std::unique_ptr<float[]> floatBufferA, floatBufferB;
    std::unique_ptr<std::int16_t[]> shortBufferA, shortBufferB;

private:
    //==============================================================================================
    // Audio thread only.
    double ringPos = 0.0;
    std::int32_t currentBuffer = -1;
    std::uint32_t requestsPosted = 0;
    std::uint32_t generation = 0;
    // Bit b set: buffer b's fill for the latest request has arrived (a cache of served == requested).
    unsigned readyMask = 0;

    //==============================================================================================
    // Shared. The audio thread writes the start of a stream and then publishes its generation;
    // the engine thread reads them after it sees the generation change.
    std::atomic<std::uint32_t> streamGeneration { 0 };
    std::atomic<MZone*> startZone { nullptr };
    std::atomic<std::int64_t> startFilePos { 0 };
    std::atomic<std::uint32_t> requested[2] {};
    std::atomic<std::uint32_t> served[2] {};

    //==============================================================================================
    // Engine thread only: the stream being served. It never reads MVoice::zone, which the audio
    // thread changes.
    std::uint32_t servedGeneration = 0;
    MZone* streamZone = nullptr;
    std::int64_t filePos = 0;
    int nextFill = 0;

    bool readInsideStore (double x, float& outL, float& outR) noexcept;
    void postRequest (int which) noexcept;
    void wakeEngineThread() noexcept;
    bool isReady (int which) noexcept;
    void switchBuffer (std::int32_t next) noexcept;
    void fill (int which);
};

} // namespace lrx
