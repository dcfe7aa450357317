// The scalar voice's render: the per-sample steps of one voice over a run of samples, and the
// readers that fetch its frames. It is the reference that the lane kernels (VoiceLanesKernel.h)
// match bit for bit; the rest of the voice is in MVoice.cpp.

#include "MVoice.h"
#include "VoiceConstants.h"
#include "VoiceMath.h"
#include "VoiceModulation.h"

#include "../model/MZone.h"

#include <cmath>
#include <type_traits>

#if defined(__SSE2__) || defined(_M_X64)
 #include <emmintrin.h>
 #define LRX_VOICE_SSE2 1
#endif

namespace lrx
{

namespace
{
    using voice::attackTarget;
    using voice::fastReleaseCoefficient;
    using voice::releaseFloor;
    using voice::shortScale;

    inline float toFloat (float x) noexcept { return x; }
    inline float toFloat (std::int16_t x) noexcept { return (float) x * shortScale; }

   #if LRX_VOICE_SSE2
    // The "High" kernel for both channels at once, lanes [left, right]: the same operations in
    // the same order as interpolate(), so the results are identical bit for bit.
    //   a = [y-1 L, y-1 R, y0 L, y0 R], b = [y1 L, y1 R, y2 L, y2 R]
    inline void optimalStereo (__m128 a, __m128 b, float f, float& outL, float& outR) noexcept
    {
        const __m128 swapped = _mm_shuffle_ps (a, a, _MM_SHUFFLE (1, 0, 3, 2));   // [y0, y-1]
        const __m128 e = _mm_add_ps (b, swapped);   // [e1 L, e1 R, e2 L, e2 R]
        const __m128 o = _mm_sub_ps (b, swapped);   // [o1 L, o1 R, o2 L, o2 R]

        const __m128 e1 = _mm_movelh_ps (e, e), e2 = _mm_movehl_ps (e, e);
        const __m128 o1 = _mm_movelh_ps (o, o), o2 = _mm_movehl_ps (o, o);

        // [c0 L, c0 R, c2 L, c2 R] and [c1 L, c1 R, c3 L, c3 R]
        const __m128 c02 = _mm_add_ps (_mm_mul_ps (e1, _mm_setr_ps (0.45868972f, 0.45868972f, -0.246185f, -0.246185f)),
                                       _mm_mul_ps (e2, _mm_setr_ps (0.04131402f, 0.04131402f, 0.24614027f, 0.24614027f)));
        const __m128 c13 = _mm_add_ps (_mm_mul_ps (o1, _mm_setr_ps (0.48068026f, 0.48068026f, -0.36030924f, -0.36030924f)),
                                       _mm_mul_ps (o2, _mm_setr_ps (0.17577925f, 0.17577925f, 0.10174986f, 0.10174986f)));

        const __m128 z = _mm_set1_ps (f - 0.5f);
        __m128 result = _mm_add_ps (_mm_mul_ps (_mm_movehl_ps (c13, c13), z), _mm_movehl_ps (c02, c02));
        result = _mm_add_ps (_mm_mul_ps (result, z), c13);
        result = _mm_add_ps (_mm_mul_ps (result, z), c02);

        outL = _mm_cvtss_f32 (result);
        outR = _mm_cvtss_f32 (_mm_shuffle_ps (result, result, _MM_SHUFFLE (1, 1, 1, 1)));
    }

    inline void loadFrames (const std::int16_t* p, __m128& a, __m128& b) noexcept
    {
        const __m128i raw = _mm_loadu_si128 (reinterpret_cast<const __m128i*> (p));
        // Sign-extend the 16-bit values to 32 bits: put them in the high halves, shift back.
        const __m128i low = _mm_srai_epi32 (_mm_unpacklo_epi16 (_mm_setzero_si128(), raw), 16);
        const __m128i high = _mm_srai_epi32 (_mm_unpackhi_epi16 (_mm_setzero_si128(), raw), 16);
        const __m128 scale = _mm_set1_ps (shortScale);
        a = _mm_mul_ps (_mm_cvtepi32_ps (low), scale);
        b = _mm_mul_ps (_mm_cvtepi32_ps (high), scale);
    }

    inline void loadFrames (const float* p, __m128& a, __m128& b) noexcept
    {
        a = _mm_loadu_ps (p);
        b = _mm_loadu_ps (p + 4);
    }
   #endif

    // Reads the zone's memory directly (no virtual call per frame) for one sample format and
    // channel count; the same result as readInterpolated through readFrame.
    template <typename Sample, bool mono>
    struct MemoryReader
    {
        const Sample* data;
        std::int64_t last;
        std::int32_t quality;

        float value (std::int64_t frame, int channel) const noexcept
        {
            return toFloat (data[mono ? frame : 2 * frame + channel]);
        }

        // Silence outside the sample, as readMemoryFrame.
        void frame (std::int64_t index, float& l, float& r) const noexcept
        {
            if (index < 0 || index > last)
            {
                l = r = 0.0f;
                return;
            }

            l = value (index, 0);
            r = mono ? l : value (index, 1);
        }

