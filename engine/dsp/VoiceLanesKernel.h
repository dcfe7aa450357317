#pragma once

// The lane kernel, written once over a small set of vector operations and compiled once per
// instruction set (VoiceLanesSse2.cpp, VoiceLanesAvx2.cpp, VoiceLanesAvx512.cpp), each with its
// own operations (VoiceLanesOps*.h). Everything here has internal linkage, so that code built for
// one instruction set never stands in for another's.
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

#if defined(__AVX512F__)
 #include "VoiceLanesOpsAvx512.h"
#elif defined(__AVX2__)
 #include "VoiceLanesOpsAvx2.h"
#else
 #include "VoiceLanesOpsSse2.h"
#endif

namespace lrx
{
namespace
{

constexpr float lanePositionLimit = (float) LaneGroup::positionLimit;

using F = Ops::F;
using D = Ops::D;
using I = Ops::I;
using M = Ops::M;     // a mask of lanes
using DM = Ops::DM;   // the same mask for values in double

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

// A frame's value as the voice reads it: 16-bit frames scaled to +-1.
template <typename Sample>
inline float frameValue (Sample x) noexcept
{
    if constexpr (std::is_same_v<Sample, std::int16_t>)
        return (float) x * voice::shortScale;
    else
        return x;
}

// A window of a streaming lane that does not lie whole in one store, frame by frame as the voice
// reads it (MVoice::gatherLaneFrames): before the store being played, the last frame of the one
// before; in it, its frames up to the last that may be read, then silence; then the next store's
// frames (silence without one). `at` counts from the start of the store being played. Rare (a few
// samples at each store switch), so kept out of line, away from the registers of the loop.
template <typename Sample, bool mono>
[[gnu::noinline]] void streamWindow (const LaneGroup& g, int j, std::int32_t at, float* row) noexcept
{
    constexpr int channels = mono ? 1 : 2;
    const auto* store = static_cast<const Sample*> (g.frames[j]);
    const auto* next = static_cast<const Sample*> (g.nextFrames[j]);
    const auto frames = g.storeFrames[j];

    for (int k = 0; k < 4; ++k)
    {
        const std::int32_t i = at - 1 + k;
        float l = 0.0f, r = 0.0f;

        if (i < 0)
        {
            l = g.previousL[j];
            r = g.previousR[j];
        }
        else if (i < frames)
        {
            if (i <= g.storeLast[j])
            {
                l = frameValue (store[channels * i]);
                r = mono ? l : frameValue (store[channels * i + 1]);
            }
        }
        else if (next != nullptr)
        {
            l = frameValue (next[channels * (i - frames)]);
            r = mono ? l : frameValue (next[channels * (i - frames) + 1]);
        }

        if constexpr (mono)
        {
            row[k] = l;
        }
        else
        {
            row[2 * k] = l;
            row[2 * k + 1] = r;
        }
    }
}

// A streaming lane takes the next store as the one it plays: the last frame of the store it
// leaves becomes the one before the window at the new store's start (as the voice keeps it when
// it switches), and it will not move on again in this run (it leaves before its windows reach the
// store after).
template <typename Sample, bool mono>
[[gnu::noinline]] void moveToNextStore (LaneGroup& g, int j) noexcept
{
    constexpr int channels = mono ? 1 : 2;
    const auto frames = g.storeFrames[j];
    const auto* store = static_cast<const Sample*> (g.frames[j]);
    const auto lastOfStore = frames - 1;
    float l = 0.0f, r = 0.0f;

    if (lastOfStore <= g.storeLast[j])
    {
        l = frameValue (store[channels * lastOfStore]);
        r = mono ? l : frameValue (store[channels * lastOfStore + 1]);
    }

    g.previousL[j] = l;
    g.previousR[j] = r;
    g.frames[j] = g.nextFrames[j];
    g.nextFrames[j] = nullptr;
    g.storeStart[j] += frames;
    g.nextStore[j] += (double) frames;
    g.storeLast[j] = lastOfStore;
    g.lastWindow[j] = lastOfStore - 2;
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
    const D leaveRing = Ops::loadD (g.leaveRing);
    D nextStore = Ops::loadD (g.nextStore);
    const DM loops = Ops::widenMask (Ops::loadMask (g.loops));

    F env = Ops::load (g.envelope), glide = Ops::load (g.glide);
    M attacking = Ops::loadMask (g.attacking);
    const F glideStep = Ops::load (g.glideStep), glideTarget = Ops::load (g.glideTarget), base = Ops::load (g.baseRatio);
    const F attack = Ops::load (g.attack), decay = Ops::load (g.decay), releaseStep = Ops::load (g.releaseStep);
    const F sustain = Ops::load (g.sustain);
    const M releasing = Ops::loadMask (g.releasing), releaseZero = Ops::loadMask (g.releaseZero);
    const M gliding = Ops::loadMask (g.gliding), decays = Ops::loadMask (g.decays);
    const DM glidingD = Ops::widenMask (gliding);
    I lastWindow = Ops::loadInt (g.lastWindow), storeStart = Ops::loadInt (g.storeStart);

    const bool modulatedGroup = g.pitchFactor != nullptr;
    const F zero = Ops::zero(), one = Ops::set (1.0f);
    const M all = Ops::eq (zero, zero), none = Ops::lt (zero, zero);
    const F attackTo = Ops::set (voice::attackTarget), releaseFloor = Ops::set (voice::releaseFloor);
    const D zeroD = Ops::setD (0.0);

    alignas(64) std::int32_t laneOn[width] {};
    const Sample* frames[width] {};

    for (int j = 0; j < width; ++j)
    {
        laneOn[j] = j < g.lanes ? -1 : 0;
        frames[j] = static_cast<const Sample*> (g.frames[j]);
        g.exitAt[j] = run.count;
    }

    M active = Ops::loadMask (laneOn);

    // What the lanes have in common decides which steps a sample may skip. Lanes that stopped
    // keep computing (their results are thrown away) but read nothing.
    const bool anyReleasing = Ops::bits (Ops::both (releasing, active)) != 0;
    const bool anyGliding = Ops::bits (Ops::both (gliding, active)) != 0;
    bool anyAttacking = Ops::bits (Ops::both (attacking, active)) != 0;

    // The state of each lane that left, as of the start of the sample where it left.
    alignas(64) double exitPos[width] {}, exitStep[width] {}, exitRing[width] {};
    alignas(64) float exitEnv[width] {}, exitGlide[width] {};
    alignas(64) std::int32_t exitAttacking[width] {};
    int exited = 0;

    alignas(64) float rows[width][8] {};
    alignas(64) static constexpr float silentRow[8] {};
    alignas(64) static constexpr std::int16_t silentShorts[8] {};
    const float* rowPointers[width] {};
    const std::int16_t* shortRows[width] {};

    // The run goes in chunks, each in two passes. The first advances the state of the lanes
    // sample by sample (position, envelope, pitch, who leaves) and notes where each sample reads;
    // the second reads and interpolates the frames, whose samples depend on nothing but those
    // notes, so the processor overlaps them freely instead of waiting for each sample's frames.
    constexpr int chunk = 32;
    alignas(64) std::int32_t index[chunk][width];
    alignas(64) float fraction[chunk][width];
    alignas(64) float level[chunk][width];
    alignas(64) float where[streaming ? 1 : chunk][width];
    int liveLanes[chunk], fastLanes[chunk];

    constexpr int allLanes = (1 << width) - 1;
    int k = 0;
    bool ended = false;

    // A modulated group's pitch factors: each lane's line through its control step (from + by x,
    // x samples into the step), and the next sample at which some lane enters its next step.
    constexpr int pitchStep = VoiceModulation::controlStep;
    alignas(64) float lineFrom[width] {}, lineBy[width] {}, lineAt[width] {};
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
        // Streaming lanes that moved into the next store during the last chunk play it from here
        // on. (The samples up to here read it frame by frame, see streamWindow.)
        if constexpr (streaming)
        {
            if (const int moved = Ops::bits (Ops::both (active, Ops::geD (ringPos, nextStore))); moved != 0)
            {
                for (int j = 0; j < width; ++j)
                    if ((moved >> j) & 1)
                        moveToNextStore<Sample, mono> (g, j);

                for (int j = 0; j < width; ++j)
                    frames[j] = static_cast<const Sample*> (g.frames[j]);

                nextStore = Ops::loadD (g.nextStore);
                lastWindow = Ops::loadInt (g.lastWindow);
                storeStart = Ops::loadInt (g.storeStart);
            }
        }

        const int first = k;
        const int last = std::min (run.count, first + chunk);

        for (; k < last; ++k)
        {
            const int c = k - first;

            // Where to read: the frame index within the store (counted on into the next one) and
            // the fraction.
            M valid;
            I n;

            if constexpr (streaming)
            {
                valid = Ops::both (Ops::geD (ringPos, zeroD), Ops::ltD (ringPos, Ops::setD ((double) lanePositionLimit)));
                const D x = Ops::selectD (Ops::widenMask (valid), ringPos, zeroD);
                const I whole = Ops::truncateD (x);
                Ops::store (fraction[c], Ops::narrow (Ops::subD (x, Ops::toDouble (whole))));
                n = Ops::subInt (whole, storeStart);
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
            // else frame by frame: through the voice, which knows the sample's edges, or for a
            // stream from the stores on either side of a switch.
            const M inside = Ops::butNot (Ops::gtInt (n, Ops::setInt (0)), Ops::gtInt (n, lastWindow));
            Ops::storeInt (index[c], n);
            const M live = Ops::both (active, valid);
            liveLanes[c] = Ops::bits (live);
            fastLanes[c] = Ops::bits (Ops::both (live, inside));

            // Envelope.
            const F decayed = Ops::select (decays, Ops::add (env, Ops::mul (Ops::sub (sustain, env), decay)), env);
            F nextEnv = decayed;
            M nextAttacking = attacking, releaseEnded = none;

            if (anyReleasing || anyAttacking)
            {
                const F fading = Ops::butNot (env, releaseZero);
                const F released = Ops::sub (fading, Ops::mul (Ops::add (fading, releaseFloor), releaseStep));
                F attacked = Ops::add (env, Ops::mul (Ops::sub (attackTo, env), attack));
                const M attackDone = Ops::gt (attacked, one);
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
            M leave = Ops::either (releaseEnded, Ops::butNot (all, valid));
            leave = Ops::either (leave, Ops::butNot (all, Ops::ltD (nextPos, sampleEnd)));
            D nextRing = ringPos;

            if constexpr (streaming)
            {
                nextRing = Ops::addD (ringPos, stp);
                leave = Ops::either (leave, Ops::geD (nextRing, leaveRing));
            }

            if (const int leaving = Ops::bits (Ops::both (active, leave)); leaving != 0)
            {
                alignas(64) double p[width], s[width], q[width];
                alignas(64) float e[width], gl[width];
                alignas(64) std::int32_t at[width];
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

            // 16-bit frames read straight from the store are interpolated as whole numbers (times
            // a power of two on some instruction sets, Ops::shortColumnScale), and the result
            // scaled to +-1: the same numbers as scaling first, since every step scales exactly by
            // the power of two.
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
                frameScale = Ops::set (Ops::shortColumnScale);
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
                        if constexpr (streaming)
                            streamWindow<Sample, mono> (g, j, n[j], rows[j]);
                        else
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
            const M exact = Ops::eq (f, zero);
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
            const float* samples[width] {};
            F columns[width];

            for (int i = 0; i < width; ++i)
                samples[i] = laneMajor + (c + i) * width;

            Ops::square (samples, columns);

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
