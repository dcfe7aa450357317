#pragma once

#include "../model/ZoneModulation.h"

#include <array>
#include <cstdint>

namespace lrx
{

// The modulation of one voice whose zone carries a ZoneModulation: the volume and modulation
// envelopes, the two LFOs, the per-voice filter and what the note drew at its start.
//
// Everything is a function of the voice's own sample count since note start (and of the sample
// where its release began), evaluated at control points every controlStep samples. Between two
// points the gain and the pitch factor move linearly; the filter takes the cutoff of the point
// that opens the step. A point is computed once, the first time a run reaches its step, so every
// event that acts before that sample is in it and none after: the output does not depend on
// where runs or blocks begin.
//
// The voice asks for the pitch factors of a run before it renders (fillPitch) and runs its
// output through process() afterwards; process() alone moves the sample count on. Audio thread.
class VoiceModulation
{
public:
    static constexpr int controlStep = 64;
    static constexpr int maxRunLength = 256;

    // A note's random start values, drawn from the process's generator (platform::random) when
    // the note-on is taken, also for a note that waits for a stolen voice: the draws then keep
    // the order of the events, whatever sample the voice restarts at.
    struct Draws
    {
        std::uint32_t offset = 0;   // frames
        float gainDb = 0.0f;
        float cents = 0.0f;
    };

    static Draws draw (const ZoneModulation& zoneModulation) noexcept;

    struct NoteStart
    {
        int note = 60;
        int velocity = 127;
        float sampleRate = 44100.0f;
        const std::uint8_t* modWheel = nullptr;   // the channel's controller 1; null reads 0
        Draws draws;
    };

    // A fresh note: resets every stage.
    void begin (const ZoneModulation& zoneModulation, const NoteStart& start) noexcept;

    // The release of both envelopes begins at the current sample.
    void noteOff() noexcept;

    // The frames drawn to add to the sample start (0 without offsetRandom).
    std::uint32_t getStartOffset() const noexcept { return startOffset; }

    // The pitch factor of each of the next count samples from the current sample on, stride
    // values apart (1, or a lane of the lane renderer's sample-major array). Leaves the sample
    // count where it is.
    void fillPitch (float* factors, int count, int stride = 1) noexcept;

    // fillPitch's factors as the lines between control points: from[s * stride] and by[s * stride]
    // for the step s steps on from the current sample's, for every step that the next count
    // samples reach; the factor of sample i of a step is from + by * i. Returns how far into its
    // step the current sample is.
    int pitchSegments (float* from, float* by, int count, int stride) noexcept;

    // Scratch of maxRunLength factors for the voice's own runs.
    float* pitchScratch() noexcept { return scratch.data(); }

    // Filters and scales count samples of the voice's output in place, the next count samples of
    // the note, and moves the sample count on by count.
    void process (float* left, float* right, int count) noexcept;

    // process() for up to groupSize notes at once, each over its own count samples of its own
    // output, side by side in vector lanes: the same operations in the same order per note, so
    // each note's result is process()'s bit for bit. The notes must all filter or all not. Up to
    // width notes share a vector: 4, or on the wider paths (where the processor has them) 8 (AVX2)
    // or 16 (AVX-512).
    static constexpr int groupSize = 16;
    static void processGroup (VoiceModulation* const* notes, float* const* left, float* const* right,
                              int numNotes, int count, int width = 4) noexcept;

    // processGroup for the notes of a lane group of width 4, 8 or 16 (on the path of that width), in
    // place on the kernel's lane-major output: sample k of note i at left[k * width + i]. Lanes
    // past numNotes are worked on too and hold nothing of use.
    static void processLaneMajor (VoiceModulation* const* notes, float* left, float* right,
                                  int numNotes, int width, int count) noexcept;

    bool isFiltered() const noexcept { return filtered; }

    // Whether the note's pitch differs from the plain voice's at all (a source with depth, or a
    // drawn offset); without it the voice steps as a plain one.
    bool movesPitch() const noexcept { return pitchMoves || pitchCents != 0.0f; }

    // The release has fallen 100 dB below full: from here on the note is silent.
    bool finished() const noexcept;

    std::int64_t getSampleCount() const noexcept { return now; }

    //==============================================================================================
    // The laws, in the units of ZoneModulation, that the control points take.

