// Disk streaming under load: 256 voices streaming from 16 WAV files (10 s, stereo, 16-bit,
// 48 kHz) in an instrument at 48 kHz, rendered in 64-frame blocks paced at the speed of a live
// audio callback, so that the engine thread has exactly the time it would have when playing.
// The arguments are the stream buffer length in frames (44100 and 8192) and a delay in
// microseconds added to every refill, as a slow or busy disk would (0, or 20000 for the slow case).
//
// The slow disk sleeps (it never spins on a core the audio thread needs), and the rendering
// thread asks for real-time scheduling as a host's audio thread has, so that the longest block
// measures the engine rather than the other programs on the machine (realtime says whether it got
// it). Each case plays 10 times; the figures are over all of them.
//
// Counters: late_buffers (buffers that playback reached before their refill finished; 0 unless
// the disk is slow), max_block_us (the longest audio block over the 10 runs: a late buffer costs
// the audio thread nothing but silence, so it stays the same with the slow disk),
// us_per_refill (engine-thread time per buffer refilled, delay included), refills, voices
// (sounding at the end), realtime (1 when the rendering thread had real-time scheduling).
// The benchmark's time is the audio thread's render time per block (pacing sleeps excluded).
//
// Polyphony: the most voices that render a 64-frame block at 48 kHz within the block's duration
// (1.333 ms) on one core, all of them streaming from the 16 files, the 16 groups routed to the 16
// output pairs, and every effect of the chain on. The voice count doubles from 16, then a
// bisection narrows it down; each count is timed as the median processor time of the rendering
// thread over 160 blocks after a warm-up, the refills served between blocks as an offline render
// does. Counters: max_voices_in_64_frames, ns_per_voice_sample and block_load_percent (the median
// block's share of its duration) at that count, and pool_limited (1 when even the largest voice
// pool the engine allows fits, so that the pool, not the time, is the limit).

#include "dsp/MDSVoice.h"
#include "model/EngineThread.h"
#include "MInstrument.h"
#include "writer/InstrumentWriter.h"
#include "writer/WavWriter.h"

#include <benchmark/benchmark.h>

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

using namespace lrx;

namespace
{
    constexpr int sampleRate = 48000;
    constexpr int blockFrames = 64;
    constexpr int voiceCount = 256;
    constexpr int fileCount = 16;
    constexpr int fileFrames = 10 * sampleRate;
    constexpr double secondsPlayed = 4.0;
    constexpr int runs = 10;

    struct Files
    {
        std::filesystem::path folder;
        std::vector<std::string> samples;

        Files()
        {
            folder = std::filesystem::temp_directory_path() / ("lrx-stream-bench-" + std::to_string (std::random_device{}()));
            std::filesystem::create_directories (folder);

            for (int f = 0; f < fileCount; ++f)
            {
                writer::WavRecipe recipe;
                recipe.sampleRate = sampleRate;
                recipe.channels = 2;
                recipe.samples = writer::sine (110.0 * (1.0 + f * 0.25), sampleRate, fileFrames, 2, 0.3f);
                const auto path = (folder / ("tone" + std::to_string (f) + ".wav")).string();
                writer::writeWav (path, recipe);
                samples.push_back (path);
            }
        }

        ~Files()
        {
            std::error_code ignored;
            std::filesystem::remove_all (folder, ignored);
        }

        // File f's zone: 8 keys around its root, so pitches stay within 4 semitones of the
        // recording; a sustain loop from 1 s to 9 s keeps every voice.
        writer::ZoneRecipe loopedZone (const std::string& instrumentPath, int f) const
        {
            writer::ZoneRecipe zone;
            zone.sampleName = writer::relativeSampleName (instrumentPath, samples[(size_t) f]);
            zone.settings = writer::defaultZoneSettings (f * 8 + 4, f * 8, f * 8 + 7);
            auto& s = zone.settings;
            s.playback = playbackSustainLoop;
            s.sampleStart = 0;
            s.sampleEnd = fileFrames - 1;
            s.loopStart = sampleRate;
            s.loopEnd = 9 * sampleRate;
            return zone;
        }

