#pragma once

#include <cstdint>
#include <memory>

namespace lrx
{

class MVoice;
class VoiceModulation;
struct VoiceRunContext;

// Which code renders the voices. The scalar path renders one voice after another and is the
// reference; the lane paths render 4 (SSE2), 8 (AVX2) or 16 (AVX-512) voices side by side and give
// the same output bit for bit. The choice is process-wide: the fastest path the CPU has, unless a test or
// benchmark forces one.
enum class VoicePath : int
{
    scalar = 0,
    sse2 = 1,
    avx2 = 2,
    avx512 = 3
};

namespace voicePaths
{
    bool isAvailable (VoicePath path) noexcept;
    VoicePath fastest() noexcept;
    VoicePath active() noexcept;
    // Any thread. False (and nothing changes) when the CPU lacks the path.
    bool setActive (VoicePath path) noexcept;
    const char* name (VoicePath path) noexcept;
    // Voices side by side on the path: 1 (scalar), 4, 8 or 16.
    int width (VoicePath path) noexcept;

    // Any thread. A group costs the same however few of its lanes play, so by default a few
    // voices of a kind (fewer than half a group) render one at a time. Tests put them in lanes
    // as well, so that every voice goes through the lanes.
    void setSmallGroupsInLanes (bool inLanes) noexcept;
    bool smallGroupsInLanes() noexcept;
}

// What a voice hands to the lanes for one run, and takes back afterwards: its per-sample state,
// the values of its zone that the steps read, and where its frames come from.
struct LaneVoiceState
{
    MVoice* owner = nullptr;

    // Frames: the zone's memory, or for a streaming voice the store being played (the stream
    // head or one of its buffers). `last` is the last frame that may be read there.
    const void* frames = nullptr;
    bool sixteenBit = false;
    bool mono = false;
    bool streaming = false;
    std::int32_t quality = 2;
    std::int32_t last = -1;

    // Streaming only: the read position in the chain of stores, the first position of the store
    // being played and the length of every store. The store after it (its frames, or the silent
    // store while it is late) lets a lane play on into it; null, the lane leaves where it begins.
    // The last frame of the store before is the first frame of the window at this store's start.
    double ringPos = 0.0;
    std::int32_t storeStart = 0;
    std::int32_t ringSize = 0;
    const void* nextFrames = nullptr;
    float previousL = 0.0f, previousR = 0.0f;

    // Per-sample state.
    double position = 0.0, step = 1.0, gainL = 0.0, gainR = 0.0;
    float envelope = 0.0f, glide = 1.0f, glideStep = 0.0f, glideTarget = 1.0f, baseRatio = 1.0f;
    bool attacking = false, releasing = false, gliding = false;

    // A note whose modulation moves its pitch: its group takes its pitch factors.
    bool modulated = false;

    // Zone values, as the run takes them at its start.
    float attack = 0.0f, decay = 0.0f, release = 0.0f, releaseStep = 0.0f, sustain = 0.0f;
    bool loops = false;
    double loopStart = 0.0, loopEnd = 0.0, sampleEnd = 0.0;
};

// The structure-of-arrays state of up to sixteen voices that advance together. Plain data shared
// by the lane kernels of every instruction set.
struct alignas(64) LaneGroup
{
    static constexpr int maxLanes = 16;

    // Lanes index frames with 32 bits: read positions from here on stay with the voice.
    static constexpr std::int32_t positionLimit = 1 << 30;

    alignas(64) double position[maxLanes] {}, step[maxLanes] {}, gainL[maxLanes] {}, gainR[maxLanes] {};
    alignas(64) double loopStart[maxLanes] {}, loopEnd[maxLanes] {}, sampleEnd[maxLanes] {};
    // Streaming: the position in the chain of stores, where the next store begins, and the position
    // from which the lane leaves (the start of the next store when it may not move into it, else
    // the first position of the next store whose window would reach past it).
    alignas(64) double ringPos[maxLanes] {}, nextStore[maxLanes] {}, leaveRing[maxLanes] {};
    alignas(64) float envelope[maxLanes] {}, glide[maxLanes] {}, glideStep[maxLanes] {}, glideTarget[maxLanes] {};
    alignas(64) float baseRatio[maxLanes] {}, attack[maxLanes] {}, decay[maxLanes] {}, releaseStep[maxLanes] {};
    alignas(64) float sustain[maxLanes] {};
    // Masks: all bits set for true.
    alignas(64) std::int32_t attacking[maxLanes] {}, releasing[maxLanes] {}, releaseZero[maxLanes] {};
    alignas(64) std::int32_t loops[maxLanes] {}, gliding[maxLanes] {}, decays[maxLanes] {};
    // The highest frame index from which a whole four-frame window lies in the store, and the
    // first position of the store (streaming).
    alignas(64) std::int32_t lastWindow[maxLanes] {}, storeStart[maxLanes] {};
    // Streaming, with frame indices counted from the start of the store being played: its length,
    // its last frame that may be read, the last frame of the store before it, and the frames of
    // the store after it (null: silent, and the lane does not move into it). A lane that moves
    // into the next store takes it as the store being played from the next chunk of samples on.
    alignas(64) std::int32_t storeFrames[maxLanes] {}, storeLast[maxLanes] {};
    alignas(64) float previousL[maxLanes] {}, previousR[maxLanes] {};
    const void* nextFrames[maxLanes] {};

