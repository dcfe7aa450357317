// The voice modulation's pass over a note's output (the gain and the filter), one note at a time
// or several side by side, and the filter designs. The rest of the class is in VoiceModulation.cpp.

#include "VoiceModulationLanes.h"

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

// Returns the biquad normalised by a0 = 1 + alpha, with a1 = -2 cos w written as oneMinusCos -
// onePlusCos. Example: cutoff at a quarter of the rate, lowPass2, quality 0.7071: half = pi/4, s =
// c = 0.7071, both cos terms 1, alpha 0.7071, scale 0.5858, so b0 = b2 = 0.2929, b1 = 0.5858, a1 =
// 0, a2 = 0.1716.
VoiceModulation::Coefficients VoiceModulation::design (VoiceFilterType type, float cutoffHz, float quality, float sampleRate) noexcept
{
    // In float, from the half angle, so that low cutoffs keep their precision:
    // 1 - cos w = 2 sin^2 (w/2), 1 + cos w = 2 cos^2 (w/2), sin w = 2 sin (w/2) cos (w/2).
    const float half = pi * cutoffHz / sampleRate;
    const float s = std::sin (half), c = std::cos (half);
    const float oneMinusCos = 2.0f * s * s, onePlusCos = 2.0f * c * c;
    // s * c is sin w / 2, so alpha is sin w / (2 quality).
    const float alpha = s * c / quality;
    // The band pass keeps b1 at 0; the low and high passes overwrite all three.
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
            // Returned unscaled, with b2 and a2 zero. Example: cutoff at a quarter of the rate
            // gives k = 1, so b0 = b1 = 0.5 and a1 = 0.
            return { k / (1.0f + k), k / (1.0f + k), 0.0f, (k - 1.0f) / (k + 1.0f), 0.0f };
        }

        case VoiceFilterType::none:
            return {};
    }

    const float scale = 1.0f / (1.0f + alpha);
    return { b0 * scale, b1 * scale, b2 * scale, (oneMinusCos - onePlusCos) * scale, (1.0f - alpha) * scale };
}

// Finds the control step holding now and returns the gain's start there, its slope toward the next
// point, the offset into the step and the samples left in it. Example: controlStep 32, now 70: j =
// 2, offset 6, remaining 26, and sample i of the span gets gain + gainStep * (6 + i).
VoiceModulation::Segment VoiceModulation::enterSegment() noexcept
{
    const auto j = now / controlStep;
    const int offset = (int) (now - j * controlStep);
    const Point a = point (j);
    const float to = point (j + 1).gain;

    // The filter is redesigned only when the cutoff differs from the last one designed, so steady
    // cutoffs skip the sin and cos.
    if (filtered && a.cutoff != designedCutoff)
    {
        coefficients = design (m.filterType, a.cutoff, q, rate);
        designedCutoff = a.cutoff;
    }

    return { a.gain, (to - a.gain) * (1.0f / controlStep), (float) offset, controlStep - offset };
}

void VoiceModulation::process (float* left, float* right, int count) noexcept
{
    // A local copy whose address is a one-element array of notes, as processGroup expects; the
    // omitted width takes processGroup's default.
    VoiceModulation* self = this;
    processGroup (&self, &left, &right, 1, count);
}

namespace
{
    // One note's values, one at a time: the scalar reference.
    struct ScalarOps
    {
        using V = float;
        // V is float, so filterStep<ScalarOps> does the lane kernels' operations in the same order
        // and processOne matches them bit for bit.
        static float add (float a, float b) noexcept { return a + b; }
        static float sub (float a, float b) noexcept { return a - b; }
        static float mul (float a, float b) noexcept { return a * b; }
    };

   #if defined(__SSE2__) || defined(_M_X64)
    // Four notes' values.
    struct QuadOps
    {
        struct V
        {
            __m128 v;
        };

        static constexpr int lanes = 4;

        template <typename Value>
        static V gather (Value value) noexcept { return { _mm_setr_ps (value (0), value (1), value (2), value (3)) }; }

        static V set1 (float x) noexcept { return { _mm_set1_ps (x) }; }
        static V add (V a, V b) noexcept { return { _mm_add_ps (a.v, b.v) }; }
        static V sub (V a, V b) noexcept { return { _mm_sub_ps (a.v, b.v) }; }
        static V mul (V a, V b) noexcept { return { _mm_mul_ps (a.v, b.v) }; }
        // Aligned store: the 16-byte alignment is met by processLanes' alignas(64) buffer.
        static void store (float* to, V x) noexcept { _mm_store_ps (to, x.v); }
        static V load (const float* from) noexcept { return { _mm_loadu_ps (from) }; }
        static void storeUnaligned (float* to, V x) noexcept { _mm_storeu_ps (to, x.v); }

        // Rows of notes lanes[0..3], transposed so that v[j] holds sample k + j of the four notes.
        static void loadFour (const float* const* channel, const int* lanes, int k, V* v) noexcept
        {
            for (int i = 0; i < 4; ++i)
                v[i].v = _mm_loadu_ps (channel[lanes[i]] + k);

            _MM_TRANSPOSE4_PS (v[0].v, v[1].v, v[2].v, v[3].v);
        }