        // An instrument whose 16 zones each cover 8 keys around their root, so pitches stay
        // within 4 semitones of the recording; a sustain loop from 1 s to 9 s keeps every voice.
        std::string writeInstrument (std::uint32_t bufferFrames) const
        {
            auto recipe = writer::defaultInstrument();
            recipe.settings.streamingStored = 1;
            recipe.settings.streamBufferFramesStored = bufferFrames;
            recipe.settings.sixteenBitSamplesStored = 1;
            recipe.settings.voiceCountStored = voiceCount;

            writer::GroupRecipe group;
            group.settings = writer::defaultGroupSettings();
            const auto path = (folder / ("bench" + std::to_string (bufferFrames) + ".lrx")).string();

            for (int f = 0; f < fileCount; ++f)
                group.zones.push_back (loopedZone (path, f));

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

    // The calling thread at a modest real-time priority, as hosts run their audio threads;
    // false where the system does not allow it.
    bool scheduleAsAudioThread()
    {
        sched_param parameters {};
        parameters.sched_priority = std::min (10, sched_get_priority_max (SCHED_FIFO));
        return pthread_setschedparam (pthread_self(), SCHED_FIFO, &parameters) == 0;
    }

    struct ScopedAudioScheduling
    {
        ScopedAudioScheduling()
        {
            pthread_getschedparam (pthread_self(), &policy, &parameters);
            realtime = scheduleAsAudioThread();
        }

        ~ScopedAudioScheduling() { pthread_setschedparam (pthread_self(), policy, &parameters); }

        int policy = SCHED_OTHER;
        sched_param parameters {};
        bool realtime = false;
    };

    void BM_StreamingVoices (benchmark::State& state)
    {
        const auto bufferFrames = (std::uint32_t) state.range (0);
        engineThread::setRefillDelayMicroseconds ((int) state.range (1));
        MInstrument instrument;
        instrument.setSampleRate ((float) sampleRate);

        if (! instrument.loadInstrument (files().writeInstrument (bufferFrames)))
        {
            state.SkipWithError ("the instrument did not load");
            return;
        }

        std::vector<float> left (blockFrames), right (blockFrames);
        float* channels[2] = { left.data(), right.data() };
        const auto blockTime = std::chrono::duration<double> ((double) blockFrames / sampleRate);
        const int blocks = (int) (secondsPlayed * sampleRate / blockFrames);

        // Only now: the engine thread, started with the instrument, keeps ordinary scheduling.
        const ScopedAudioScheduling scheduling;
        std::uint64_t lateBuffers = 0, refills = 0, refillNanoseconds = 0;
        double longestBlock = 0.0;
        int sounding = 0;

        for (auto _ : state)
        {
            // Every key on two channels: 256 notes, one per voice.
            for (int v = 0; v < voiceCount; ++v)
                instrument.player().queueMidiEvent (0x90, v / 128, v % 128, 100, 0);

            const auto late0 = engineThread::lateBufferCount();
            const auto refills0 = engineThread::refillCount();
            const auto time0 = engineThread::refillNanoseconds();

            double rendering = 0.0;
            auto deadline = std::chrono::steady_clock::now();

            for (int b = 0; b < blocks; ++b)
            {
                const auto began = std::chrono::steady_clock::now();
                instrument.player().renderBlock (channels, 2, blockFrames);
                const auto seconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - began).count();
                rendering += seconds;
                longestBlock = std::max (longestBlock, seconds);

                deadline += std::chrono::duration_cast<std::chrono::steady_clock::duration> (blockTime);
                std::this_thread::sleep_until (deadline);
            }

            sounding = 0;
            for (int v = 0; v < instrument.player().getNumVoices(); ++v)
                sounding += instrument.player().getVoice (v)->isPlaying() ? 1 : 0;

            lateBuffers += engineThread::lateBufferCount() - late0;
            refills += engineThread::refillCount() - refills0;
            refillNanoseconds += engineThread::refillNanoseconds() - time0;

            state.SetIterationTime (rendering / blocks);

            // All notes off and a silent tail, so the next iteration starts every voice afresh.
            instrument.player().queueMidiEvent (0xb0, 0, 123, 0, 0);
            instrument.player().queueMidiEvent (0xb0, 1, 123, 0, 0);
            for (int b = 0; b < 2 * sampleRate / blockFrames; ++b)
                instrument.player().renderBlock (channels, 2, blockFrames);
        }

        engineThread::setRefillDelayMicroseconds (0);
        state.counters["late_buffers"] = (double) lateBuffers;
        state.counters["max_block_us"] = longestBlock * 1.0e6;
        state.counters["refills"] = (double) refills;
        state.counters["us_per_refill"] = refills > 0 ? (double) refillNanoseconds / 1000.0 / (double) refills : 0.0;
        state.counters["voices"] = sounding;
        state.counters["realtime"] = scheduling.realtime ? 1.0 : 0.0;
    }

    // The polyphony case: 16 groups, one per file, each on its own output pair.
    std::string writePolyphonyInstrument()
    {
        const auto& f = files();
        auto recipe = writer::defaultInstrument();
        recipe.settings.streamingStored = 1;
        recipe.settings.streamBufferFramesStored = 8192;
        recipe.settings.sixteenBitSamplesStored = 1;
        recipe.settings.voiceCountStored = InstrumentModel::maxVoices;

        const auto path = (f.folder / "polyphony.lrx").string();

        for (int g = 0; g < fileCount; ++g)
        {
            writer::GroupRecipe group;
            group.settings = writer::defaultGroupSettings();
            group.settings.outputPair = g;

            group.zones.push_back (f.loopedZone (path, g));
            recipe.groups.push_back (group);
        }

        std::string error;
        writer::writeInstrument (recipe, path, error);
        return path;
    }

    double threadSeconds()
    {
        timespec t {};
        clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
        return (double) t.tv_sec + (double) t.tv_nsec * 1.0e-9;
    }

