#pragma once

// The tone instrument that the rendering tests play: two looped cosines in two groups, written
// by the writer as WAV files and an instrument (referenced or embedded), with the tones' pitches
// and levels to measure against.

#include "FileFixtures.h"
#include "writer/InstrumentWriter.h"
#include "writer/WavWriter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace lrx::test
{
    constexpr double twoPi = 6.283185307179586476925286766559;

    // The two tones. Each loop holds whole periods, so a held note stays one clean cosine; the
    // cosine starts at its peak, so a note's first output sample is loud.
    //   low:  220.5 Hz at 44100 Hz (period 200 frames), 16-bit mono, root 57, keys 0..63
    //   high: 960 Hz at 48000 Hz (period 50 frames), 24-bit stereo with the right channel at
    //         half level, root 81, keys 64..127, zone gain -6 dB, in a group of its own
    constexpr double lowHz = 220.5, highHz = 960.0;
    constexpr int lowRoot = 57, highRoot = 81;
    constexpr float peak = 0.5f;
    constexpr double highZoneGainDb = -6.0;

    inline std::vector<float> cosine (double hz, int rate, int frames, int channels, const std::vector<float>& levels)
    {
        std::vector<float> out ((size_t) (frames * channels));
        for (int i = 0; i < frames; ++i)
            for (int c = 0; c < channels; ++c)
                out[(size_t) (i * channels + c)] = (float) (levels[(size_t) c] * std::cos (twoPi * hz * i / rate));
        return out;
    }

    struct ToneOptions
    {
        bool embed = false;
        bool streaming = false;
        int highOutputPair = 0;
    };

    // Writes the tones as WAV files and an instrument that uses them; returns its path.
    inline std::string writeToneInstrument (const lrx::testing::TempFolder& temp, const ToneOptions& options)
    {
        writer::WavRecipe low;
        low.sampleRate = 44100;
        low.samples = cosine (lowHz, 44100, 88200, 1, { peak });
        EXPECT_TRUE (writer::writeWav (temp.file ("tones/low.wav"), low));

        writer::WavRecipe high;
        high.sampleRate = 48000;
        high.channels = 2;
        high.bitsPerSample = 24;
        high.samples = cosine (highHz, 48000, 96000, 2, { peak, peak / 2 });
        EXPECT_TRUE (writer::writeWav (temp.file ("tones/high.wav"), high));

        auto recipe = writer::defaultInstrument();
        recipe.name = "Tones";
        recipe.embed = options.embed;
        recipe.settings.streamingStored = options.streaming ? 1 : 0;
        recipe.settings.streamBufferFramesStored = 8192;   // many refills within a held note
        recipe.settings.voiceCountStored = 8;

        auto zone = [&] (const char* file, int root, int lowKey, int highKey, std::uint64_t loopStart, std::uint64_t loopEnd)
        {
            writer::ZoneRecipe z;
            z.sampleName = file;
            z.sourcePath = options.embed ? temp.file (file) : std::string();
            z.settings = writer::defaultZoneSettings (root, lowKey, highKey);
            z.settings.playback = playbackSustainLoop;
            z.settings.loopStart = loopStart;
            z.settings.loopEnd = loopEnd;
            return z;
        };

        writer::GroupRecipe lowGroup;
        lowGroup.name = "Low";
        lowGroup.settings = writer::defaultGroupSettings();
        lowGroup.zones.push_back (zone ("tones/low.wav", lowRoot, 0, 63, 20000, 80000));

        writer::GroupRecipe highGroup;
        highGroup.name = "High";
        highGroup.settings = writer::defaultGroupSettings();
        highGroup.settings.outputPair = options.highOutputPair;
        highGroup.zones.push_back (zone ("tones/high.wav", highRoot, 64, 127, 10000, 90000));
        highGroup.zones.back().settings.gainDb = (float) highZoneGainDb;

        recipe.groups = { lowGroup, highGroup };

        const auto path = temp.file (options.embed ? "embedded.lrx" : "referenced.lrx");
        std::string error;
        EXPECT_TRUE (writer::writeInstrument (recipe, path, error)) << error;
        return path;
    }

    // The level in dB of a sine-like signal's peak, from its RMS.
    inline double peakDbFromRms (const std::vector<float>& x, size_t from, size_t to)
    {
        double sum = 0.0;
        for (size_t i = from; i < to; ++i)
            sum += (double) x[i] * x[i];
        return 10.0 * std::log10 (2.0 * sum / (double) (to - from));
    }
} // namespace lrx::test
