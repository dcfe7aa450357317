// The whole engine against FluidSynth on the same job: a dense piano performance (about 450 notes
// in 20 s, up to about 110 notes and so about 220 FluidSynth voices sounding at once) played from
// the same 40 samples (20 key ranges, 2 velocity layers, 16-bit, looped), with every effect off,
// rendered in 512-frame blocks at 44.1 kHz by both with 256 voices.
//
// The samples are generated here and written as a SoundFont 2 file; FluidSynth loads that file
// and the engine loads the instrument that our SoundFont import makes of it. Cases:
//   0 stereo     linked left and right halves: one stereo voice per note here, two in FluidSynth
//   1 mono pairs unlinked mono halves panned hard left and right: two voices per note in both
//   2 streaming  the stereo font, imported with streaming (the import's stream buffers); the
//                refills are served on the render thread between blocks, as offline renders do
//                (the engine thread is kept away from the instrument), and count as our time.
//                FluidSynth keeps its samples in memory.
// each with our interpolation High (2) and Mid (1); FluidSynth always interpolates 4-point.
//
// Time is CPU time of the process. Each iteration plays the performance with both, taking turns
// a second at a time; the figures add up, for each second, the fastest of the iterations. The
// benchmark's own time is our CPU time for the whole performance. Counters:
//   ratio_to_fluidsynth        our CPU time / FluidSynth's for the same performance
//   ours_ns_per_voice_sample   our CPU time / (sum over blocks of our playing voices x frames)
//   fluid_ns_per_voice_sample  the same with FluidSynth's active voice count
//   ours_voices_peak, fluid_voices_peak, ours_mvoice_samples, fluid_mvoice_samples
//   ours_rms_db, fluid_rms_db, level_diff_db (ours - FluidSynth, over the whole render) and
//   window_diff_max_db (the largest difference between the two in 1 s windows): the comparison is
//   fair only while both are within about 1 dB.
//   refill_share               streaming: the part of our time spent refilling stream buffers
//                              (of the last iteration)
//   notes                      notes in the performance

#include "fluid/BenchJob.h"

#include "model/EngineThread.h"
#include "MInstrument.h"
#include "platform/Denormals.h"

#include <benchmark/benchmark.h>
#include <fluidsynth.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <limits>
#include <optional>
#include <string>
#include <vector>

using namespace lrx;
using namespace fluidbench;

namespace
{
    double cpuSeconds()
    {
        timespec t {};
        clock_gettime (CLOCK_PROCESS_CPUTIME_ID, &t);
        return (double) t.tv_sec + 1.0e-9 * (double) t.tv_nsec;
    }

    //==============================================================================================
    // What a player did over the performance: the voices at work, and the level, overall and in
    // 1 s windows.
    struct Tally
    {
        double voiceSamples = 0.0;
        int peakVoices = 0;
        double sumSquares = 0.0;
        std::vector<double> windowSquares;
        std::int64_t frames = 0;

        void take (int voices, const float* left, const float* right, int count, std::int64_t at)
        {
            voiceSamples += (double) voices * count;
            peakVoices = std::max (peakVoices, voices);

            for (int i = 0; i < count; ++i)
            {
                const double e = (double) left[i] * left[i] + (double) right[i] * right[i];
                sumSquares += e;
                const auto window = (size_t) ((at + i) / sampleRate);
                if (window >= windowSquares.size())
                    windowSquares.resize (window + 1, 0.0);
                windowSquares[window] += e;
            }

            frames = std::max (frames, at + count);
        }

        double rmsDb() const { return 10.0 * std::log10 (std::max (sumSquares / (2.0 * (double) frames), 1.0e-30)); }
    };

    // The engine playing the performance, block by block, from a given block on.
    class OurPlayer
    {
    public:
        bool load (const std::string& instrumentPath, bool serveStreamsBetweenBlocks, std::string& error)
        {
            serveStreams = serveStreamsBetweenBlocks;
            instrument.setSampleRate ((float) sampleRate);

            // Every refill then happens here, inside our timed turns, and never on the engine
            // thread while FluidSynth's turn is timed.
            if (serveStreams)
                engineThreadKeptAway.emplace (&instrument);

            if (! instrument.loadInstrument (instrumentPath))
            {
                error = "the instrument did not load: " + instrument.getLoadError();
                return false;
            }

            return true;
        }

