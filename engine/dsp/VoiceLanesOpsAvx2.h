/*
 * Supplies the lane kernel's eight-lane AVX2 building blocks as static members of Ops. These cover
 * float, int32 and double arithmetic, comparisons that yield masks, blends and conversions. They
 * also include the reshuffles that turn per-lane rows of samples into one vector per sample
 * position. Masks are float vectors whose true lanes have every bit set: select reads only each
 * lane's sign bit, but the and/or operations and widenMask carry the full pattern. Doubles take
 * two vectors, D.lo for lanes 0-3 and D.hi for lanes 4-7, and pack and widenMask move masks
 * between the float and double layouts. load, store and the mask, int and double forms need
 * 32-byte aligned addresses.
 */
#pragma once

// The lane kernel's vector operations for AVX2: eight lanes. Included by VoiceLanesKernel.h only,
// in the translation unit built for AVX2.

#include "VoiceConstants.h"

#include <cstdint>
#include <immintrin.h>

namespace lrx
{
namespace
{

// Holds only static functions and constants and no state, so each operation depends on its
// arguments alone.
struct Ops
{
    // Lanes per vector; the arrays that load, loadMask, loadInt and loadD read must hold this many
    // elements.
    static constexpr int width = 8;
    using F = __m256;
    using I = __m256i;
    // Eight doubles need two 256-bit vectors: lo holds lanes 0-3 and hi lanes 4-7, the order loadD
    // and storeD use in memory.
    struct D { __m256d lo, hi; };
    using M = F;   // masks: all bits of a lane set for true
    using DM = D;

    // p must be 32-byte aligned; loadUnaligned has no such rule.
    static F load (const float* p) noexcept { return _mm256_load_ps (p); }
    static F loadUnaligned (const float* p) noexcept { return _mm256_loadu_ps (p); }
    static void store (float* p, F x) noexcept { _mm256_store_ps (p, x); }
    static void storeUnaligned (float* p, F x) noexcept { _mm256_storeu_ps (p, x); }
    static F set (float x) noexcept { return _mm256_set1_ps (x); }
    static F zero() noexcept { return _mm256_setzero_ps(); }
    static F add (F a, F b) noexcept { return _mm256_add_ps (a, b); }
    static F sub (F a, F b) noexcept { return _mm256_sub_ps (a, b); }
    static F mul (F a, F b) noexcept { return _mm256_mul_ps (a, b); }
    static F both (F a, F b) noexcept { return _mm256_and_ps (a, b); }
    static F either (F a, F b) noexcept { return _mm256_or_ps (a, b); }
    static F butNot (F a, F b) noexcept { return _mm256_andnot_ps (b, a); }   // a and not b
    // Ordered, quiet predicates: a lane holding NaN compares false in all five of these.
    static F gt (F a, F b) noexcept { return _mm256_cmp_ps (a, b, _CMP_GT_OQ); }
    static F ge (F a, F b) noexcept { return _mm256_cmp_ps (a, b, _CMP_GE_OQ); }
    static F lt (F a, F b) noexcept { return _mm256_cmp_ps (a, b, _CMP_LT_OQ); }
    static F le (F a, F b) noexcept { return _mm256_cmp_ps (a, b, _CMP_LE_OQ); }
    static F eq (F a, F b) noexcept { return _mm256_cmp_ps (a, b, _CMP_EQ_OQ); }
    // blendv takes a where the sign bit of m's lane is set and b elsewhere, so only bit 31 of each
    // mask lane matters here.
    static F select (F m, F a, F b) noexcept { return _mm256_blendv_ps (b, a, m); }
    // Clears only the sign bit, so -3.5 gives 3.5 and -0.0 gives 0.0.
    static F magnitude (F x) noexcept { return _mm256_andnot_ps (_mm256_set1_ps (-0.0f), x); }
    // Lane i's sign bit becomes bit i of the result, so eight lanes give 0 to 255 and 0 means no
    // lane is true.
    static int bits (F m) noexcept { return _mm256_movemask_ps (m); }
    // Masks kept in memory as eight 32-bit ints, 0 or -1 for masks the comparisons make, at a
    // 32-byte aligned address.
    static F loadMask (const std::int32_t* p) noexcept { return _mm256_castsi256_ps (_mm256_load_si256 (reinterpret_cast<const __m256i*> (p))); }
    static void storeMask (std::int32_t* p, F m) noexcept { _mm256_store_si256 (reinterpret_cast<__m256i*> (p), _mm256_castps_si256 (m)); }

