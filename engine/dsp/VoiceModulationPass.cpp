// The voice modulation's pass over a note's output (the gain and the filter), one note at a time
// or several side by side, and the filter designs. The rest of the class is in VoiceModulation.cpp.

#include "VoiceModulation.h"

#include <algorithm>
#include <cmath>

#if defined(__SSE2__) || defined(_M_X64)
 #include <emmintrin.h>
#endif

namespace lrx
{

namespace
{
    constexpr float pi = 3.14159265358979323846f;
}

VoiceModulation::Coefficients VoiceModulation::design (VoiceFilterType type, float cutoffHz, float quality, float sampleRate) noexcept
{
    // In float, from the half angle, so that low cutoffs keep their precision:
    // 1 - cos w = 2 sin^2 (w/2), 1 + cos w = 2 cos^2 (w/2), sin w = 2 sin (w/2) cos (w/2).
    const float half = pi * cutoffHz / sampleRate;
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


   #if defined(__SSE2__) || defined(_M_X64)
    struct QuadSegment
    {
        Quad gain, gainStep, offset, b0, b1, b2, a1, a2;
    };

    // Samples k .. k + 3 of up to four notes (lanes: the note each lane reads), the first of them
    // `first` samples into the segment.
    void stepFour (float* const* left, float* const* right, const int* lanes, int numNotes, int k, float first,
                   const QuadSegment& q, bool filter, History<Quad>& hl, History<Quad>& hr) noexcept
    {
        __m128 l[4], r[4];

        for (int i = 0; i < 4; ++i)
        {
            l[i] = _mm_loadu_ps (left[lanes[i]] + k);
            r[i] = _mm_loadu_ps (right[lanes[i]] + k);
        }

        _MM_TRANSPOSE4_PS (l[0], l[1], l[2], l[3]);
        _MM_TRANSPOSE4_PS (r[0], r[1], r[2], r[3]);

        for (int j = 0; j < 4; ++j)
        {
            const Quad g = add (q.gain, mul (q.gainStep, add (q.offset, Quad { _mm_set1_ps (first + (float) j) })));
            Quad x { l[j] }, y { r[j] };

            if (filter)
            {
                x = filterStep (x, hl, q.b0, q.b1, q.b2, q.a1, q.a2);
                y = filterStep (y, hr, q.b0, q.b1, q.b2, q.a1, q.a2);
            }

            l[j] = mul (x, g).v;
            r[j] = mul (y, g).v;
        }

        _MM_TRANSPOSE4_PS (l[0], l[1], l[2], l[3]);
        _MM_TRANSPOSE4_PS (r[0], r[1], r[2], r[3]);

        for (int i = 0; i < numNotes; ++i)
        {
            _mm_storeu_ps (left[i] + k, l[i]);
            _mm_storeu_ps (right[i] + k, r[i]);
        }
    }
   #endif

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
    const int lanes[4] = { lane (0), lane (1), lane (2), lane (3) };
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
            stepFour (left, right, lanes, numNotes, k, (float) (k - done), { gain, gainStep, offset, b0, b1, b2, a1, a2 }, filter, hl, hr);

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