    // The envelopes at sample t of the note (after noteOff, from the level where it came).
    float volumeGain (std::int64_t t) const noexcept;
    float modulationLevel (std::int64_t t) const noexcept;

    // A triangle of period 1 starting at 0 and rising, value -1..1.
    static float triangle (double phase) noexcept;

    // Cents of cutoff change for a velocity.
    static float velocityCents (CutoffVelocityLaw law, float cents, int velocity) noexcept;

    // Equal-power gain of a cross-fade at a value; 1 when the fade is inactive.
    static float fadeGain (const CrossFade& fade, float value, bool fadeIn) noexcept;

    struct Coefficients
    {
        float b0 = 1.0f, b1 = 0.0f, b2 = 0.0f, a1 = 0.0f, a2 = 0.0f;
    };

    static Coefficients design (VoiceFilterType type, float cutoffHz, float q, float sampleRate) noexcept;

private:
    struct Point
    {
        std::int64_t index = -1;
        float gain = 0.0f;
        float pitch = 1.0f;
        float cutoff = 0.0f;
    };

    struct Stages
    {
        double delay = 0.0, attack = 0.0, hold = 0.0, decay = 0.0, release = 0.0;   // samples
        float sustain = 0.0f;
    };

    const Point& point (std::int64_t index) noexcept;
    Point evaluate (std::int64_t t) const noexcept;
    // An LFO from its start (in samples) at its cycles per sample.
    struct Lfo
    {
        double start = 0.0, perSample = 0.0;
    };

    static float lfo (const Lfo& l, std::int64_t t) noexcept;
    Lfo vibratoLfo, modulationLfo;
    static Stages stagesFor (const EnvelopeStages& e, int note, float rate) noexcept;

    ZoneModulation m {};
    Stages volume, modEnv;
    float sustainGain = 1.0f;            // the volume envelope's sustain level, taken once
    float rate = 44100.0f;
    const std::uint8_t* modWheel = nullptr;

    std::int64_t now = 0;
    std::int64_t releaseAt = -1;
    double releaseFromDb = 0.0;          // the volume level in dB where the release began
    float releaseFromLevel = 0.0f;       // the modulation envelope's level there
    std::int64_t silentFrom = -1;        // first control point of the silence after the release

    float startGain = 1.0f;
    float pitchCents = 0.0f;             // drawn at the start
    float cutoffCents = 0.0f;            // velocity and key
    float q = 0.70710678f;
    std::uint32_t startOffset = 0;
    bool filtered = false;
    bool pitchMoves = false;
    float steadyPitch = 1.0f;            // the factor while no source moves the pitch

    static constexpr int ringSize = 16;
    std::array<Point, ringSize> points {};

    Coefficients coefficients;
    float designedCutoff = -1.0f;
    // Direct form I: the last two inputs and outputs of each channel.
    struct FilterHistory
    {
        float x1 = 0.0f, x2 = 0.0f, y1 = 0.0f, y2 = 0.0f;
    };

    FilterHistory historyL, historyR;

    // The gain and filter of the step the note is in: the samples left in it.
    struct Segment
    {
        float gain = 0.0f, gainStep = 0.0f, offset = 0.0f;
        int remaining = 0;
    };

    Segment enterSegment() noexcept;

    // processGroup's vector forms (VoiceModulationLanes.h): for up to Ops::lanes notes; the
    // eight-note one is built for AVX2 (VoiceModulationAvx2.cpp), the sixteen-note one for AVX-512
    // (VoiceModulationAvx512.cpp). False where the compiler could not build them.
    template <typename Ops>
    static void processLanes (VoiceModulation* const* notes, float* const* left, float* const* right,
                              int numNotes, int count, bool filter) noexcept;
    static bool processEight (VoiceModulation* const* notes, float* const* left, float* const* right,
                              int numNotes, int count, bool filter) noexcept;
    static bool processEightLaneMajor (VoiceModulation* const* notes, float* left, float* right,
                                       int numNotes, int count, bool filter) noexcept;
    static bool processSixteen (VoiceModulation* const* notes, float* const* left, float* const* right,
                                int numNotes, int count, bool filter) noexcept;
    static bool processSixteenLaneMajor (VoiceModulation* const* notes, float* left, float* right,
                                         int numNotes, int count, bool filter) noexcept;

    alignas(32) std::array<float, maxRunLength> scratch {};
};

} // namespace lrx
