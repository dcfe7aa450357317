#include "MVoice.h"
#include "VoiceConstants.h"
#include "VoiceLanes.h"

#include "../model/EngineTables.h"
#include "../model/MGroup.h"
#include "../model/MZone.h"

#include <algorithm>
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

    // The three interpolation kernels over the frames y[-1], y[0], y[1], y[2] at fraction f.
    inline float interpolate (std::int32_t quality, float f, float ym1, float y0, float y1, float y2) noexcept
    {
        switch (quality)
        {
            case 0:
                return y0 + (y1 - y0) * f;

            case 1: // 4-point cubic Hermite
                return ((((y0 - y1) * 3.0f - ym1 + y2) * 0.5f * f + (2.0f * y1 + ym1) - (5.0f * y0 + y2) * 0.5f) * f
                        + (y1 - ym1) * 0.5f) * f + y0;

            case 2: // 4-point, 3rd-order optimal polynomial for 2x oversampled data, z-form
            {
                const float z = f - 0.5f;
                const float e1 = y1 + y0, o1 = y1 - y0, e2 = y2 + ym1, o2 = y2 - ym1;
                const float c0 = 0.45868972f * e1 + 0.04131402f * e2;
                const float c1 = 0.48068026f * o1 + 0.17577925f * o2;
                const float c2 = -0.246185f * e1 + 0.24614027f * e2;
                const float c3 = -0.36030924f * o1 + 0.10174986f * o2;
                return ((c3 * z + c2) * z + c1) * z + c0;
            }

            default:
                return 0.0f;
        }
    }

    // A read position that a broken zone or rate made meaningless (NaN, infinite, beyond any
    // frame index) reads frame 0 instead of converting out of range.
    inline double safePosition (double x) noexcept
    {
        return x >= 0.0 && x < 1.0e18 ? x : 0.0;
    }

    // Moves current toward target by 0.01, snapping when closer than that.
    inline double smoothGain (double current, double target) noexcept
    {
        if (std::fabs (current - target) < 0.01)
            return target;

        return current < target ? current + 0.01 : current - 0.01;
    }

    inline double targetGain (float zoneGain, float panGain, float velocityGain) noexcept
    {
        return (double) zoneGain * (double) panGain * (double) velocityGain;
    }
}

MVoice::MVoice (const VoiceContext& instrumentValues)
    : shared (instrumentValues)
{
}

MVoice::~MVoice() = default;

//==================================================================================================
bool MVoice::start (MZone* zoneToPlay, int noteToPlay, int velocity, int channelToUse)
{
    if (zoneToPlay == nullptr)
        return false;

    if (stealPending)
    {
        pendingZone = zoneToPlay;
        pendingNote = (std::uint8_t) noteToPlay;
        pendingVelocity = (std::uint8_t) velocity;
        pendingChannel = (std::uint8_t) channelToUse;
        return false;
    }

    const auto& s = (*shared.settings);
    const auto sampleRate = loadField (*shared.sampleRate);
    const bool legatoTakeOver = isPlaying();

    prevFrameL = prevFrameR = 0.0f;

    if (! legatoTakeOver)
    {
        zone = zoneToPlay;
        mono = zone->mono;
        ringMode = loadField (s.streaming) != 0;
        ringSize = (std::int32_t) loadField (s.streamBufferFrames);
        sixteenBit = loadField (s.sixteenBitSamples) != 0;
        quality = loadField (s.interpolation);
        takeSampleMemory();

        const auto& z = zone->settings;
        position = (double) loadField (z.sampleStart);
        envLevel = 0.0f;
        killed = false;
        step = 1.0;
        releasing = false;
        attacking = true;
        note = startNote = (std::uint8_t) noteToPlay;
        glideRatio = 1.0f;

        const float rateRatio = (float) zone->getSampleRate() / sampleRate;

        // The fields come from files and states unchecked: summed as floats, so that no pair of
        // them overflows (the same numbers as an integer sum for any sane pair).
        const auto floorDb = (float) loadField (s.velocityFloorDb);
        const auto spanDb = (float) loadField (s.velocitySpanDb);
        const float w = velocityCurveValue (loadField (s.velocityCurve), velocity);
        velocityGain = dbToGain (floorDb + w * std::abs (floorDb + spanDb));

        const auto zoneGain = loadField (zone->zoneGain);
        gainL = targetGain (zoneGain, loadField (zone->panGainLeft), velocityGain);
        gainR = targetGain (zoneGain, loadField (zone->panGainRight), velocityGain);

        const float groupTune = zone->group != nullptr ? loadField (zone->group->settings.tune) : 0.0f;
        float semitones = (groupTune * 100.0f + loadField (z.fineTune)) / 100.0f;

        if (loadField (z.fixedPitch) == 0)
            semitones += (float) (noteToPlay - loadField (z.rootKey));

        baseRatio = (double) (semitonesToRatio (semitones) * rateRatio);

        // The level then moves from the curve's gain to 0 dB by the gain smoothing.
        if (loadField (z.velocityIgnored) != 0)
            velocityGain = 1.0f;
    }

    const auto playMode = loadField (s.playMode);
    glideMs = (playMode == playModeMono || playMode == playModeLegato) ? loadField (s.glideTime) : 0.0f;

    float glideGoal;

    if (legatoTakeOver)
    {
        glideTarget = semitonesToRatio ((float) (noteToPlay - startNote));
        note = (std::uint8_t) noteToPlay;
        glideGoal = glideTarget;
    }
    else
    {
        glideRatio = semitonesToRatio ((float) (loadField (*shared.lastPlayedNote) - noteToPlay));
        glideTarget = 1.0f;
        glideGoal = 1.0f;
    }

    if (glideMs > 0.0f)
        glideStep = (glideGoal - glideRatio) / (glideMs * sampleRate / 1000.0f);
    else
        glideRatio = glideGoal;

    if (playMode == playModePoly)
        glideRatio = glideTarget = 1.0f;

    recomputeStep();

    channel = (std::uint8_t) channelToUse;
    storeField (playing, true);
    releasing = false;
    heldByPedal = false;
    return true;
}

