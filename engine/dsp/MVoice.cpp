#include "MVoice.h"

#include "../model/MInstrument.h"
#include "../model/MZone.h"

namespace lrx
{

MVoice::MVoice (MInstrument& owner)
    : instrument (owner)
{
}

MVoice::~MVoice() = default;

bool MVoice::start (MZone* zoneToPlay, int noteToPlay, int velocity, int channelToUse)
{
    // Playback arrives with the voice engine; until then no note starts.
    (void) zoneToPlay; (void) noteToPlay; (void) velocity; (void) channelToUse;
    return false;
}

bool MVoice::renderSample (float& outL, float& outR)
{
    outL = outR = 0.0f;
    return false;
}

void MVoice::startRelease() noexcept
{
    if (playing)
        releasing = true;
}

void MVoice::kill() noexcept
{
    if (playing)
    {
        killed = true;
        releasing = true;
    }
}

void MVoice::stop()
{
    playing = false;
    killed = false;

    if (stealPending)
    {
        stealPending = false;

        if (auto* pending = pendingZone)
        {
            pendingZone = nullptr;
            start (pending, pendingNote, pendingVelocity, pendingChannel);
        }
    }
}

void MVoice::steal()
{
    if (stealPending)
    {
        stop();
        return;
    }

    stealPending = true;
    startRelease();
}

void MVoice::cancelPending() noexcept
{
    stealPending = false;
    pendingZone = nullptr;
}

bool MVoice::pendingMatches (int noteToMatch, int channelToMatch) const noexcept
{
    return stealPending && pendingNote == noteToMatch && (pendingChannel == channelToMatch || pendingChannel == 0);
}

void MVoice::stepEnvelope() noexcept {}

void MVoice::readInterpolated (double x, float& outL, float& outR)
{
    (void) x;
    outL = outR = 0.0f;
}

void MVoice::readFrame (std::int64_t index, float& outL, float& outR, bool fromNextBuffer)
{
    (void) index; (void) fromNextBuffer;
    outL = outR = 0.0f;
}

void MVoice::recomputeStep() noexcept {}

} // namespace lrx
