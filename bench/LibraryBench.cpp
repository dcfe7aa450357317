// The library with SoundFonts and SFZ files in it.
//
// scanLibrary: the plug-in's scan (instrumentLibrary::findInstrumentFiles, then readInstruments)
// of a folder holding the biggest General MIDI font installed (FluidR3_GM when present, else
// TimGM6mb; the label names it) and 300 SFZ files in 30 sub-folders. programs counts what it
// lists.
//
// loadFontPreset: one preset of that font (bank 0, program 0, a piano) loaded through the in-memory import (importedInMemory=1,
// lrx::import::loadImportedProgram) against the same preset imported to an instrument file by
// lrx::import::importSf2 once, then loaded by MInstrument::loadInstrument (importedInMemory=0).
// Both with the import's defaults (streaming). zones counts what the load made.
//
// loadWholeFont: the font imported whole to instrument files by lrx::import::importSf2 (once per
// run for each streaming setting), then every instrument loaded into an instance of its own, each
// instance made beforehand, as a host makes them before it restores their instruments. The time is
// the loads.
// unique_MB counts each distinct block of sample memory the zones hold once, by what decides its
// values (SampleMemory::Key), whichever instance holds it: stream heads with streaming=1, whole
// samples with streaming=0; GB_per_s is that over the time. In a process of its own (the program
// runs itself with --resident-of), each instance is made and loaded in turn, as a host restoring a
// session does, and a second set of instances of the same instruments after the first:
// second_set_ms is the time of its loads, resident_MB the growth of the resident memory
// (/proc/self/statm) with the first set, second_set_MB what the second set adds, per_instance_KB
// that over the instances (the fixed cost of an instance whose samples are already held),
// resident_per_unique the first set's over unique_MB, and first_set_over_unique_per_instance_KB
// the first set's beyond the unique data, per instance.

#include "InstrumentLibrary.h"
#include "MInstrument.h"
#include "import/LibraryImport.h"
#include "writer/WavWriter.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <unistd.h>

namespace
{
    std::string biggestFont()
    {
        for (const auto* path : { "/usr/share/sounds/sf2/FluidR3_GM.sf2", "/usr/share/sounds/sf2/TimGM6mb.sf2" })
            if (std::filesystem::is_regular_file (path))
                return path;

        return {};
    }

    // One library per process, removed at exit: the font linked in, the SFZ files written.
    struct Library
    {
        std::filesystem::path folder = std::filesystem::temp_directory_path() / ("lrx-library-bench-" + std::to_string (::getpid()));
        std::string font = biggestFont();
        std::string imported;   // the preset imported to an instrument file, on first use

        Library()
        {
            if (font.empty())
                return;

            std::filesystem::create_directories (folder);
            std::filesystem::create_symlink (font, folder / std::filesystem::path (font).filename());

            lrx::writer::WavRecipe tone;
            tone.samples = lrx::writer::sine (220.0, 44100.0, 4410, 1);

            for (int f = 0; f < 30; ++f)
            {
                const auto sub = folder / ("Pack " + std::to_string (f));
                std::filesystem::create_directories (sub);
                lrx::writer::writeWav ((sub / "tone.wav").string(), tone);

                for (int i = 0; i < 10; ++i)
                    std::ofstream (sub / ("Sound " + std::to_string (i) + ".sfz")) << "<region> sample=tone.wav pitch_keycenter=57\n";
            }
        }

        ~Library()
        {
            std::error_code ignored;
            std::filesystem::remove_all (folder, ignored);
        }

        // The whole font imported to instrument files (streaming or whole samples), on first use.
        const std::vector<std::string>& importedFont (bool streaming)
        {
            auto& paths = wholeFont[streaming];

            if (! paths.empty() || font.empty())
                return paths;

            lrx::import::ImportOptions options;
            options.streaming = streaming;
            lrx::import::ImportReport report;
            std::string error;
            const auto out = folder / (streaming ? "whole font streaming" : "whole font in memory");

            if (lrx::import::importSf2 (font, out.string(), options, report, error))
                paths = report.instruments;

            return paths;
        }

        std::map<bool, std::vector<std::string>> wholeFont;

