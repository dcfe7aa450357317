#pragma once

// The lane kernel, written once over a small set of vector operations and compiled once per
// instruction set (VoiceLanesSse2.cpp, VoiceLanesAvx2.cpp). Everything here has internal
// linkage, so that code built for one instruction set never stands in for another's.
//
// Each step is the scalar voice's step (MVoice::renderRunWith, in MVoiceRun.cpp) with the same
// operations in the same order, in float or double as there, so that a lane's output equals the
// scalar output bit for bit. (16-bit frames are scaled to +-1 after the interpolation instead of
// before it: the scale is a power of two, so every step gives the same number, scaled.) No fused
// multiply-add: the translation units are built without contraction.

#include "VoiceConstants.h"
#include "VoiceLanes.h"
#include "MVoice.h"
#include "VoiceModulation.h"

#include <cstdint>
#include <type_traits>
#include <utility>

#if defined(__AVX2__)
 #include <immintrin.h>
#else
 #include <emmintrin.h>
#endif

namespace lrx
{
namespace
{

constexpr float lanePositionLimit = (float) LaneGroup::positionLimit;

#if defined(__AVX2__)
struct Ops
{
    static constexpr int width = 8;
    using F = __m256;
    using I = __m256i;
    struct D { __m256d lo, hi; };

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
    static F gt (F a, F b) noexcept { return _mm256_cmp_ps (a, b, _CMP_GT_OQ); }
    static F ge (F a, F b) noexcept { return _mm256_cmp_ps (a, b, _CMP_GE_OQ); }
    static F lt (F a, F b) noexcept { return _mm256_cmp_ps (a, b, _CMP_LT_OQ); }
    static F le (F a, F b) noexcept { return _mm256_cmp_ps (a, b, _CMP_LE_OQ); }
    static F eq (F a, F b) noexcept { return _mm256_cmp_ps (a, b, _CMP_EQ_OQ); }
    static F select (F m, F a, F b) noexcept { return _mm256_blendv_ps (b, a, m); }
    static F magnitude (F x) noexcept { return _mm256_andnot_ps (_mm256_set1_ps (-0.0f), x); }
    static int bits (F m) noexcept { return _mm256_movemask_ps (m); }
    static F loadMask (const std::int32_t* p) noexcept { return _mm256_castsi256_ps (_mm256_load_si256 (reinterpret_cast<const __m256i*> (p))); }
    static void storeMask (std::int32_t* p, F m) noexcept { _mm256_store_si256 (reinterpret_cast<__m256i*> (p), _mm256_castps_si256 (m)); }

    static I loadInt (const std::int32_t* p) noexcept { return _mm256_load_si256 (reinterpret_cast<const __m256i*> (p)); }
    static void storeInt (std::int32_t* p, I x) noexcept { _mm256_store_si256 (reinterpret_cast<__m256i*> (p), x); }
    static I setInt (std::int32_t x) noexcept { return _mm256_set1_epi32 (x); }
    static I subInt (I a, I b) noexcept { return _mm256_sub_epi32 (a, b); }
    static F gtInt (I a, I b) noexcept { return _mm256_castsi256_ps (_mm256_cmpgt_epi32 (a, b)); }
    static I truncate (F x) noexcept { return _mm256_cvttps_epi32 (x); }
    static F toFloat (I x) noexcept { return _mm256_cvtepi32_ps (x); }

    static D loadD (const double* p) noexcept { return { _mm256_load_pd (p), _mm256_load_pd (p + 4) }; }
    static void storeD (double* p, D x) noexcept { _mm256_store_pd (p, x.lo); _mm256_store_pd (p + 4, x.hi); }
    static D setD (double x) noexcept { return { _mm256_set1_pd (x), _mm256_set1_pd (x) }; }
    static D addD (D a, D b) noexcept { return { _mm256_add_pd (a.lo, b.lo), _mm256_add_pd (a.hi, b.hi) }; }
    static D subD (D a, D b) noexcept { return { _mm256_sub_pd (a.lo, b.lo), _mm256_sub_pd (a.hi, b.hi) }; }
    static D mulD (D a, D b) noexcept { return { _mm256_mul_pd (a.lo, b.lo), _mm256_mul_pd (a.hi, b.hi) }; }

    static F pack (__m256d m0, __m256d m1) noexcept
    {
        const __m256 s = _mm256_shuffle_ps (_mm256_castpd_ps (m0), _mm256_castpd_ps (m1), _MM_SHUFFLE (2, 0, 2, 0));
        return _mm256_castpd_ps (_mm256_permute4x64_pd (_mm256_castps_pd (s), _MM_SHUFFLE (3, 1, 2, 0)));
    }

    static F geD (D a, D b) noexcept { return pack (_mm256_cmp_pd (a.lo, b.lo, _CMP_GE_OQ), _mm256_cmp_pd (a.hi, b.hi, _CMP_GE_OQ)); }
    static F ltD (D a, D b) noexcept { return pack (_mm256_cmp_pd (a.lo, b.lo, _CMP_LT_OQ), _mm256_cmp_pd (a.hi, b.hi, _CMP_LT_OQ)); }