    static I loadInt (const std::int32_t* p) noexcept { return _mm256_load_si256 (reinterpret_cast<const __m256i*> (p)); }
    static void storeInt (std::int32_t* p, I x) noexcept { _mm256_store_si256 (reinterpret_cast<__m256i*> (p), x); }
    static I setInt (std::int32_t x) noexcept { return _mm256_set1_epi32 (x); }
    static I subInt (I a, I b) noexcept { return _mm256_sub_epi32 (a, b); }
    static F gtInt (I a, I b) noexcept { return _mm256_castsi256_ps (_mm256_cmpgt_epi32 (a, b)); }
    // Rounds toward zero; a value outside the int32 range, or NaN, gives 0x80000000.
    static I truncate (F x) noexcept { return _mm256_cvttps_epi32 (x); }
    static F toFloat (I x) noexcept { return _mm256_cvtepi32_ps (x); }

    // Reads eight doubles from a 32-byte aligned p: p[0..3] to lo, p[4..7] to hi.
    static D loadD (const double* p) noexcept { return { _mm256_load_pd (p), _mm256_load_pd (p + 4) }; }
    static void storeD (double* p, D x) noexcept { _mm256_store_pd (p, x.lo); _mm256_store_pd (p + 4, x.hi); }
    static D setD (double x) noexcept { return { _mm256_set1_pd (x), _mm256_set1_pd (x) }; }
    static D addD (D a, D b) noexcept { return { _mm256_add_pd (a.lo, b.lo), _mm256_add_pd (a.hi, b.hi) }; }
    static D subD (D a, D b) noexcept { return { _mm256_sub_pd (a.lo, b.lo), _mm256_sub_pd (a.hi, b.hi) }; }
    static D mulD (D a, D b) noexcept { return { _mm256_mul_pd (a.lo, b.lo), _mm256_mul_pd (a.hi, b.hi) }; }

    // Builds an eight-lane float mask from two double compare results, m0 for lanes 0-3 and m1 for
    // 4-7; each 64-bit result is all ones or all zeros, so its low 32 bits can stand for the lane.
    static F pack (__m256d m0, __m256d m1) noexcept
    {
        // Per 128-bit half the shuffle takes the low words of m0 then of m1, giving m0 lanes 0,1,
        // m1 lanes 0,1, m0 lanes 2,3, m1 lanes 2,3.
        const __m256 s = _mm256_shuffle_ps (_mm256_castpd_ps (m0), _mm256_castpd_ps (m1), _MM_SHUFFLE (2, 0, 2, 0));
        // Reordering those 64-bit pieces as 0, 2, 1, 3 gives m0's four lanes followed by m1's.
        return _mm256_castpd_ps (_mm256_permute4x64_pd (_mm256_castps_pd (s), _MM_SHUFFLE (3, 1, 2, 0)));
    }

    // Compares in double but returns an F mask, so the result goes straight to select or both;
    // geMaskD keeps the double-width form for selectD.
    static F geD (D a, D b) noexcept { return pack (_mm256_cmp_pd (a.lo, b.lo, _CMP_GE_OQ), _mm256_cmp_pd (a.hi, b.hi, _CMP_GE_OQ)); }
    static F ltD (D a, D b) noexcept { return pack (_mm256_cmp_pd (a.lo, b.lo, _CMP_LT_OQ), _mm256_cmp_pd (a.hi, b.hi, _CMP_LT_OQ)); }

