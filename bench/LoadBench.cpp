// Loading instruments: 20 groups of zones, each zone one second of 16-bit stereo at 44.1 kHz, with
// the samples embedded or as WAV files, and the sample memory whole or as stream heads. MB_per_s
// counts the sample data read. The load time should grow in proportion to the zones.
//
// loadSharedSamples: a piano-like instrument of 40 samples (8 s at the bottom down to 2 s at the
// top) played by 9 velocity layers each, 360 zones. MB_per_s counts the unique sample data (each
// sample's memory once); bytes_per_unique_byte is the sample memory held over that, 1 when every
// sample is held once.

#include "MInstrument.h"
#include "writer/InstrumentWriter.h"
#include "writer/WavWriter.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <filesystem>
#include <map>
#include <set>
#include <tuple>
#include <unistd.h>

namespace
{
    constexpr int groups = 20;
    constexpr std::uint64_t framesPerZone = 44100;
    // 44100 frames × 2 channels × 2 bytes gives 176400 bytes per zone, so loadInstrument's
    // MB_per_s counts 88.2 MB per load at 500 zones and 352.8 MB at 2000.
    constexpr std::uint64_t bytesPerZone = framesPerZone * 2 * 2;

    // One fixture folder per process, removed at exit; instruments are written on first use.
    struct Fixtures
    {
        // The process id in the folder name keeps two benchmark processes running at once from
        // writing into, or removing, each other's files.
        std::filesystem::path folder = std::filesystem::temp_directory_path() / ("lrx-load-bench-" + std::to_string (::getpid()));
        // Keyed by (zones, embed, streaming) to the written file; an empty string means not
        // written yet or the last write failed, so a failed write is tried again on the next call.
        std::map<std::tuple<int, bool, bool>, std::string> instruments;

        ~Fixtures()
        {
            std::error_code ignored;
            // The error_code overload keeps a failed removal from throwing while the static
            // Fixtures is destroyed at exit.
            std::filesystem::remove_all (folder, ignored);
        }

        const std::string& instrument (int zones, bool embed, bool streaming)
        {
            // operator[] inserts an empty path on the first lookup; the reference is filled in
            // below and returned, so later calls with the same key return the stored path at once.
            auto& path = instruments[{ zones, embed, streaming }];

            if (! path.empty())
                return path;

            std::filesystem::create_directories (folder / "samples");

            lrx::writer::InstrumentRecipe recipe = lrx::writer::defaultInstrument();
            recipe.embed = embed;
            recipe.settings.streamingStored = streaming ? 1 : 0;

            for (int g = 0; g < groups; ++g)
            {
                lrx::writer::GroupRecipe group;
                group.name = "Group " + std::to_string (g);
                group.settings = lrx::writer::defaultGroupSettings();

                // zones / groups is integer division: 500 zones give 25 per group and 2000 give
                // 100, so only a multiple of 20 yields exactly the requested count that the check
                // after the timing loop expects.
                for (int z = 0; z < zones / groups; ++z)
                {
                    // Zones are numbered 0 to zones - 1 across all groups, and each gets its own
                    // tone at 110 + index Hz.
                    const auto index = g * (zones / groups) + z;
                    const auto wav = "samples/z" + std::to_string (index) + ".wav";
                    const auto wavPath = (folder / wav).string();

                    // WAV files are shared by file name: the 500-zone instruments reuse z0 to z499
                    // written for the 2000-zone ones, and every embed/streaming variant reuses
                    // them too.
                    if (! std::filesystem::exists (wavPath))
                    {
                        lrx::writer::WavRecipe sample;
                        sample.channels = 2;
                        sample.samples = lrx::writer::sine (110.0 + index, 44100.0, framesPerZone, 2, 0.3f);
                        lrx::writer::writeWav (wavPath, sample);
                    }

                    lrx::writer::ZoneRecipe zone;
                    zone.sampleName = wav;
                    zone.sourcePath = wavPath;
                    // Each zone covers one key, 36 + z % 92, which stays within 36 to 127; in a
                    // 100-zone group z = 92 wraps back to key 36.
                    zone.settings = lrx::writer::defaultZoneSettings (36 + z % 92, 36 + z % 92, 36 + z % 92);
                    group.zones.push_back (zone);
                }

                recipe.groups.push_back (group);
            }

            // The name encodes the key, for example 500 zones, embedded, streaming gives
            // "i500es.lrx".
            path = (folder / ("i" + std::to_string (zones) + (embed ? "e" : "r") + (streaming ? "s" : "m") + ".lrx")).string();
            std::string error;

            // Clearing the path makes the caller skip the case; the error text is dropped.
            if (! lrx::writer::writeInstrument (recipe, path, error))
                path.clear();

            return path;
        }
    };

