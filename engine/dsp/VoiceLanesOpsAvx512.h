#pragma once

// The lane kernel's vector operations for AVX-512 (F, BW, DQ, VL): sixteen lanes. Included by
// VoiceLanesKernel.h only, in the translation unit built for AVX-512.
//
// Masks are the processor's mask registers, one bit a lane (for values in double too, the low
// eight lanes in the first vector): the narrower forms keep them as vectors with all bits of a lane
// set, and the kernel only ever passes them between these operations.

#include "VoiceConstants.h"

#include <cstdint>
#include <immintrin.h>

namespace lrx
{
namespace
{

struct Ops
{
    static constexpr int width = 16;
    using F = __m512;
    using I = __m512i;
    struct D { __m512d lo, hi; };
    using M = __mmask16;
    using DM = __mmask16;

    static M join (__mmask8 lo, __mmask8 hi) noexcept { return _mm512_kunpackb (hi, lo); }
    static __mmask8 low (M m) noexcept { return (__mmask8) m; }
    static __mmask8 high (M m) noexcept { return (__mmask8) (m >> 8); }

    static F load (const float* p) noexcept { return _mm512_load_ps (p); }
    static F loadUnaligned (const float* p) noexcept { return _mm512_loadu_ps (p); }
    static void store (float* p, F x) noexcept { _mm512_store_ps (p, x); }
    static void storeUnaligned (float* p, F x) noexcept { _mm512_storeu_ps (p, x); }
    static F set (float x) noexcept { return _mm512_set1_ps (x); }
    static F zero() noexcept { return _mm512_setzero_ps(); }
    static F add (F a, F b) noexcept { return _mm512_add_ps (a, b); }
    static F sub (F a, F b) noexcept { return _mm512_sub_ps (a, b); }
    static F mul (F a, F b) noexcept { return _mm512_mul_ps (a, b); }
    static M both (M a, M b) noexcept { return (M) (a & b); }
    static M either (M a, M b) noexcept { return (M) (a | b); }
    static M butNot (M a, M b) noexcept { return (M) (a & ~b); }   // a and not b
    static F butNot (F a, M b) noexcept { return _mm512_maskz_mov_ps ((M) ~b, a); }   // a where not b, else 0
    static M gt (F a, F b) noexcept { return _mm512_cmp_ps_mask (a, b, _CMP_GT_OQ); }
    static M ge (F a, F b) noexcept { return _mm512_cmp_ps_mask (a, b, _CMP_GE_OQ); }
    static M lt (F a, F b) noexcept { return _mm512_cmp_ps_mask (a, b, _CMP_LT_OQ); }
    static M le (F a, F b) noexcept { return _mm512_cmp_ps_mask (a, b, _CMP_LE_OQ); }
    static M eq (F a, F b) noexcept { return _mm512_cmp_ps_mask (a, b, _CMP_EQ_OQ); }
    static F select (M m, F a, F b) noexcept { return _mm512_mask_blend_ps (m, b, a); }
    static M select (M m, M a, M b) noexcept { return (M) ((m & a) | (~m & b)); }
    static F magnitude (F x) noexcept { return _mm512_andnot_ps (_mm512_set1_ps (-0.0f), x); }
    static int bits (M m) noexcept { return (int) m; }
    static M loadMask (const std::int32_t* p) noexcept { return _mm512_movepi32_mask (_mm512_load_si512 (p)); }
    static void storeMask (std::int32_t* p, M m) noexcept { _mm512_store_si512 (p, _mm512_movm_epi32 (m)); }

    static I loadInt (const std::int32_t* p) noexcept { return _mm512_load_si512 (p); }
    static void storeInt (std::int32_t* p, I x) noexcept { _mm512_store_si512 (p, x); }
    static I setInt (std::int32_t x) noexcept { return _mm512_set1_epi32 (x); }
    static I subInt (I a, I b) noexcept { return _mm512_sub_epi32 (a, b); }
    static M gtInt (I a, I b) noexcept { return _mm512_cmpgt_epi32_mask (a, b); }
    static I truncate (F x) noexcept { return _mm512_cvttps_epi32 (x); }
    static F toFloat (I x) noexcept { return _mm512_cvtepi32_ps (x); }