        const std::string& importedPreset()
        {
            if (! imported.empty() || font.empty())
                return imported;

            lrx::import::ImportOptions options;
            options.presets = { { 0, 0 } };
            lrx::import::ImportReport report;
            std::string error;
            const auto out = folder / "imported";

            if (lrx::import::importSf2 (font, out.string(), options, report, error))
                for (const auto& entry : std::filesystem::directory_iterator (out))
                    if (entry.path().extension() == ".lrx")
                        imported = entry.path().string();

            return imported;
        }
    };

    Library& library()
    {
        static Library l;
        return l;
    }

    size_t zonesOf (const lrx::MInstrument& instrument)
    {
        size_t zones = 0;
        for (int g = 0; g < instrument.model().getNumGroups(); ++g)
            zones += instrument.model().getGroup (g)->zones.size();
        return zones;
    }

    // Resident memory of the process in bytes.
    double residentBytes()
    {
        std::ifstream statm ("/proc/self/statm");
        double pages = 0, resident = 0;
        statm >> pages >> resident;
        return resident * (double) ::sysconf (_SC_PAGESIZE);
    }

    // The sample memory of the instances, each distinct block once by what decides its values.
    double uniqueSampleBytes (const std::vector<std::unique_ptr<lrx::MInstrument>>& instances)
    {
        std::set<lrx::SampleMemory::Key> seen;
        double bytes = 0;

        for (const auto& instrument : instances)
            for (int g = 0; g < instrument->model().getNumGroups(); ++g)
                for (const auto& zone : instrument->model().getGroup (g)->zones)
                    if (const auto& memory = zone->getSampleMemory(); memory != nullptr && seen.insert (zone->sampleMemoryKey()).second)
                        bytes += (double) memory->getNumBytes();

        return bytes;
    }

    using Instances = std::vector<std::unique_ptr<lrx::MInstrument>>;

    // Loads each path into an instance made for it, as a host restores a session, adding the time
    // of the loads alone to seconds; the failure's text, empty when all loaded.
    std::string loadSet (const std::vector<std::string>& paths, Instances& instances, double& seconds)
    {
        for (const auto& path : paths)
        {
            auto& instrument = *instances.emplace_back (std::make_unique<lrx::MInstrument>());
            const auto start = std::chrono::steady_clock::now();

            if (! instrument.loadInstrument (path))
                return path + ": " + instrument.getLoadError();

            seconds += std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
        }

        return {};
    }

    // Run as "--resident-of LIST" in a process of its own (a fresh heap, so that nothing freed by
    // earlier runs is reused): the instruments listed one per line, loaded into one set of
    // instances and then a second. Prints the resident growth with the first set, what the second
    // adds, the unique sample data (bytes) and the second set's load time (seconds).
    int printResident (const char* listPath)
    {
        std::vector<std::string> paths;
        std::ifstream list (listPath);

        for (std::string line; std::getline (list, line);)
            paths.push_back (line);

        // The process-wide parts (tables, the engine thread) exist before the first measurement.
        std::make_unique<lrx::MInstrument>().reset();

        const auto before = residentBytes();
        Instances first, again;
        double firstSeconds = 0, secondSeconds = 0;

        if (const auto failed = loadSet (paths, first, firstSeconds); ! failed.empty())
        {
            std::fprintf (stderr, "%s\n", failed.c_str());
            return 1;
        }

        const auto withFirst = residentBytes();

        if (const auto failed = loadSet (paths, again, secondSeconds); ! failed.empty())
        {
            std::fprintf (stderr, "%s\n", failed.c_str());
            return 1;
        }

        std::printf ("%.0f %.0f %.0f %.6f\n", withFirst - before, residentBytes() - withFirst, uniqueSampleBytes (first), secondSeconds);
        return 0;
    }

