/*
 * Supplies the lane kernel's four-lane operations using SSE2 instructions only. Without a blend
 * instruction, select and selectD build blends from and, andnot and or. Without a 16-bit widening
 * instruction, samples are sign-extended by placing them in the top half of a 32-bit element and
 * shifting right arithmetically. Masks are float vectors with every bit of a true lane set, and
 * the bit-wise select needs that whole pattern, not just the sign bit. Doubles take two vectors,
 * D.lo for lanes 0-1 and D.hi for lanes 2-3. load, store and the mask, int and double forms need
 * 16-byte aligned addresses.
 */
#pragma once

// The lane kernel's vector operations for SSE2: four lanes. Included by VoiceLanesKernel.h only.

#include "VoiceConstants.h"

#include <cstdint>
#include <emmintrin.h>

namespace lrx
{
namespace
{

// Holds only static functions and constants and no state.
struct Ops
{
    // Lanes per vector; the arrays that load, loadMask, loadInt and loadD read must hold four
    // elements.
    static constexpr int width = 4;
    using F = __m128;
    using I = __m128i;
    // lo holds lanes 0 and 1, hi lanes 2 and 3, in the order loadD and storeD use.
    struct D { __m128d lo, hi; };
    using M = F;   // masks: all bits of a lane set for true
    using DM = D;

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
    // a and not b: andnot complements its first operand, hence the swapped order.
    static F butNot (F a, F b) noexcept { return _mm_andnot_ps (b, a); }
    // A lane holding NaN compares false in each of these five.
    static F gt (F a, F b) noexcept { return _mm_cmpgt_ps (a, b); }
    static F ge (F a, F b) noexcept { return _mm_cmpge_ps (a, b); }
    static F lt (F a, F b) noexcept { return _mm_cmplt_ps (a, b); }
    static F le (F a, F b) noexcept { return _mm_cmple_ps (a, b); }
    static F eq (F a, F b) noexcept { return _mm_cmpeq_ps (a, b); }
    // A lane with all bits set takes a and a zero lane takes b; any other pattern would mix bits
    // of both, so masks must be full.
    static F select (F m, F a, F b) noexcept { return _mm_or_ps (_mm_and_ps (m, a), _mm_andnot_ps (m, b)); }
    static F magnitude (F x) noexcept { return _mm_andnot_ps (_mm_set1_ps (-0.0f), x); }
    // Lane i's sign bit becomes bit i, giving 0 to 15.
    static int bits (F m) noexcept { return _mm_movemask_ps (m); }
    // Four int32 mask lanes at a 16-byte aligned address.
    static F loadMask (const std::int32_t* p) noexcept { return _mm_castsi128_ps (_mm_load_si128 (reinterpret_cast<const __m128i*> (p))); }
    static void storeMask (std::int32_t* p, F m) noexcept { _mm_store_si128 (reinterpret_cast<__m128i*> (p), _mm_castps_si128 (m)); }

    static I loadInt (const std::int32_t* p) noexcept { return _mm_load_si128 (reinterpret_cast<const __m128i*> (p)); }
    static void storeInt (std::int32_t* p, I x) noexcept { _mm_store_si128 (reinterpret_cast<__m128i*> (p), x); }
    static I setInt (std::int32_t x) noexcept { return _mm_set1_epi32 (x); }
    static I subInt (I a, I b) noexcept { return _mm_sub_epi32 (a, b); }
    static F gtInt (I a, I b) noexcept { return _mm_castsi128_ps (_mm_cmpgt_epi32 (a, b)); }
    // Rounds toward zero; out-of-range values and NaN give 0x80000000.
    static I truncate (F x) noexcept { return _mm_cvttps_epi32 (x); }
    static F toFloat (I x) noexcept { return _mm_cvtepi32_ps (x); }

