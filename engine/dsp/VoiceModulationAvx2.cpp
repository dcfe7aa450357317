// The voice modulation's gain and filter pass eight notes at a time, for processors with AVX2.
// This file is built for AVX2 (without fused multiply-add), like the AVX2 lane kernel; it runs
// only on the AVX2 voice path.

#include "VoiceModulationLanes.h"

#if defined(__AVX2__)
 #include <immintrin.h>
#endif

namespace lrx
{

#if defined(__AVX2__)
namespace
{
    // Eight notes' values: notes 0-3 in the low half, 4-7 in the high one.
    struct OctOps
    {
        struct V
        {
            __m256 v;
        };

        static constexpr int lanes = 8;

        template <typename Value>
        static V gather (Value value) noexcept
        {
            // setr puts value(0) in the lowest lane, so lane i holds note i.
            return { _mm256_setr_ps (value (0), value (1), value (2), value (3), value (4), value (5), value (6), value (7)) };
        }

        static V set1 (float x) noexcept { return { _mm256_set1_ps (x) }; }
        static V add (V a, V b) noexcept { return { _mm256_add_ps (a.v, b.v) }; }
        static V sub (V a, V b) noexcept { return { _mm256_sub_ps (a.v, b.v) }; }
        static V mul (V a, V b) noexcept { return { _mm256_mul_ps (a.v, b.v) }; }
        // Needs a 32-byte aligned destination, unlike storeUnaligned.
        static void store (float* to, V x) noexcept { _mm256_store_ps (to, x.v); }
        static V load (const float* from) noexcept { return { _mm256_loadu_ps (from) }; }
        static void storeUnaligned (float* to, V x) noexcept { _mm256_storeu_ps (to, x.v); }

        // Four by four in each half, as _MM_TRANSPOSE4_PS.
        static void transpose (V* v) noexcept
        {
            // The unpacks and shuffles work within each 128-bit half, so the two groups of four
            // notes are transposed separately and never mix.
            const __m256 t0 = _mm256_unpacklo_ps (v[0].v, v[1].v), t2 = _mm256_unpacklo_ps (v[2].v, v[3].v);
            const __m256 t1 = _mm256_unpackhi_ps (v[0].v, v[1].v), t3 = _mm256_unpackhi_ps (v[2].v, v[3].v);
            v[0].v = _mm256_shuffle_ps (t0, t2, _MM_SHUFFLE (1, 0, 1, 0));
            v[1].v = _mm256_shuffle_ps (t0, t2, _MM_SHUFFLE (3, 2, 3, 2));
            v[2].v = _mm256_shuffle_ps (t1, t3, _MM_SHUFFLE (1, 0, 1, 0));
            v[3].v = _mm256_shuffle_ps (t1, t3, _MM_SHUFFLE (3, 2, 3, 2));
        }

        static void loadFour (const float* const* channel, const int* lanes, int k, V* v) noexcept
        {
            for (int i = 0; i < 4; ++i)
                v[i].v = _mm256_set_m128 (_mm_loadu_ps (channel[lanes[i + 4]] + k), _mm_loadu_ps (channel[lanes[i]] + k));

            transpose (v);
        }

        static void storeFour (float* const* channel, int numNotes, int k, V* v) noexcept
        {
            // Turns the vectors back to four samples per note; lanes at or past numNotes are never
            // written.
            transpose (v);

            for (int i = 0; i < 4; ++i)
            {
                if (i < numNotes)
                    _mm_storeu_ps (channel[i] + k, _mm256_castps256_ps128 (v[i].v));

                if (i + 4 < numNotes)
                    _mm_storeu_ps (channel[i + 4] + k, _mm256_extractf128_ps (v[i].v, 1));
            }
        }
    };
}
#endif

bool VoiceModulation::processEight (VoiceModulation* const* notes, float* const* left, float* const* right,
                                    int numNotes, int count, bool filter) noexcept
{
   #if defined(__AVX2__)
    // The note-major form reads and writes each note's own channel arrays.
    processLanes<modulationLanes::NoteMajor<OctOps>> (notes, left, right, numNotes, count, filter);
    return true;
   #else
    (void) notes; (void) left; (void) right; (void) numNotes; (void) count; (void) filter;
    // Without AVX2 nothing runs; false tells the caller this path was not built.
    return false;
   #endif
}

bool VoiceModulation::processEightLaneMajor (VoiceModulation* const* notes, float* left, float* right,
                                            int numNotes, int count, bool filter) noexcept
{
   #if defined(__AVX2__)
    // The lane-major buffers are single arrays, so their addresses serve as one-element channel
    // lists.
    processLanes<modulationLanes::LaneMajor<OctOps>> (notes, &left, &right, numNotes, count, filter);
    return true;
   #else
    (void) notes; (void) left; (void) right; (void) numNotes; (void) count; (void) filter;
    return false;
   #endif
}

} // namespace lrx
