// Voice rendering cost on each code path (scalar: one voice at a time, the reference; sse2, avx2
// and avx512: 4, 8 or 16 voices side by side). Blocks of 512 frames at 44.1 kHz; every voice plays a
// 10-second 16-bit recording with a sustain loop, so that no voice ends.
//
// voiceRender: N voices (pool of N) of a stereo zone in memory at "High" interpolation, with the
//   pitch bend at rest and moving on every sample.
// voiceKinds: 128 voices for each interpolation quality, mono and stereo, in memory and
//   streaming, bend at rest and moving; and samples held as floats.
//
// voiceModulated: 128 voices as voiceRender, their zone with every modulation on (volume and
//   modulation envelopes, both LFOs, a resonant low pass whose cutoff the envelope and the LFO
//   keep moving, note-start variations), next to the same zone plain.
//
// Counter ns_per_voice_sample: the render thread's processor time for the blocks divided by
// voices x frames. Stream refills are served between blocks, outside the time measured.

#include "dsp/VoiceLanes.h"
#include "model/ZoneModulation.h"
#include "MInstrument.h"
#include "writer/InstrumentWriter.h"
#include "writer/WavWriter.h"

#include <benchmark/benchmark.h>

#include <ctime>
#include <cmath>
#include <filesystem>
#include <random>
#include <sstream>
#include <string_view>
#include <string>
#include <vector>

using namespace lrx;

namespace
{
    constexpr int blockFrames = 512;
    constexpr int sampleRate = 44100;
    constexpr int fileFrames = 10 * sampleRate;

    struct Files
    {
        std::filesystem::path folder;

        Files()
        {
            folder = std::filesystem::temp_directory_path() / ("lrx-voice-bench-" + std::to_string (std::random_device {}()));
            std::filesystem::create_directories (folder);

            for (int channels : { 1, 2 })
            {
                writer::WavRecipe recipe;
                recipe.sampleRate = sampleRate;
                recipe.channels = channels;
                recipe.samples.resize ((size_t) fileFrames * (size_t) channels);

                for (size_t i = 0; i < (size_t) fileFrames; ++i)
                    for (size_t c = 0; c < (size_t) channels; ++c)
                        recipe.samples[i * (size_t) channels + c] = (float) (0.25 * std::sin ((double) i * (c == 0 ? 0.0627 : 0.0411)));

                writer::writeWav (wav (channels), recipe);
            }
        }

        ~Files()
        {
            std::error_code ignored;
            std::filesystem::remove_all (folder, ignored);
        }

        std::string wav (int channels) const { return (folder / ("tone" + std::to_string (channels) + ".wav")).string(); }

        std::string instrument (int voices, bool mono, bool streaming, bool sixteenBit) const
        {
            std::ostringstream name;
            name << "i" << voices << (mono ? "m" : "s") << (streaming ? "s" : "m") << (sixteenBit ? "16" : "f") << ".lrx";
            const auto path = (folder / name.str()).string();

            if (std::filesystem::exists (path))
                return path;

            auto recipe = writer::defaultInstrument();
            recipe.settings.voiceCountStored = voices;
            recipe.settings.streamingStored = streaming ? 1 : 0;
            recipe.settings.streamBufferFramesStored = 8192;
            recipe.settings.sixteenBitSamplesStored = sixteenBit ? 1 : 0;

            writer::GroupRecipe group;
            group.settings = writer::defaultGroupSettings();
            writer::ZoneRecipe zone;
            zone.sampleName = writer::relativeSampleName (path, wav (mono ? 1 : 2));
            zone.settings = writer::defaultZoneSettings (60, 0, 127);
            auto& s = zone.settings;
            s.playback = playbackSustainLoop;
            s.sampleStart = 0;
            s.sampleEnd = fileFrames - 1;
            s.loopStart = sampleRate;
            s.loopEnd = 9 * sampleRate;
            s.attack = 5.0f;
            s.decay = 100.0f;
            s.sustainDb = -6.0f;
            group.zones.push_back (zone);
            recipe.groups.push_back (group);

            std::string error;
            writer::writeInstrument (recipe, path, error);
            return path;
        }
    };

    const Files& files()
    {
        static Files f;
        return f;
    }

    // The render thread's own processor time: other work on the machine does not count.
    double threadSeconds()
    {
        timespec t {};
        clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
        return (double) t.tv_sec + (double) t.tv_nsec * 1.0e-9;
    }

    struct Case
    {
        VoicePath path = VoicePath::scalar;
        int voices = 128;
        bool bendMoving = false;
        int quality = 2;
        bool mono = false;
        bool streaming = false;
        bool sixteenBit = true;
        bool modulated = false;
    };