    const void* frames[maxLanes] {};
    MVoice* voice[maxLanes] {};
    std::int32_t exitAt[maxLanes] {};
    std::int32_t lanes = 0;
    std::int32_t kind = 0;

    // Per-sample outputs, lane-major as the kernel makes them (sample k of lane j at
    // [k * width + j]), then voice-major for the mix (at [j * runCapacity + k]).
    static constexpr int runCapacity = 256;
    float* outL = nullptr;
    float* outR = nullptr;
    float* voiceL = nullptr;
    float* voiceR = nullptr;

    // A group of modulated notes (only such notes share it): their pitch factors, multiplied into
    // every step, as lines between control points (VoiceModulation::pitchSegments): the start of
    // segment s of lane j at [2 * s * width + j], its slope at [(2 * s + 1) * width + j], and how
    // far into its first segment each lane starts. Null for plain notes.
    float* pitchFactor = nullptr;
    alignas(64) std::int32_t pitchOffset[maxLanes] {};

    // When every note of such a group filters or none does, the kernel passes their lane-major
    // output through their modulation (VoiceModulation::processLaneMajor) if all of them stay for
    // the whole run, and clears the flag if not.
    VoiceModulation* modulation[maxLanes] {};
    bool modulateInPlace = false;
};

// The values of a run shared by every lane.
struct LaneRun
{
    int count = 0;
    const float* bendRatio = nullptr;
    const std::uint8_t* bendMoving = nullptr;
    const float* lfoFactor = nullptr;   // the LFO's pitch factor per sample
    bool alwaysRecompute = false;       // an LFO depth is set: the step is recomputed every sample
};

// Kinds of lane: sample format, channels, streaming and interpolation quality.
namespace laneKind
{
    constexpr int sixteenBit = 1, mono = 2, streaming = 4;
    constexpr int make (bool shortFrames, bool monoFrames, bool streamed, int quality) noexcept
    {
        return (shortFrames ? sixteenBit : 0) | (monoFrames ? mono : 0) | (streamed ? streaming : 0) | (quality << 3);
    }
    constexpr int count = 24;
}

// The per-instruction-set kernels: render every group over the run (VoiceLanesSse2.cpp,
// VoiceLanesAvx2.cpp, VoiceLanesAvx512.cpp).
void renderLaneGroupsSse2 (LaneGroup* groups, int numGroups, const LaneRun& run) noexcept;
void renderLaneGroupsAvx2 (LaneGroup* groups, int numGroups, const LaneRun& run) noexcept;
void renderLaneGroupsAvx512 (LaneGroup* groups, int numGroups, const LaneRun& run) noexcept;
bool laneKernelAvx2Built() noexcept;     // false where the compiler could not build it
bool laneKernelAvx512Built() noexcept;   // likewise

// Renders the playing voices of a run in lanes: voices of one kind are packed into groups of the
// path's width and advance together. A streaming voice plays on from its store into the next one
// (the windows across the switch read both), and posts the refill of the store it left when it
// takes its state back. A voice whose next sample would end, restart or reach a second store
// switch leaves its lane there and the caller finishes the run for it one voice at a time. The
// output of each voice stays separate, so the caller mixes them in pool order as before.
// Audio thread, except prepare.
class VoiceLanes
{
public:
    VoiceLanes();
    ~VoiceLanes();

    VoiceLanes (const VoiceLanes&) = delete;
    VoiceLanes& operator= (const VoiceLanes&) = delete;

    // Message or loader thread: room for a pool of this many voices.
    void prepare (int poolSize);

    // Starts a run of count samples (at most maxRunLength) on the given path (not scalar).
    void beginRun (VoicePath path, const VoiceRunContext& context, int count, float lfoDepth, bool lfoPitch) noexcept;

    // Takes a voice into a lane when it can go there. poolIndex < the prepared pool size.
    bool add (MVoice& voice, int poolIndex) noexcept;

    // Renders every voice taken, then gives each its state back.
    void render() noexcept;

    // After render(): the modulated voices that stayed in their lanes for the whole run, and that
    // the kernel did not already pass through it (LaneGroup::modulateInPlace), go through their
    // modulation, a few side by side (VoiceModulation::processGroup). The caller passes the
    // lane output of the others through their own (MVoice::applyModulation) before they go on.
    void modulateWholeRuns() noexcept;

    struct Output
    {
        float* left = nullptr;    // consecutive samples, the caller's to change in place
        float* right = nullptr;
        int count = 0;   // samples rendered; the run goes on one voice at a time from here
    };

    // After render(): the lane output of a voice (count 0 when it had no lane).
    Output output (int poolIndex) const noexcept;

    // Audio thread (tests, benchmarks): voice-samples rendered in lanes since prepare().
    std::uint64_t getLaneVoiceSamples() const noexcept { return laneVoiceSamples; }

    static constexpr int maxRunLength = LaneGroup::runCapacity;

private:
    // A lane of a modulated group: its note's modulation and pitch lines for the run.
    void takeModulation (LaneGroup& g, int j, VoiceModulation* modulation) noexcept;

    struct Storage;
    std::unique_ptr<Storage> storage;
    VoicePath path = VoicePath::scalar;
    int width = 4;
    LaneRun run;
    bool rendered = false;
    std::uint64_t laneVoiceSamples = 0;
};

} // namespace lrx
