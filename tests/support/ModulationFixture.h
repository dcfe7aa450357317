#pragma once

// Zone modulation records for the tests of the files and tools that carry them.

#include "model/ZoneModulation.h"

#include <cstring>

namespace lrx::test
{

// Every field away from its default, within the reader's bounds.
inline ZoneModulation everyFieldSet()
{
    ZoneModulation m;
    m.volume = { 0.01f, 0.02f, 0.03f, 0.4f, 12.5f, 1.5f, 20.0f, -35.5f };
    m.modulation = { 0.05f, 0.06f, 0.07f, 0.8f, 0.25f, 0.9f, -10.0f, 15.0f };
    m.modEnvToPitch = -1200.0f;
    m.modEnvToCutoff = 2400.0f;
    m.vibratoDelay = 0.3f;
    m.vibratoFrequency = 5.5f;
    m.vibratoToPitch = 25.0f;
    m.modWheelToVibrato = 50.0f;
    m.modLfoDelay = 0.1f;
    m.modLfoFrequency = 0.7f;
    m.modLfoToPitch = -15.0f;
    m.modLfoToCutoff = 600.0f;
    m.modLfoToVolume = -3.0f;
    m.filterType = VoiceFilterType::bandPass2;
    m.cutoff = 1234.5f;
    m.resonance = 6.0f;
    m.cutoffVelocity = -2400.0f;
    m.cutoffVelocityLaw = CutoffVelocityLaw::inverseUpper;
    m.cutoffKeyTrack = 100.0f;
    m.keyTrackCenter = 48;
    m.offsetRandom = 500.0f;
    m.ampRandom = 2.0f;
    m.pitchRandom = 7.0f;
    m.trigger = ZoneTrigger::legato;
    m.velocityFadeIn = { 10.0f, 40.0f };
    m.velocityFadeOut = { 90.0f, 120.5f };
    m.keyFadeIn = { 30.0f, 36.0f };
    m.keyFadeOut = { 84.0f, 96.0f };
    m.pitchKeyTrack = 50.0f;
    return m;
}

// Every member is four bytes, without padding (the record's table asserts its size).
inline bool sameRecord (const ZoneModulation& a, const ZoneModulation& b)
{
    return std::memcmp (&a, &b, sizeof (ZoneModulation)) == 0;
}

} // namespace lrx::test