    Fixtures& fixtures()
    {
        // A function-local static, built on the first call and destroyed at exit, which removes
        // the whole fixture folder, the piano files included.
        static Fixtures f;
        return f;
    }

    //==============================================================================================
    constexpr int pianoSamples = 40;
    constexpr int velocityLayers = 9;

    std::uint64_t pianoFrames (int sample)
    {
        // Length falls linearly with the sample index: sample 0 gets 352800 frames (8 s), sample
        // 39 gets 88200 (2 s), sample 20 gets 44100 × 4.923 = 217107 after truncation.
        return (std::uint64_t) (44100.0 * (8.0 - 6.0 * sample / (pianoSamples - 1)));
    }

    // The piano, written once per process; the unique sample data in bytes comes with it.
    const std::string& pianoInstrument (bool embed, bool streaming, std::uint64_t& uniqueBytes)
    {
        // Cached apart from Fixtures::instruments, but the files go into the same folder and are
        // removed with it.
        static std::map<std::pair<bool, bool>, std::string> paths;
        auto& f = fixtures();
        auto& path = paths[{ embed, streaming }];

        // Recomputed on every call, the cached case included, since the caller's variable is
        // always overwritten; when streaming, each sample counts only the 44100-frame head set
        // below, otherwise its full length.
        uniqueBytes = 0;

        for (int i = 0; i < pianoSamples; ++i)
            uniqueBytes += (streaming ? 44100u : pianoFrames (i)) * 2 * 2;

        if (! path.empty())
            return path;

        std::filesystem::create_directories (f.folder / "piano");

        lrx::writer::InstrumentRecipe recipe = lrx::writer::defaultInstrument();
        recipe.embed = embed;
        recipe.settings.streamingStored = streaming ? 1 : 0;
        recipe.settings.streamBufferFramesStored = 44100;

        lrx::writer::GroupRecipe group;
        group.name = "Piano";
        group.settings = lrx::writer::defaultGroupSettings();

        for (int i = 0; i < pianoSamples; ++i)
        {
            const auto wav = "piano/p" + std::to_string (i) + ".wav";
            const auto wavPath = (f.folder / wav).string();
            // Integer arithmetic spreads the 40 roots over 88 keys: i = 0 gives 21, i = 1 gives
            // 23, i = 39 gives 106; the tone is 27.5 Hz at key 21, doubling every 12 keys.
            const int root = 21 + i * 88 / pianoSamples;

            if (! std::filesystem::exists (wavPath))
            {
                lrx::writer::WavRecipe sample;
                sample.channels = 2;
                sample.rootKey = root;
                sample.samples = lrx::writer::sine (27.5 * std::pow (2.0, (root - 21) / 12.0), 44100.0, pianoFrames (i), 2, 0.5f);
                lrx::writer::writeWav (wavPath, sample);
            }

            for (int layer = 0; layer < velocityLayers; ++layer)
            {
                lrx::writer::ZoneRecipe zone;
                zone.sampleName = wav;
                zone.sourcePath = wavPath;
                // Keys root to root + 2 (87 / 40 truncates to 2); velocities layer × 128 / 9 to
                // the next layer's start minus one, so layer 0 takes 0 to 13 and layer 8 takes 113
                // to 127, all nine zones naming the same WAV.
                zone.settings = lrx::writer::defaultZoneSettings (root, root, root + 87 / pianoSamples,
                                                                  layer * 128 / velocityLayers, (layer + 1) * 128 / velocityLayers - 1);
                // Gain drops 3 dB per layer below the top: layer 0 plays at -24 dB, layer 8 at 0
                // dB.
                zone.settings.gainDb = -3.0f * (float) (velocityLayers - 1 - layer);
                group.zones.push_back (zone);
            }
        }

        recipe.groups.push_back (group);
        path = (f.folder / (std::string ("piano") + (embed ? "e" : "r") + (streaming ? "s" : "m") + ".lrx")).string();
        std::string error;

        if (! lrx::writer::writeInstrument (recipe, path, error))
            path.clear();

        return path;
    }

