/*
 * Sets the defaults of the instrument and group settings records: each initialise call zeroes the
 * whole record, unused bytes included, then sets the fields whose default is not zero.
 */
#include "Settings.h"

#include <cstring>

namespace lrx
{

void initialiseInstrumentSettings (MInstrumentSettings& s) noexcept
{
    std::memset (&s, 0, sizeof (s));
    s.streamBufferFrames = s.streamBufferFramesStored = 44100;
    s.sixteenBitSamples = s.sixteenBitSamplesStored = 1;
    s.streaming = s.streamingStored = 1;
    s.voiceCount = s.voiceCountStored = 32;
    // Called last, so the values a reset restores are set in one place; the paired fields, play
    // mode, glide, filter, colour and the enable switches keep what they had.
    resetInstrumentSettings (s);
}

void resetInstrumentSettings (MInstrumentSettings& s) noexcept
{
    s.interpolation = 2;
    s.velocityCurve = 0;
    s.gainDb = 0.0f;
    s.pan = 0.0f;
    s.lfoShape = 0;
    s.lfoTarget = lfoTargetPitch;
    s.lfoDepthSource = 1;
    s.lfoRate = 3.0f;
    s.lfoDepth = 0.0f;
    s.controller91Level = 0.0f;
    s.velocityFloorDb = -48;
    s.velocitySpanDb = 0;
    s.clipOutput = 1;
    s.distortionDrive = 1.0f;
    s.distortionGain = 0.7f;
    s.distortionMix = 0.5f;
    s.delayTime = 0.25f;
    s.delayFeedback = 0.01f;
    s.delayMix = 0.5f;
    s.chorusFrequency = 0.5f;
    s.chorusMod = 0.5f;
    s.chorusMix = 0.5f;
    s.reverbSize = 0.6f;
    s.reverbDamping = 1.0f;
    s.reverbWidth = 0.7f;
    s.reverbMix = 0.5f;
}

void initialiseGroupSettings (MGroupSettings& g) noexcept
{
    std::memset (&g, 0, sizeof (g));
    g.selectController = 1;
    g.attackScale = g.decayScale = g.sustainScale = g.releaseScale = 1.0f;
    // lowKey and lowVelocity stay 0 from the memset, so a new group spans keys and velocities 0 to
    // 127.
    g.highKey = 127;
    g.highVelocity = 127;
}

} // namespace lrx
