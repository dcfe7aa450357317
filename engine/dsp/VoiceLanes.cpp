/*
 * Holds the process-wide choice of voice path and renders a run of voices in groups through that
 * path's SIMD kernel. Each run goes in order: beginRun clears the last run and fills the LFO pitch
 * factors, and add exports each voice's state into a list per kind. render then packs each list
 * into groups of the path's width, runs the kernel over every group and imports each voice's state
 * back. Only after that do output and modulateWholeRuns see results. prepare sizes the per-pool
 * storage and the group output block beforehand.
 */
#include "VoiceLanes.h"

#include "MVoice.h"
#include "VoiceModulation.h"

#include "../model/EngineTables.h"
#include "../platform/Cpu.h"

#include <algorithm>
#include <atomic>
#include <vector>

namespace lrx
{

//==================================================================================================
namespace voicePaths
{
    namespace
    {
        // Decided at compile time, wherever the build targets SSE2 or x64.
        bool sse2Built() noexcept
        {
           #if defined(__SSE2__) || defined(_M_X64)
            return true;
           #else
            return false;
           #endif
        }

        std::atomic<int>& chosen() noexcept
        {
            // Set to the fastest path on first use; a function-local static is initialised once
            // even when threads reach it together.
            static std::atomic<int> path { (int) fastest() };
            return path;
        }
    }

    bool isAvailable (VoicePath path) noexcept
    {
        switch (path)
        {
            case VoicePath::scalar: return true;
            case VoicePath::sse2:   return sse2Built();
            // Needs both the kernel compiled in and the running CPU reporting the instruction set.
            case VoicePath::avx2:   return laneKernelAvx2Built() && platform::cpuHasAvx2();
            case VoicePath::avx512: return laneKernelAvx512Built() && platform::cpuHasAvx512();
        }

        // Reached only for a value outside the four enumerators.
        return false;
    }

    VoicePath fastest() noexcept
    {
        // Widest first, so the result is the widest path this build and CPU can run.
        if (isAvailable (VoicePath::avx512))
            return VoicePath::avx512;

        if (isAvailable (VoicePath::avx2))
            return VoicePath::avx2;

        return isAvailable (VoicePath::sse2) ? VoicePath::sse2 : VoicePath::scalar;
    }

    VoicePath active() noexcept
    {
        return (VoicePath) chosen().load (std::memory_order_relaxed);
    }

    bool setActive (VoicePath path) noexcept
    {
        if (! isAvailable (path))
            return false;

        // Relaxed order suffices, since this value is all that is published.
        chosen().store ((int) path, std::memory_order_relaxed);
        return true;
    }

    namespace
    {
        std::atomic<bool> smallGroups { false };
    }

    void setSmallGroupsInLanes (bool inLanes) noexcept { smallGroups.store (inLanes, std::memory_order_relaxed); }
    bool smallGroupsInLanes() noexcept { return smallGroups.load (std::memory_order_relaxed); }

    const char* name (VoicePath path) noexcept
    {
        switch (path)
        {
            case VoicePath::scalar: return "scalar";
            case VoicePath::sse2:   return "sse2";
            case VoicePath::avx2:   return "avx2";
            case VoicePath::avx512: return "avx512";
        }

        return "unknown";
    }

    int width (VoicePath path) noexcept
    {
        switch (path)
        {
            case VoicePath::scalar: return 1;
            case VoicePath::sse2:   return 4;
            case VoicePath::avx2:   return 8;
            case VoicePath::avx512: return 16;
        }

        return 1;
    }
}

//==================================================================================================
struct VoiceLanes::Storage
{
    int poolSize = 0;
    std::vector<LaneVoiceState> states;          // per pool index
    std::vector<std::int32_t> groupOf, laneOf;   // per pool index; -1: no lane
    std::vector<std::int32_t> byKind[2 * laneKind::count];   // plain kinds, then modulated ones
    std::vector<LaneGroup> groups;
    int numGroups = 0;
    std::vector<float> outputs;                  // per group: left and right lane-major, then voice-major, then pitch factors
    size_t channelSize = 0;                      // floats: a run of the widest group this processor renders
    float lfoFactor[maxRunLength] {};
    static constexpr size_t channelsPerGroup = 5;