    static D loadD (const double* p) noexcept { return { _mm512_load_pd (p), _mm512_load_pd (p + 8) }; }
    static void storeD (double* p, D x) noexcept { _mm512_store_pd (p, x.lo); _mm512_store_pd (p + 8, x.hi); }
    static D setD (double x) noexcept { return { _mm512_set1_pd (x), _mm512_set1_pd (x) }; }
    static D addD (D a, D b) noexcept { return { _mm512_add_pd (a.lo, b.lo), _mm512_add_pd (a.hi, b.hi) }; }
    static D subD (D a, D b) noexcept { return { _mm512_sub_pd (a.lo, b.lo), _mm512_sub_pd (a.hi, b.hi) }; }
    static D mulD (D a, D b) noexcept { return { _mm512_mul_pd (a.lo, b.lo), _mm512_mul_pd (a.hi, b.hi) }; }

    static M geD (D a, D b) noexcept { return join (_mm512_cmp_pd_mask (a.lo, b.lo, _CMP_GE_OQ), _mm512_cmp_pd_mask (a.hi, b.hi, _CMP_GE_OQ)); }
    static M ltD (D a, D b) noexcept { return join (_mm512_cmp_pd_mask (a.lo, b.lo, _CMP_LT_OQ), _mm512_cmp_pd_mask (a.hi, b.hi, _CMP_LT_OQ)); }
    static DM widenMask (M m) noexcept { return m; }

    static D selectD (DM m, D a, D b) noexcept
    {
        return { _mm512_mask_blend_pd (low (m), b.lo, a.lo), _mm512_mask_blend_pd (high (m), b.hi, a.hi) };
    }

    static F narrow (D x) noexcept { return _mm512_insertf32x8 (_mm512_castps256_ps512 (_mm512_cvtpd_ps (x.lo)), _mm512_cvtpd_ps (x.hi), 1); }
    static D widen (F x) noexcept { return { _mm512_cvtps_pd (_mm512_castps512_ps256 (x)), _mm512_cvtps_pd (_mm512_extractf32x8_ps (x, 1)) }; }

    static I truncateD (D x) noexcept
    {
        return _mm512_inserti64x4 (_mm512_castsi256_si512 (_mm512_cvttpd_epi32 (x.lo)), _mm512_cvttpd_epi32 (x.hi), 1);
    }

    static D toDouble (I x) noexcept { return { _mm512_cvtepi32_pd (_mm512_castsi512_si256 (x)), _mm512_cvtepi32_pd (_mm512_extracti64x4_epi64 (x, 1)) }; }

    static DM andD (DM a, DM b) noexcept { return (DM) (a & b); }
    static DM geMaskD (D a, D b) noexcept { return geD (a, b); }

    // Four 128-bit pieces into one vector, the first lowest.
    static __m512i joinInts (__m128i a, __m128i b, __m128i c, __m128i d) noexcept
    {
        return _mm512_inserti64x4 (_mm512_castsi256_si512 (_mm256_set_m128i (b, a)), _mm256_set_m128i (d, c), 1);
    }

    // The raw 16-bit rows of the lanes (4 or 8 values each) to one float vector per value, each
    // 65536 times the value (shortColumnScale brings them to +-1).
    static constexpr float shortColumnScale = voice::shortScale / 65536.0f;

    // Each 32-bit element holds two 16-bit values: the first (low) and the second (high), as
    // floats 65536 times the values, exactly.
    static void splitPairs (__m512i pairs, F& first, F& second) noexcept
    {
        first = _mm512_cvtepi32_ps (_mm512_slli_epi32 (pairs, 16));
        second = _mm512_cvtepi32_ps (_mm512_and_si512 (pairs, _mm512_set1_epi32 ((std::int32_t) 0xffff0000u)));
    }