    static D widenMask (F m) noexcept
    {
        const __m256i i = _mm256_castps_si256 (m);
        return { _mm256_castsi256_pd (_mm256_cvtepi32_epi64 (_mm256_castsi256_si128 (i))),
                 _mm256_castsi256_pd (_mm256_cvtepi32_epi64 (_mm256_extracti128_si256 (i, 1))) };
    }

    static D selectD (D m, D a, D b) noexcept { return { _mm256_blendv_pd (b.lo, a.lo, m.lo), _mm256_blendv_pd (b.hi, a.hi, m.hi) }; }
    static F narrow (D x) noexcept { return _mm256_set_m128 (_mm256_cvtpd_ps (x.hi), _mm256_cvtpd_ps (x.lo)); }
    static D widen (F x) noexcept { return { _mm256_cvtps_pd (_mm256_castps256_ps128 (x)), _mm256_cvtps_pd (_mm256_extractf128_ps (x, 1)) }; }
    static I truncateD (D x) noexcept { return _mm256_set_m128i (_mm256_cvttpd_epi32 (x.hi), _mm256_cvttpd_epi32 (x.lo)); }
    static D toDouble (I x) noexcept { return { _mm256_cvtepi32_pd (_mm256_castsi256_si128 (x)), _mm256_cvtepi32_pd (_mm256_extracti128_si256 (x, 1)) }; }

    static D andD (D a, D b) noexcept { return { _mm256_and_pd (a.lo, b.lo), _mm256_and_pd (a.hi, b.hi) }; }
    static D geMaskD (D a, D b) noexcept { return { _mm256_cmp_pd (a.lo, b.lo, _CMP_GE_OQ), _mm256_cmp_pd (a.hi, b.hi, _CMP_GE_OQ) }; }

    // The raw 16-bit rows of the lanes (4 or 8 values each) to one float vector per value, not
    // yet scaled to +-1.
    template <bool mono>
    static void columnsFromShorts (const std::int16_t* const* rows, F* out) noexcept
    {
        auto toFloats = [] (__m128i column) { return _mm256_cvtepi32_ps (_mm256_cvtepi16_epi32 (column)); };
        __m128i r[8];

        if constexpr (mono)
        {
            for (int j = 0; j < 8; ++j)
                r[j] = _mm_loadl_epi64 (reinterpret_cast<const __m128i*> (rows[j]));

            const __m128i a0 = _mm_unpacklo_epi16 (r[0], r[1]), a1 = _mm_unpacklo_epi16 (r[2], r[3]);
            const __m128i a2 = _mm_unpacklo_epi16 (r[4], r[5]), a3 = _mm_unpacklo_epi16 (r[6], r[7]);
            const __m128i b0 = _mm_unpacklo_epi32 (a0, a1), b1 = _mm_unpackhi_epi32 (a0, a1);
            const __m128i b2 = _mm_unpacklo_epi32 (a2, a3), b3 = _mm_unpackhi_epi32 (a2, a3);
            out[0] = toFloats (_mm_unpacklo_epi64 (b0, b2));
            out[1] = toFloats (_mm_unpackhi_epi64 (b0, b2));
            out[2] = toFloats (_mm_unpacklo_epi64 (b1, b3));
            out[3] = toFloats (_mm_unpackhi_epi64 (b1, b3));
        }
        else
        {
            __m128i a[8], b[8];

            for (int j = 0; j < 8; ++j)
                r[j] = _mm_loadu_si128 (reinterpret_cast<const __m128i*> (rows[j]));

            for (int j = 0; j < 8; j += 2)
            {
                a[j] = _mm_unpacklo_epi16 (r[j], r[j + 1]);
                a[j + 1] = _mm_unpackhi_epi16 (r[j], r[j + 1]);
            }

            for (int j = 0; j < 8; j += 4)
            {
                b[j] = _mm_unpacklo_epi32 (a[j], a[j + 2]);
                b[j + 1] = _mm_unpackhi_epi32 (a[j], a[j + 2]);
                b[j + 2] = _mm_unpacklo_epi32 (a[j + 1], a[j + 3]);
                b[j + 3] = _mm_unpackhi_epi32 (a[j + 1], a[j + 3]);
            }

            for (int j = 0; j < 4; ++j)
            {
                out[2 * j] = toFloats (_mm_unpacklo_epi64 (b[j], b[j + 4]));
                out[2 * j + 1] = toFloats (_mm_unpackhi_epi64 (b[j], b[j + 4]));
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
                out[j] = _mm256_permute2f128_ps (u[j], u[j + 4], 0x20);
                out[j + 4] = _mm256_permute2f128_ps (u[j], u[j + 4], 0x31);
            }
        }
    }
};
#else
struct Ops
{
    static constexpr int width = 4;
    using F = __m128;
    using I = __m128i;
    struct D { __m128d lo, hi; };

