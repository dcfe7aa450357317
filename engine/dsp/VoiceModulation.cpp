#include "VoiceModulation.h"

#include "../model/Settings.h"
#include "../platform/Random.h"

#include <algorithm>
#include <cmath>

#if defined(__SSE2__) || defined(_M_X64)
 #include <emmintrin.h>
#endif

namespace lrx
{

namespace
{
    constexpr double pi = 3.14159265358979323846;
    constexpr float silenceDb = 100.0f;

    // Values come from files unchecked: anything that is no number counts as 0.
    float finite (float x, float lo, float hi) noexcept
    {
        return std::isfinite (x) ? std::clamp (x, lo, hi) : 0.0f;
    }

    float seconds (float s) noexcept { return finite (s, 0.0f, 100000.0f); }

    // Uniform in [0, 1).
    float unitRandom() noexcept
    {
        return (float) platform::random::below (1u << 24) * (1.0f / 16777216.0f);
    }

    float centsToRatio (float cents) noexcept
    {
        return std::exp2 (cents * (1.0f / 1200.0f));
    }

    float dbToAmplitude (float db) noexcept
    {
        return std::exp2 (db * 0.16609640474f);   // 10^(db / 20)
    }
}

//==================================================================================================
VoiceModulation::Stages VoiceModulation::stagesFor (const EnvelopeStages& e, int note, float sampleRate) noexcept
{
    auto keyScale = [note] (float track)
    {
        return std::exp2 ((double) (60 - note) * (double) finite (track, -12000.0f, 12000.0f) / 1200.0);
    };

    Stages s;
    s.delay = (double) seconds (e.delay) * sampleRate;
    s.attack = (double) seconds (e.attack) * sampleRate;
    s.hold = (double) seconds (e.hold) * sampleRate * keyScale (e.holdKeyTrack);
    s.decay = (double) seconds (e.decay) * sampleRate * keyScale (e.decayKeyTrack);
    s.release = (double) seconds (e.release) * sampleRate;
    s.sustain = e.sustain;
    return s;
}

VoiceModulation::Draws VoiceModulation::draw (const ZoneModulation& zoneModulation) noexcept
{
    // In this order, only for the variations the zone has.
    Draws d;

    if (const auto frames = finite (zoneModulation.offsetRandom, 0.0f, 1.0e9f); frames >= 1.0f)
        d.offset = platform::random::below ((std::uint32_t) frames + 1);

    if (const auto db = finite (zoneModulation.ampRandom, -silenceDb, silenceDb); db != 0.0f)
        d.gainDb = db * unitRandom();

    if (const auto cents = finite (zoneModulation.pitchRandom, 0.0f, 12000.0f); cents > 0.0f)
        d.cents = cents * (2.0f * unitRandom() - 1.0f);

    return d;
}

void VoiceModulation::begin (const ZoneModulation& zoneModulation, const NoteStart& start) noexcept
{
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
    rate = start.sampleRate > 0.0f && std::isfinite (start.sampleRate) ? start.sampleRate : 44100.0f;
    modWheel = start.modWheel;

    volume = stagesFor (m.volume, start.note, rate);
    volume.sustain = finite (m.volume.sustain, 0.0f, silenceDb);
    modEnv = stagesFor (m.modulation, start.note, rate);
    modEnv.sustain = finite (m.modulation.sustain, 0.0f, 1.0f);

    now = 0;
    releaseAt = -1;
    silentFrom = -1;
    releaseFromDb = 0.0;
    releaseFromLevel = 0.0f;

    startOffset = start.draws.offset;
    startGain = dbToAmplitude (start.draws.gainDb);
    pitchCents = start.draws.cents;

    const auto velocity = (float) start.velocity, key = (float) start.note;
    startGain *= fadeGain (m.velocityFadeIn, velocity, true) * fadeGain (m.velocityFadeOut, velocity, false)
               * fadeGain (m.keyFadeIn, key, true) * fadeGain (m.keyFadeOut, key, false);

    filtered = m.filterType == VoiceFilterType::lowPass2 || m.filterType == VoiceFilterType::lowPass1
            || m.filterType == VoiceFilterType::highPass2 || m.filterType == VoiceFilterType::bandPass2;
    cutoffCents = velocityCents (m.cutoffVelocityLaw, finite (m.cutoffVelocity, -12000.0f, 12000.0f), start.velocity)
                + finite (m.cutoffKeyTrack, -1200.0f, 1200.0f) * (float) (start.note - std::clamp (m.keyTrackCenter, -1000, 1000));
    q = std::max (dbToAmplitude (finite (m.resonance, -100.0f, 60.0f)), 0.70710678f);

    for (auto& p : points)
        p.index = -1;

    designedCutoff = -1.0f;
    coefficients = {};
    historyL = historyR = {};
}

void VoiceModulation::noteOff() noexcept
{
    if (releaseAt >= 0)
        return;

    const auto gain = volumeGain (now);
    releaseFromLevel = modulationLevel (now);
    releaseFromDb = gain > 0.0f ? 20.0 * std::log10 ((double) gain) : -(double) silenceDb;
    releaseAt = now;

    // Where the release reaches silence; points already computed keep the level they had.
    const double fall = releaseFromDb + silenceDb;
    const double end = (double) releaseAt + (volume.release > 0.0 ? std::max (0.0, fall) / silenceDb * volume.release : 0.0);
    std::int64_t highest = -1;

    for (const auto& p : points)
        highest = std::max (highest, p.index);

    silentFrom = std::max ((std::int64_t) std::ceil (end / controlStep), highest + 1);
}

bool VoiceModulation::finished() const noexcept
{
    return releaseAt >= 0 && now >= silentFrom * controlStep;
}

//==================================================================================================
float VoiceModulation::volumeGain (std::int64_t t) const noexcept
{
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

    if (x < volume.attack)
        return (float) (x / volume.attack);

    x -= volume.attack + volume.hold;

    if (x < 0.0)
        return 1.0f;

    const double sustainDb = volume.sustain;
    const double db = volume.decay > 0.0 ? std::min (x * silenceDb / volume.decay, sustainDb) : sustainDb;
    return db >= silenceDb ? 0.0f : dbToAmplitude ((float) -db);
}

float VoiceModulation::modulationLevel (std::int64_t t) const noexcept
{
    if (releaseAt >= 0 && t >= releaseAt)
    {
        if (! (modEnv.release > 0.0))
            return 0.0f;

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

float VoiceModulation::lfo (double delay, double frequency, std::int64_t t) const noexcept
{
    const double start = delay * rate;

    if (! (frequency > 0.0) || (double) t < start)
        return 0.0f;

    return triangle (((double) t - start) * std::min (frequency, (double) rate) / rate);
}

float VoiceModulation::velocityCents (CutoffVelocityLaw law, float cents, int velocity) noexcept
{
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
    if (! (fade.from < fade.to) || ! std::isfinite (fade.from) || ! std::isfinite (fade.to))
        return 1.0f;

    const double x = ((double) value - fade.from) / ((double) fade.to - fade.from);

    if (! (x > 0.0))
        return fadeIn ? 0.0f : 1.0f;

    if (x >= 1.0)
        return fadeIn ? 1.0f : 0.0f;

    return (float) (fadeIn ? std::sin (x * pi * 0.5) : std::cos (x * pi * 0.5));
}

VoiceModulation::Coefficients VoiceModulation::design (VoiceFilterType type, float cutoffHz, float quality, float sampleRate) noexcept
{
    // In float, from the half angle, so that low cutoffs keep their precision:
    // 1 - cos w = 2 sin^2 (w/2), 1 + cos w = 2 cos^2 (w/2), sin w = 2 sin (w/2) cos (w/2).
    const float half = (float) pi * cutoffHz / sampleRate;
    const float s = std::sin (half), c = std::cos (half);
    const float oneMinusCos = 2.0f * s * s, onePlusCos = 2.0f * c * c;
    const float alpha = s * c / quality;
    float b0 = 1.0f, b1 = 0.0f, b2 = 0.0f;

    switch (type)
    {
        case VoiceFilterType::lowPass2:
            b0 = b2 = oneMinusCos * 0.5f;
            b1 = oneMinusCos;
            break;

        case VoiceFilterType::highPass2:
            b0 = b2 = onePlusCos * 0.5f;
            b1 = -onePlusCos;
            break;

        case VoiceFilterType::bandPass2:
            b0 = alpha;
            b2 = -alpha;
            break;

        case VoiceFilterType::lowPass1:
        {
            // Bilinear one pole: a zero at Nyquist, the pole from the prewarped cutoff (k = tan w/2).
            const float k = s / c;
            return { k / (1.0f + k), k / (1.0f + k), 0.0f, (k - 1.0f) / (k + 1.0f), 0.0f };
        }

        case VoiceFilterType::none:
            return {};
    }

    const float scale = 1.0f / (1.0f + alpha);
    return { b0 * scale, b1 * scale, b2 * scale, (oneMinusCos - onePlusCos) * scale, (1.0f - alpha) * scale };
}

//==================================================================================================
VoiceModulation::Point VoiceModulation::evaluate (std::int64_t t) const noexcept
{
    Point p;
    const float env = modulationLevel (t);
    const float vibrato = lfo (m.vibratoDelay, m.vibratoFrequency, t);
    const float modLfo = lfo (m.modLfoDelay, m.modLfoFrequency, t);
    const float wheel = modWheel != nullptr ? (float) loadField (*modWheel) / 127.0f : 0.0f;

    p.pitch = centsToRatio (pitchCents + env * m.modEnvToPitch + vibrato * (m.vibratoToPitch + wheel * m.modWheelToVibrato)
                            + modLfo * m.modLfoToPitch);

    float gain = volumeGain (t) * startGain;

    if (m.modLfoToVolume != 0.0f)
        gain *= dbToAmplitude (modLfo * m.modLfoToVolume);

    p.gain = gain;

    if (filtered)
    {
        const float hz = m.cutoff * centsToRatio (cutoffCents + env * m.modEnvToCutoff + modLfo * m.modLfoToCutoff);
        p.cutoff = std::clamp (hz, 20.0f, 0.45f * rate);
    }

    return p;
}

const VoiceModulation::Point& VoiceModulation::point (std::int64_t index) noexcept
{
    static_assert ((ringSize & (ringSize - 1)) == 0);
    auto& p = points[(size_t) index & (size_t) (ringSize - 1)];

    if (p.index != index)
    {
        p = evaluate (index * controlStep);
        p.index = index;
    }

    return p;
}

void VoiceModulation::fillPitch (float* factors, int count) noexcept
{
    std::int64_t t = now;
    int done = 0;

    while (done < count)
    {
        const auto j = t / controlStep;
        const int offset = (int) (t - j * controlStep);
        const int n = std::min (count - done, controlStep - offset);
        const float from = point (j).pitch;
        const float by = (point (j + 1).pitch - from) * (1.0f / controlStep);

        for (int i = 0; i < n; ++i)
            factors[done + i] = from + by * (float) (offset + i);

        done += n;
        t += n;
    }
}

VoiceModulation::Segment VoiceModulation::enterSegment() noexcept
{
    const auto j = now / controlStep;
    const int offset = (int) (now - j * controlStep);
    const Point a = point (j);
    const float to = point (j + 1).gain;

    if (filtered && a.cutoff != designedCutoff)
    {
        coefficients = design (m.filterType, a.cutoff, q, rate);
        designedCutoff = a.cutoff;
    }

    return { a.gain, (to - a.gain) * (1.0f / controlStep), (float) offset, controlStep - offset };
}

void VoiceModulation::process (float* left, float* right, int count) noexcept
{
    VoiceModulation* self = this;
    processGroup (&self, &left, &right, 1, count);
}

namespace
{
    // The per-sample steps over one value (a note) or a vector of them (notes side by side),
    // with the same operations in the same order.
    inline float add (float a, float b) noexcept { return a + b; }
    inline float sub (float a, float b) noexcept { return a - b; }
    inline float mul (float a, float b) noexcept { return a * b; }

   #if defined(__SSE2__) || defined(_M_X64)
    // Four notes' values; wrapped so that templates take it without dropping its attributes.
    struct Quad
    {
        __m128 v;
    };

    inline Quad add (Quad a, Quad b) noexcept { return { _mm_add_ps (a.v, b.v) }; }
    inline Quad sub (Quad a, Quad b) noexcept { return { _mm_sub_ps (a.v, b.v) }; }
    inline Quad mul (Quad a, Quad b) noexcept { return { _mm_mul_ps (a.v, b.v) }; }
   #endif

    template <typename T>
    struct History
    {
        T x1, x2, y1, y2;
    };

    template <typename T>
    inline T filterStep (T x, History<T>& h, T b0, T b1, T b2, T a1, T a2) noexcept
    {
        const T feed = sub (add (add (mul (b0, x), mul (b1, h.x1)), mul (b2, h.x2)), mul (a2, h.y2));
        const T y = sub (feed, mul (a1, h.y1));
        h.x2 = h.x1;
        h.x1 = x;
        h.y2 = h.y1;
        h.y1 = y;
        return y;
    }

    // Gain (linear over the step) and filter for one note at a time.
    void processOne (float* left, float* right, int n, float gain, float gainStep, float offset,
                     const VoiceModulation::Coefficients& c, bool filtered,
                     History<float>& hl, History<float>& hr) noexcept
    {
        for (int i = 0; i < n; ++i)
        {
            const float g = add (gain, mul (gainStep, add (offset, (float) i)));

            if (filtered)
            {
                left[i] = mul (filterStep (left[i], hl, c.b0, c.b1, c.b2, c.a1, c.a2), g);
                right[i] = mul (filterStep (right[i], hr, c.b0, c.b1, c.b2, c.a1, c.a2), g);
            }
            else
            {
                left[i] = mul (left[i], g);
                right[i] = mul (right[i], g);
            }
        }
    }
}

#if defined(__SSE2__) || defined(_M_X64)
void VoiceModulation::processQuad (VoiceModulation* const* notes, float* const* left, float* const* right,
                                   int numNotes, int count, bool filter) noexcept
{
    // Unused lanes repeat note 0 and are thrown away.
    auto lane = [&] (int i) { return i < numNotes ? i : 0; };
    auto gather = [&] (auto value) { return Quad { _mm_setr_ps (value (lane (0)), value (lane (1)), value (lane (2)), value (lane (3))) }; };

    History<Quad> hl {}, hr {};
    hl.x1 = gather ([&] (int i) { return notes[i]->historyL.x1; });
    hl.x2 = gather ([&] (int i) { return notes[i]->historyL.x2; });
    hl.y1 = gather ([&] (int i) { return notes[i]->historyL.y1; });
    hl.y2 = gather ([&] (int i) { return notes[i]->historyL.y2; });
    hr.x1 = gather ([&] (int i) { return notes[i]->historyR.x1; });
    hr.x2 = gather ([&] (int i) { return notes[i]->historyR.x2; });
    hr.y1 = gather ([&] (int i) { return notes[i]->historyR.y1; });
    hr.y2 = gather ([&] (int i) { return notes[i]->historyR.y2; });

    Segment segments[groupSize];

    for (int i = 0; i < numNotes; ++i)
        segments[i] = notes[i]->enterSegment();

    int done = 0;

    while (done < count)
    {
        int n = count - done;

        for (int i = 0; i < numNotes; ++i)
            n = std::min (n, segments[i].remaining);

        const Quad gain = gather ([&] (int i) { return segments[i].gain; });
        const Quad gainStep = gather ([&] (int i) { return segments[i].gainStep; });
        const Quad offset = gather ([&] (int i) { return segments[i].offset; });
        const Quad b0 = gather ([&] (int i) { return notes[i]->coefficients.b0; });
        const Quad b1 = gather ([&] (int i) { return notes[i]->coefficients.b1; });
        const Quad b2 = gather ([&] (int i) { return notes[i]->coefficients.b2; });
        const Quad a1 = gather ([&] (int i) { return notes[i]->coefficients.a1; });
        const Quad a2 = gather ([&] (int i) { return notes[i]->coefficients.a2; });
        alignas(16) float outL[4], outR[4];
        const int end = done + n;
        int k = done;

        // Four samples of each note at a time: loaded and stored whole, turned into four vectors
        // of one sample each and back.
        for (; k + 4 <= end; k += 4)
        {
            __m128 l0 = _mm_loadu_ps (left[lane (0)] + k), l1 = _mm_loadu_ps (left[lane (1)] + k);
            __m128 l2 = _mm_loadu_ps (left[lane (2)] + k), l3 = _mm_loadu_ps (left[lane (3)] + k);
            __m128 r0 = _mm_loadu_ps (right[lane (0)] + k), r1 = _mm_loadu_ps (right[lane (1)] + k);
            __m128 r2 = _mm_loadu_ps (right[lane (2)] + k), r3 = _mm_loadu_ps (right[lane (3)] + k);
            _MM_TRANSPOSE4_PS (l0, l1, l2, l3);
            _MM_TRANSPOSE4_PS (r0, r1, r2, r3);
            __m128* ls[4] = { &l0, &l1, &l2, &l3 };
            __m128* rs[4] = { &r0, &r1, &r2, &r3 };

            for (int j = 0; j < 4; ++j)
            {
                const Quad g = add (gain, mul (gainStep, add (offset, Quad { _mm_set1_ps ((float) (k + j - done)) })));
                Quad l { *ls[j] }, r { *rs[j] };

                if (filter)
                {
                    l = filterStep (l, hl, b0, b1, b2, a1, a2);
                    r = filterStep (r, hr, b0, b1, b2, a1, a2);
                }

                *ls[j] = mul (l, g).v;
                *rs[j] = mul (r, g).v;
            }

            _MM_TRANSPOSE4_PS (l0, l1, l2, l3);
            _MM_TRANSPOSE4_PS (r0, r1, r2, r3);

            for (int i = 0; i < numNotes; ++i)
            {
                _mm_storeu_ps (left[i] + k, *ls[i]);
                _mm_storeu_ps (right[i] + k, *rs[i]);
            }
        }

        for (; k < end; ++k)
        {
            const Quad g = add (gain, mul (gainStep, add (offset, Quad { _mm_set1_ps ((float) (k - done)) })));
            Quad l = gather ([&] (int i) { return left[i][k]; });
            Quad r = gather ([&] (int i) { return right[i][k]; });

            if (filter)
            {
                l = filterStep (l, hl, b0, b1, b2, a1, a2);
                r = filterStep (r, hr, b0, b1, b2, a1, a2);
            }

            _mm_store_ps (outL, mul (l, g).v);
            _mm_store_ps (outR, mul (r, g).v);

            for (int i = 0; i < numNotes; ++i)
            {
                left[i][k] = outL[i];
                right[i][k] = outR[i];
            }
        }

        done += n;

        for (int i = 0; i < numNotes; ++i)
        {
            auto& note = *notes[i];
            note.now += n;
            segments[i].remaining -= n;
            segments[i].offset += (float) n;

            if (segments[i].remaining == 0 && done < count)
                segments[i] = note.enterSegment();
        }
    }

    alignas(16) float values[8][4];
    _mm_store_ps (values[0], hl.x1.v); _mm_store_ps (values[1], hl.x2.v);
    _mm_store_ps (values[2], hl.y1.v); _mm_store_ps (values[3], hl.y2.v);
    _mm_store_ps (values[4], hr.x1.v); _mm_store_ps (values[5], hr.x2.v);
    _mm_store_ps (values[6], hr.y1.v); _mm_store_ps (values[7], hr.y2.v);

    for (int i = 0; i < numNotes; ++i)
    {
        notes[i]->historyL = { values[0][i], values[1][i], values[2][i], values[3][i] };
        notes[i]->historyR = { values[4][i], values[5][i], values[6][i], values[7][i] };
    }

}
#endif

void VoiceModulation::processGroup (VoiceModulation* const* notes, float* const* left, float* const* right,
                                    int numNotes, int count) noexcept
{
    numNotes = std::clamp (numNotes, 0, groupSize);

    if (numNotes == 0 || count <= 0)
        return;

    const bool filter = notes[0]->filtered;

   #if defined(__SSE2__) || defined(_M_X64)
    if (numNotes > 1)
    {
        processQuad (notes, left, right, numNotes, count, filter);
        return;
    }
   #endif

    for (int i = 0; i < numNotes; ++i)
    {
        auto& note = *notes[i];
        History<float> hl { note.historyL.x1, note.historyL.x2, note.historyL.y1, note.historyL.y2 };
        History<float> hr { note.historyR.x1, note.historyR.x2, note.historyR.y1, note.historyR.y2 };
        int done = 0;

        while (done < count)
        {
            const auto segment = note.enterSegment();
            const int n = std::min (count - done, segment.remaining);
            processOne (left[i] + done, right[i] + done, n, segment.gain, segment.gainStep, segment.offset,
                        note.coefficients, filter, hl, hr);
            done += n;
            note.now += n;
        }

        note.historyL = { hl.x1, hl.x2, hl.y1, hl.y2 };
        note.historyR = { hr.x1, hr.x2, hr.y1, hr.y2 };
    }
}

} // namespace lrx
