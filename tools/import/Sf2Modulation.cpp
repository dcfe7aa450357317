#include "Sf2Modulation.h"

#include "ImportCommon.h"

#include <algorithm>
#include <cmath>

namespace lrx::import
{

namespace
{
    // FluidSynth's volume envelope spans 96 dB where the format says 100: 1000 cB of sustain is
    // 96 dB below full, and decay and release fall 96 dB per stage time (measured; the times go
    // through recordFallSeconds).
    constexpr double envelopeSpanDb = 96.0;

    // The modulation envelope rises on the format's convex curve, 1 + (40/96) log10 (t / attack):
    // 75 % after a quarter of the attack. The record's attack is linear; one of 0.36 of the time
    // has the same mean level over the stage.
    constexpr double convexAttackScale = 0.36;

    constexpr int filterOffCents = 13500;

    float clampF (double v, double lo, double hi) { return (float) std::clamp (v, lo, hi); }

    int gen (const Sf2Zone& z, int oper) { return z.gen[(size_t) oper]; }

    EnvelopeStages stages (const Sf2Zone& z, int delay, double attackScale, bool fallsInDb)
    {
        // delay, attack, hold, decay, sustain, release, keynumToHold, keynumToDecay follow each
        // other in both envelopes' generator numbers.
        EnvelopeStages e;
        e.delay = (float) sf2Seconds (gen (z, delay));
        e.attack = (float) (sf2Seconds (gen (z, delay + 1)) * attackScale);
        e.hold = (float) sf2Seconds (gen (z, delay + 2));
        const auto fall = [&] (int oper) { const auto t = sf2Seconds (gen (z, oper)); return (float) (fallsInDb ? recordFallSeconds (t) : t); };
        e.decay = fall (delay + 3);
        e.release = fall (delay + 5);
        e.holdKeyTrack = clampF (gen (z, delay + 6), -1200, 1200);
        e.decayKeyTrack = clampF (gen (z, delay + 7), -1200, 1200);
        return e;
    }

    bool filterOn (const Sf2Zone& z, const Sf2ModulatorEffect& modulators)
    {
        return gen (z, genInitialFilterFc) < filterOffCents || gen (z, genInitialFilterQ) > 0
            || gen (z, genModEnvToFilterFc) != 0 || gen (z, genModLfoToFilterFc) != 0 || modulators.cutoffVelocity != 0.0f;
    }

    // A font's filter starts flat (Q = 0.707, the record's -3.01 dB).
    void setLowPass (ZoneModulation& m, double cutoffHz, double resonanceDb)
    {
        m.filterType = VoiceFilterType::lowPass2;
        m.cutoff = (float) cutoffHz;
        m.resonance = clampF (resonanceDb, -3.0103, 96);
    }

    double lfoHertz (int cents) { return std::min (100.0, sf2Hertz (std::clamp (cents, -16000, 4500))); }
    float cents (int value) { return clampF (value, -12000, 12000); }
}

double sf2Seconds (int timecents)
{
    if (timecents <= -12000)
        return 0.0;

    return std::min (100.0, std::pow (2.0, timecents / 1200.0));
}

double sf2Hertz (double absoluteCents)
{
    return 8.176 * std::pow (2.0, absoluteCents / 1200.0);
}

ZoneModulation sf2Modulation (const Sf2Zone& z, const ImportOptions& options)
{
    ZoneModulation m;
    const auto modulators = sf2ModulatorEffect (z, options);

    m.volume = stages (z, genDelayVolEnv, 1.0, true);
    m.volume.sustain = clampF (std::max (0, gen (z, genSustainVolEnv)) * envelopeSpanDb / 1000.0, 0, 100);

    m.modulation = stages (z, genDelayModEnv, convexAttackScale, false);
    m.modulation.sustain = clampF (1.0 - gen (z, genSustainModEnv) / 1000.0, 0, 1);
    m.modEnvToPitch = cents (gen (z, genModEnvToPitch));
    m.modEnvToCutoff = cents (gen (z, genModEnvToFilterFc));

    m.vibratoDelay = (float) sf2Seconds (gen (z, genDelayVibLFO));
    m.vibratoFrequency = (float) lfoHertz (gen (z, genFreqVibLFO));
    m.vibratoToPitch = cents (gen (z, genVibLfoToPitch));
    m.modWheelToVibrato = modulators.modWheelToVibrato;

    m.modLfoDelay = (float) sf2Seconds (gen (z, genDelayModLFO));
    m.modLfoFrequency = (float) lfoHertz (gen (z, genFreqModLFO));
    m.modLfoToPitch = cents (gen (z, genModLfoToPitch));
    m.modLfoToCutoff = cents (gen (z, genModLfoToFilterFc));
    m.modLfoToVolume = clampF (gen (z, genModLfoToVolume) / 10.0, -96, 96);

    if (filterOn (z, modulators))
    {
        // Resonance: the font gives the peak's height above the pass band in cB; FluidSynth
        // takes 3 dB off it (0 is a flat Butterworth response) and lowers the whole response by
        // half the height (sf2GainDb).
        setLowPass (m, sf2Hertz (std::clamp (gen (z, genInitialFilterFc), 1500, filterOffCents)),
                    std::clamp (gen (z, genInitialFilterQ), 0, 960) / 10.0 - 3.01);
        m.cutoffVelocity = modulators.cutoffVelocity;
        m.cutoffVelocityLaw = modulators.cutoffVelocityLaw;
    }

    m.pitchKeyTrack = clampF (gen (z, genScaleTuning), -1200, 1200);
    return m;
}

double sf2GainDb (const Sf2Zone& z, const ImportOptions& options)
{
    const double scale = options.attenuation == Sf2Attenuation::literal ? 1.0 : 0.4;
    const double attenuationDb = scale * std::clamp (gen (z, genInitialAttenuation), 0, 1440) / 10.0;
    const double resonanceDb = filterOn (z, sf2ModulatorEffect (z, options)) ? std::clamp (gen (z, genInitialFilterQ), 0, 960) / 10.0 : 0.0;
    return -attenuationDb - resonanceDb / 2.0;
}

} // namespace lrx::import
