/*
 * Computes one voice's modulation from a zone's settings. begin() makes the zone's values usable
 * (non-finite values become 0, the rest are clamped), turns envelope times into samples and LFO
 * rates into cycles per sample, and resets the control-point ring and the filter state. evaluate()
 * derives a pitch factor, gain and cutoff at one sample from the two envelopes, the two triangle
 * LFOs and the mod wheel. point() caches those per control step in a 16-slot ring, and fillPitch
 * and pitchSegments interpolate between adjacent points. noteOff() freezes the envelope levels
 * where the release begins and fixes the first silent control point, which finished() checks.
 */
#include "VoiceModulation.h"

#include "../model/Settings.h"
#include "../platform/Random.h"

#include <algorithm>
#include <cmath>


namespace lrx
{

namespace
{
    constexpr double pi = 3.14159265358979323846;
    // The depth in dB counted as silence: envelopes fall 100 dB over their decay or release time,
    // and any level at or below -100 dB gives gain 0.
    constexpr float silenceDb = 100.0f;

    // Values come from files unchecked: anything that is no number counts as 0.
    float finite (float x, float lo, float hi) noexcept
    {
        // NaN and both infinities give 0, not the nearer bound: +inf yields 0, not hi.
        return std::isfinite (x) ? std::clamp (x, lo, hi) : 0.0f;
    }

    float seconds (float s) noexcept { return finite (s, 0.0f, 100000.0f); }

    // Uniform in [0, 1).
    float unitRandom() noexcept
    {
        // Scaling a 24-bit integer by 2^-24 keeps every result exact in a float, so rounding
        // cannot carry the largest draw up to 1.0.
        return (float) platform::random::below (1u << 24) * (1.0f / 16777216.0f);
    }

    float centsToRatio (float cents) noexcept
    {
        // 1200 cents is an octave: 1200 gives 2, and 700 gives about 1.498.
        return std::exp2 (cents * (1.0f / 1200.0f));
    }