    template <bool mono>
    static void columnsFromShorts (const std::int16_t* const* rows, F* out) noexcept
    {
        if constexpr (mono)
        {
            // Rows 0-7 and 8-15, two pairs of values each: pair d of row j at 2 * j + d of (low, high).
            auto two = [&] (int j)
            {
                return _mm_unpacklo_epi64 (_mm_loadl_epi64 (reinterpret_cast<const __m128i*> (rows[j])),
                                           _mm_loadl_epi64 (reinterpret_cast<const __m128i*> (rows[j + 1])));
            };

            const __m512i low = joinInts (two (0), two (2), two (4), two (6));
            const __m512i high = joinInts (two (8), two (10), two (12), two (14));
            const __m512i first = _mm512_setr_epi32 (0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30);
            const __m512i second = _mm512_setr_epi32 (1, 3, 5, 7, 9, 11, 13, 15, 17, 19, 21, 23, 25, 27, 29, 31);
            splitPairs (_mm512_permutex2var_epi32 (low, first, high), out[0], out[1]);
            splitPairs (_mm512_permutex2var_epi32 (low, second, high), out[2], out[3]);
        }
        else
        {
            // Four rows a vector, a row a 128-bit piece: frame f of row j (its left and right
            // values as a pair) at 4 * j + f of the vectors of rows 0-7 (and 8-15).
            auto load = [&] (int j) { return _mm_loadu_si128 (reinterpret_cast<const __m128i*> (rows[j])); };
            __m512i r[4];

            for (int q = 0; q < 4; ++q)
                r[q] = joinInts (load (4 * q), load (4 * q + 1), load (4 * q + 2), load (4 * q + 3));

            for (int f = 0; f < 4; f += 2)
            {
                // Frames f and f + 1 of eight rows, then of all sixteen in order.
                const __m512i index = _mm512_setr_epi32 (f, 4 + f, 8 + f, 12 + f, 16 + f, 20 + f, 24 + f, 28 + f,
                                                         f + 1, 5 + f, 9 + f, 13 + f, 17 + f, 21 + f, 25 + f, 29 + f);
                const __m512i top = _mm512_permutex2var_epi32 (r[0], index, r[1]);
                const __m512i bottom = _mm512_permutex2var_epi32 (r[2], index, r[3]);
                splitPairs (_mm512_shuffle_i32x4 (top, bottom, _MM_SHUFFLE (1, 0, 1, 0)), out[2 * f], out[2 * f + 1]);
                splitPairs (_mm512_shuffle_i32x4 (top, bottom, _MM_SHUFFLE (3, 2, 3, 2)), out[2 * f + 2], out[2 * f + 3]);
            }
        }
    }

    // Four 16-bit frames (mono) or four stereo frames as floats, in file order.
    template <bool mono>
    static void convertRow (const std::int16_t* p, float* row) noexcept
    {
        if constexpr (mono)
        {
            const __m128i raw = _mm_loadl_epi64 (reinterpret_cast<const __m128i*> (p));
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
            // Four rows a vector; value v of row j at j * 4 + v of two such vectors.
            auto four = [&] (int j)
            {
                const __m256 a = _mm256_set_m128 (_mm_loadu_ps (rows[j + 1]), _mm_loadu_ps (rows[j]));
                const __m256 b = _mm256_set_m128 (_mm_loadu_ps (rows[j + 3]), _mm_loadu_ps (rows[j + 2]));
                return _mm512_insertf32x8 (_mm512_castps256_ps512 (a), b, 1);
            };

            const __m512 r0 = four (0), r1 = four (4), r2 = four (8), r3 = four (12);
            const __m512i values01 = _mm512_setr_epi32 (0, 4, 8, 12, 16, 20, 24, 28, 1, 5, 9, 13, 17, 21, 25, 29);
            const __m512i values23 = _mm512_setr_epi32 (2, 6, 10, 14, 18, 22, 26, 30, 3, 7, 11, 15, 19, 23, 27, 31);
            const __m512 top01 = _mm512_permutex2var_ps (r0, values01, r1), bottom01 = _mm512_permutex2var_ps (r2, values01, r3);
            const __m512 top23 = _mm512_permutex2var_ps (r0, values23, r1), bottom23 = _mm512_permutex2var_ps (r2, values23, r3);
            out[0] = _mm512_shuffle_f32x4 (top01, bottom01, _MM_SHUFFLE (1, 0, 1, 0));
            out[1] = _mm512_shuffle_f32x4 (top01, bottom01, _MM_SHUFFLE (3, 2, 3, 2));
            out[2] = _mm512_shuffle_f32x4 (top23, bottom23, _MM_SHUFFLE (1, 0, 1, 0));
            out[3] = _mm512_shuffle_f32x4 (top23, bottom23, _MM_SHUFFLE (3, 2, 3, 2));
        }
        else
        {
            // Rows j and j + 8 share a vector; each half is transposed as eight by eight.
            __m512 r[8], t[8], u[8];

            for (int j = 0; j < 8; ++j)
                r[j] = _mm512_insertf32x8 (_mm512_castps256_ps512 (_mm256_loadu_ps (rows[j])), _mm256_loadu_ps (rows[j + 8]), 1);

            for (int j = 0; j < 8; j += 2)
            {
                t[j] = _mm512_unpacklo_ps (r[j], r[j + 1]);
                t[j + 1] = _mm512_unpackhi_ps (r[j], r[j + 1]);
            }

            for (int j = 0; j < 8; j += 4)
            {
                u[j] = _mm512_shuffle_ps (t[j], t[j + 2], _MM_SHUFFLE (1, 0, 1, 0));
                u[j + 1] = _mm512_shuffle_ps (t[j], t[j + 2], _MM_SHUFFLE (3, 2, 3, 2));
                u[j + 2] = _mm512_shuffle_ps (t[j + 1], t[j + 3], _MM_SHUFFLE (1, 0, 1, 0));
                u[j + 3] = _mm512_shuffle_ps (t[j + 1], t[j + 3], _MM_SHUFFLE (3, 2, 3, 2));
            }

            const __m512i lowPieces = _mm512_setr_epi64 (0, 1, 8, 9, 4, 5, 12, 13);
            const __m512i highPieces = _mm512_setr_epi64 (2, 3, 10, 11, 6, 7, 14, 15);

            for (int j = 0; j < 4; ++j)
            {
                out[j] = _mm512_castpd_ps (_mm512_permutex2var_pd (_mm512_castps_pd (u[j]), lowPieces, _mm512_castps_pd (u[j + 4])));
                out[j + 4] = _mm512_castpd_ps (_mm512_permutex2var_pd (_mm512_castps_pd (u[j]), highPieces, _mm512_castps_pd (u[j + 4])));
            }
        }
    }

