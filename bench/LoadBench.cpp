// Loading instruments: 20 groups of zones, each zone one second of 16-bit stereo at 44.1 kHz, with
// the samples embedded or as WAV files, and the sample memory whole or as stream heads. MB_per_s
// counts the sample data read. The load time should grow in proportion to the zones.

#include "model/MInstrument.h"
#include "writer/InstrumentWriter.h"
#include "writer/WavWriter.h"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <map>
#include <tuple>
#include <unistd.h>

namespace
{
    constexpr int groups = 20;
    constexpr std::uint64_t framesPerZone = 44100;
    constexpr std::uint64_t bytesPerZone = framesPerZone * 2 * 2;

    // One fixture folder per process, removed at exit; instruments are written on first use.
    struct Fixtures
    {
        std::filesystem::path folder = std::filesystem::temp_directory_path() / ("lrx-load-bench-" + std::to_string (::getpid()));
        std::map<std::tuple<int, bool, bool>, std::string> instruments;

        ~Fixtures()
        {
            std::error_code ignored;
            std::filesystem::remove_all (folder, ignored);
        }

        const std::string& instrument (int zones, bool embed, bool streaming)
        {
            auto& path = instruments[{ zones, embed, streaming }];

            if (! path.empty())
                return path;

            std::filesystem::create_directories (folder / "samples");

            lrx::writer::InstrumentSpec recipe = lrx::writer::defaultInstrument();
            recipe.embed = embed;
            recipe.settings.streamingStored = streaming ? 1 : 0;

            for (int g = 0; g < groups; ++g)
            {
                lrx::writer::GroupSpec group;
                group.name = "Group " + std::to_string (g);
                group.settings = lrx::writer::defaultGroupSettings();

                for (int z = 0; z < zones / groups; ++z)
                {
                    const auto index = g * (zones / groups) + z;
                    const auto wav = "samples/z" + std::to_string (index) + ".wav";
                    const auto wavPath = (folder / wav).string();

                    if (! std::filesystem::exists (wavPath))
                    {
                        lrx::writer::WavSpec sample;
                        sample.channels = 2;
                        sample.samples = lrx::writer::sine (110.0 + index, 44100.0, framesPerZone, 2, 0.3f);
                        lrx::writer::writeWav (wavPath, sample);
                    }

                    lrx::writer::ZoneSpec zone;
                    zone.sampleName = wav;
                    zone.sourcePath = wavPath;
                    zone.settings = lrx::writer::defaultZoneSettings (36 + z % 92, 36 + z % 92, 36 + z % 92);
                    group.zones.push_back (zone);
                }

                recipe.groups.push_back (group);
            }

            path = (folder / ("i" + std::to_string (zones) + (embed ? "e" : "r") + (streaming ? "s" : "m") + ".lrx")).string();
            std::string error;

            if (! lrx::writer::writeInstrument (recipe, path, error))
                path.clear();

            return path;
        }
    };

    Fixtures& fixtures()
    {
        static Fixtures f;
        return f;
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

        lrx::MInstrument instrument;
        std::uint64_t loadedZones = 0;

        for (auto _ : state)
        {
            if (! instrument.loadInstrument (path))
            {
                state.SkipWithError (instrument.getLoadError().c_str());
                return;
            }

            state.PauseTiming();
            loadedZones = 0;
            for (int g = 0; g < instrument.getNumGroups(); ++g)
                loadedZones += instrument.getGroup (g)->zones.size();
            state.ResumeTiming();
        }

        if (loadedZones != (std::uint64_t) zones)
            state.SkipWithError ("not every zone loaded");

        state.counters["zones"] = (double) zones;
        state.counters["MB_per_s"] = benchmark::Counter ((double) (bytesPerZone * (std::uint64_t) zones) / 1.0e6,
                                                         benchmark::Counter::kIsIterationInvariantRate);
    }
}

BENCHMARK (loadInstrument)
    ->ArgNames ({ "zones", "embedded", "streaming" })
    ->ArgsProduct ({ { 500, 2000 }, { 0, 1 }, { 0, 1 } })
    ->Unit (benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime (3.0);

BENCHMARK_MAIN();