    static D loadD (const double* p) noexcept { return { _mm_load_pd (p), _mm_load_pd (p + 2) }; }
    static void storeD (double* p, D x) noexcept { _mm_store_pd (p, x.lo); _mm_store_pd (p + 2, x.hi); }
    static D setD (double x) noexcept { return { _mm_set1_pd (x), _mm_set1_pd (x) }; }
    static D addD (D a, D b) noexcept { return { _mm_add_pd (a.lo, b.lo), _mm_add_pd (a.hi, b.hi) }; }
    static D subD (D a, D b) noexcept { return { _mm_sub_pd (a.lo, b.lo), _mm_sub_pd (a.hi, b.hi) }; }
    static D mulD (D a, D b) noexcept { return { _mm_mul_pd (a.lo, b.lo), _mm_mul_pd (a.hi, b.hi) }; }

    // Each 64-bit compare lane is all ones or all zeros, so its low 32 bits suffice: elements 0
    // and 2 of m0 then of m1 give lanes 0-1 from lo and 2-3 from hi.
    static F pack (__m128d m0, __m128d m1) noexcept
    {
        return _mm_shuffle_ps (_mm_castpd_ps (m0), _mm_castpd_ps (m1), _MM_SHUFFLE (2, 0, 2, 0));
    }

    static F geD (D a, D b) noexcept { return pack (_mm_cmpge_pd (a.lo, b.lo), _mm_cmpge_pd (a.hi, b.hi)); }
    static F ltD (D a, D b) noexcept { return pack (_mm_cmplt_pd (a.lo, b.lo), _mm_cmplt_pd (a.hi, b.hi)); }
    // Copying each 32-bit lane into both halves of a 64-bit lane, lanes 0-1 into lo and 2-3 into
    // hi, keeps a full mask full.
    static D widenMask (F m) noexcept { return { _mm_castps_pd (_mm_unpacklo_ps (m, m)), _mm_castps_pd (_mm_unpackhi_ps (m, m)) }; }

    static D selectD (D m, D a, D b) noexcept
    {
        return { _mm_or_pd (_mm_and_pd (m.lo, a.lo), _mm_andnot_pd (m.lo, b.lo)),
                 _mm_or_pd (_mm_and_pd (m.hi, a.hi), _mm_andnot_pd (m.hi, b.hi)) };
    }

    // Each conversion leaves two floats in the low half; movelh puts lo's pair below hi's.
    static F narrow (D x) noexcept { return _mm_movelh_ps (_mm_cvtpd_ps (x.lo), _mm_cvtpd_ps (x.hi)); }
    // movehl brings lanes 2 and 3 down for the second conversion; exact.
    static D widen (F x) noexcept { return { _mm_cvtps_pd (x), _mm_cvtps_pd (_mm_movehl_ps (x, x)) }; }
    // Each conversion yields two ints in the low 64 bits, joined by the 64-bit unpack;
    // out-of-range lanes give 0x80000000.
    static I truncateD (D x) noexcept { return _mm_unpacklo_epi64 (_mm_cvttpd_epi32 (x.lo), _mm_cvttpd_epi32 (x.hi)); }
    // The shuffle moves ints 2 and 3 into the low positions cvtepi32_pd reads.
    static D toDouble (I x) noexcept { return { _mm_cvtepi32_pd (x), _mm_cvtepi32_pd (_mm_shuffle_epi32 (x, _MM_SHUFFLE (3, 2, 3, 2))) }; }

    static D andD (D a, D b) noexcept { return { _mm_and_pd (a.lo, b.lo), _mm_and_pd (a.hi, b.hi) }; }
    static D geMaskD (D a, D b) noexcept { return { _mm_cmpge_pd (a.lo, b.lo), _mm_cmpge_pd (a.hi, b.hi) }; }

    static constexpr float shortColumnScale = voice::shortScale;   // brings columnsFromShorts to +-1

