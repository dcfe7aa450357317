#pragma once

#include "VoiceContext.h"
#include "VoiceModulation.h"
#include "../model/Settings.h"

#include <cstdint>
#include <memory>

namespace lrx
{

class MZone;
struct LaneVoiceState;

// The values that every voice reads per output sample, for a run of samples in which no MIDI
// event acts (events act only at the first sample of a run). Filled by renderBlock.
struct VoiceRunContext
{
    const float* bendRatio = nullptr;          // current bend ratio at each sample
    const std::uint8_t* bendMoving = nullptr;  // bend moving flag at each sample
    const float* lfoValue = nullptr;           // LFO output at each sample
};

// One voice of the instrument's fixed pool: plays one zone at a pitch, through an envelope, with
// velocity, gain and pan. Audio thread only, unless a comment says otherwise.
class MVoice
{
public:
    explicit MVoice (const VoiceContext& instrumentValues);
    virtual ~MVoice();

    MVoice (const MVoice&) = delete;
    MVoice& operator= (const MVoice&) = delete;

    // Begins a note, or remembers it as the pending note while a steal is in progress. A zone with
    // modulation plays through the voice's VoiceModulation: its volume envelope replaces the
    // zone's own (the fast release of steals and cuts stays), its pitch enters every step, and
    // its filter and gain act on the voice's output.
    virtual bool start (MZone* zone, int note, int velocity, int channel);

    // Produces one stereo frame; returns whether the voice is still playing after the step.
    bool renderSample (float& outL, float& outR);

    // Audio thread: renderSample for up to count consecutive samples, sample k using the shared
    // values at index k of the context. Stops after a sample in which the voice stopped or was
    // restarted with its pending note, and returns the number of samples written; whether the
    // last of them sounds is isPlaying() afterwards (a restarted voice's zone may have changed).
    int renderRun (const VoiceRunContext& context, int count, float* outL, float* outR);

    // Audio thread, modulated notes: the output of samples another renderer (the lanes) stepped
    // for this voice, through the modulation, in place, before the voice renders any further
    // sample itself.
    bool isModulated() const noexcept { return modulated; }
    bool isPitchModulated() const noexcept;
    VoiceModulation* activeModulation() noexcept { return modulated ? modulation.get() : nullptr; }
    void applyModulation (float* left, float* right, int count) noexcept;

    // Audio thread, at the end of every run: a modulated note whose volume envelope has fallen
    // silent stops (unless a steal's fast release ends it with its pending note).
    void endRun() noexcept;

    MZone* getZone() const noexcept { return zone; }
    // Any thread: the engine thread asks this of streaming voices while the audio thread plays.
    bool isPlaying() const noexcept { return loadField (playing); }
    bool isReleasing() const noexcept { return releasing; }

    void startRelease() noexcept;
    void kill() noexcept;
    void stop();
    void steal();
    void cancelPending() noexcept;

    std::uint8_t getNote() const noexcept { return note; }
    std::uint8_t getChannel() const noexcept { return channel; }
    double getStartTime() const noexcept { return startTime; }
    void setStartTime (double ms) noexcept { startTime = ms; }
    bool isHeldByPedal() const noexcept { return heldByPedal; }
    void setHeldByPedal (bool held) noexcept { heldByPedal = held; }
    bool isStealPending() const noexcept { return stealPending; }
    bool pendingMatches (int noteToMatch, int channelToMatch) const noexcept;

    void stepEnvelope() noexcept;
    virtual void readInterpolated (double x, float& outL, float& outR);
    virtual void readFrame (std::int64_t index, float& outL, float& outR, bool fromNextBuffer);

    // Whether this voice streams from disk (the pool's kind).
    virtual bool isStreamingVoice() const noexcept { return false; }

    // Audio thread, between runs: hands the voice's state to a lane of the lane renderer (false:
    // the voice cannot go there now and renders on its own), and takes it back after the run.
    bool exportLane (LaneVoiceState& state) noexcept;
    void importLane (const LaneVoiceState& state) noexcept;

    // Audio thread: the frames n-1 .. n+2 that a read at position x interpolates, as one row
    // ([y-1, y0, y1, y2], stereo frames interleaved), with the edges of the sample or the store
    // handled as the voice's own reads handle them.
    void gatherLaneFrames (double x, float* row);