    // The median processor time of a 64-frame block with `voices` notes held (every output pair
    // in use), after a warm-up; the refills are served between blocks as an offline render does.
    // Negative when not every voice sounded.
    double medianBlockSeconds (MInstrument& instrument, float* const* channels, int voices)
    {
        constexpr int warmUpBlocks = 32, measuredBlocks = 160;
        auto& player = instrument.player();

        // Voice v plays on group v % 16 (so on pair v % 16), one key of its 8, on channel v / 128.
        for (int v = 0; v < voices; ++v)
            player.queueMidiEvent (0x90, v / 128, (v % fileCount) * 8 + (v / fileCount) % 8, 100, 0);

        std::vector<double> times;
        times.reserve (measuredBlocks);

        for (int b = 0; b < warmUpBlocks + measuredBlocks; ++b)
        {
            const auto began = threadSeconds();
            player.renderBlock (channels, 2 * fileCount, blockFrames);
            const auto seconds = threadSeconds() - began;
            instrument.serveStreamsNow();

            if (b >= warmUpBlocks)
                times.push_back (seconds);
        }

        int sounding = 0;
        for (int v = 0; v < player.getNumVoices(); ++v)
            sounding += player.getVoice (v)->isPlaying() ? 1 : 0;

        // All notes off, then blocks until every voice has stopped.
        for (int c = 0; c < 16; ++c)
            player.queueMidiEvent (0xb0, c, 123, 0, 0);

        for (int b = 0, playing = 1; playing > 0 && b < 10 * sampleRate / blockFrames; ++b)
        {
            player.renderBlock (channels, 2 * fileCount, blockFrames);
            instrument.serveStreamsNow();
            playing = 0;
            for (int v = 0; v < player.getNumVoices(); ++v)
                playing += player.getVoice (v)->isPlaying() ? 1 : 0;
        }

        std::nth_element (times.begin(), times.begin() + measuredBlocks / 2, times.end());
        return sounding == voices ? times[(size_t) measuredBlocks / 2] : -1.0;
    }

    // The most voices that render a 64-frame block at 48 kHz within the block's own duration on
    // one core: every voice streaming, all 16 output pairs in use, every effect on. The count
    // doubles from 16 until a block takes too long, then a bisection narrows it down.
    void BM_Polyphony (benchmark::State& state)
    {
        engineThread::setRefillDelayMicroseconds (0);
        MInstrument instrument;
        instrument.setSampleRate ((float) sampleRate);

        if (! instrument.loadInstrument (writePolyphonyInstrument()))
        {
            state.SkipWithError ("the instrument did not load");
            return;
        }

        auto& s = instrument.model().settings;
        for (auto* on : { &s.distortionEnable, &s.convolutionEnable, &s.delayEnable, &s.chorusEnable, &s.reverbEnable })
            storeField (*on, 1);
        instrument.player().updateSettings();

        std::vector<std::vector<float>> buffers ((size_t) (2 * fileCount), std::vector<float> (blockFrames));
        std::vector<float*> channels;
        for (auto& b : buffers)
            channels.push_back (b.data());

        const double budget = (double) blockFrames / sampleRate;
        const int pool = instrument.player().getNumVoices();
        int best = 0;
        double bestSeconds = 0.0;

        for (auto _ : state)
        {
            int low = 0, high = pool + 1;   // low fits the budget, high does not (pool + 1: untried)
            bool failed = false;
            best = 0;

            auto fits = [&] (int voices)
            {
                const auto seconds = medianBlockSeconds (instrument, channels.data(), voices);

                if (seconds < 0.0)
                {
                    state.SkipWithError ("not every voice sounded");
                    failed = true;
                    return false;
                }

                if (seconds <= budget && voices > best)
                {
                    best = voices;
                    bestSeconds = seconds;
                }

                return seconds <= budget;
            };

            for (int voices = std::min (16, pool); ; voices = std::min (2 * voices, pool))
            {
                if (! fits (voices))
                {
                    high = voices;
                    break;
                }

                low = voices;

                if (voices == pool)
                    break;
            }

            while (! failed && high - low > 1 && high <= pool)
            {
                const int middle = (low + high) / 2;
                (fits (middle) ? low : high) = middle;
            }

            state.SetIterationTime (bestSeconds);
        }

        state.counters["max_voices_in_64_frames"] = best;
        state.counters["ns_per_voice_sample"] = best > 0 ? bestSeconds * 1.0e9 / (best * blockFrames) : 0.0;
        state.counters["block_load_percent"] = 100.0 * bestSeconds / budget;
        state.counters["pool_limited"] = best == pool ? 1.0 : 0.0;
    }
}

BENCHMARK (BM_Polyphony)->UseManualTime()->Iterations (1)->Unit (benchmark::kMicrosecond);

BENCHMARK (BM_StreamingVoices)->Args ({ 44100, 0 })->Args ({ 8192, 0 })->Args ({ 8192, 20000 })
    ->UseManualTime()->Iterations (runs)->Unit (benchmark::kMicrosecond);

BENCHMARK_MAIN();
