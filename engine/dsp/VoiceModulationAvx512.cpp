// The voice modulation's gain and filter pass sixteen notes at a time, for processors with
// AVX-512. This file is built for AVX-512 (without contraction into fused multiply-adds), like the
// AVX-512 lane kernel; it runs only on the AVX-512 voice path.

#include "VoiceModulationLanes.h"

#if defined(__AVX512F__) && defined(__AVX512DQ__)
 // Set only when both AVX-512F and AVX-512DQ are enabled; otherwise both entry points below
 // compile to stubs that return false and touch no buffer.
 #define LRX_MODULATION_AVX512 1
 #include <immintrin.h>
#endif

namespace lrx
{

#if defined(LRX_MODULATION_AVX512)
namespace
{
    // Sixteen notes' values, note i in lane i.
    struct SixteenOps
    {
        struct V
        {
            __m512 v;
        };

        // Sixteen lanes: processLanes sizes its lane table, segments and history buffers by this,
        // and NoteMajor::storeOne its store buffer.
        static constexpr int lanes = 16;

        template <typename Value>
        static V gather (Value value) noexcept
        {
            // _mm512_setr_ps takes its arguments lowest lane first, so value (i) lands in lane i,
            // the same layout that loadFour's transpose produces.
            return { _mm512_setr_ps (value (0), value (1), value (2), value (3), value (4), value (5), value (6), value (7),
                                     value (8), value (9), value (10), value (11), value (12), value (13), value (14), value (15)) };
        }

        static V set1 (float x) noexcept { return { _mm512_set1_ps (x) }; }
        static V add (V a, V b) noexcept { return { _mm512_add_ps (a.v, b.v) }; }
        static V sub (V a, V b) noexcept { return { _mm512_sub_ps (a.v, b.v) }; }
        static V mul (V a, V b) noexcept { return { _mm512_mul_ps (a.v, b.v) }; }
        // Aligned store: the destination must be 64-byte aligned, as the alignas(64) buffers of
        // processLanes and NoteMajor::storeOne are.
        static void store (float* to, V x) noexcept { _mm512_store_ps (to, x.v); }
        static V load (const float* from) noexcept { return { _mm512_loadu_ps (from) }; }
        static void storeUnaligned (float* to, V x) noexcept { _mm512_storeu_ps (to, x.v); }

        // Four by four in each 128-bit piece, as _MM_TRANSPOSE4_PS.
        static void transpose (V* v) noexcept
        {
            // Each 128-bit piece is transposed on its own: there t0 = (v0[0], v1[0], v0[1], v1[1])
            // and t2 = (v2[0], v3[0], v2[1], v3[1]), so the first shuffle gives (v0[0], v1[0],
            // v2[0], v3[0]), element 0 of all four rows.
            const __m512 t0 = _mm512_unpacklo_ps (v[0].v, v[1].v), t2 = _mm512_unpacklo_ps (v[2].v, v[3].v);
            const __m512 t1 = _mm512_unpackhi_ps (v[0].v, v[1].v), t3 = _mm512_unpackhi_ps (v[2].v, v[3].v);
            v[0].v = _mm512_shuffle_ps (t0, t2, _MM_SHUFFLE (1, 0, 1, 0));
            v[1].v = _mm512_shuffle_ps (t0, t2, _MM_SHUFFLE (3, 2, 3, 2));
            v[2].v = _mm512_shuffle_ps (t1, t3, _MM_SHUFFLE (1, 0, 1, 0));
            v[3].v = _mm512_shuffle_ps (t1, t3, _MM_SHUFFLE (3, 2, 3, 2));
        }

        // Piece p of v[i] holds the four samples of note 4p + i.
        static void loadFour (const float* const* channel, const int* noteOf, int k, V* v) noexcept
        {
            for (int i = 0; i < 4; ++i)
            {
                // Reads four samples from k on, for notes noteOf[i], [i + 4], [i + 8] and [i + 12]
                // in pieces 0..3; span calls this only while k + 4 <= end. After the transpose,
                // lane 4p + m of v[j] is sample k + j of note noteOf[4p + m], so lane L holds note
                // L as gather gives it.
                __m512 x = _mm512_castps128_ps512 (_mm_loadu_ps (channel[noteOf[i]] + k));
                x = _mm512_insertf32x4 (x, _mm_loadu_ps (channel[noteOf[i + 4]] + k), 1);
                x = _mm512_insertf32x4 (x, _mm_loadu_ps (channel[noteOf[i + 8]] + k), 2);
                v[i].v = _mm512_insertf32x4 (x, _mm_loadu_ps (channel[noteOf[i + 12]] + k), 3);
            }

            transpose (v);
        }

        static void storeFour (float* const* channel, int numNotes, int k, V* v) noexcept
        {
            // The transpose is its own inverse: afterwards piece p of v[i] is again note 4p + i's
            // four samples. v is changed in place.
            transpose (v);

            for (int i = 0; i < 4; ++i)
            {
                // Lanes at or past numNotes repeat note 0 and are dropped, so no row beyond the
                // group's notes is written.
                if (i < numNotes)
                    _mm_storeu_ps (channel[i] + k, _mm512_castps512_ps128 (v[i].v));

                if (i + 4 < numNotes)
                    _mm_storeu_ps (channel[i + 4] + k, _mm512_extractf32x4_ps (v[i].v, 1));

                if (i + 8 < numNotes)
                    _mm_storeu_ps (channel[i + 8] + k, _mm512_extractf32x4_ps (v[i].v, 2));

                if (i + 12 < numNotes)
                    _mm_storeu_ps (channel[i + 12] + k, _mm512_extractf32x4_ps (v[i].v, 3));
            }
        }
    };
}
#endif

// Returns whether it ran: true only in an AVX-512 build. Here left[i] and right[i] are note i's
// own rows.
bool VoiceModulation::processSixteen (VoiceModulation* const* notes, float* const* left, float* const* right,
                                      int numNotes, int count, bool filter) noexcept
{
   #if defined(LRX_MODULATION_AVX512)
    processLanes<modulationLanes::NoteMajor<SixteenOps>> (notes, left, right, numNotes, count, filter);
    return true;
   #else
    (void) notes; (void) left; (void) right; (void) numNotes; (void) count; (void) filter;
    return false;
   #endif
}

// Each channel is one interleaved array; passing its address gives processLanes the channel[0] it
// reads.
bool VoiceModulation::processSixteenLaneMajor (VoiceModulation* const* notes, float* left, float* right,
                                               int numNotes, int count, bool filter) noexcept
{
   #if defined(LRX_MODULATION_AVX512)
    processLanes<modulationLanes::LaneMajor<SixteenOps>> (notes, &left, &right, numNotes, count, filter);
    return true;
   #else
    (void) notes; (void) left; (void) right; (void) numNotes; (void) count; (void) filter;
    return false;
   #endif
}

} // namespace lrx