    static F load (const float* p) noexcept { return _mm_load_ps (p); }
    static F loadUnaligned (const float* p) noexcept { return _mm_loadu_ps (p); }
    static void store (float* p, F x) noexcept { _mm_store_ps (p, x); }
    static void storeUnaligned (float* p, F x) noexcept { _mm_storeu_ps (p, x); }
    static F set (float x) noexcept { return _mm_set1_ps (x); }
    static F zero() noexcept { return _mm_setzero_ps(); }
    static F add (F a, F b) noexcept { return _mm_add_ps (a, b); }
    static F sub (F a, F b) noexcept { return _mm_sub_ps (a, b); }
    static F mul (F a, F b) noexcept { return _mm_mul_ps (a, b); }
    static F both (F a, F b) noexcept { return _mm_and_ps (a, b); }
    static F either (F a, F b) noexcept { return _mm_or_ps (a, b); }
    static F butNot (F a, F b) noexcept { return _mm_andnot_ps (b, a); }
    static F gt (F a, F b) noexcept { return _mm_cmpgt_ps (a, b); }
    static F ge (F a, F b) noexcept { return _mm_cmpge_ps (a, b); }
    static F lt (F a, F b) noexcept { return _mm_cmplt_ps (a, b); }
    static F le (F a, F b) noexcept { return _mm_cmple_ps (a, b); }
    static F eq (F a, F b) noexcept { return _mm_cmpeq_ps (a, b); }
    static F select (F m, F a, F b) noexcept { return _mm_or_ps (_mm_and_ps (m, a), _mm_andnot_ps (m, b)); }
    static F magnitude (F x) noexcept { return _mm_andnot_ps (_mm_set1_ps (-0.0f), x); }
    static int bits (F m) noexcept { return _mm_movemask_ps (m); }
    static F loadMask (const std::int32_t* p) noexcept { return _mm_castsi128_ps (_mm_load_si128 (reinterpret_cast<const __m128i*> (p))); }
    static void storeMask (std::int32_t* p, F m) noexcept { _mm_store_si128 (reinterpret_cast<__m128i*> (p), _mm_castps_si128 (m)); }

    static I loadInt (const std::int32_t* p) noexcept { return _mm_load_si128 (reinterpret_cast<const __m128i*> (p)); }
    static void storeInt (std::int32_t* p, I x) noexcept { _mm_store_si128 (reinterpret_cast<__m128i*> (p), x); }
    static I setInt (std::int32_t x) noexcept { return _mm_set1_epi32 (x); }
    static I subInt (I a, I b) noexcept { return _mm_sub_epi32 (a, b); }
    static F gtInt (I a, I b) noexcept { return _mm_castsi128_ps (_mm_cmpgt_epi32 (a, b)); }
    static I truncate (F x) noexcept { return _mm_cvttps_epi32 (x); }
    static F toFloat (I x) noexcept { return _mm_cvtepi32_ps (x); }

    static D loadD (const double* p) noexcept { return { _mm_load_pd (p), _mm_load_pd (p + 2) }; }
    static void storeD (double* p, D x) noexcept { _mm_store_pd (p, x.lo); _mm_store_pd (p + 2, x.hi); }
    static D setD (double x) noexcept { return { _mm_set1_pd (x), _mm_set1_pd (x) }; }
    static D addD (D a, D b) noexcept { return { _mm_add_pd (a.lo, b.lo), _mm_add_pd (a.hi, b.hi) }; }
    static D subD (D a, D b) noexcept { return { _mm_sub_pd (a.lo, b.lo), _mm_sub_pd (a.hi, b.hi) }; }
    static D mulD (D a, D b) noexcept { return { _mm_mul_pd (a.lo, b.lo), _mm_mul_pd (a.hi, b.hi) }; }

    static F pack (__m128d m0, __m128d m1) noexcept
    {
        return _mm_shuffle_ps (_mm_castpd_ps (m0), _mm_castpd_ps (m1), _MM_SHUFFLE (2, 0, 2, 0));
    }

    static F geD (D a, D b) noexcept { return pack (_mm_cmpge_pd (a.lo, b.lo), _mm_cmpge_pd (a.hi, b.hi)); }
    static F ltD (D a, D b) noexcept { return pack (_mm_cmplt_pd (a.lo, b.lo), _mm_cmplt_pd (a.hi, b.hi)); }
    static D widenMask (F m) noexcept { return { _mm_castps_pd (_mm_unpacklo_ps (m, m)), _mm_castps_pd (_mm_unpackhi_ps (m, m)) }; }

    static D selectD (D m, D a, D b) noexcept
    {
        return { _mm_or_pd (_mm_and_pd (m.lo, a.lo), _mm_andnot_pd (m.lo, b.lo)),
                 _mm_or_pd (_mm_and_pd (m.hi, a.hi), _mm_andnot_pd (m.hi, b.hi)) };
    }

    static F narrow (D x) noexcept { return _mm_movelh_ps (_mm_cvtpd_ps (x.lo), _mm_cvtpd_ps (x.hi)); }
    static D widen (F x) noexcept { return { _mm_cvtps_pd (x), _mm_cvtps_pd (_mm_movehl_ps (x, x)) }; }
    static I truncateD (D x) noexcept { return _mm_unpacklo_epi64 (_mm_cvttpd_epi32 (x.lo), _mm_cvttpd_epi32 (x.hi)); }
    static D toDouble (I x) noexcept { return { _mm_cvtepi32_pd (x), _mm_cvtepi32_pd (_mm_shuffle_epi32 (x, _MM_SHUFFLE (3, 2, 3, 2))) }; }