        void operator() (double x, float& outL, float& outR) const noexcept
        {
            if (quality < 0 || quality > 2 || last < 0)
            {
                outL = outR = 0.0f;
                return;
            }

            x = safePosition (x);
            const auto n = (std::int64_t) x;
            const auto f = (float) (x - (double) n);

            if (f == 0.0f)
            {
                frame (n, outL, outR);
                return;
            }

            float l[4], r[4];   // frames n - 1 .. n + 2

            if (n >= 1 && n + 2 <= last)
            {
               #if LRX_VOICE_SSE2
                if (! mono && quality == 2)
                {
                    __m128 a, b;
                    loadFrames (data + 2 * (n - 1), a, b);
                    optimalStereo (a, b, f, outL, outR);
                    return;
                }
               #endif

                for (int k = 0; k < 4; ++k)
                {
                    l[k] = value (n - 1 + k, 0);
                    r[k] = mono ? l[k] : value (n - 1 + k, 1);
                }
            }
            else
            {
                l[0] = r[0] = 0.0f;

                if (n - 1 >= 0)
                    frame (n - 1, l[0], r[0]);

                for (int k = 1; k < 4; ++k)
                    frame (n - 1 + k, l[k], r[k]);
            }

            outL = interpolate (quality, f, l[0], l[1], l[2], l[3]);
            outR = mono ? outL : interpolate (quality, f, r[0], r[1], r[2], r[3]);
        }
    };
}

bool MVoice::renderSample (float& outL, float& outR)
{
    if (! isPlaying())
        return false;

    const float bend = loadField (*shared.bendRatio);
    const std::uint8_t moving = loadField (*shared.bendMoving) ? 1 : 0;
    const float lfo = loadField (*shared.lfoValue);
    const VoiceRunContext context { &bend, &moving, &lfo };

    renderRun (context, 1, &outL, &outR);
    return isPlaying();
}

int MVoice::renderRun (const VoiceRunContext& context, int count, float* outL, float* outR)
{
    if (count <= 0 || ! isPlaying())
        return 0;

    // A plain note with no pending note to come renders as it is.
    if (! modulated && ! stealPending)
        return renderChunk (context, count, outL, outR);

    // A modulated note (or one whose pending note may be) goes in chunks that its pitch scratch
    // holds: the factors first, the modulation of the output afterwards. A restart inside the
    // chunk hands the old note's part to the old modulation first (see start()).
    int done = 0;

    while (done < count && isPlaying())
    {
        const int n = std::min (count - done, VoiceModulation::maxRunLength);
        const VoiceRunContext part { context.bendRatio + done, context.bendMoving + done, context.lfoValue + done };
        runPitch = modulation->pitchScratch();

        if (isPitchModulated())
            modulation->fillPitch (runPitch, n);

        runOutL = outL + done;
        runOutR = outR + done;
        runWritten = runProcessed = 0;

        const int rendered = renderChunk (part, n, outL + done, outR + done);

        if (modulated)
            modulation->process (outL + done + runProcessed, outR + done + runProcessed, rendered - runProcessed);

        runOutL = runOutR = nullptr;
        runPitch = nullptr;
        done += rendered;

        if (rendered < n)
            break;
    }

    return done;
}

int MVoice::renderChunk (const VoiceRunContext& context, int count, float* outL, float* outR)
{
    if (! readsZoneMemory || ringMode)
        return renderRunWith (context, count, outL, outR, VirtualReader { this });

    if (shortFrames != nullptr)
    {
        if (mono)
            return renderRunWith (context, count, outL, outR, MemoryReader<std::int16_t, true> { shortFrames, lastFrame, quality });

        return renderRunWith (context, count, outL, outR, MemoryReader<std::int16_t, false> { shortFrames, lastFrame, quality });
    }

    if (mono)
        return renderRunWith (context, count, outL, outR, MemoryReader<float, true> { floatFrames, lastFrame, quality });

    return renderRunWith (context, count, outL, outR, MemoryReader<float, false> { floatFrames, lastFrame, quality });
}

// The per-sample steps of a voice, for a run of samples. The voice's state lives in locals for
// the run; it goes back to the members before anything that may restart the voice (stop) and is
// taken again afterwards.
template <typename Reader>
int MVoice::renderRunWith (const VoiceRunContext& context, int count, float* outL, float* outR, const Reader& read)
{
    struct ZoneValues
    {
        float attack, decay, release, sustain;
        double targetL, targetR;
        bool loops;
        double loopStart, loopEnd, sampleEnd;
    };

    auto zoneValues = [this]
    {
        const auto& z = zone->settings;
        const auto gain = loadField (zone->zoneGain);
        const auto envelope = envelopeValues();
        return ZoneValues { envelope.attack, envelope.decay, envelope.release, envelope.sustain,
                            targetGain (gain, loadField (zone->panGainLeft), velocityGain),
                            targetGain (gain, loadField (zone->panGainRight), velocityGain),
                            loadField (z.playback) == playbackSustainLoop,
                            (double) loadField (z.loopStart), (double) loadField (z.loopEnd),
                            (double) loadField (z.sampleEnd) };
    };

    const float lfoDepth = loadField ((*shared.settings).lfoDepth);
    const bool lfoPitch = loadField ((*shared.settings).lfoTarget) == lfoTargetPitch;

    ZoneValues z = zoneValues();
    double pos = position, stp = step, gl = gainL, gr = gainR;
    float env = envLevel, glide = glideRatio, glideBy = glideStep, glideTo = glideTarget, glideTime = glideMs;
    float base = (float) baseRatio;
    bool inAttack = attacking, inRelease = kernelReleasing(), fastRelease = stealPending || killed;
    // A modulated note's pitch factor of each sample (its own scratch, filled by renderRun).
    const float* pitchFactors = isPitchModulated() ? runPitch : nullptr;

    // The release flag is the voice's own: a modulated note in its release keeps the kernel's
    // level, and no step of the run changes it.
    auto save = [&]
    {
        position = pos; step = stp; gainL = gl; gainR = gr;
        envLevel = env; glideRatio = glide; attacking = inAttack;
    };

    auto take = [&]
    {
        z = zoneValues();
        pos = position; stp = step; gl = gainL; gr = gainR;
        env = envLevel; glide = glideRatio; glideBy = glideStep; glideTo = glideTarget; glideTime = glideMs;
        base = (float) baseRatio;
        inAttack = attacking; inRelease = kernelReleasing(); fastRelease = stealPending || killed;
        pitchFactors = isPitchModulated() ? runPitch : nullptr;
    };

    const float* const bendRatios = context.bendRatio;
    const std::uint8_t* const bendMovingFlags = context.bendMoving;
    const float* const lfoValues = context.lfoValue;

    runContext = &context;
    int k = 0;

    while (k < count)
    {
        bool runEnds = false;   // the voice stopped or restarted in this sample

        float l = 0.0f, r = 0.0f;

        // A voice that reads through the virtual call (the streaming voice) advances its own
        // position by the member step, which must be the current one.
        if constexpr (std::is_same_v<Reader, VirtualReader>)
            step = stp;

        read ((double) (float) pos, l, r);

        // Envelope.
        if (inRelease)
        {
            if (z.release == 0.0f)
                env = 0.0f;

            env -= (env + releaseFloor) * (fastRelease ? fastReleaseCoefficient : z.release);

            if (env <= 0.0f)
            {
                save();
                runIndex = k;
                runWritten = k;
                stop();

                if (! isPlaying())
                {
                    outL[k] = outR[k] = 0.0f;
                    ++k;
                    break;
                }

                // Restarted with the pending note: the remaining steps use it, a modulated one
                // from the first pitch factor of the new note on.
                if (isPitchModulated() && runPitch != nullptr)
                    modulation->fillPitch (runPitch + k, 1);

                take();
                runEnds = true;
            }
        }
        else if (inAttack)
        {
            env += (attackTarget - env) * z.attack;

            if (env > 1.0f)
            {
                env = 1.0f;
                inAttack = false;
            }
        }
        else if (z.decay != 0.0f)
        {
            env += (z.sustain - env) * z.decay;
        }

        l *= env;
        r *= env;

        // Once at their targets the gains stay there for the rest of the run.
        if (gl != z.targetL || gr != z.targetR)
        {
            gl = smoothGain (gl, z.targetL);
            gr = smoothGain (gr, z.targetR);
        }

        l = (float) (l * gl);
        r = (float) (r * gr);

        // Pitch.
        bool recompute = bendMovingFlags[k] != 0 || lfoDepth > 0.0f || pitchFactors != nullptr;

        if (glideTime > 0.0f)
        {
            if (std::fabs (glideBy) > std::fabs (glideTo - glide))
                glide = glideTo;
            else
                glide += glideBy;

            recompute = true;
        }

        if (recompute)
        {
            const float lfoFactor = lfoPitchFactor (lfoPitch, lfoValues[k], lfoDepth);
            stp = pitchFactors != nullptr ? stepFor (base, bendRatios[k], glide, lfoFactor, pitchFactors[k])
                                          : stepFor (base, bendRatios[k], glide, lfoFactor);
        }

        // Advance, with the sustain loop.
        if (z.loops && pos + stp - z.loopEnd >= 0.0)
            pos = z.loopStart + (pos + stp - z.loopEnd);
        else
            pos += stp;

        outL[k] = l;
        outR[k] = r;
        ++k;

        // Written so that a NaN position (a broken zone) ends the note too.
        if (! (pos < z.sampleEnd))
        {
            save();
            runIndex = k - 1;
            runWritten = k;
            stop();

            if (isPlaying())
                take();

            runEnds = true;
        }

        if (runEnds)
            break;
    }

    save();
    runContext = nullptr;
    return k;
}

} // namespace lrx