    // For tests and the editor.
    double getStep() const noexcept { return step; }
    double getPosition() const noexcept { return position; }
    float getEnvelopeLevel() const noexcept { return envLevel; }
    bool isKilled() const noexcept { return killed; }
    MZone* getPendingZone() const noexcept { return pendingZone; }

protected:
    void recomputeStep() noexcept;

    // Where a lane reads this voice's frames; false when it cannot.
    virtual bool describeLaneFrames (LaneVoiceState& state) noexcept;
    virtual void takeLaneFrames (const LaneVoiceState&) noexcept {}
    bool describeMemoryFrames (LaneVoiceState& state) const noexcept;

    // The zone's sample memory as taken at note start (null when there is none), its format and
    // its last readable frame.
    const void* memoryFrames (bool& sixteenBitFrames, std::int64_t& last) const noexcept;

    // The interpolated read of the four frames from `first` in frames (this voice's channels,
    // 16-bit or float), all of which must be there: at fraction 0 the second of them, else the
    // kernel of the voice's quality. The same result as readInterpolated over those frames.
    void interpolateFrames (const void* frames, bool sixteenBitFrames, std::int64_t first, float f,
                            float& outL, float& outR) const noexcept;

    // Derived classes that fetch frames their own way (the streaming voice) clear this; plain
    // voices then read the zone's memory without a virtual call per frame.
    bool readsZoneMemory = true;

    const VoiceContext& shared;   // what the instrument shares with its voices

    MZone* zone = nullptr;
    bool mono = false;
    bool ringMode = false;
    bool sixteenBit = false;
    std::int32_t ringSize = 0;
    std::int32_t quality = 2;
    bool playing = false;
    bool releasing = false;
    bool attacking = false;
    bool heldByPedal = false;
    double startTime = 0.0;
    bool stealPending = false;
    bool killed = false;
    MZone* pendingZone = nullptr;
    std::uint8_t pendingNote = 0, pendingVelocity = 0, pendingChannel = 0;
    double step = 1.0;
    double baseRatio = 1.0;
    double position = 0.0;
    std::uint8_t note = 0;
    std::uint8_t startNote = 0;
    std::uint8_t channel = 0;
    double gainL = 0.0, gainR = 0.0;
    float envLevel = 0.0f;
    float velocityGain = 1.0f;
    float glideRatio = 1.0f;
    float glideTarget = 1.0f;
    float glideStep = 0.0f;
    float glideMs = 0.0f;
    float prevFrameL = 0.0f, prevFrameR = 0.0f;

    // The current note's zone has modulation; its state, made with the voice.
    bool modulated = false;
    std::unique_ptr<VoiceModulation> modulation;
    bool startingPending = false;
    VoiceModulation::Draws pendingDraws;

    // The kernel's envelope values: the zone's, or for a modulated note a level of 1 that only the
    // fast release moves.
    struct EnvelopeValues
    {
        float attack, decay, release, sustain;
    };

    EnvelopeValues envelopeValues() const noexcept;
    bool kernelReleasing() const noexcept { return releasing && (! modulated || stealPending || killed); }

private:
    // The zone's sample memory as taken at note start: one of the two blocks, and the last frame
    // that may be read (-1: nothing to read).
    const float* floatFrames = nullptr;
    const std::int16_t* shortFrames = nullptr;
    std::int64_t lastFrame = -1;

    // While a run renders, the shared values of its current sample; else null (the instrument's).
    const VoiceRunContext* runContext = nullptr;
    int runIndex = 0;

    // While a modulated run renders: its output, the samples written before a stop, and the
    // first sample the modulation has not yet processed (a restart processes the old note's).
    float* runOutL = nullptr;
    float* runOutR = nullptr;
    int runWritten = 0;
    int runProcessed = 0;
    float* runPitch = nullptr;

    int renderChunk (const VoiceRunContext& context, int count, float* outL, float* outR);
    void finishRunSegment() noexcept;
    void beginModulation (int noteToPlay, int velocity, float sampleRate) noexcept;

    // Reads through the virtual readInterpolated, for voices that fetch frames their own way.
    struct VirtualReader
    {
        MVoice* voice;
        void operator() (double x, float& l, float& r) const { voice->readInterpolated (x, l, r); }
    };

    template <typename Reader>
    int renderRunWith (const VoiceRunContext& context, int count, float* outL, float* outR, const Reader& read);

    void takeSampleMemory() noexcept;
    void readMemoryFrame (std::int64_t index, float& outL, float& outR) const noexcept;
};

} // namespace lrx