    // Sign-extends each 32-bit lane to 64 bits, lanes 0-3 into lo and 4-7 into hi, so -1 becomes
    // all ones and 0 stays 0, the form selectD and andD take.
    static D widenMask (F m) noexcept
    {
        const __m256i i = _mm256_castps_si256 (m);
        return { _mm256_castsi256_pd (_mm256_cvtepi32_epi64 (_mm256_castsi256_si128 (i))),
                 _mm256_castsi256_pd (_mm256_cvtepi32_epi64 (_mm256_extracti128_si256 (i, 1))) };
    }

    // blendv_pd reads bit 63 of each 64-bit mask lane, which widenMask and geMaskD set.
    static D selectD (D m, D a, D b) noexcept { return { _mm256_blendv_pd (b.lo, a.lo, m.lo), _mm256_blendv_pd (b.hi, a.hi, m.hi) }; }
    // Rounds each double to float under the current rounding mode, lo's four into the low 128
    // bits; values beyond the float range become infinities.
    static F narrow (D x) noexcept { return _mm256_set_m128 (_mm256_cvtpd_ps (x.hi), _mm256_cvtpd_ps (x.lo)); }
    // Exact, since every float is a double.
    static D widen (F x) noexcept { return { _mm256_cvtps_pd (_mm256_castps256_ps128 (x)), _mm256_cvtps_pd (_mm256_extractf128_ps (x, 1)) }; }
    // Truncates toward zero, four ints from each half, lo's first; out-of-range lanes give
    // 0x80000000 as in truncate.
    static I truncateD (D x) noexcept { return _mm256_set_m128i (_mm256_cvttpd_epi32 (x.hi), _mm256_cvttpd_epi32 (x.lo)); }
    static D toDouble (I x) noexcept { return { _mm256_cvtepi32_pd (_mm256_castsi256_si128 (x)), _mm256_cvtepi32_pd (_mm256_extracti128_si256 (x, 1)) }; }

    static D andD (D a, D b) noexcept { return { _mm256_and_pd (a.lo, b.lo), _mm256_and_pd (a.hi, b.hi) }; }
    // Like geD but left as two double-width masks for selectD and andD, with no pack.
    static D geMaskD (D a, D b) noexcept { return { _mm256_cmp_pd (a.lo, b.lo, _CMP_GE_OQ), _mm256_cmp_pd (a.hi, b.hi, _CMP_GE_OQ) }; }

    // The raw 16-bit rows of the lanes (4 or 8 values each) to one float vector per value, each
    // 65536 times the value (shortColumnScale brings them to +-1).
    static constexpr float shortColumnScale = voice::shortScale / 65536.0f;

    // Each 32-bit element holds two 16-bit values: the first (low) and the second (high), as
    // floats 65536 times the values, exactly.
    static void splitPairs (__m256i pairs, F& first, F& second) noexcept
    {
        // Shifting left by 16 puts the low value in the top half, so the int32 is the value times
        // 65536 with its sign in bit 31: 0xFFFF (-1) becomes 0xFFFF0000, that is -65536.
        first = _mm256_cvtepi32_ps (_mm256_slli_epi32 (pairs, 16));
        // Masking leaves the high value in place, also times 65536; both results have at most 16
        // significant bits, which fit the float mantissa.
        second = _mm256_cvtepi32_ps (_mm256_and_si256 (pairs, _mm256_set1_epi32 ((std::int32_t) 0xffff0000u)));
    }

