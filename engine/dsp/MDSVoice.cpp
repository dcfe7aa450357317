#include "MDSVoice.h"

namespace lrx
{

MDSVoice::MDSVoice (MInstrument& owner, std::uint32_t frames, bool sixteenBitBuffers)
    : MVoice (owner), bufferFrames (frames)
{
    readsZoneMemory = false;

    const auto values = (size_t) frames * 2;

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

bool MDSVoice::start (MZone* zoneToPlay, int noteToPlay, int velocity, int channelToUse)
{
    return MVoice::start (zoneToPlay, noteToPlay, velocity, channelToUse);
}

void MDSVoice::readInterpolated (double x, float& outL, float& outR)
{
    MVoice::readInterpolated (x, outL, outR);
}

void MDSVoice::readFrame (std::int64_t index, float& outL, float& outR, bool fromNextBuffer)
{
    MVoice::readFrame (index, outL, outR, fromNextBuffer);
}

void MDSVoice::serviceBuffers()
{
    std::lock_guard<std::mutex> lock (bufferMutex);

    if (pendingFills.load (std::memory_order_acquire) > 0)
        pendingFills.fetch_sub (1, std::memory_order_acq_rel);
}

} // namespace lrx