    static D andD (D a, D b) noexcept { return { _mm_and_pd (a.lo, b.lo), _mm_and_pd (a.hi, b.hi) }; }
    static D geMaskD (D a, D b) noexcept { return { _mm_cmpge_pd (a.lo, b.lo), _mm_cmpge_pd (a.hi, b.hi) }; }

    template <bool mono>
    static void columnsFromShorts (const std::int16_t* const* rows, F* out) noexcept
    {
        const __m128i zeroes = _mm_setzero_si128();

        // Each register holds two columns of four 16-bit values: sign-extend both halves.
        auto split = [&] (__m128i two, F& first, F& second)
        {
            first = _mm_cvtepi32_ps (_mm_srai_epi32 (_mm_unpacklo_epi16 (zeroes, two), 16));
            second = _mm_cvtepi32_ps (_mm_srai_epi32 (_mm_unpackhi_epi16 (zeroes, two), 16));
        };

        if constexpr (mono)
        {
            const __m128i a0 = _mm_unpacklo_epi16 (_mm_loadl_epi64 (reinterpret_cast<const __m128i*> (rows[0])),
                                                   _mm_loadl_epi64 (reinterpret_cast<const __m128i*> (rows[1])));
            const __m128i a1 = _mm_unpacklo_epi16 (_mm_loadl_epi64 (reinterpret_cast<const __m128i*> (rows[2])),
                                                   _mm_loadl_epi64 (reinterpret_cast<const __m128i*> (rows[3])));
            split (_mm_unpacklo_epi32 (a0, a1), out[0], out[1]);
            split (_mm_unpackhi_epi32 (a0, a1), out[2], out[3]);
        }
        else
        {
            const __m128i r0 = _mm_loadu_si128 (reinterpret_cast<const __m128i*> (rows[0]));
            const __m128i r1 = _mm_loadu_si128 (reinterpret_cast<const __m128i*> (rows[1]));
            const __m128i r2 = _mm_loadu_si128 (reinterpret_cast<const __m128i*> (rows[2]));
            const __m128i r3 = _mm_loadu_si128 (reinterpret_cast<const __m128i*> (rows[3]));
            const __m128i a0 = _mm_unpacklo_epi16 (r0, r1), a1 = _mm_unpackhi_epi16 (r0, r1);
            const __m128i a2 = _mm_unpacklo_epi16 (r2, r3), a3 = _mm_unpackhi_epi16 (r2, r3);
            split (_mm_unpacklo_epi32 (a0, a2), out[0], out[1]);
            split (_mm_unpackhi_epi32 (a0, a2), out[2], out[3]);
            split (_mm_unpacklo_epi32 (a1, a3), out[4], out[5]);
            split (_mm_unpackhi_epi32 (a1, a3), out[6], out[7]);
        }
    }

    template <bool mono>
    static void convertRow (const std::int16_t* p, float* row) noexcept
    {
        const __m128 scale = _mm_set1_ps (voice::shortScale);

        if constexpr (mono)
        {
            const __m128i raw = _mm_loadl_epi64 (reinterpret_cast<const __m128i*> (p));
            // Sign-extend: the 16-bit values into the high halves, then shift back.
            const __m128i low = _mm_srai_epi32 (_mm_unpacklo_epi16 (_mm_setzero_si128(), raw), 16);
            _mm_store_ps (row, _mm_mul_ps (_mm_cvtepi32_ps (low), scale));
        }
        else
        {
            const __m128i raw = _mm_loadu_si128 (reinterpret_cast<const __m128i*> (p));
            const __m128i low = _mm_srai_epi32 (_mm_unpacklo_epi16 (_mm_setzero_si128(), raw), 16);
            const __m128i high = _mm_srai_epi32 (_mm_unpackhi_epi16 (_mm_setzero_si128(), raw), 16);
            _mm_store_ps (row, _mm_mul_ps (_mm_cvtepi32_ps (low), scale));
            _mm_store_ps (row + 4, _mm_mul_ps (_mm_cvtepi32_ps (high), scale));
        }
    }