    // rows point to eight lanes' 16-bit samples, four values (mono) or four left-right frames
    // (stereo) each, read unaligned; out[k] gets value k of every row, lane i from row i, still
    // times 65536, so stereo fills out[0..7] with left and right of frames 0-3 in turn.
    template <bool mono>
    static void columnsFromShorts (const std::int16_t* const* rows, F* out) noexcept
    {
        if constexpr (mono)
        {
            // Rows j and j + 1 in a 128-bit half, two pairs of values each; rows 0-3 low, 4-7 high.
            auto two = [&] (int j)
            {
                return _mm_unpacklo_epi64 (_mm_loadl_epi64 (reinterpret_cast<const __m128i*> (rows[j])),
                                           _mm_loadl_epi64 (reinterpret_cast<const __m128i*> (rows[j + 1])));
            };

            // Each 32-bit element is a pair of values: a holds rows 0, 1 low and 4, 5 high, b rows
            // 2, 3 low and 6, 7 high.
            const __m256 a = _mm256_castsi256_ps (_mm256_set_m128i (two (4), two (0)));
            const __m256 b = _mm256_castsi256_ps (_mm256_set_m128i (two (6), two (2)));
            // Elements 0 and 2 of a then b in each half give pair 0 of rows 0-3 and 4-7, so lane i
            // gets row i's values 0 and 1; the 3,1 shuffle does the same for values 2 and 3.
            splitPairs (_mm256_castps_si256 (_mm256_shuffle_ps (a, b, _MM_SHUFFLE (2, 0, 2, 0))), out[0], out[1]);
            splitPairs (_mm256_castps_si256 (_mm256_shuffle_ps (a, b, _MM_SHUFFLE (3, 1, 3, 1))), out[2], out[3]);
        }
        else
        {
            // Rows j and j + 4 share a vector; frame f of a row (its left and right values as a
            // pair) is its element f, and the pairs are transposed four by four in each half.
            auto load = [&] (int j) { return _mm_loadu_si128 (reinterpret_cast<const __m128i*> (rows[j])); };
            // v[j] holds the four frames of row j in its low half and those of row j + 4 in its
            // high half.
            __m256i v[4];

            for (int j = 0; j < 4; ++j)
                v[j] = _mm256_set_m128i (load (j + 4), load (j));

            // A 4x4 transpose of 32-bit frames inside each half: t0 and t2 interleave frames 0 and
            // 1 of rows 0-1 and 2-3, t1 and t3 frames 2 and 3.
            const __m256i t0 = _mm256_unpacklo_epi32 (v[0], v[1]), t1 = _mm256_unpackhi_epi32 (v[0], v[1]);
            const __m256i t2 = _mm256_unpacklo_epi32 (v[2], v[3]), t3 = _mm256_unpackhi_epi32 (v[2], v[3]);
            // The 64-bit unpacks finish it: unpacklo of t0 and t2 is frame 0 of rows 0-3 (4-7
            // above), so out[2f] is left and out[2f + 1] right of frame f.
            splitPairs (_mm256_unpacklo_epi64 (t0, t2), out[0], out[1]);
            splitPairs (_mm256_unpackhi_epi64 (t0, t2), out[2], out[3]);
            splitPairs (_mm256_unpacklo_epi64 (t1, t3), out[4], out[5]);
            splitPairs (_mm256_unpackhi_epi64 (t1, t3), out[6], out[7]);
        }
    }

    // Four 16-bit frames (mono) or four stereo frames as floats, in file order.
    template <bool mono>
    static void convertRow (const std::int16_t* p, float* row) noexcept
    {
        // p may be unaligned, but row must be 16-byte aligned for mono and 32-byte aligned for
        // stereo; the values are scaled by shortScale directly, with no 65536 factor.
        if constexpr (mono)
        {
            const __m128i raw = _mm_loadl_epi64 (reinterpret_cast<const __m128i*> (p));
            // Sign-extends four 16-bit values to int32 before converting.
            _mm_store_ps (row, _mm_mul_ps (_mm_cvtepi32_ps (_mm_cvtepi16_epi32 (raw)), _mm_set1_ps (voice::shortScale)));
        }
        else
        {
            const __m128i raw = _mm_loadu_si128 (reinterpret_cast<const __m128i*> (p));
            _mm256_store_ps (row, _mm256_mul_ps (_mm256_cvtepi32_ps (_mm256_cvtepi16_epi32 (raw)), _mm256_set1_ps (voice::shortScale)));
        }
    }