        static void storeFour (float* const* channel, int numNotes, int k, V* v) noexcept
        {
            // Transposes back to one note a row before storing; only the first numNotes rows are
            // written.
            _MM_TRANSPOSE4_PS (v[0].v, v[1].v, v[2].v, v[3].v);

            for (int i = 0; i < numNotes; ++i)
                _mm_storeu_ps (channel[i] + k, v[i].v);
        }
    };
   #endif

    // Gain (linear over the step) and filter for one note at a time.
    void processOne (float* left, float* right, int n, float gain, float gainStep, float offset,
                     const VoiceModulation::Coefficients& c, bool filtered,
                     modulationLanes::History<float>& hl, modulationLanes::History<float>& hr) noexcept
    {
        using Ops = ScalarOps;

        for (int i = 0; i < n; ++i)
        {
            // The same expression as span's, so a note gets the same gain on every path. Example:
            // gain 1, gainStep -0.01, offset 6: sample 0 gets 0.94.
            const float g = Ops::add (gain, Ops::mul (gainStep, Ops::add (offset, (float) i)));

            if (filtered)
            {
                left[i] = Ops::mul (modulationLanes::filterStep<Ops> (left[i], hl, c.b0, c.b1, c.b2, c.a1, c.a2), g);
                right[i] = Ops::mul (modulationLanes::filterStep<Ops> (right[i], hr, c.b0, c.b1, c.b2, c.a1, c.a2), g);
            }
            else
            {
                left[i] = Ops::mul (left[i], g);
                right[i] = Ops::mul (right[i], g);
            }
        }
    }
}

void VoiceModulation::processGroup (VoiceModulation* const* notes, float* const* left, float* const* right,
                                    int numNotes, int count, int width) noexcept
{
    // Negative counts become 0 and return at once; more than groupSize notes are cut to groupSize.
    numNotes = std::clamp (numNotes, 0, groupSize);

    if (numNotes == 0 || count <= 0)
        return;

    // notes[0]'s flag decides whether every note of the group is filtered.
    const bool filter = notes[0]->filtered;

    if (width >= 16 && numNotes > 8 && processSixteen (notes, left, right, numNotes, count, filter))
        return;

    // Eight at a time, then what is left over.
    if (width >= 8 && numNotes > 8)
    {
        // Example: 13 notes at width 16 without AVX-512: 8 notes go to processEight, then 5 more,
        // which also pass its numNotes > 4 test.
        processGroup (notes, left, right, 8, count, 8);
        processGroup (notes + 8, left + 8, right + 8, numNotes - 8, count, 8);
        return;
    }

    if (width >= 8 && numNotes > 4 && processEight (notes, left, right, numNotes, count, filter))
        return;

   #if defined(__SSE2__) || defined(_M_X64)
    // Quads of four, the last one shorter: with 5 notes the fifth goes alone through the
    // recursion, which with numNotes 1 skips this branch and reaches the scalar loop.
    if (numNotes > 1)
    {
        for (int first = 0; first < numNotes; first += 4)
        {
            const int n = std::min (4, numNotes - first);

            if (n > 1)
                processLanes<modulationLanes::NoteMajor<QuadOps>> (notes + first, left + first, right + first, n, count, filter);
            else
                processGroup (notes + first, left + first, right + first, 1, count);
        }

        return;
    }
   #endif

    for (int i = 0; i < numNotes; ++i)
    {
        auto& note = *notes[i];
        modulationLanes::History<float> hl { note.historyL.x1, note.historyL.x2, note.historyL.y1, note.historyL.y2 };
        modulationLanes::History<float> hr { note.historyR.x1, note.historyR.x2, note.historyR.y1, note.historyR.y2 };
        int done = 0;

        while (done < count)
        {
            // n never exceeds remaining, so each pass ends inside or at the end of a control step,
            // and the next call starts where now has moved.
            const auto segment = note.enterSegment();
            const int n = std::min (count - done, segment.remaining);
            processOne (left[i] + done, right[i] + done, n, segment.gain, segment.gainStep, segment.offset,
                        note.coefficients, filter, hl, hr);
            done += n;
            note.now += n;
        }

        // Written back so that the note's next block continues the filter without a jump.
        note.historyL = { hl.x1, hl.x2, hl.y1, hl.y2 };
        note.historyR = { hr.x1, hr.x2, hr.y1, hr.y2 };
    }
}

void VoiceModulation::processLaneMajor (VoiceModulation* const* notes, float* left, float* right,
                                        int numNotes, int width, int count) noexcept
{
    // Unlike processGroup, width here is the lane count of the interleaved buffers and bounds
    // numNotes.
    numNotes = std::clamp (numNotes, 0, width);

    if (numNotes == 0 || count <= 0)
        return;

    const bool filter = notes[0]->filtered;

    if (width == 16)
    {
        // Its result is not checked.
        processSixteenLaneMajor (notes, left, right, numNotes, count, filter);
        return;
    }

    if (width == 8)
    {
        processEightLaneMajor (notes, left, right, numNotes, count, filter);
        return;
    }

   #if defined(__SSE2__) || defined(_M_X64)
    // Any width other than 16, 8 or 4 leaves the buffers untouched.
    if (width == 4)
        processLanes<modulationLanes::LaneMajor<QuadOps>> (notes, &left, &right, numNotes, count, filter);
   #endif
}

} // namespace lrx