    // A square of lanes x lanes values: row i of rows to out[.] lane i.
    static void square (const float* const* rows, F* out) noexcept
    {
        __m512 t[16], u[16];

        for (int i = 0; i < 16; i += 2)
        {
            const __m512 a = _mm512_loadu_ps (rows[i]), b = _mm512_loadu_ps (rows[i + 1]);
            t[i] = _mm512_unpacklo_ps (a, b);
            t[i + 1] = _mm512_unpackhi_ps (a, b);
        }

        // Within each 128-bit piece L of u[4i + m]: value 4L + m of rows 4i .. 4i + 3.
        for (int i = 0; i < 16; i += 4)
        {
            u[i] = _mm512_castpd_ps (_mm512_unpacklo_pd (_mm512_castps_pd (t[i]), _mm512_castps_pd (t[i + 2])));
            u[i + 1] = _mm512_castpd_ps (_mm512_unpackhi_pd (_mm512_castps_pd (t[i]), _mm512_castps_pd (t[i + 2])));
            u[i + 2] = _mm512_castpd_ps (_mm512_unpacklo_pd (_mm512_castps_pd (t[i + 1]), _mm512_castps_pd (t[i + 3])));
            u[i + 3] = _mm512_castpd_ps (_mm512_unpackhi_pd (_mm512_castps_pd (t[i + 1]), _mm512_castps_pd (t[i + 3])));
        }

        for (int m = 0; m < 4; ++m)
        {
            const __m512 x0 = _mm512_shuffle_f32x4 (u[m], u[4 + m], _MM_SHUFFLE (1, 0, 1, 0));
            const __m512 x1 = _mm512_shuffle_f32x4 (u[m], u[4 + m], _MM_SHUFFLE (3, 2, 3, 2));
            const __m512 y0 = _mm512_shuffle_f32x4 (u[8 + m], u[12 + m], _MM_SHUFFLE (1, 0, 1, 0));
            const __m512 y1 = _mm512_shuffle_f32x4 (u[8 + m], u[12 + m], _MM_SHUFFLE (3, 2, 3, 2));
            out[m] = _mm512_shuffle_f32x4 (x0, y0, _MM_SHUFFLE (2, 0, 2, 0));
            out[4 + m] = _mm512_shuffle_f32x4 (x0, y0, _MM_SHUFFLE (3, 1, 3, 1));
            out[8 + m] = _mm512_shuffle_f32x4 (x1, y1, _MM_SHUFFLE (2, 0, 2, 0));
            out[12 + m] = _mm512_shuffle_f32x4 (x1, y1, _MM_SHUFFLE (3, 1, 3, 1));
        }
    }
};

} // namespace
} // namespace lrx