    // Argument: streaming (0/1).
    void loadWholeFont (benchmark::State& state)
    {
        auto& l = library();
        const bool streaming = state.range (0) != 0;
        const auto& paths = l.importedFont (streaming);

        if (paths.empty())
        {
            state.SkipWithError ("no General MIDI font installed, or its import failed");
            return;
        }

        // The memory first, in a process of its own, while this one holds no instances.
        const auto list = l.folder / (streaming ? "streaming.txt" : "in memory.txt");

        {
            std::ofstream out (list);

            for (const auto& path : paths)
                out << path << '\n';
        }

        std::ostringstream command;
        command << std::filesystem::read_symlink ("/proc/self/exe") << " --resident-of " << list;
        double resident = 0, second = 0, unique = 0, secondSeconds = 0;

        if (auto* child = ::popen (command.str().c_str(), "r"))
        {
            if (std::fscanf (child, "%lf %lf %lf %lf", &resident, &second, &unique, &secondSeconds) != 4)
                state.SkipWithError ("the resident memory run failed");

            ::pclose (child);
        }

        for (auto _ : state)
        {
            state.PauseTiming();
            Instances instances;

            while (instances.size() < paths.size())
                instances.push_back (std::make_unique<lrx::MInstrument>());

            state.ResumeTiming();

            for (std::size_t i = 0; i < paths.size(); ++i)
            {
                if (! instances[i]->loadInstrument (paths[i]))
                {
                    state.SkipWithError ((paths[i] + ": " + instances[i]->getLoadError()).c_str());
                    return;
                }
            }

            state.PauseTiming();
            instances.clear();
            state.ResumeTiming();
        }

        const auto instances = (double) paths.size();
        state.SetLabel (std::filesystem::path (l.font).filename().string());
        state.counters["instruments"] = instances;
        state.counters["unique_MB"] = unique / 1.0e6;
        state.counters["GB_per_s"] = benchmark::Counter (unique / 1.0e9, benchmark::Counter::kIsIterationInvariantRate);
        state.counters["second_set_ms"] = secondSeconds * 1.0e3;
        state.counters["resident_MB"] = resident / 1.0e6;
        state.counters["resident_per_unique"] = unique > 0 ? resident / unique : 0.0;
        state.counters["second_set_MB"] = second / 1.0e6;
        state.counters["per_instance_KB"] = second / instances / 1.0e3;
        state.counters["first_set_over_unique_per_instance_KB"] = (resident - unique) / instances / 1.0e3;
    }

    void scanLibrary (benchmark::State& state)
    {
        auto& l = library();

        if (l.font.empty())
        {
            state.SkipWithError ("no General MIDI font installed");
            return;
        }

        const auto folders = juce::String (l.folder.string());
        int programs = 0;

        for (auto _ : state)
        {
            juce::String lastVendor;
            const auto entries = instrumentLibrary::readInstruments (instrumentLibrary::findInstrumentFiles (folders), lastVendor);
            programs = entries.size();
        }

        state.SetLabel (std::filesystem::path (l.font).filename().string());
        state.counters["programs"] = programs;
    }

    // Argument: importedInMemory (0/1).
    void loadFontPreset (benchmark::State& state)
    {
        auto& l = library();
        const bool inMemory = state.range (0) != 0;
        const auto font = (l.folder / std::filesystem::path (l.font).filename()).string();
        const auto& imported = l.importedPreset();

        if (imported.empty())
        {
            state.SkipWithError ("no General MIDI font installed, or its import failed");
            return;
        }

        lrx::MInstrument instrument;

        for (auto _ : state)
        {
            lrx::import::LibraryImportResult result;
            std::string error;
            const bool loaded = inMemory ? lrx::import::loadImportedProgram (instrument, { font, 0, 0 }, {}, result, error)
                                         : instrument.loadInstrument (imported);

            if (! loaded)
            {
                state.SkipWithError ((inMemory ? error : instrument.getLoadError()).c_str());
                return;
            }
        }

        state.SetLabel (std::filesystem::path (l.font).filename().string());
        state.counters["zones"] = (double) zonesOf (instrument);
    }
}

BENCHMARK (scanLibrary)->Unit (benchmark::kMillisecond)->UseRealTime()->MinTime (2.0);

BENCHMARK (loadFontPreset)
    ->ArgName ("importedInMemory")
    ->Arg (0)
    ->Arg (1)
    ->Unit (benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime (2.0);

BENCHMARK (loadWholeFont)
    ->ArgName ("streaming")
    ->Arg (0)
    ->Arg (1)
    ->Unit (benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime (3.0);

int main (int argc, char** argv)
{
    if (argc == 3 && std::string (argv[1]) == "--resident-of")
        return printResident (argv[2]);

    benchmark::Initialize (&argc, argv);

    if (benchmark::ReportUnrecognizedArguments (argc, argv))
        return 1;

    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
