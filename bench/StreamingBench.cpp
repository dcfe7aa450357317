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
                writer::WavSpec recipe;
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

        // An instrument whose 16 zones each cover 8 keys around their root, so pitches stay
        // within 4 semitones of the recording; a sustain loop from 1 s to 9 s keeps every voice.
        std::string writeInstrument (std::uint32_t bufferFrames) const
        {
            auto recipe = writer::defaultInstrument();
            recipe.settings.streamingStored = 1;
            recipe.settings.streamBufferFramesStored = bufferFrames;
            recipe.settings.sixteenBitSamplesStored = 1;
            recipe.settings.voiceCountStored = voiceCount;

            writer::GroupSpec group;
            group.settings = writer::defaultGroupSettings();
            const auto path = (folder / ("bench" + std::to_string (bufferFrames) + ".lrx")).string();

            for (int f = 0; f < fileCount; ++f)
            {
                writer::ZoneSpec zone;
                zone.sampleName = writer::relativeSampleName (path, samples[(size_t) f]);
                zone.settings = writer::defaultZoneSettings (f * 8 + 4, f * 8, f * 8 + 7);
                auto& s = zone.settings;
                s.playback = playbackSustainLoop;
                s.sampleStart = 0;
                s.sampleEnd = fileFrames - 1;
                s.loopStart = sampleRate;
                s.loopEnd = 9 * sampleRate;
                group.zones.push_back (zone);
            }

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
}

BENCHMARK (BM_StreamingVoices)->Args ({ 44100, 0 })->Args ({ 8192, 0 })->Args ({ 8192, 20000 })
    ->UseManualTime()->Iterations (runs)->Unit (benchmark::kMicrosecond);

BENCHMARK_MAIN();