        void render (std::int64_t from, std::int64_t to, Tally& tally)
        {
            const auto& p = performance();

            for (auto done = from; done < to; done += blockFrames)
            {
                const auto frames = (int) std::min<std::int64_t> (blockFrames, to - done);

                for (; next < p.events.size() && p.events[next].frame < done + frames; ++next)
                {
                    const auto& e = p.events[next];
                    instrument.player().queueMidiEvent (e.status, e.channel, e.key, e.velocity, (int) (e.frame - done));
                }

                instrument.player().renderBlock (channels, 2, frames);

                // Offline, as the lrx tool renders: refills are served right here, between blocks.
                if (serveStreams)
                    instrument.serveStreamsNow();

                int playing = 0;
                for (int v = 0; v < instrument.player().getNumVoices(); ++v)
                    playing += instrument.player().getVoice (v)->isPlaying() ? 1 : 0;

                tally.take (playing, left.data(), right.data(), frames, done);
            }
        }

    private:
        MInstrument instrument;
        std::optional<engineThread::ScopedHold> engineThreadKeptAway;   // let go before the instrument goes
        bool serveStreams = false;
        size_t next = 0;
        std::vector<float> left = std::vector<float> (blockFrames), right = std::vector<float> (blockFrames);
        float* channels[2] = { left.data(), right.data() };
    };

    // FluidSynth playing the same, each block written in pieces between its events.
    class FluidPlayer
    {
    public:
        ~FluidPlayer()
        {
            if (synth != nullptr)
                delete_fluid_synth (synth);
            if (settings != nullptr)
                delete_fluid_settings (settings);
        }

        bool load (const std::string& fontPath, std::string& error)
        {
            settings = new_fluid_settings();
            fluid_settings_setnum (settings, "synth.sample-rate", sampleRate);
            fluid_settings_setint (settings, "synth.polyphony", polyphony);
            fluid_settings_setint (settings, "synth.reverb.active", 0);
            fluid_settings_setint (settings, "synth.chorus.active", 0);
            fluid_settings_setint (settings, "synth.cpu-cores", 1);
            fluid_settings_setint (settings, "synth.threadsafe-api", 0);
            // Its hard-panned halves sound 3 dB below ours (measured: the same offset at every
            // velocity, with linked and with unlinked halves): the gain makes up for it.
            fluid_settings_setnum (settings, "synth.gain", std::sqrt (2.0));
            synth = new_fluid_synth (settings);

            // Channel 10 plays the piano too, so that no drum kit is looked for in the font.
            if (synth == nullptr || fluid_synth_set_channel_type (synth, 9, CHANNEL_TYPE_MELODIC) != FLUID_OK
                || fluid_synth_bank_select (synth, 9, 0) != FLUID_OK
                || fluid_synth_sfload (synth, fontPath.c_str(), 1) == FLUID_FAILED
                || fluid_synth_set_interp_method (synth, -1, FLUID_INTERP_4THORDER) != FLUID_OK)
            {
                error = "FluidSynth did not load " + fontPath;
                return false;
            }

            return true;
        }

        void render (std::int64_t from, std::int64_t to, Tally& tally)
        {
            const auto& p = performance();

            for (auto done = from; done < to; done += blockFrames)
            {
                const auto frames = (int) std::min<std::int64_t> (blockFrames, to - done);
                int written = 0;

                for (; next < p.events.size() && p.events[next].frame < done + frames; ++next)
                {
                    const auto& e = p.events[next];
                    const auto at = (int) (e.frame - done);

                    if (at > written)
                    {
                        fluid_synth_write_float (synth, at - written, left.data(), written, 1, right.data(), written, 1);
                        written = at;
                    }

                    if (e.status == 0x90)
                        fluid_synth_noteon (synth, e.channel, e.key, e.velocity);
                    else
                        fluid_synth_noteoff (synth, e.channel, e.key);
                }

                if (frames > written)
                    fluid_synth_write_float (synth, frames - written, left.data(), written, 1, right.data(), written, 1);

                tally.take (fluid_synth_get_active_voice_count (synth), left.data(), right.data(), frames, done);
            }
        }

    private:
        fluid_settings_t* settings = nullptr;
        fluid_synth_t* synth = nullptr;
        size_t next = 0;
        std::vector<float> left = std::vector<float> (blockFrames), right = std::vector<float> (blockFrames);
    };

