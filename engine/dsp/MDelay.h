#pragma once

#include "MasterFilter.h"
#include "RampedValue.h"

#include <array>
#include <cstdint>
#include <vector>

namespace lrx
{

// The stereo delay: two lines of up to 8 s at 192 kHz, a delay time per side that is either the
// "Delay Time" setting or a note value at the host tempo, feedback, and a wet path through a
// 12 kHz low-pass and a 150 Hz high-pass.
class MDelay
{
public:
    static constexpr int lineLength = 1536000;   // 8 s at 192 kHz
    static constexpr float maximumTime = 8.0f;

    // Note values of the sync indices 1 .. 13: "1/1" .. "1/64", then the triplets "1/2 T" .. "1/64 T".
    static constexpr std::array<int, 14> syncDivisors { 0, 1, 2, 4, 8, 16, 32, 64, 3, 6, 12, 24, 48, 96 };

    // Not the audio thread: allocates both lines.
    MDelay();

    // The delay time in seconds of one side: the note value of sync index 1 .. 13 at the tempo
    // (tempo > 0), else delayTime.
    static float delayTimeFor (int sync, float delayTime, float tempoBpm, int denominator) noexcept;

    // Any thread: times and lengths of both sides, feedback and mix. A time above 8 s, below 0 or
    // not finite leaves its side as it was; a length beyond the line is limited to the line.
    void applySettings (int syncLeft, int syncRight, float delayTime, float feedback, float mix,
                        float tempoBpm, int denominator, double sampleRate) noexcept;

    // Audio held out: clears both lines, designs the filters and restarts the mix ramp. Only the
    // part of a line that the delay wrote since the last clear is cleared: the rate change that
    // follows a new instance's first load, with the delay not yet played, writes none of the 12 MB
    // of the lines, which some hosts' processes take hundreds of milliseconds to write while the
    // load holds the audio.
    void setSampleRate (double sampleRate) noexcept;

    // Audio held out: how many frames of the side's line the last setSampleRate cleared.
    int getLastClearedFrames (int side) const noexcept { return sides[(size_t) (side & 1)].lastCleared; }

    // Audio thread.
    void process (float& left, float& right) noexcept;

    int getLength (int side) const noexcept;
    float getTime (int side) const noexcept;

private:
    struct Side
    {
        std::vector<float> line;
        std::int32_t write = 0;
        std::int32_t written = 0;       // frames 0 .. written - 1 may hold sound (audio thread)
        std::int32_t lastCleared = 0;
        std::int32_t length = 0;
        float time = 0.0f;
        BiquadSection highPass, lowPass;
    };

    std::array<Side, 2> sides;
    float feedback = 0.0f;
    RampedValue mix { 0.5f, 441 };
};

} // namespace lrx