    // rows point to four lanes' 16-bit samples, four values (mono) or four left-right frames
    // (stereo), read unaligned; out[k] gets value k of each row, lane i from row i, as the plain
    // integers, which is why shortColumnScale here is shortScale itself.
    template <bool mono>
    static void columnsFromShorts (const std::int16_t* const* rows, F* out) noexcept
    {
        const __m128i zeroes = _mm_setzero_si128();

        // Each register holds two columns of four 16-bit values: sign-extend both halves.
        auto split = [&] (__m128i two, F& first, F& second)
        {
            // Pairing with zeroes puts each value in the top 16 bits of a 32-bit element, and the
            // arithmetic shift by 16 brings it down with its sign: 0xFFFF becomes -1.
            first = _mm_cvtepi32_ps (_mm_srai_epi32 (_mm_unpacklo_epi16 (zeroes, two), 16));
            second = _mm_cvtepi32_ps (_mm_srai_epi32 (_mm_unpackhi_epi16 (zeroes, two), 16));
        };

        if constexpr (mono)
        {
            // 16-bit interleave of rows 0 and 1, value v of row 0 then of row 1 for v = 0 to 3; a1
            // does the same for rows 2 and 3.
            const __m128i a0 = _mm_unpacklo_epi16 (_mm_loadl_epi64 (reinterpret_cast<const __m128i*> (rows[0])),
                                                   _mm_loadl_epi64 (reinterpret_cast<const __m128i*> (rows[1])));
            const __m128i a1 = _mm_unpacklo_epi16 (_mm_loadl_epi64 (reinterpret_cast<const __m128i*> (rows[2])),
                                                   _mm_loadl_epi64 (reinterpret_cast<const __m128i*> (rows[3])));
            // 32-bit interleave of a0 and a1 gives value 0 of rows 0-3 then value 1, which split
            // turns into out[0] and out[1]; the high unpack does values 2 and 3.
            split (_mm_unpacklo_epi32 (a0, a1), out[0], out[1]);
            split (_mm_unpackhi_epi32 (a0, a1), out[2], out[3]);
        }
        else
        {
            const __m128i r0 = _mm_loadu_si128 (reinterpret_cast<const __m128i*> (rows[0]));
            const __m128i r1 = _mm_loadu_si128 (reinterpret_cast<const __m128i*> (rows[1]));
            const __m128i r2 = _mm_loadu_si128 (reinterpret_cast<const __m128i*> (rows[2]));
            const __m128i r3 = _mm_loadu_si128 (reinterpret_cast<const __m128i*> (rows[3]));
            // a0 and a2 interleave values 0-3 of rows 0-1 and 2-3, a1 and a3 values 4-7; the
            // 32-bit unpacks then give two values of rows 0-3 each, so out[2f] is left and out[2f
            // + 1] right of frame f.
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
        // p may be unaligned, but row must be 16-byte aligned for the stores; it receives four
        // floats (mono) or eight (stereo).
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
            // Values 4-7, the last two frames, go to row + 4.
            const __m128i high = _mm_srai_epi32 (_mm_unpackhi_epi16 (_mm_setzero_si128(), raw), 16);
            _mm_store_ps (row, _mm_mul_ps (_mm_cvtepi32_ps (low), scale));
            _mm_store_ps (row + 4, _mm_mul_ps (_mm_cvtepi32_ps (high), scale));
        }
    }

    template <bool mono>
    static void transpose (const float* const* rows, F* out) noexcept
    {
        // Mono rows hold four floats, one 4x4 block; stereo rows hold eight, so a second pass
        // transposes values 4-7 into out[4..7].
        for (int half = 0; half < (mono ? 1 : 2); ++half)
        {
            __m128 r0 = _mm_loadu_ps (rows[0] + 4 * half), r1 = _mm_loadu_ps (rows[1] + 4 * half);
            __m128 r2 = _mm_loadu_ps (rows[2] + 4 * half), r3 = _mm_loadu_ps (rows[3] + 4 * half);
            // Transposes in place, so afterwards r0 to r3 hold values 0 to 3 of rows 0-3, lane i
            // from row i.
            _MM_TRANSPOSE4_PS (r0, r1, r2, r3);
            out[4 * half] = r0;
            out[4 * half + 1] = r1;
            out[4 * half + 2] = r2;
            out[4 * half + 3] = r3;
        }
    }

    // A square of lanes x lanes values: row i of rows to out[.] lane i.
    static void square (const float* const* rows, F* out) noexcept { transpose<true> (rows, out); }
};

} // namespace
} // namespace lrx