    template <bool mono>
    static void transpose (const float* const* rows, F* out) noexcept
    {
        for (int half = 0; half < (mono ? 1 : 2); ++half)
        {
            __m128 r0 = _mm_loadu_ps (rows[0] + 4 * half), r1 = _mm_loadu_ps (rows[1] + 4 * half);
            __m128 r2 = _mm_loadu_ps (rows[2] + 4 * half), r3 = _mm_loadu_ps (rows[3] + 4 * half);
            _MM_TRANSPOSE4_PS (r0, r1, r2, r3);
            out[4 * half] = r0;
            out[4 * half + 1] = r1;
            out[4 * half + 2] = r2;
            out[4 * half + 3] = r3;
        }
    }
};
#endif

using F = Ops::F;
using D = Ops::D;
using I = Ops::I;

// The three interpolation kernels, operation for operation as the scalar ones.
template <int quality>
inline F interpolateLanes (F f, F ym1, F y0, F y1, F y2) noexcept
{
    if constexpr (quality == 0)
    {
        return Ops::add (y0, Ops::mul (Ops::sub (y1, y0), f));
    }
    else if constexpr (quality == 1)
    {
        const F half = Ops::set (0.5f);
        F a = Ops::mul (Ops::sub (y0, y1), Ops::set (3.0f));
        a = Ops::add (Ops::sub (a, ym1), y2);
        a = Ops::mul (Ops::mul (a, half), f);
        a = Ops::add (a, Ops::add (Ops::mul (Ops::set (2.0f), y1), ym1));
        a = Ops::sub (a, Ops::mul (Ops::add (Ops::mul (Ops::set (5.0f), y0), y2), half));
        a = Ops::mul (a, f);
        a = Ops::add (a, Ops::mul (Ops::sub (y1, ym1), half));
        return Ops::add (Ops::mul (a, f), y0);
    }
    else
    {
        const F z = Ops::sub (f, Ops::set (0.5f));
        const F e1 = Ops::add (y1, y0), o1 = Ops::sub (y1, y0), e2 = Ops::add (y2, ym1), o2 = Ops::sub (y2, ym1);
        const F c0 = Ops::add (Ops::mul (Ops::set (0.45868972f), e1), Ops::mul (Ops::set (0.04131402f), e2));
        const F c1 = Ops::add (Ops::mul (Ops::set (0.48068026f), o1), Ops::mul (Ops::set (0.17577925f), o2));
        const F c2 = Ops::add (Ops::mul (Ops::set (-0.246185f), e1), Ops::mul (Ops::set (0.24614027f), e2));
        const F c3 = Ops::add (Ops::mul (Ops::set (-0.36030924f), o1), Ops::mul (Ops::set (0.10174986f), o2));
        return Ops::add (Ops::mul (Ops::add (Ops::mul (Ops::add (Ops::mul (c3, z), c2), z), c1), z), c0);
    }
}

template <bool shortFrames, bool mono, bool streaming, int quality>
void renderGroup (LaneGroup& g, const LaneRun& run) noexcept
{
    constexpr int width = Ops::width;
    constexpr int channels = mono ? 1 : 2;
    using Sample = std::conditional_t<shortFrames, std::int16_t, float>;

    D pos = Ops::loadD (g.position), stp = Ops::loadD (g.step), ringPos = Ops::loadD (g.ringPos);
    const D gainL = Ops::loadD (g.gainL), gainR = Ops::loadD (g.gainR);
    const D loopStart = Ops::loadD (g.loopStart), loopEnd = Ops::loadD (g.loopEnd), sampleEnd = Ops::loadD (g.sampleEnd);
    const D nextStore = Ops::loadD (g.nextStore);
    const D loops = Ops::widenMask (Ops::loadMask (g.loops));

    F env = Ops::load (g.envelope), glide = Ops::load (g.glide);
    F attacking = Ops::loadMask (g.attacking);
    const F glideStep = Ops::load (g.glideStep), glideTarget = Ops::load (g.glideTarget), base = Ops::load (g.baseRatio);
    const F attack = Ops::load (g.attack), decay = Ops::load (g.decay), releaseStep = Ops::load (g.releaseStep);
    const F sustain = Ops::load (g.sustain);
    const F releasing = Ops::loadMask (g.releasing), releaseZero = Ops::loadMask (g.releaseZero);
    const F gliding = Ops::loadMask (g.gliding), decays = Ops::loadMask (g.decays);
    const D glidingD = Ops::widenMask (gliding);
    const I lastWindow = Ops::loadInt (g.lastWindow), storeStart = Ops::loadInt (g.storeStart);

    const bool modulatedGroup = g.pitchFactor != nullptr;
    const F zero = Ops::zero(), one = Ops::set (1.0f), all = Ops::eq (zero, zero);
    const F attackTo = Ops::set (voice::attackTarget), releaseFloor = Ops::set (voice::releaseFloor);
    const D zeroD = Ops::setD (0.0);

    alignas(32) std::int32_t laneOn[width] {};
    const Sample* frames[width] {};

    for (int j = 0; j < width; ++j)
    {
        laneOn[j] = j < g.lanes ? -1 : 0;
        frames[j] = static_cast<const Sample*> (g.frames[j]);
        g.exitAt[j] = run.count;
    }

    F active = Ops::loadMask (laneOn);

    // What the lanes have in common decides which steps a sample may skip. Lanes that stopped
    // keep computing (their results are thrown away) but read nothing.
    const bool anyReleasing = Ops::bits (Ops::both (releasing, active)) != 0;
    const bool anyGliding = Ops::bits (Ops::both (gliding, active)) != 0;
    bool anyAttacking = Ops::bits (Ops::both (attacking, active)) != 0;

    // The state of each lane that left, as of the start of the sample where it left.
    alignas(32) double exitPos[width] {}, exitStep[width] {}, exitRing[width] {};
    alignas(32) float exitEnv[width] {}, exitGlide[width] {};
    alignas(32) std::int32_t exitAttacking[width] {};
    int exited = 0;

    alignas(32) float rows[width][8] {};
    alignas(32) static constexpr float silentRow[8] {};
    alignas(32) static constexpr std::int16_t silentShorts[8] {};
    const float* rowPointers[width] {};
    const std::int16_t* shortRows[width] {};

    // The run goes in chunks, each in two passes. The first advances the state of the lanes
    // sample by sample (position, envelope, pitch, who leaves) and notes where each sample reads;
    // the second reads and interpolates the frames, whose samples depend on nothing but those
    // notes, so the processor overlaps them freely instead of waiting for each sample's frames.
    constexpr int chunk = 32;
    using Where = std::conditional_t<streaming, double, float>;
    alignas(32) std::int32_t index[chunk][width];
    alignas(32) float fraction[chunk][width];
    alignas(32) float level[chunk][width];
    alignas(32) Where where[chunk][width];
    int liveLanes[chunk], fastLanes[chunk];

    constexpr int allLanes = (1 << width) - 1;
    int k = 0;
    bool ended = false;

    // A modulated group's pitch factors: each lane's line through its control step (from + by x,
    // x samples into the step), and the next sample at which some lane enters its next step.
    constexpr int pitchStep = VoiceModulation::controlStep;
    alignas(32) float lineFrom[width] {}, lineBy[width] {}, lineAt[width] {};
    int lineSegment[width] {}, lineEnd[width] {};
    int nextLine = run.count;
    F pitchFrom = one, pitchBy = zero, pitchAt = zero;

    if (modulatedGroup)
    {
        for (int j = 0; j < width; ++j)
        {
            lineFrom[j] = g.pitchFactor[j];
            lineBy[j] = g.pitchFactor[width + j];
            lineAt[j] = (float) g.pitchOffset[j];
            lineEnd[j] = pitchStep - g.pitchOffset[j];
            nextLine = std::min (nextLine, lineEnd[j]);
        }

        pitchFrom = Ops::load (lineFrom);
        pitchBy = Ops::load (lineBy);
        pitchAt = Ops::load (lineAt);
    }

    while (k < run.count && ! ended)
    {
        const int first = k;
        const int last = std::min (run.count, first + chunk);

        for (; k < last; ++k)
        {
            const int c = k - first;

            // Where to read: the frame index within the store and the fraction.
            F valid;
            I n;

            if constexpr (streaming)
            {
                valid = Ops::both (Ops::geD (ringPos, zeroD), Ops::ltD (ringPos, Ops::setD ((double) lanePositionLimit)));
                const D x = Ops::selectD (Ops::widenMask (valid), ringPos, zeroD);
                const I whole = Ops::truncateD (x);
                Ops::store (fraction[c], Ops::narrow (Ops::subD (x, Ops::toDouble (whole))));
                n = Ops::subInt (whole, storeStart);
                Ops::storeD (where[c], x);
            }
            else
            {
                const F read = Ops::narrow (pos);
                valid = Ops::both (Ops::ge (read, zero), Ops::lt (read, Ops::set (lanePositionLimit)));
                const F x = Ops::select (valid, read, zero);
                n = Ops::truncate (x);
                Ops::store (fraction[c], Ops::sub (x, Ops::toFloat (n)));
                Ops::store (where[c], x);
            }

            // The four frames n-1 .. n+2 come straight from the store when they all lie in it,
            // else through the voice, which knows the edges (start, end, the next store).
            const F inside = Ops::butNot (Ops::gtInt (n, Ops::setInt (0)), Ops::gtInt (n, lastWindow));
            Ops::storeInt (index[c], n);
            const F live = Ops::both (active, valid);
            liveLanes[c] = Ops::bits (live);
            fastLanes[c] = Ops::bits (Ops::both (live, inside));

            // Envelope.
            const F decayed = Ops::select (decays, Ops::add (env, Ops::mul (Ops::sub (sustain, env), decay)), env);
            F nextEnv = decayed, nextAttacking = attacking, releaseEnded = zero;

            if (anyReleasing || anyAttacking)
            {
                const F fading = Ops::butNot (env, releaseZero);
                const F released = Ops::sub (fading, Ops::mul (Ops::add (fading, releaseFloor), releaseStep));
                F attacked = Ops::add (env, Ops::mul (Ops::sub (attackTo, env), attack));
                const F attackDone = Ops::gt (attacked, one);
                attacked = Ops::select (attackDone, one, attacked);
                nextEnv = Ops::select (releasing, released, Ops::select (attacking, attacked, decayed));
                nextAttacking = Ops::select (releasing, attacking, Ops::butNot (attacking, attackDone));
                releaseEnded = Ops::both (releasing, Ops::le (released, zero));
            }

            Ops::store (level[c], nextEnv);

            // Pitch: recomputed on every lane while the bend moves or an LFO depth is set, else
            // only on gliding lanes.
            F nextGlide = glide;
            D nextStep = stp;
            const bool everyLane = run.alwaysRecompute || run.bendMoving[k] != 0 || modulatedGroup;

            if (anyGliding)
                nextGlide = Ops::select (gliding,
                                         Ops::select (Ops::gt (Ops::magnitude (glideStep), Ops::magnitude (Ops::sub (glideTarget, glide))),
                                                      glideTarget, Ops::add (glide, glideStep)),
                                         glide);

            if (everyLane || anyGliding)
            {
                F factor = Ops::mul (Ops::mul (Ops::set (run.bendRatio[k]), nextGlide), Ops::set (run.lfoFactor[k]));

                // A modulated note's own factor multiplies in last, as in the scalar step.
                if (modulatedGroup)
                    factor = Ops::mul (factor, Ops::add (pitchFrom, Ops::mul (pitchBy, pitchAt)));

                const D newStep = Ops::widen (Ops::mul (base, factor));
                nextStep = everyLane ? newStep : Ops::selectD (glidingD, newStep, stp);
            }

            if (modulatedGroup)
            {
                pitchAt = Ops::add (pitchAt, one);

                if (k + 1 == nextLine && k + 1 < run.count)
                {
                    Ops::store (lineAt, pitchAt);
                    nextLine = run.count;

                    for (int j = 0; j < width; ++j)
                    {
                        if (lineEnd[j] == k + 1)
                        {
                            const int s = ++lineSegment[j];
                            lineFrom[j] = g.pitchFactor[2 * s * width + j];
                            lineBy[j] = g.pitchFactor[(2 * s + 1) * width + j];
                            lineAt[j] = 0.0f;
                            lineEnd[j] += pitchStep;
                        }

                        nextLine = std::min (nextLine, lineEnd[j]);
                    }

                    pitchFrom = Ops::load (lineFrom);
                    pitchBy = Ops::load (lineBy);
                    pitchAt = Ops::load (lineAt);
                }
            }

            // Advance, with the sustain loop.
            const D sum = Ops::addD (pos, nextStep);
            const D over = Ops::subD (sum, loopEnd);
            const D nextPos = Ops::selectD (Ops::andD (loops, Ops::geMaskD (over, zeroD)), Ops::addD (loopStart, over), sum);

            // What the lanes leave to the voice: the release ending, the end of the sample (or a
            // position that is no number), a move to the next store.
            F leave = Ops::either (releaseEnded, Ops::butNot (all, valid));
            leave = Ops::either (leave, Ops::butNot (all, Ops::ltD (nextPos, sampleEnd)));
            D nextRing = ringPos;

            if constexpr (streaming)
            {
                nextRing = Ops::addD (ringPos, stp);
                leave = Ops::either (leave, Ops::geD (nextRing, nextStore));
            }

            if (const int leaving = Ops::bits (Ops::both (active, leave)); leaving != 0)
            {
                alignas(32) double p[width], s[width], q[width];
                alignas(32) float e[width], gl[width];
                alignas(32) std::int32_t at[width];
                Ops::storeD (p, pos);
                Ops::storeD (s, stp);
                Ops::storeD (q, ringPos);
                Ops::store (e, env);
                Ops::store (gl, glide);
                Ops::storeMask (at, attacking);

                for (int j = 0; j < width; ++j)
                {
                    if ((leaving >> j) & 1)
                    {
                        g.exitAt[j] = k;
                        exitPos[j] = p[j];
                        exitStep[j] = s[j];
                        exitRing[j] = q[j];
                        exitEnv[j] = e[j];
                        exitGlide[j] = gl[j];
                        exitAttacking[j] = at[j];
                    }
                }

                exited |= leaving;
                active = Ops::butNot (active, leave);

                if (Ops::bits (active) == 0)
                {
                    ended = true;
                    ++k;   // this sample is rendered too (no lane keeps it)
                    break;
                }
            }

            pos = nextPos;
            stp = nextStep;
            ringPos = nextRing;
            env = nextEnv;
            glide = nextGlide;
            attacking = nextAttacking;

            if (anyAttacking)
                anyAttacking = Ops::bits (Ops::both (attacking, active)) != 0;
        }

        // The frames of the chunk's samples, interpolated, at the envelope's level and the gains.
        for (int i = first; i < k; ++i)
        {
            const int c = i - first;
            const int liveBits = liveLanes[c], fastBits = fastLanes[c];
            const std::int32_t* n = index[c];
            F y[8];

            // 16-bit frames read straight from the store are interpolated as they are, and the
            // result scaled to +-1: the same numbers as scaling first, since every step scales
            // exactly by the power of two.
            F frameScale = one;

            if (shortFrames && fastBits == liveBits)
            {
                // The usual case: 16-bit windows, transposed before they become floats.
                if (fastBits == allLanes)
                {
                    for (int j = 0; j < width; ++j)
                        shortRows[j] = reinterpret_cast<const std::int16_t*> (frames[j]) + channels * (n[j] - 1);
                }
                else
                {
                    for (int j = 0; j < width; ++j)
                        shortRows[j] = ((fastBits >> j) & 1) != 0 ? reinterpret_cast<const std::int16_t*> (frames[j]) + channels * (n[j] - 1)
                                                                  : silentShorts;
                }

                if ((i & 15) == 0)
                    for (int j = 0; j < width; ++j)
                        if ((fastBits >> j) & 1)
                            _mm_prefetch (reinterpret_cast<const char*> (shortRows[j] + channels * 64), _MM_HINT_T0);

                Ops::columnsFromShorts<mono> (shortRows, y);
                frameScale = Ops::set (voice::shortScale);
            }
            else
            {
                for (int j = 0; j < width; ++j)
                {
                    if ((fastBits >> j) & 1)
                    {
                        const Sample* p = frames[j] + channels * (n[j] - 1);

                        if ((i & 15) == 0)
                            _mm_prefetch (reinterpret_cast<const char*> (p + channels * 64), _MM_HINT_T0);

                        if constexpr (shortFrames)
                        {
                            Ops::convertRow<mono> (p, rows[j]);
                            rowPointers[j] = rows[j];
                        }
                        else
                        {
                            rowPointers[j] = p;
                        }
                    }
                    else if ((liveBits >> j) & 1)
                    {
                        g.voice[j]->gatherLaneFrames ((double) where[c][j], rows[j]);
                        rowPointers[j] = rows[j];
                    }
                    else
                    {
                        rowPointers[j] = silentRow;
                    }
                }

                Ops::transpose<mono> (rowPointers, y);
            }

            // At a whole position the frame itself, else the kernel.
            const F f = Ops::load (fraction[c]);
            const F exact = Ops::eq (f, zero);
            F l, r;

            if constexpr (mono)
            {
                l = r = Ops::select (exact, y[1], interpolateLanes<quality> (f, y[0], y[1], y[2], y[3]));

                if constexpr (shortFrames)
                    l = r = Ops::mul (l, frameScale);
            }
            else
            {
                l = Ops::select (exact, y[2], interpolateLanes<quality> (f, y[0], y[2], y[4], y[6]));
                r = Ops::select (exact, y[3], interpolateLanes<quality> (f, y[1], y[3], y[5], y[7]));

                if constexpr (shortFrames)
                {
                    l = Ops::mul (l, frameScale);
                    r = Ops::mul (r, frameScale);
                }
            }

            const F e = Ops::load (level[c]);
            l = Ops::mul (l, e);
            r = Ops::mul (r, e);
            l = Ops::narrow (Ops::mulD (Ops::widen (l), gainL));
            r = Ops::narrow (Ops::mulD (Ops::widen (r), gainR));
            Ops::storeUnaligned (g.outL + i * width, l);
            Ops::storeUnaligned (g.outR + i * width, r);
        }
    }

    Ops::storeD (g.position, pos);
    Ops::storeD (g.step, stp);
    Ops::storeD (g.ringPos, ringPos);
    Ops::store (g.envelope, env);
    Ops::store (g.glide, glide);
    Ops::storeMask (g.attacking, attacking);

    // Modulated notes that all stayed for the whole run go through their modulation here, while
    // their samples lie side by side.
    if (g.modulateInPlace)
    {
        if (exited == 0)
            VoiceModulation::processLaneMajor (g.modulation, g.outL, g.outR, g.lanes, width, run.count);
        else
            g.modulateInPlace = false;
    }

    // The outputs voice by voice, so that each voice's samples lie in a row for the mix.
    for (int c = 0; c < run.count; c += width)
    {
        for (int channel = 0; channel < 2; ++channel)
        {
            const float* laneMajor = channel == 0 ? g.outL : g.outR;
            float* voiceMajor = channel == 0 ? g.voiceL : g.voiceR;
            const float* samples[8] {};
            F columns[8];

            for (int i = 0; i < width; ++i)
                samples[i] = laneMajor + (c + i) * width;

            Ops::transpose<width == 4> (samples, columns);

            for (int j = 0; j < width; ++j)
                Ops::storeUnaligned (voiceMajor + j * LaneGroup::runCapacity + c, columns[j]);
        }
    }

    for (int j = 0; j < width; ++j)
    {
        if ((exited >> j) & 1)
        {
            g.position[j] = exitPos[j];
            g.step[j] = exitStep[j];
            g.ringPos[j] = exitRing[j];
            g.envelope[j] = exitEnv[j];
            g.glide[j] = exitGlide[j];
            g.attacking[j] = exitAttacking[j];
        }
    }
}

using GroupRenderer = void (*) (LaneGroup&, const LaneRun&) noexcept;

template <int kind>
constexpr GroupRenderer rendererFor() noexcept
{
    return &renderGroup<(kind & laneKind::sixteenBit) != 0, (kind & laneKind::mono) != 0,
                        (kind & laneKind::streaming) != 0, (kind >> 3)>;
}

template <int... kinds>
inline void renderGroupOfKind (LaneGroup& g, const LaneRun& run, std::integer_sequence<int, kinds...>) noexcept
{
    // One comparison per group, not per sample: the kind's own renderer runs the whole run.
    ((g.kind == kinds ? rendererFor<kinds>() (g, run) : void()), ...);
}

inline void renderGroups (LaneGroup* groups, int numGroups, const LaneRun& run) noexcept
{
    for (int i = 0; i < numGroups; ++i)
        renderGroupOfKind (groups[i], run, std::make_integer_sequence<int, laneKind::count> {});
}

} // namespace
} // namespace lrx
