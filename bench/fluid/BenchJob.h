#pragma once

// The job of FluidSynthBench, the same for both players: the samples of a piano-like instrument
// written as SoundFont 2 fonts and imported as our instruments (made once, in a temporary
// folder), and the performance both play.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace fluidbench
{
    constexpr int sampleRate = 44100;
    constexpr int blockFrames = 512;
    constexpr int polyphony = 256;
    constexpr int keyRanges = 20;
    constexpr int lowestKey = 21, highestKey = 108;
    constexpr int loudFrom = 80;                         // the loud layer's lowest velocity
    constexpr int sampleFrames = 5 * sampleRate / 2;     // 2.5 s
    constexpr int loopStart = 3 * sampleRate / 2;        // the last second loops
    constexpr double performanceSeconds = 20.0;
    constexpr double tailSeconds = 1.0;
    constexpr int releaseTimecents = -1200;              // 500 ms to -100 dB
    constexpr double releaseSeconds = 0.5;               // a released voice's life in both

    enum Layout { stereo = 0, monoPairs = 1, streaming = 2 };

    //==============================================================================================
    struct Event
    {
        std::int64_t frame;
        int status, channel, key, velocity;
    };

    struct Performance
    {
        std::vector<Event> events;     // in time order
        int notes = 0;
        std::int64_t frames = 0;
    };

    // Made once, on first use.
    const Performance& performance();

    //==============================================================================================
    // Everything a case needs on disk, made once: the two fonts and, for each layout and
    // interpolation, an instrument imported from its font.
    struct Files
    {
        std::filesystem::path folder;
        std::string fonts[2];                 // linked, unlinked
        std::string instruments[3][3];        // [layout][interpolation]
        std::string error;

        Files();
        ~Files();

        const std::string& fontFor (Layout layout) const { return fonts[layout == monoPairs ? 1 : 0]; }

        // The import's recipe as it stands, but for what the comparison needs (see the definition).
        void importInstruments (Layout layout);
    };

    const Files& files();
} // namespace fluidbench