    // The sample memory the zones hold, each block counted once however many zones share it.
    std::uint64_t sampleMemoryHeld (const lrx::MInstrument& instrument)
    {
        std::set<const void*> seen;
        std::uint64_t bytes = 0;

        for (int g = 0; g < instrument.model().getNumGroups(); ++g)
            for (auto& zone : instrument.model().getGroup (g)->zones)
            {
                // insert().second is true only the first time a block's address is seen, so memory
                // shared by several zones adds its bytes once.
                if (const auto& memory = zone->getSampleMemory(); memory != nullptr && seen.insert (memory.get()).second)
                    bytes += memory->getNumBytes();
            }

        return bytes;
    }

    // Arguments: zones, embedded (0/1), streaming (0/1).
    void loadInstrument (benchmark::State& state)
    {
        const auto zones = (int) state.range (0);
        const bool embed = state.range (1) != 0;
        const bool streaming = state.range (2) != 0;
        const auto path = fixtures().instrument (zones, embed, streaming);

        if (path.empty())
        {
            state.SkipWithError ("cannot write the instrument");
            return;
        }

        // One object loads the file on every iteration.
        lrx::MInstrument instrument;
        std::uint64_t loadedZones = 0;

        for (auto _ : state)
        {
            if (! instrument.loadInstrument (path))
            {
                state.SkipWithError (instrument.getLoadError().c_str());
                return;
            }

            // Counting zones is paused so that only the load itself is timed.
            state.PauseTiming();
            loadedZones = 0;
            for (int g = 0; g < instrument.model().getNumGroups(); ++g)
                loadedZones += instrument.model().getGroup (g)->zones.size();
            state.ResumeTiming();
        }

        // Checked against the count from the last iteration only.
        if (loadedZones != (std::uint64_t) zones)
            state.SkipWithError ("not every zone loaded");

        state.counters["zones"] = (double) zones;
        // kIsIterationInvariantRate multiplies the per-load figure by the iteration count and
        // divides by the elapsed time, giving megabytes loaded per second.
        state.counters["MB_per_s"] = benchmark::Counter ((double) (bytesPerZone * (std::uint64_t) zones) / 1.0e6,
                                                         benchmark::Counter::kIsIterationInvariantRate);
    }

    // Arguments: embedded (0/1), streaming (0/1).
    void loadSharedSamples (benchmark::State& state)
    {
        const bool embed = state.range (0) != 0;
        const bool streaming = state.range (1) != 0;
        std::uint64_t uniqueBytes = 0;
        const auto path = pianoInstrument (embed, streaming, uniqueBytes);

        if (path.empty())
        {
            state.SkipWithError ("cannot write the instrument");
            return;
        }

        lrx::MInstrument instrument;

        for (auto _ : state)
        {
            if (! instrument.loadInstrument (path))
            {
                state.SkipWithError (instrument.getLoadError().c_str());
                return;
            }
        }

        // The piano is one group of 40 × 9 = 360 zones.
        if (instrument.model().getNumGroups() != 1 || instrument.model().getGroup (0)->zones.size() != (size_t) (pianoSamples * velocityLayers))
            state.SkipWithError ("not every zone loaded");

        state.counters["MB_per_s"] = benchmark::Counter ((double) uniqueBytes / 1.0e6, benchmark::Counter::kIsIterationInvariantRate);
        // Held over unique bytes: 1 when each sample's nine zones share one block, 9 if every zone
        // held its own copy.
        state.counters["bytes_per_unique_byte"] = (double) sampleMemoryHeld (instrument) / (double) uniqueBytes;
    }
}

// Four cases, timed by wall clock so that disk reads count, each run for at least 3 seconds.
BENCHMARK (loadSharedSamples)
    ->ArgNames ({ "embedded", "streaming" })
    ->ArgsProduct ({ { 0, 1 }, { 0, 1 } })
    ->Unit (benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime (3.0);

// ArgsProduct gives 2 × 2 × 2 = 8 cases.
BENCHMARK (loadInstrument)
    ->ArgNames ({ "zones", "embedded", "streaming" })
    ->ArgsProduct ({ { 500, 2000 }, { 0, 1 }, { 0, 1 } })
    ->Unit (benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime (3.0);

BENCHMARK_MAIN();