    ZoneModulation everyModulation()
    {
        ZoneModulation m;
        m.volume = { 0.0f, 0.01f, 0.01f, 1.0f, 6.0f, 0.3f, 10.0f, 10.0f };
        m.modulation = { 0.0f, 0.2f, 0.1f, 2.0f, 0.3f, 0.3f, 0.0f, 0.0f };
        m.modEnvToPitch = 20.0f;
        m.modEnvToCutoff = 2400.0f;
        m.vibratoFrequency = 5.0f;
        m.vibratoToPitch = 15.0f;
        m.modWheelToVibrato = 30.0f;
        m.modLfoFrequency = 3.0f;
        m.modLfoToPitch = 5.0f;
        m.modLfoToCutoff = 1200.0f;
        m.modLfoToVolume = 2.0f;
        m.filterType = VoiceFilterType::lowPass2;
        m.cutoff = 1500.0f;
        m.resonance = 6.0f;
        m.cutoffVelocity = -600.0f;
        m.cutoffKeyTrack = 30.0f;
        m.offsetRandom = 100.0f;
        m.ampRandom = 2.0f;
        m.pitchRandom = 5.0f;
        m.velocityFadeIn = { 0.0f, 20.0f };
        return m;
    }

    void run (benchmark::State& state, const Case& c)
    {
        if (! voicePaths::isAvailable (c.path))
        {
            state.SkipWithError ("this processor has no such code path");
            return;
        }

        const auto previous = voicePaths::active();
        voicePaths::setActive (c.path);

        MInstrument instrument;
        instrument.setSampleRate ((float) sampleRate);

        if (! instrument.loadInstrument (files().instrument (c.voices, c.mono, c.streaming, c.sixteenBit)))
        {
            state.SkipWithError ("the instrument did not load");
            return;
        }

        instrument.model().settings.interpolation = c.quality;
        instrument.player().updateSettings();

        if (c.modulated)
            for (auto& zone : instrument.model().getGroup (0)->zones)
                zone->modulation = everyModulation();

        std::vector<float> left (blockFrames), right (blockFrames);
        float* channels[2] = { left.data(), right.data() };
        auto renderBlock = [&]
        {
            instrument.player().renderBlock (channels, 2, blockFrames);

            if (c.streaming)
                instrument.serveStreamsNow();
        };

        // Spread over keys so that every voice reads at a fractional position.
        for (int v = 0; v < c.voices; ++v)
            instrument.player().queueMidiEvent (0x90, 0, 40 + (v * 7) % 48, 100, 0);

        instrument.player().queueMidiEvent (0xb0, 0, 6, 4, 0);   // bend range 4: the extremes are 0.47 apart
        renderBlock();

        bool up = false;

        for (auto _ : state)
        {
            if (c.bendMoving)
            {
                // A wheel moving as a host sends it, one event every 32 samples; the target swaps
                // between the extremes faster than the 0.01-per-sample smoothing can follow, so
                // the bend moves on every sample.
                for (int offset = 0; offset < blockFrames; offset += 32)
                {
                    up = ! up;
                    instrument.player().queueMidiEvent (0xe0, 0, up ? 0x7f : 0, up ? 0x7f : 0, offset);
                }
            }

            const auto began = threadSeconds();
            instrument.player().renderBlock (channels, 2, blockFrames);
            state.SetIterationTime (threadSeconds() - began);
            benchmark::DoNotOptimize (left.data());
            benchmark::ClobberMemory();

            if (c.streaming)
                instrument.serveStreamsNow();
        }

        int playing = 0;
        for (int i = 0; i < instrument.player().getNumVoices(); ++i)
            playing += instrument.player().getVoice (i)->isPlaying() ? 1 : 0;

        state.counters["ns_per_voice_sample"] = benchmark::Counter (
            (double) c.voices * blockFrames * (double) state.iterations() / 1.0e9,
            benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
        state.counters["voices_playing"] = playing;

        if (playing != c.voices)
            state.SkipWithError ("not every voice played");

        voicePaths::setActive (previous);
    }

    std::string caseName (const char* family, const Case& c)
    {
        std::ostringstream name;
        name << family << '/' << voicePaths::name (c.path) << "/voices:" << c.voices << "/bend:" << (c.bendMoving ? 1 : 0);

        if (c.modulated)
            name << "/modulated";

        if (std::string_view (family) == "voiceKinds")
            name << "/quality:" << c.quality << (c.mono ? "/mono" : "/stereo") << (c.streaming ? "/streaming" : "/memory")
                 << (c.sixteenBit ? "/16bit" : "/float");

        return name.str();
    }

    void add (const char* family, const Case& c)
    {
        benchmark::RegisterBenchmark (caseName (family, c).c_str(), [c] (benchmark::State& state) { run (state, c); })
            ->UseManualTime()->MinTime (0.2)->Unit (benchmark::kMicrosecond);
    }

    const bool registered = []
    {
        for (auto path : { VoicePath::scalar, VoicePath::sse2, VoicePath::avx2, VoicePath::avx512 })
        {
            for (int voices : { 1, 32, 128, 512 })
                for (bool bend : { false, true })
                    add ("voiceRender", Case { path, voices, bend, 2, false, false, true });

            for (int quality : { 0, 1, 2 })
            {
                for (bool mono : { false, true })
                    for (bool streaming : { false, true })
                        for (bool bend : { false, true })
                            add ("voiceKinds", Case { path, 128, bend, quality, mono, streaming, true });

                add ("voiceKinds", Case { path, 128, false, quality, false, false, false });
            }

            for (bool modulated : { false, true })
                add ("voiceModulated", Case { path, 128, false, 2, false, false, true, modulated });
        }

        return true;
    }();
}

BENCHMARK_MAIN();
