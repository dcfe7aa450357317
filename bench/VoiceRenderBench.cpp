// Voice rendering cost: N voices (pool of N) playing in-memory 16-bit stereo zones at "High"
// interpolation, rendered in blocks of 512, with the pitch bend at rest and with it moving.
// Reports ns_per_voice_sample: the whole render (events, mixing, clip) divided by voices x frames.

#include "model/MInstrument.h"
#include "model/MZone.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <vector>

using namespace lrx;

namespace
{
    constexpr int blockFrames = 512;

    struct Setup
    {
        MInstrument instrument;
        std::vector<float> left = std::vector<float> (blockFrames), right = std::vector<float> (blockFrames);
        float* channels[2] = { left.data(), right.data() };

        explicit Setup (int voices)
        {
            instrument.settings.streaming = 0;
            instrument.settings.voiceCount = voices;
            instrument.settings.interpolation = 2;
            instrument.buildVoicePool();
            instrument.setSampleRate (44100.0f);
            instrument.updateSettings();

            // Ten seconds of a stereo 16-bit tone, looped, so that no voice ends.
            constexpr std::uint64_t frames = 441000;
            auto zone = std::make_unique<MZone> (instrument);
            zone->mono = false;
            std::vector<std::int16_t> values (2 * frames);
            for (std::uint64_t i = 0; i < frames; ++i)
            {
                values[2 * i] = (std::int16_t) (8000.0 * std::sin ((double) i * 0.0627));
                values[2 * i + 1] = (std::int16_t) (8000.0 * std::sin ((double) i * 0.0411));
            }
            zone->setFrames (std::move (values));
            auto& s = zone->settings;
            s.sampleEnd = frames;
            s.loopStart = 1000;
            s.loopEnd = frames - 1000;
            s.playback = playbackSustainLoop;
            s.attack = 5.0f;
            s.decay = 100.0f;
            s.sustainDb = -6.0f;

            auto* added = instrument.getGroup (0)->addZone (std::move (zone));
            instrument.recomputeZoneValues (*added);

            // Spread over keys so that every voice reads at a fractional position.
            for (int v = 0; v < voices; ++v)
                instrument.queueMidiEvent (0x90, 0, 40 + (v * 7) % 48, 100, 0);

            instrument.queueMidiEvent (0xb0, 0, 6, 4, 0);   // bend range 4: the extremes are 0.47 apart
            renderBlock();
        }

        void renderBlock() { instrument.renderBlock (channels, 2, blockFrames); }
    };

    void voiceRender (benchmark::State& state)
    {
        const auto voices = (int) state.range (0);
        const bool bendMoving = state.range (1) != 0;
        Setup setup (voices);
        bool up = false;

        for (auto _ : state)
        {
            if (bendMoving)
            {
                // A wheel moving as a host sends it, one event every 32 samples; the target swaps
                // between the extremes faster than the 0.01-per-sample smoothing can follow, so
                // the bend moves on every sample.
                for (int offset = 0; offset < blockFrames; offset += 32)
                {
                    up = ! up;
                    setup.instrument.queueMidiEvent (0xe0, 0, up ? 0x7f : 0, up ? 0x7f : 0, offset);
                }
            }

            setup.renderBlock();
            benchmark::DoNotOptimize (setup.left.data());
            benchmark::ClobberMemory();
        }

        state.counters["ns_per_voice_sample"] = benchmark::Counter (
            (double) voices * blockFrames * (double) state.iterations() / 1.0e9,
            benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
        state.counters["bend_moving"] = setup.instrument.isBendMoving() ? 1.0 : 0.0;
        state.counters["voices_playing"] = [&]
        {
            int n = 0;
            for (int i = 0; i < setup.instrument.getNumVoices(); ++i)
                n += setup.instrument.getVoice (i)->isPlaying() ? 1 : 0;
            return (double) n;
        }();
    }
}

BENCHMARK (voiceRender)->ArgNames ({ "voices", "bend" })->ArgsProduct ({ { 1, 32, 128, 512 }, { 0, 1 } })->Unit (benchmark::kMicrosecond);

BENCHMARK_MAIN();
