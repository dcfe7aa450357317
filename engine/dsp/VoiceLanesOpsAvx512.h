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

    // Sixteen 16-bit values (a 256-bit half) to floats.
    static F toFloats (__m256i column) noexcept { return _mm512_cvtepi32_ps (_mm512_cvtepi16_epi32 (column)); }

    // The raw 16-bit rows of the lanes (4 or 8 values each) to one float vector per value, not
    // yet scaled to +-1.
    template <bool mono>
    static void columnsFromShorts (const std::int16_t* const* rows, F* out) noexcept
    {
        if constexpr (mono)
        {
            // Rows 0-7 and 8-15, four values each; then value v of every row, two values a vector.
            auto two = [&] (int j)
            {
                return _mm_unpacklo_epi64 (_mm_loadl_epi64 (reinterpret_cast<const __m128i*> (rows[j])),
                                           _mm_loadl_epi64 (reinterpret_cast<const __m128i*> (rows[j + 1])));
            };

            const __m512i low = joinInts (two (0), two (2), two (4), two (6));
            const __m512i high = joinInts (two (8), two (10), two (12), two (14));
            // Element e: value (e / 16) (+ 2) of row (e % 16), at row * 4 + value of (low, high).
            alignas(64) static constexpr std::int16_t first[32] { 0, 4, 8, 12, 16, 20, 24, 28, 32, 36, 40, 44, 48, 52, 56, 60,
                                                                  1, 5, 9, 13, 17, 21, 25, 29, 33, 37, 41, 45, 49, 53, 57, 61 };
            alignas(64) static constexpr std::int16_t second[32] { 2, 6, 10, 14, 18, 22, 26, 30, 34, 38, 42, 46, 50, 54, 58, 62,
                                                                   3, 7, 11, 15, 19, 23, 27, 31, 35, 39, 43, 47, 51, 55, 59, 63 };
            const __m512i v01 = _mm512_permutex2var_epi16 (low, _mm512_load_si512 (first), high);
            const __m512i v23 = _mm512_permutex2var_epi16 (low, _mm512_load_si512 (second), high);
            out[0] = toFloats (_mm512_castsi512_si256 (v01));
            out[1] = toFloats (_mm512_extracti64x4_epi64 (v01, 1));
            out[2] = toFloats (_mm512_castsi512_si256 (v23));
            out[3] = toFloats (_mm512_extracti64x4_epi64 (v23, 1));
        }
        else
        {
            auto load = [&] (int j) { return _mm_loadu_si128 (reinterpret_cast<const __m128i*> (rows[j])); };
            __m512i r[4];

            for (int q = 0; q < 4; ++q)
                r[q] = joinInts (load (4 * q), load (4 * q + 1), load (4 * q + 2), load (4 * q + 3));

            // Of eight rows of eight values (two vectors), values 4h .. 4h + 3: value v of row j
            // at element 8 * (v - 4h) + j, from j * 8 + v.
            alignas(64) static constexpr std::int16_t halves[2][32] {
                { 0, 8, 16, 24, 32, 40, 48, 56, 1, 9, 17, 25, 33, 41, 49, 57, 2, 10, 18, 26, 34, 42, 50, 58, 3, 11, 19, 27, 35, 43, 51, 59 },
                { 4, 12, 20, 28, 36, 44, 52, 60, 5, 13, 21, 29, 37, 45, 53, 61, 6, 14, 22, 30, 38, 46, 54, 62, 7, 15, 23, 31, 39, 47, 55, 63 } };
            // Rows 0-7 of two values from the one, rows 8-15 from the other, in 128-bit pieces.
            const __m512i pairLow = _mm512_setr_epi64 (0, 1, 8, 9, 2, 3, 10, 11);
            const __m512i pairHigh = _mm512_setr_epi64 (4, 5, 12, 13, 6, 7, 14, 15);

            for (int h = 0; h < 2; ++h)
            {
                const __m512i index = _mm512_load_si512 (halves[h]);
                const __m512i top = _mm512_permutex2var_epi16 (r[0], index, r[1]);
                const __m512i bottom = _mm512_permutex2var_epi16 (r[2], index, r[3]);
                const __m512i a = _mm512_permutex2var_epi64 (top, pairLow, bottom);
                const __m512i b = _mm512_permutex2var_epi64 (top, pairHigh, bottom);
                out[4 * h] = toFloats (_mm512_castsi512_si256 (a));
                out[4 * h + 1] = toFloats (_mm512_extracti64x4_epi64 (a, 1));
                out[4 * h + 2] = toFloats (_mm512_castsi512_si256 (b));
                out[4 * h + 3] = toFloats (_mm512_extracti64x4_epi64 (b, 1));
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