    // Rows of the lanes (4 or 8 values each) to one vector per value across the lanes.
    template <bool mono>
    static void transpose (const float* const* rows, F* out) noexcept
    {
        if constexpr (mono)
        {
            // Rows of four floats: row j in the low half and row j + 4 in the high half, so the
            // 4x4 transpose below runs in both halves and out[k] lane i is value k of row i.
            const __m256 v0 = _mm256_set_m128 (_mm_loadu_ps (rows[4]), _mm_loadu_ps (rows[0]));
            const __m256 v1 = _mm256_set_m128 (_mm_loadu_ps (rows[5]), _mm_loadu_ps (rows[1]));
            const __m256 v2 = _mm256_set_m128 (_mm_loadu_ps (rows[6]), _mm_loadu_ps (rows[2]));
            const __m256 v3 = _mm256_set_m128 (_mm_loadu_ps (rows[7]), _mm_loadu_ps (rows[3]));
            const __m256 t0 = _mm256_unpacklo_ps (v0, v1), t1 = _mm256_unpackhi_ps (v0, v1);
            const __m256 t2 = _mm256_unpacklo_ps (v2, v3), t3 = _mm256_unpackhi_ps (v2, v3);
            out[0] = _mm256_shuffle_ps (t0, t2, _MM_SHUFFLE (1, 0, 1, 0));
            out[1] = _mm256_shuffle_ps (t0, t2, _MM_SHUFFLE (3, 2, 3, 2));
            out[2] = _mm256_shuffle_ps (t1, t3, _MM_SHUFFLE (1, 0, 1, 0));
            out[3] = _mm256_shuffle_ps (t1, t3, _MM_SHUFFLE (3, 2, 3, 2));
        }
        else
        {
            // An 8x8 transpose: the unpacks and shuffles transpose 4x4 blocks inside the 128-bit
            // halves, so u[j] holds value j of rows 0-3 low and value j + 4 high, and u[j + 4] the
            // same for rows 4-7.
            __m256 r[8], t[8], u[8];

            for (int j = 0; j < 8; ++j)
                r[j] = _mm256_loadu_ps (rows[j]);

            for (int j = 0; j < 8; j += 2)
            {
                t[j] = _mm256_unpacklo_ps (r[j], r[j + 1]);
                t[j + 1] = _mm256_unpackhi_ps (r[j], r[j + 1]);
            }

            for (int j = 0; j < 8; j += 4)
            {
                u[j] = _mm256_shuffle_ps (t[j], t[j + 2], _MM_SHUFFLE (1, 0, 1, 0));
                u[j + 1] = _mm256_shuffle_ps (t[j], t[j + 2], _MM_SHUFFLE (3, 2, 3, 2));
                u[j + 2] = _mm256_shuffle_ps (t[j + 1], t[j + 3], _MM_SHUFFLE (1, 0, 1, 0));
                u[j + 3] = _mm256_shuffle_ps (t[j + 1], t[j + 3], _MM_SHUFFLE (3, 2, 3, 2));
            }

            for (int j = 0; j < 4; ++j)
            {
                // 0x20 joins the low halves of u[j] and u[j + 4], giving value j of rows 0-7; 0x31
                // joins the high halves, giving value j + 4.
                out[j] = _mm256_permute2f128_ps (u[j], u[j + 4], 0x20);
                out[j + 4] = _mm256_permute2f128_ps (u[j], u[j + 4], 0x31);
            }
        }
    }

    // A square of lanes x lanes values: row i of rows to out[.] lane i.
    static void square (const float* const* rows, F* out) noexcept { transpose<false> (rows, out); }
};

} // namespace
} // namespace lrx