    double windowDiffMaxDb (const Tally& ours, const Tally& theirs)
    {
        double largest = 0.0;
        const double loudest = theirs.windowSquares.empty() ? 0.0
                             : *std::max_element (theirs.windowSquares.begin(), theirs.windowSquares.end());

        for (size_t w = 0; w < std::min (ours.windowSquares.size(), theirs.windowSquares.size()); ++w)
        {
            // Windows far below the loudest (the last release tails) say little about the level.
            if (theirs.windowSquares[w] < 0.01 * loudest)
                continue;

            largest = std::max (largest, std::fabs (10.0 * std::log10 (std::max (ours.windowSquares[w], 1.0e-30) / theirs.windowSquares[w])));
        }

        return largest;
    }

    //==============================================================================================
    // The two players take turns, a second of the performance each, so that both meet the same
    // load on a shared machine; each second's time is the smallest over the iterations.
    constexpr std::int64_t chunkFrames = (sampleRate / blockFrames) * blockFrames;

    void BM_AgainstFluidSynth (benchmark::State& state)
    {
        const auto layout = (Layout) state.range (0);
        const auto quality = (int) state.range (1);
        const auto& f = files();

        if (! f.error.empty())
        {
            state.SkipWithError (f.error.c_str());
            return;
        }

        const auto& p = performance();
        const auto chunks = (size_t) ((p.frames + chunkFrames - 1) / chunkFrames);
        std::vector<double> oursBest (chunks, std::numeric_limits<double>::infinity()), fluidBest = oursBest;
        Tally ours, fluid;
        double refillSeconds = 0.0;
        std::string error;

        for (auto _ : state)
        {
            OurPlayer ourPlayer;
            FluidPlayer fluidPlayer;

            if (! ourPlayer.load (f.instruments[layout][quality], layout == streaming, error) || ! fluidPlayer.load (f.fontFor (layout), error))
            {
                state.SkipWithError (error.c_str());
                return;
            }

            ours = fluid = Tally {};
            const platform::ScopedFlushDenormals flushDenormals;
            const auto refills0 = engineThread::refillNanoseconds();
            double oursTotal = 0.0;

            for (size_t c = 0; c < chunks; ++c)
            {
                const auto from = (std::int64_t) c * chunkFrames, to = std::min (p.frames, from + chunkFrames);

                auto began = cpuSeconds();
                ourPlayer.render (from, to, ours);
                const auto oursChunk = cpuSeconds() - began;

                began = cpuSeconds();
                fluidPlayer.render (from, to, fluid);
                const auto fluidChunk = cpuSeconds() - began;

                oursBest[c] = std::min (oursBest[c], oursChunk);
                fluidBest[c] = std::min (fluidBest[c], fluidChunk);
                oursTotal += oursChunk;
            }

            refillSeconds = 1.0e-9 * (double) (engineThread::refillNanoseconds() - refills0);
            state.SetIterationTime (oursTotal);
        }

        double oursSeconds = 0.0, fluidSeconds = 0.0;
        for (size_t c = 0; c < chunks; ++c)
        {
            oursSeconds += oursBest[c];
            fluidSeconds += fluidBest[c];
        }

        state.counters["ratio_to_fluidsynth"] = oursSeconds / fluidSeconds;
        state.counters["ours_ns_per_voice_sample"] = 1.0e9 * oursSeconds / std::max (ours.voiceSamples, 1.0);
        state.counters["fluid_ns_per_voice_sample"] = 1.0e9 * fluidSeconds / std::max (fluid.voiceSamples, 1.0);
        state.counters["ours_voices_peak"] = ours.peakVoices;
        state.counters["fluid_voices_peak"] = fluid.peakVoices;
        state.counters["ours_mvoice_samples"] = ours.voiceSamples / 1.0e6;
        state.counters["fluid_mvoice_samples"] = fluid.voiceSamples / 1.0e6;
        state.counters["ours_rms_db"] = ours.rmsDb();
        state.counters["fluid_rms_db"] = fluid.rmsDb();
        state.counters["level_diff_db"] = ours.rmsDb() - fluid.rmsDb();
        state.counters["window_diff_max_db"] = windowDiffMaxDb (ours, fluid);
        state.counters["notes"] = p.notes;

        if (layout == streaming)
            state.counters["refill_share"] = refillSeconds / oursSeconds;
    }
}

BENCHMARK (BM_AgainstFluidSynth)->ArgNames ({ "layout", "interpolation" })
    ->Args ({ stereo, 2 })->Args ({ stereo, 1 })
    ->Args ({ monoPairs, 2 })->Args ({ monoPairs, 1 })
    ->Args ({ streaming, 2 })->Args ({ streaming, 1 })
    ->UseManualTime()->Iterations (2)->Unit (benchmark::kMillisecond);

BENCHMARK_MAIN();

