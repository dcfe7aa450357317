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

#include "InstrumentLibrary.h"
#include "MInstrument.h"
#include "import/LibraryImport.h"
#include "writer/WavWriter.h"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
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

BENCHMARK_MAIN();