void MVoice::takeSampleMemory() noexcept
{
    // A block holds one of the two formats.
    floatFrames = zone->floatFrames();
    shortFrames = zone->shortFrames();

    // Counted in the zone's channels, so it never reaches past the block; 0 without one.
    auto frames = zone->framesInMemory();

    // A zone made for streaming holds only its stream head.
    if (zone->streaming)
        frames = std::min<std::uint64_t> (frames, zone->streamBufferFrames);

    lastFrame = (std::int64_t) frames - 1;
}

//==================================================================================================
namespace
{
    // With depth 0 the lookup would give exactly 1 (table entry 0 cents), so it is skipped.
    inline float lfoPitchFactor (bool pitchTarget, float lfoValue, float lfoDepth) noexcept
    {
        return pitchTarget && lfoDepth != 0.0f ? semitonesToRatio (lfoValue * lfoDepth) : 1.0f;
    }

    inline double stepFor (double baseRatio, float bend, float glide, float lfoFactor) noexcept
    {
        return (double) ((float) baseRatio * (bend * glide * lfoFactor));
    }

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
        return ZoneValues { loadField (zone->attackCoefficient), loadField (zone->decayCoefficient),
                            loadField (zone->releaseCoefficient), loadField (zone->sustainGain),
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
    bool inAttack = attacking, inRelease = releasing, fastRelease = stealPending || killed;

    auto save = [&]
    {
        position = pos; step = stp; gainL = gl; gainR = gr;
        envLevel = env; glideRatio = glide; attacking = inAttack; releasing = inRelease;
    };

    auto take = [&]
    {
        z = zoneValues();
        pos = position; stp = step; gl = gainL; gr = gainR;
        env = envLevel; glide = glideRatio; glideBy = glideStep; glideTo = glideTarget; glideTime = glideMs;
        base = (float) baseRatio;
        inAttack = attacking; inRelease = releasing; fastRelease = stealPending || killed;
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
                stop();

                if (! isPlaying())
                {
                    outL[k] = outR[k] = 0.0f;
                    ++k;
                    break;
                }

                take();   // restarted with the pending note: the remaining steps use it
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
        bool recompute = bendMovingFlags[k] != 0 || lfoDepth > 0.0f;

        if (glideTime > 0.0f)
        {
            if (std::fabs (glideBy) > std::fabs (glideTo - glide))
                glide = glideTo;
            else
                glide += glideBy;

            recompute = true;
        }

        if (recompute)
            stp = stepFor (base, bendRatios[k], glide, lfoPitchFactor (lfoPitch, lfoValues[k], lfoDepth));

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

//==================================================================================================
bool MVoice::exportLane (LaneVoiceState& state) noexcept
{
    if (! isPlaying() || zone == nullptr || quality < 0 || quality > 2)
        return false;

    const auto& z = zone->settings;
    const auto gain = loadField (zone->zoneGain);

    // Gains still gliding to a new target stay with the voice until they arrive.
    if (gainL != targetGain (gain, loadField (zone->panGainLeft), velocityGain)
        || gainR != targetGain (gain, loadField (zone->panGainRight), velocityGain))
        return false;

    state = {};
    state.owner = this;

    if (! describeLaneFrames (state))
        return false;

    state.quality = quality;
    state.mono = mono;
    state.position = position;
    state.step = step;
    state.gainL = gainL;
    state.gainR = gainR;
    state.envelope = envLevel;
    state.glide = glideRatio;
    state.glideStep = glideStep;
    state.glideTarget = glideTarget;
    state.baseRatio = (float) baseRatio;
    state.attacking = attacking;
    state.releasing = releasing;
    state.gliding = glideMs > 0.0f;
    state.attack = loadField (zone->attackCoefficient);
    state.decay = loadField (zone->decayCoefficient);
    state.release = loadField (zone->releaseCoefficient);
    state.releaseStep = (stealPending || killed) ? fastReleaseCoefficient : state.release;
    state.sustain = loadField (zone->sustainGain);
    state.loops = loadField (z.playback) == playbackSustainLoop;
    state.loopStart = (double) loadField (z.loopStart);
    state.loopEnd = (double) loadField (z.loopEnd);
    state.sampleEnd = (double) loadField (z.sampleEnd);
    return true;
}

void MVoice::importLane (const LaneVoiceState& state) noexcept
{
    position = state.position;
    step = state.step;
    envLevel = state.envelope;
    glideRatio = state.glide;
    attacking = state.attacking;
    takeLaneFrames (state);
}

bool MVoice::describeLaneFrames (LaneVoiceState& state) noexcept
{
    return readsZoneMemory && ! ringMode && describeMemoryFrames (state);
}

bool MVoice::describeMemoryFrames (LaneVoiceState& state) const noexcept
{
    if (lastFrame < 0)
        return false;

    state.frames = shortFrames != nullptr ? static_cast<const void*> (shortFrames) : static_cast<const void*> (floatFrames);
    state.sixteenBit = shortFrames != nullptr;
    state.streaming = false;
    // Lanes index frames with 32 bits; reads beyond leave the lanes before they get there.
    state.last = (std::int32_t) std::min<std::int64_t> (lastFrame, (std::int64_t) LaneGroup::positionLimit);
    return state.frames != nullptr;
}

const void* MVoice::memoryFrames (bool& sixteenBitFrames, std::int64_t& last) const noexcept
{
    sixteenBitFrames = shortFrames != nullptr;
    last = lastFrame;
    return shortFrames != nullptr ? static_cast<const void*> (shortFrames) : static_cast<const void*> (floatFrames);
}

void MVoice::interpolateFrames (const void* frames, bool sixteenBitFrames, std::int64_t first, float f,
                                float& outL, float& outR) const noexcept
{
    float l[4], r[4];
    const auto channels = mono ? 1 : 2;

    for (int k = 0; k < 4; ++k)
    {
        const auto at = (first + k) * channels;

        if (sixteenBitFrames)
        {
            const auto* values = static_cast<const std::int16_t*> (frames);
            l[k] = (float) values[at] * shortScale;
            r[k] = mono ? l[k] : (float) values[at + 1] * shortScale;
        }
        else
        {
            const auto* values = static_cast<const float*> (frames);
            l[k] = values[at];
            r[k] = mono ? l[k] : values[at + 1];
        }
    }

    if (f == 0.0f)
    {
        outL = l[1];
        outR = r[1];
        return;
    }

    outL = interpolate (quality, f, l[0], l[1], l[2], l[3]);
    outR = mono ? outL : interpolate (quality, f, r[0], r[1], r[2], r[3]);
}

void MVoice::gatherLaneFrames (double x, float* row)
{
    float l[4] {}, r[4] {};
    x = safePosition (x);
    auto n = (std::int64_t) x;

    if (ringMode)
    {
        n = ringSize > 0 ? n % ringSize : 0;

        if (n == 0)
        {
            l[0] = prevFrameL;
            r[0] = prevFrameR;
        }
        else
        {
            readFrame (n - 1, l[0], r[0], false);
        }

        readFrame (n, l[1], r[1], false);

        if (n == ringSize - 1)
        {
            readFrame (0, l[2], r[2], true);
            readFrame (1, l[3], r[3], true);
        }
        else if (n == ringSize - 2)
        {
            readFrame (n + 1, l[2], r[2], false);
            readFrame (0, l[3], r[3], true);
        }
        else
        {
            readFrame (n + 1, l[2], r[2], false);
            readFrame (n + 2, l[3], r[3], false);
        }
    }
    else
    {
        if (n - 1 >= 0)
            readFrame (n - 1, l[0], r[0], false);

        for (int k = 1; k < 4; ++k)
            readFrame (n - 1 + k, l[k], r[k], false);
    }

    for (int k = 0; k < 4; ++k)
    {
        if (mono)
        {
            row[k] = l[k];
        }
        else
        {
            row[2 * k] = l[k];
            row[2 * k + 1] = r[k];
        }
    }
}

// One envelope step on the members. renderRunWith makes the same step on its local copies; the
// two must stay alike.
void MVoice::stepEnvelope() noexcept
{
    if (releasing)
    {
        const auto releaseCoefficient = loadField (zone->releaseCoefficient);

        if (releaseCoefficient == 0.0f)
            envLevel = 0.0f;

        const float k = (stealPending || killed) ? fastReleaseCoefficient : releaseCoefficient;
        envLevel -= (envLevel + releaseFloor) * k;

        if (envLevel <= 0.0f)
            stop();
    }
    else if (attacking)
    {
        envLevel += (attackTarget - envLevel) * loadField (zone->attackCoefficient);

        if (envLevel > 1.0f)
        {
            envLevel = 1.0f;
            attacking = false;
        }
    }
    else
    {
        // A decay coefficient of 0 holds the level.
        if (const auto decay = loadField (zone->decayCoefficient); decay != 0.0f)
            envLevel += (loadField (zone->sustainGain) - envLevel) * decay;
    }
}

void MVoice::recomputeStep() noexcept
{
    // Inside a run the shared values are those of the run's current sample.
    const float bend = runContext != nullptr ? runContext->bendRatio[runIndex] : loadField (*shared.bendRatio);
    const float lfo = runContext != nullptr ? runContext->lfoValue[runIndex] : loadField (*shared.lfoValue);

    step = stepFor (baseRatio, bend, glideRatio,
                    lfoPitchFactor (loadField ((*shared.settings).lfoTarget) == lfoTargetPitch, lfo,
                                    loadField ((*shared.settings).lfoDepth)));
}

//==================================================================================================
void MVoice::startRelease() noexcept
{
    if (isPlaying())
        releasing = true;
}

void MVoice::kill() noexcept
{
    if (isPlaying())
    {
        killed = true;
        releasing = true;
    }
}

void MVoice::stop()
{
    storeField (playing, false);
    killed = false;

    if (stealPending)
    {
        stealPending = false;

        if (auto* pending = pendingZone)
        {
            pendingZone = nullptr;
            start (pending, pendingNote, pendingVelocity, pendingChannel);
        }
    }
}

void MVoice::steal()
{
    if (stealPending)
    {
        stop();
        return;
    }

    stealPending = true;
    startRelease();
}

void MVoice::cancelPending() noexcept
{
    stealPending = false;
    pendingZone = nullptr;
}

bool MVoice::pendingMatches (int noteToMatch, int channelToMatch) const noexcept
{
    return stealPending && pendingNote == noteToMatch && (pendingChannel == channelToMatch || pendingChannel == 0);
}

//==================================================================================================
void MVoice::readInterpolated (double x, float& outL, float& outR)
{
    // An unknown quality is silent, at whole positions as well.
    if (quality < 0 || quality > 2)
    {
        outL = outR = 0.0f;
        return;
    }

    x = safePosition (x);
    auto n = (std::int64_t) x;
    const auto f = (float) (x - (double) n);

    if (ringMode)
        n = ringSize > 0 ? n % ringSize : 0;

    if (f == 0.0f)
    {
        readFrame (n, outL, outR, false);
        return;
    }

    // The same frames the lanes read, edges of the sample and of the stores included.
    float row[8];
    gatherLaneFrames (x, row);

    if (mono)
    {
        outL = outR = interpolate (quality, f, row[0], row[1], row[2], row[3]);
        return;
    }

    outL = interpolate (quality, f, row[0], row[2], row[4], row[6]);
    outR = interpolate (quality, f, row[1], row[3], row[5], row[7]);
}

void MVoice::readFrame (std::int64_t index, float& outL, float& outR, bool fromNextBuffer)
{
    (void) fromNextBuffer;
    readMemoryFrame (index, outL, outR);
}

void MVoice::readMemoryFrame (std::int64_t index, float& outL, float& outR) const noexcept
{
    // Before the first frame and past the last there is silence, as in a stream head or buffer
    // that the sample's end leaves partly empty.
    if (index < 0 || index > lastFrame)
    {
        outL = outR = 0.0f;
        return;
    }

    if (mono)
    {
        outL = outR = shortFrames != nullptr ? (float) shortFrames[index] * shortScale : floatFrames[index];
        return;
    }

    if (shortFrames != nullptr)
    {
        outL = (float) shortFrames[2 * index] * shortScale;
        outR = (float) shortFrames[2 * index + 1] * shortScale;
    }
    else
    {
        outL = floatFrames[2 * index];
        outR = floatFrames[2 * index + 1];
    }
}

} // namespace lrx