    float* outputOf (int group, int channel) noexcept
    {
        // Group g's channel c starts (g * 5 + c) * channelSize floats in. With channelSize 4096,
        // channel 1 of group 2 starts at 11 * 4096 = 45056.
        return outputs.data() + ((size_t) group * channelsPerGroup + (size_t) channel) * channelSize;
    }
};

VoiceLanes::VoiceLanes() : storage (std::make_unique<Storage>()) {}
VoiceLanes::~VoiceLanes() = default;

void VoiceLanes::prepare (int poolSize)
{
    auto& s = *storage;
    // A negative size counts as an empty pool.
    poolSize = std::max (0, poolSize);
    s.poolSize = poolSize;
    s.states.assign ((size_t) poolSize, {});
    s.groupOf.assign ((size_t) poolSize, -1);
    s.laneOf.assign ((size_t) poolSize, -1);

    for (auto& list : s.byKind)
    {
        list.clear();
        // Reserved to the pool size so that add() can push each pool index without reallocating on
        // the audio thread.
        list.reserve ((size_t) poolSize);
    }

    // Every kind, plain or modulated, may leave one group partly filled.
    const auto maxGroups = (size_t) (poolSize / 4 + 2 * laneKind::count);
    // For 64 voices: 64 / 4 = 16 full groups at the narrowest width of 4, plus one partial group
    // for each of the 48 lists, 64 groups in all.
    s.groups.assign (maxGroups, {});
    // Sized for the widest path the CPU has, 256 * 16 = 4096 floats with AVX-512. A lane-major
    // channel needs count * width floats and a voice-major one width * runCapacity, so either
    // fits.
    s.channelSize = (size_t) (maxRunLength * std::max (4, voicePaths::width (voicePaths::fastest())));

    // The outputs have room for a pool of usual size from the start, but only the part a pool uses
    // is written (cleared), here, so that the audio thread never meets a page that was not touched
    // yet; the rest costs address space only. A run writes what it reads of them, so a new pool
    // keeps what the last one wrote and clears only what it adds: a load of a usual pool never
    // moves the block (a larger one grows it once, here).
    const auto valuesFor = [&s] (int voices)
    {
        // With AVX-512 and 1024 voices: (256 + 48) groups * 5 channels * 4096 floats = 6,225,920
        // floats.
        return (size_t) (voices / 4 + 2 * laneKind::count) * Storage::channelsPerGroup * s.channelSize;
    };

    constexpr int usualPoolLimit = 1024;

    // Reserves only on the first prepare.
    if (s.outputs.capacity() == 0)
        s.outputs.reserve (valuesFor (std::max (poolSize, usualPoolLimit)));

    // The block only grows; a smaller pool leaves the rest in place.
    if (const auto values = valuesFor (poolSize); s.outputs.size() < values)
        s.outputs.resize (values);

    s.numGroups = 0;
    rendered = false;
    laneVoiceSamples = 0;
}

void VoiceLanes::beginRun (VoicePath pathToUse, const VoiceRunContext& context, int count, float lfoDepth, bool lfoPitch) noexcept
{
    auto& s = *storage;
    path = pathToUse;
    // A path of width 1 (scalar) is raised to 4 and renders with the SSE2 kernel in render().
    width = std::max (4, voicePaths::width (path));
    // Clamped so that the channels, sized for runCapacity samples, hold the whole run.
    count = std::clamp (count, 0, maxRunLength);

    for (auto& list : s.byKind)
        list.clear();

    // Clears the lane of every voice of the last run; laneOf is left as it was and is read only
    // where groupOf is set.
    for (int i = 0; i < s.poolSize; ++i)
        s.groupOf[(size_t) i] = -1;

    s.numGroups = 0;
    rendered = false;

    // The pitch factor of the LFO is the same for every voice; with depth 0 it is exactly 1.
    for (int k = 0; k < count; ++k)
        s.lfoFactor[k] = lfoPitch && lfoDepth != 0.0f ? semitonesToRatio (context.lfoValue[k] * lfoDepth) : 1.0f;

    run.count = count;
    run.bendRatio = context.bendRatio;
    run.bendMoving = context.bendMoving;
    run.lfoFactor = s.lfoFactor;
    run.alwaysRecompute = lfoDepth > 0.0f;
}

bool VoiceLanes::add (MVoice& voice, int poolIndex) noexcept
{
    auto& s = *storage;

    // A voice stays out of the lanes for a bad pool index, an empty run, or a state it cannot
    // export.
    if (poolIndex < 0 || poolIndex >= s.poolSize || run.count <= 0)
        return false;

    auto& state = s.states[(size_t) poolIndex];

    if (! voice.exportLane (state))
        return false;

    // A 16-bit mono zone, not streamed, at quality 2 is kind 1 | 2 | (2 << 3) = 19; if modulated
    // it goes into list 19 + 24 = 43.
    const auto kind = laneKind::make (state.sixteenBit, state.mono, state.streaming, state.quality);
    s.byKind[kind + (state.modulated ? laneKind::count : 0)].push_back (poolIndex);
    return true;
}

void VoiceLanes::takeModulation (LaneGroup& g, int j, VoiceModulation* modulation) noexcept
{
    g.modulation[j] = modulation;

    // Lanes at or beyond the path's width get no pitch lines, because the pitch channel is laid
    // out for width lanes only.
    if (j >= width)
        return;

    // A modulated note's pitch lines straight into its lane; unused lanes hold 1.
    g.pitchOffset[j] = 0;

    // pitchSegments writes starts and slopes with a stride of 2 * width and returns how far into
    // its first segment the lane starts.
    if (modulation != nullptr)
        g.pitchOffset[j] = modulation->pitchSegments (g.pitchFactor + j, g.pitchFactor + width + j, run.count, 2 * width);
    else
        for (int k = 0; k * VoiceModulation::controlStep < run.count; ++k)
        {
            g.pitchFactor[2 * k * width + j] = 1.0f;
            g.pitchFactor[(2 * k + 1) * width + j] = 0.0f;
        }
}

void VoiceLanes::render() noexcept
{
    auto& s = *storage;
    auto mask = [] (bool b) { return b ? std::int32_t (-1) : std::int32_t (0); };
    // With AVX2 (width 8), a kind needs at least 4 voices left for another group: 11 voices give
    // one group of 8, and the other 3 get no lane.
    const auto smallest = voicePaths::smallGroupsInLanes() ? (size_t) 1 : (size_t) (width / 2);

    for (int list = 0; list < 2 * laneKind::count; ++list)
    {
        // Lists 0..23 are the plain kinds and 24..47 the same kinds modulated; both map to the
        // same kernel kind.
        const int kind = list % laneKind::count;
        const bool modulated = list >= laneKind::count;
        const auto& voicesOfKind = s.byKind[list];

        for (size_t first = 0; first < voicesOfKind.size(); first += (size_t) width)
        {
            // A few voices left over are cheaper one at a time (see setSmallGroupsInLanes).
            if (s.numGroups >= (int) s.groups.size() || voicesOfKind.size() - first < smallest)
                break;

            const int groupIndex = s.numGroups++;
            auto& g = s.groups[(size_t) groupIndex];
            g.kind = kind;
            // The last group of a list may be partial: with small groups allowed, 10 voices at
            // width 8 give groups of 8 and 2 lanes.
            g.lanes = (std::int32_t) std::min<size_t> ((size_t) width, voicesOfKind.size() - first);
            g.outL = s.outputOf (groupIndex, 0);
            g.outR = s.outputOf (groupIndex, 1);
            g.voiceL = s.outputOf (groupIndex, 2);
            g.voiceR = s.outputOf (groupIndex, 3);
            g.pitchFactor = modulated ? s.outputOf (groupIndex, 4) : nullptr;

            for (int j = 0; j < LaneGroup::maxLanes; ++j)
            {
                // Unused lanes repeat lane 0 and stay switched off: every value a number.
                const int poolIndex = voicesOfKind[first + (size_t) (j < g.lanes ? j : 0)];
                const auto& v = s.states[(size_t) poolIndex];

                if (j < g.lanes)
                {
                    // Only used lanes map back to a pool index, so the write-back and output()
                    // skip the repeated copies of lane 0.
                    s.groupOf[(size_t) poolIndex] = groupIndex;
                    s.laneOf[(size_t) poolIndex] = j;
                }

                g.position[j] = v.position;
                g.step[j] = v.step;
                g.gainL[j] = v.gainL;
                g.gainR[j] = v.gainR;
                g.loopStart[j] = v.loopStart;
                g.loopEnd[j] = v.loopEnd;
                g.sampleEnd[j] = v.sampleEnd;
                g.ringPos[j] = v.ringPos;
                // A lane that moves into the next store reads up to its last frame, so it leaves
                // before a window would reach the store after that.
                const bool crosses = v.streaming && v.nextFrames != nullptr;
                // For a store that starts at 1000 and holds 512 frames, the next store begins at
                // 1512. A lane that may cross leaves at 1512 + 512 - 2 = 2022; one that may not
                // leaves at 1512.
                g.nextStore[j] = (double) v.storeStart + (double) v.ringSize;
                g.leaveRing[j] = crosses ? g.nextStore[j] + (double) v.ringSize - 2.0 : g.nextStore[j];
                g.storeFrames[j] = v.ringSize;
                g.storeLast[j] = std::min (v.last, v.ringSize - 1);
                g.nextFrames[j] = v.nextFrames;
                g.previousL[j] = v.previousL;
                g.previousR[j] = v.previousR;
                g.envelope[j] = v.envelope;
                g.glide[j] = v.glide;
                g.glideStep[j] = v.glideStep;
                g.glideTarget[j] = v.glideTarget;
                g.baseRatio[j] = v.baseRatio;
                g.attack[j] = v.attack;
                g.decay[j] = v.decay;
                g.releaseStep[j] = v.releaseStep;
                g.sustain[j] = v.sustain;
                g.attacking[j] = mask (v.attacking);
                g.releasing[j] = mask (v.releasing);
                g.releaseZero[j] = mask (v.release == 0.0f);
                g.loops[j] = mask (v.loops);
                g.gliding[j] = mask (v.gliding);
                g.decays[j] = mask (v.decay != 0.0f);
                // For a zone that is not streamed and whose last frame is 99, this is 97.
                g.lastWindow[j] = (v.streaming ? std::min (v.last, v.ringSize - 1) : v.last) - 2;
                g.storeStart[j] = v.storeStart;
                g.frames[j] = v.frames;
                g.voice[j] = j < g.lanes ? v.owner : nullptr;

                if (modulated)
                    takeModulation (g, j, j < g.lanes ? v.owner->activeModulation() : nullptr);
            }

            // Needs a modulation on lane 0 and on every other used lane, all with a filter or all
            // without one.
            g.modulateInPlace = modulated && g.modulation[0] != nullptr;

            for (int j = 1; j < g.lanes; ++j)
                g.modulateInPlace = g.modulateInPlace && g.modulation[j] != nullptr
                                 && g.modulation[j]->isFiltered() == g.modulation[0]->isFiltered();
        }
    }

    // Any path other than AVX-512 and AVX2 uses the SSE2 kernel, which the width of at least 4
    // fits.
    if (path == VoicePath::avx512)
        renderLaneGroupsAvx512 (s.groups.data(), s.numGroups, run);
    else if (path == VoicePath::avx2)
        renderLaneGroupsAvx2 (s.groups.data(), s.numGroups, run);
    else
        renderLaneGroupsSse2 (s.groups.data(), s.numGroups, run);

    // Write-back goes in pool order: position, step, ring position, envelope, glide and the attack
    // flag come back from the group, and importLane hands them to the voice.
    for (int i = 0; i < s.poolSize; ++i)
    {
        const auto group = s.groupOf[(size_t) i];

        if (group < 0)
            continue;

        const auto& g = s.groups[(size_t) group];
        const auto j = s.laneOf[(size_t) i];
        auto& v = s.states[(size_t) i];
        v.position = g.position[j];
        v.step = g.step[j];
        v.ringPos = g.ringPos[j];
        v.envelope = g.envelope[j];
        v.glide = g.glide[j];
        v.attacking = g.attacking[j] != 0;
        v.owner->importLane (v);
        // exitAt counts the samples the lane rendered before it left, so the total is in
        // voice-samples.
        laneVoiceSamples += (std::uint64_t) g.exitAt[j];
    }

    // output() returns nothing until this is set, so a run's results are read only after its
    // render.
    rendered = true;
}

void VoiceLanes::modulateWholeRuns() noexcept
{
    constexpr int most = VoiceModulation::groupSize;
    // A batch is no wider than the path and no larger than processGroup takes.
    const int size = std::min (width, most);
    // Index 0 holds notes without a filter and index 1 those with one; a batch holds one kind
    // only.
    VoiceModulation* notes[2][most] {};   // without and with a filter
    float* left[2][most] {};
    float* right[2][most] {};
    int filled[2] {};

    auto flush = [&] (int kind)
    {
        VoiceModulation::processGroup (notes[kind], left[kind], right[kind], filled[kind], run.count, size);
        filled[kind] = 0;
    };

    for (int i = 0; i < storage->poolSize; ++i)
    {
        const auto lane = output (i);
        // Only voices that stayed in their lanes for the whole run get their modulation here.
        auto* modulation = lane.count == run.count ? storage->states[(size_t) i].owner->activeModulation() : nullptr;

        // Done in the kernel (LaneGroup::modulateInPlace).
        if (const auto group = storage->groupOf[(size_t) i]; group >= 0 && storage->groups[(size_t) group].modulateInPlace)
            continue;

        if (modulation == nullptr)
            continue;

        const int kind = modulation->isFiltered() ? 1 : 0;
        notes[kind][filled[kind]] = modulation;
        left[kind][filled[kind]] = lane.left;
        right[kind][filled[kind]] = lane.right;

        // A full batch is processed at once, and its slots are reused.
        if (++filled[kind] == size)
            flush (kind);
    }

    // The last calls pass what is left of each kind, which may be nothing.
    flush (0);
    flush (1);
}

VoiceLanes::Output VoiceLanes::output (int poolIndex) const noexcept
{
    const auto& s = *storage;

    // Before render, or for a bad index, the count is 0.
    if (! rendered || poolIndex < 0 || poolIndex >= s.poolSize)
        return {};

    const auto group = s.groupOf[(size_t) poolIndex];

    if (group < 0)
        return {};

    const auto& g = s.groups[(size_t) group];
    const auto j = s.laneOf[(size_t) poolIndex];
    // Voice-major: lane j's samples start at j * 256, and count is where the lane left off.
    return { g.voiceL + j * LaneGroup::runCapacity, g.voiceR + j * LaneGroup::runCapacity, g.exitAt[j] };
}

} // namespace lrx