    float dbToAmplitude (float db) noexcept
    {
        // The constant is log2(10) / 20; -6 dB gives about 0.501.
        return std::exp2 (db * 0.16609640474f);   // 10^(db / 20)
    }
}

//==================================================================================================
VoiceModulation::Stages VoiceModulation::stagesFor (const EnvelopeStages& e, int note, float sampleRate) noexcept
{
    // Hold and decay scale by 2^((60 - note) * track / 1200): a track of 100 at note 72 gives
    // 2^-1, half the time; note 60 leaves the time unchanged.
    auto keyScale = [note] (float track)
    {
        return std::exp2 ((double) (60 - note) * (double) finite (track, -12000.0f, 12000.0f) / 1200.0);
    };

    Stages s;
    // Times become samples: 0.5 s at 48000 Hz is 24000 samples.
    s.delay = (double) seconds (e.delay) * sampleRate;
    s.attack = (double) seconds (e.attack) * sampleRate;
    s.hold = (double) seconds (e.hold) * sampleRate * keyScale (e.holdKeyTrack);
    s.decay = (double) seconds (e.decay) * sampleRate * keyScale (e.decayKeyTrack);
    s.release = (double) seconds (e.release) * sampleRate;
    // Copied unchecked, because the two envelopes use different units (dB of attenuation or a 0..1
    // level); begin() overwrites it with each envelope's own clamp.
    s.sustain = e.sustain;
    return s;
}

VoiceModulation::Draws VoiceModulation::draw (const ZoneModulation& zoneModulation) noexcept
{
    // In this order, only for the variations the zone has.
    Draws d;

    // Uniform over 0..frames inclusive, fractions dropped: 100.7 draws below(101), so 0..100.
    // Under one frame, no draw is taken at all.
    if (const auto frames = finite (zoneModulation.offsetRandom, 0.0f, 1.0e9f); frames >= 1.0f)
        d.offset = platform::random::below ((std::uint32_t) frames + 1);

    // Between 0 and db, with db's sign, so a negative ampRandom only attenuates.
    if (const auto db = finite (zoneModulation.ampRandom, -silenceDb, silenceDb); db != 0.0f)
        d.gainDb = db * unitRandom();

    // Symmetric, in [-cents, cents).
    if (const auto cents = finite (zoneModulation.pitchRandom, 0.0f, 12000.0f); cents > 0.0f)
        d.cents = cents * (2.0f * unitRandom() - 1.0f);

    return d;
}

void VoiceModulation::begin (const ZoneModulation& zoneModulation, const NoteStart& start) noexcept
{
    // The copy, not the zone, is cleaned in place below, so evaluate() reads only finite, bounded
    // depths.
    m = zoneModulation;

    // The depths the control points read, checked once.
    for (auto* depth : { &m.modEnvToPitch, &m.modEnvToCutoff, &m.vibratoToPitch, &m.modWheelToVibrato,
                         &m.modLfoToPitch, &m.modLfoToCutoff })
        *depth = finite (*depth, -12000.0f, 12000.0f);

    m.vibratoFrequency = finite (m.vibratoFrequency, 0.0f, 1000.0f);
    m.modLfoFrequency = finite (m.modLfoFrequency, 0.0f, 1000.0f);
    m.vibratoDelay = seconds (m.vibratoDelay);
    m.modLfoDelay = seconds (m.modLfoDelay);
    m.modLfoToVolume = finite (m.modLfoToVolume, -silenceDb, silenceDb);
    m.cutoff = finite (m.cutoff, 0.0f, 1.0e6f);
    // A non-positive, NaN or infinite rate falls back to 44100 so the divisions below stay finite.
    rate = start.sampleRate > 0.0f && std::isfinite (start.sampleRate) ? start.sampleRate : 44100.0f;
    modWheel = start.modWheel;

    // Capping the frequency at the rate keeps perSample at most one cycle per sample. For example,
    // 5 Hz at 48000 Hz is about 0.000104, and a 0.2 s delay starts the LFO at sample 9600.
    vibratoLfo = { (double) m.vibratoDelay * rate, std::min ((double) m.vibratoFrequency, (double) rate) / rate };
    modulationLfo = { (double) m.modLfoDelay * rate, std::min ((double) m.modLfoFrequency, (double) rate) / rate };
    volume = stagesFor (m.volume, start.note, rate);
    // The volume sustain is dB of attenuation (0..100); its gain is taken once here, so 6 dB gives
    // about 0.501.
    volume.sustain = finite (m.volume.sustain, 0.0f, silenceDb);
    sustainGain = dbToAmplitude ((float) -(double) volume.sustain);
    modEnv = stagesFor (m.modulation, start.note, rate);
    // The modulation sustain is a level, 0..1.
    modEnv.sustain = finite (m.modulation.sustain, 0.0f, 1.0f);

    now = 0;
    // -1 marks "no note-off yet" for the envelope laws, noteOff() and finished().
    releaseAt = -1;
    silentFrom = -1;
    releaseFromDb = 0.0;
    releaseFromLevel = 0.0f;

    startOffset = start.draws.offset;
    startGain = dbToAmplitude (start.draws.gainDb);
    pitchCents = start.draws.cents;

    // With every depth 0, evaluate() skips the exp2 and returns steadyPitch, the drawn cents
    // alone.
    pitchMoves = m.modEnvToPitch != 0.0f || m.vibratoToPitch != 0.0f || m.modWheelToVibrato != 0.0f || m.modLfoToPitch != 0.0f;
    steadyPitch = centsToRatio (pitchCents);

    const auto velocity = (float) start.velocity, key = (float) start.note;
    // Halfway through a velocity fade-in, for example, fadeGain gives sin(pi/4), about 0.707.
    startGain *= fadeGain (m.velocityFadeIn, velocity, true) * fadeGain (m.velocityFadeOut, velocity, false)
               * fadeGain (m.keyFadeIn, key, true) * fadeGain (m.keyFadeOut, key, false);

    filtered = m.filterType == VoiceFilterType::lowPass2 || m.filterType == VoiceFilterType::lowPass1
            || m.filterType == VoiceFilterType::highPass2 || m.filterType == VoiceFilterType::bandPass2;
    // Key tracking is cents per key from the clamped centre: a track of 100 at note 72 with centre
    // 60 adds 1200 cents, one octave on the cutoff.
    cutoffCents = velocityCents (m.cutoffVelocityLaw, finite (m.cutoffVelocity, -12000.0f, 12000.0f), start.velocity)
                + finite (m.cutoffKeyTrack, -1200.0f, 1200.0f) * (float) (start.note - std::clamp (m.keyTrackCenter, -1000, 1000));
    // Resonance in dB becomes q, floored at 1/sqrt(2): 0 dB gives 1.0, and -6 dB (about 0.501) is
    // raised to 0.707.
    q = std::max (dbToAmplitude (finite (m.resonance, -100.0f, 60.0f)), 0.70710678f);

    // No slot matches a step index of 0 or more, so point() evaluates each step fresh.
    for (auto& p : points)
        p.index = -1;

    // No evaluated cutoff can equal -1, since evaluate() clamps cutoffs to at least 20 Hz.
    designedCutoff = -1.0f;
    coefficients = {};
    historyL = historyR = {};
}

void VoiceModulation::noteOff() noexcept
{
    // A second note-off is ignored, so the release keeps its first start.
    if (releaseAt >= 0)
        return;

    // The release starts from the level the envelope has now, even in the middle of an attack.
    const auto gain = volumeGain (now);
    releaseFromLevel = modulationLevel (now);
    // Gain 0 maps to -100 dB, where log10 would give minus infinity.
    releaseFromDb = gain > 0.0f ? 20.0 * std::log10 ((double) gain) : -(double) silenceDb;
    releaseAt = now;

    // Where the release reaches silence; points already computed keep the level they had.
    const double fall = releaseFromDb + silenceDb;
    // The full 100 dB fall takes volume.release samples, so a quieter start ends sooner. From -40
    // dB with a release of 48000, the fall of 60 dB takes 28800 samples.
    const double end = (double) releaseAt + (volume.release > 0.0 ? std::max (0.0, fall) / silenceDb * volume.release : 0.0);
    std::int64_t highest = -1;

    for (const auto& p : points)
        highest = std::max (highest, p.index);

    // A release starting at sample 1000 with end 29800 gives ceil(465.6) = 466. Taking at least
    // one past the highest cached index leaves computed points as they were.
    silentFrom = std::max ((std::int64_t) std::ceil (end / controlStep), highest + 1);
}

bool VoiceModulation::finished() const noexcept
{
    return releaseAt >= 0 && now >= silentFrom * controlStep;
}

//==================================================================================================
float VoiceModulation::volumeGain (std::int64_t t) const noexcept
{
    // After the note-off the level falls linearly in dB; a zero or NaN release cuts to 0 at once.
    if (releaseAt >= 0 && t >= releaseAt)
    {
        if (! (volume.release > 0.0))
            return 0.0f;

        const double db = releaseFromDb - (double) (t - releaseAt) * silenceDb / volume.release;
        return db <= -silenceDb ? 0.0f : dbToAmplitude ((float) db);
    }

    double x = (double) t - volume.delay;

    if (x < 0.0)
        return 0.0f;

    // Attack ramps amplitude linearly from 0 to 1; hold then stays at 1.
    if (x < volume.attack)
        return (float) (x / volume.attack);

    x -= volume.attack + volume.hold;

    if (x < 0.0)
        return 1.0f;

    const double sustainDb = volume.sustain;
    // Decay falls linearly in dB to the sustain: with decay 1000 and sustain 12, x = 50 gives 5
    // dB, and 12 dB is reached at x = 120 and kept.
    const double db = volume.decay > 0.0 ? std::min (x * silenceDb / volume.decay, sustainDb) : sustainDb;

    if (db >= silenceDb)
        return 0.0f;

    // At the sustain itself the gain taken once in begin() is returned.
    return db == sustainDb ? sustainGain : dbToAmplitude ((float) -db);
}

float VoiceModulation::modulationLevel (std::int64_t t) const noexcept
{
    if (releaseAt >= 0 && t >= releaseAt)
    {
        if (! (modEnv.release > 0.0))
            return 0.0f;

        // Falls one whole unit per release length, so a release from 0.5 reaches 0 halfway
        // through.
        return (float) std::max (0.0, (double) releaseFromLevel - (double) (t - releaseAt) / modEnv.release);
    }

    double x = (double) t - modEnv.delay;

    if (x < 0.0)
        return 0.0f;

    if (x < modEnv.attack)
        return (float) (x / modEnv.attack);

    x -= modEnv.attack + modEnv.hold;

    if (x < 0.0)
        return 1.0f;

    const double sustain = modEnv.sustain;
    // Falls at 1/decay per sample until the sustain: a sustain of 0.4 is reached at x = 0.6 *
    // decay.
    return (float) (modEnv.decay > 0.0 ? std::max (1.0 - x / modEnv.decay, sustain) : sustain);
}

float VoiceModulation::triangle (double phase) noexcept
{
    // Phases here are never negative (and stay far below 2^63): truncation is the floor.
    const auto f = phase >= 0.0 && phase < 9.0e18 ? phase - (double) (std::int64_t) phase : 0.0;

    if (f < 0.25)
        return (float) (4.0 * f);

    return (float) (f < 0.75 ? 2.0 - 4.0 * f : 4.0 * f - 4.0);
}

float VoiceModulation::lfo (const Lfo& l, std::int64_t t) noexcept
{
    // A zero, negative or NaN rate, or a sample before the delay ends, gives 0.
    if (! (l.perSample > 0.0) || (double) t < l.start)
        return 0.0f;

    return triangle (((double) t - l.start) * l.perSample);
}

float VoiceModulation::velocityCents (CutoffVelocityLaw law, float cents, int velocity) noexcept
{
    // With velocity 96, inverseUpper gives cents * 31 / 127; below 64 it gives nothing. Any other
    // law returns 0.
    const auto v = (float) std::clamp (velocity, 0, 127);

    switch (law)
    {
        case CutoffVelocityLaw::linear:       return cents * v / 127.0f;
        case CutoffVelocityLaw::inverse:      return cents * (127.0f - v) / 127.0f;
        case CutoffVelocityLaw::inverseUpper: return v >= 64.0f ? cents * (127.0f - v) / 127.0f : 0.0f;
    }

    return 0.0f;
}

float VoiceModulation::fadeGain (const CrossFade& fade, float value, bool fadeIn) noexcept
{
    // NaN fails from < to, so broken bounds leave the fade inactive.
    if (! (fade.from < fade.to) || ! std::isfinite (fade.from) || ! std::isfinite (fade.to))
        return 1.0f;

    const double x = ((double) value - fade.from) / ((double) fade.to - fade.from);

    // At or below the start, including a NaN x: a fade-in is silent and a fade-out is full.
    if (! (x > 0.0))
        return fadeIn ? 0.0f : 1.0f;

    if (x >= 1.0)
        return fadeIn ? 1.0f : 0.0f;

    // sin² + cos² = 1, so the two halves of a cross-fade keep equal power; at the midpoint each is
    // about 0.707.
    return (float) (fadeIn ? std::sin (x * pi * 0.5) : std::cos (x * pi * 0.5));
}

//==================================================================================================
VoiceModulation::Point VoiceModulation::evaluate (std::int64_t t) const noexcept
{
    Point p;
    const float env = modulationLevel (t);
    const float vibrato = lfo (vibratoLfo, t);
    const float modLfo = lfo (modulationLfo, t);
    const float wheel = modWheel != nullptr ? (float) loadField (*modWheel) / 127.0f : 0.0f;

    // All pitch sources sum in cents before the single conversion to a ratio.
    p.pitch = pitchMoves ? centsToRatio (pitchCents + env * m.modEnvToPitch + vibrato * (m.vibratoToPitch + wheel * m.modWheelToVibrato)
                                         + modLfo * m.modLfoToPitch)
                         : steadyPitch;

    float gain = volumeGain (t) * startGain;

    // The volume LFO moves gain in dB: a value of -1 at depth 6 gives -6 dB.
    if (m.modLfoToVolume != 0.0f)
        gain *= dbToAmplitude (modLfo * m.modLfoToVolume);

    p.gain = gain;

    if (filtered)
    {
        const float hz = m.cutoff * centsToRatio (cutoffCents + env * m.modEnvToCutoff + modLfo * m.modLfoToCutoff);
        // At 48000 Hz the ceiling is 21600 Hz. Unfiltered notes leave cutoff at 0.
        p.cutoff = std::clamp (hz, 20.0f, 0.45f * rate);
    }

    return p;
}

const VoiceModulation::Point& VoiceModulation::point (std::int64_t index) noexcept
{
    static_assert ((ringSize & (ringSize - 1)) == 0);
    // Slot index & 15 holds one of 16 steps; a slot holding another step's index is recomputed at
    // that step's first sample.
    auto& p = points[(size_t) index & (size_t) (ringSize - 1)];

    if (p.index != index)
    {
        p = evaluate (index * controlStep);
        p.index = index;
    }

    return p;
}

void VoiceModulation::fillPitch (float* factors, int count, int stride) noexcept
{
    std::int64_t t = now;
    int done = 0;

    while (done < count)
    {
        const auto j = t / controlStep;
        const int offset = (int) (t - j * controlStep);
        // From now = 100 with count 50: step 1 at offset 36 takes 28 samples, then step 2 at
        // offset 0 takes the last 22.
        const int n = std::min (count - done, controlStep - offset);
        const float from = point (j).pitch;
        const float by = (point (j + 1).pitch - from) * (1.0f / controlStep);

        // Each factor depends only on the sample's place in its step, not on where the run
        // started.
        for (int i = 0; i < n; ++i)
            factors[(done + i) * stride] = from + by * (float) (offset + i);

        done += n;
        t += n;
    }
}

int VoiceModulation::pitchSegments (float* from, float* by, int count, int stride) noexcept
{
    const auto j = now / controlStep;
    const int offset = (int) (now - j * controlStep);

    // One segment for each step the samples reach: offset 36 with count 50 spans 86 samples, so
    // steps 0 and 1.
    for (int s = 0; s * controlStep < offset + count; ++s)
    {
        // As fillPitch.
        const float a = point (j + s).pitch;
        from[s * stride] = a;
        by[s * stride] = (point (j + s + 1).pitch - a) * (1.0f / controlStep);
    }

    return offset;
}

} // namespace lrx
