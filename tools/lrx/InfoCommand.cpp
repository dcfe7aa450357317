/*
 * Runs `lrx info`: loads an instrument, either a .lrx file directly or an SFZ file or font preset
 * imported in memory through the library's import, and prints its texts, settings, groups and
 * zones. printZone and recordNumber share one vector of record texts, so modulation records are
 * numbered in the order zones first use them across all groups and are printed once, after the
 * groups. Then come the missing samples, and last either the import report, when the file was
 * imported, or the load's warnings for a .lrx file. Exit code 2 marks a usage error and 1 a file
 * that fails to load.
 */
#include "Commands.h"

#include "import/LibraryImport.h"
#include "import/Sf2Reader.h"
#include "MInstrument.h"
#include "model/ZoneModulationFields.h"

#include <algorithm>
#include <cctype>
#include <optional>
#include <cstdio>
#include <sstream>

namespace lrx::tool
{

namespace
{
    const char* infoHelp =
        "usage: lrx info FILE.lrx\n"
        "       lrx info FONT.sf2|FONT.sf3 [--preset BANK:PROGRAM]\n"
        "       lrx info FILE.sfz\n"
        "\n"
        "Loads the instrument and prints its texts, main settings, groups and zones with their\n"
        "samples, the samples it could not find (each once), and every problem found (missing\n"
        "samples per zone, values bounded). A zone that carries modulation names its record (M1,\n"
        "M2, ...); the records follow the groups, each once, with the values that differ from the\n"
        "defaults as `lrx make` takes them. Exits 1 when the file is not an instrument that this\n"
        "player reads.\n"
        "\n"
        "A SoundFont or SFZ file is imported in memory, as the player's library plays it: for a\n"
        "font the programs it offers (one per preset), then the instrument of one preset (the\n"
        "first unless --preset names one); the import's report follows the instrument.\n";

    const char* onOff (std::int32_t v) { return v != 0 ? "on" : "off"; }

    // Reports nothing and asks nothing: missing samples end up in the load's warnings.
    struct SilentDelegate : LRXDelegate {};

    // The number of the zone's record among the distinct ones, counted from 1; adds it when new.
    std::size_t recordNumber (const ZoneModulation& modulation, std::vector<std::string>& records)
    {
        // Records are told apart by their text, so zones whose changes read the same share a
        // number. A record equal to the defaults gets the text "(defaults)", so it is still listed
        // and numbered instead of printing as an empty line.
        auto text = modulationfields::describeChanges (modulation);

        if (text.empty())
            text = "(defaults)";

        // Linear search; the position found plus one is the number, so M1 is the first record
        // seen.
        const auto found = std::find (records.begin(), records.end(), text);

        if (found != records.end())
            return (std::size_t) (found - records.begin()) + 1;

        records.push_back (std::move (text));
        return records.size();
    }

    // A zone's line: keys, velocities, sample, play range and loop, and its modulation record's
    // number when it has one.
    void printZone (const MZone& zone, std::vector<std::string>& records)
    {
        const auto& z = zone.settings;
        const auto* file = zone.soundFile.get();
        // The sample is named by its path, else by its stored name, else as an embedded sample.
        const auto source = ! file->getPath().empty() ? file->getPath() : ! file->name.empty() ? file->name : std::string ("embedded sample");

        // Frame counts and play positions are cast to unsigned long long so they match %llu
        // whatever their own type.
        std::printf ("  root %3d keys %3d-%3d vel %3d-%3d  %s  %s, %d Hz, %d ch, %llu frames, play %llu-%llu",
                     z.rootKey, z.lowKey, z.highKey, z.lowVelocity, z.highVelocity,
                     zone.loaded ? "found" : "MISSING", source.c_str(), file->getSampleRate(), file->getNumChannels(),
                     (unsigned long long) file->getNumFrames(), (unsigned long long) z.sampleStart,
                     (unsigned long long) z.sampleEnd);

        if (z.playback == playbackSustainLoop)
            std::printf (", loop %llu-%llu%s", (unsigned long long) z.loopStart, (unsigned long long) z.loopEnd,
                         z.loopCrossfade != 0 ? " cross-faded" : "");
        else if (z.playback == playbackOneShot)
            std::printf (", one-shot");

        // A record's number is assigned at the first zone that uses it, so numbering follows group
        // and zone order.
        if (zone.modulation.has_value())
            std::printf (", modulation M%zu", recordNumber (*zone.modulation, records));

        std::printf ("\n");
    }

    // One record's values, wrapped into lines of at most about 100 characters.
    void printRecord (std::size_t number, const std::string& values)
    {
        std::istringstream words (values);
        auto line = "  M" + std::to_string (number) + ":";
        // Continuation lines are indented by the width of the label; for "  M12:" that is 6
        // spaces.
        const auto indent = line.size();

        for (std::string word; words >> word;)
        {
            // A word moves to a new line when adding it with its space would pass 100 characters,
            // but only when the line already holds a word after the label, so one overlong word is
            // printed alone rather than leaving an empty line.
            if (line.size() > indent && line.size() + 1 + word.size() > 100)
            {
                std::printf ("%s\n", line.c_str());
                line.assign (indent, ' ');
            }

            line.append (" ").append (word);
        }

        std::printf ("%s\n", line.c_str());
    }

    // The programs a font offers the library, by bank and program, named as the library names
    // them ("Font name: bank-program preset name").
    bool listPrograms (const std::string& path)
    {
        std::string fontName, error;
        std::vector<import::FontPreset> presets;

        // On failure the reason goes to stderr and load returns 1 without importing a preset.
        if (! import::listFontPresets (path, fontName, presets, error))
        {
            std::fprintf (stderr, "lrx info: %s\n", error.c_str());
            return false;
        }

        std::printf ("programs:    %zu\n", presets.size());

        for (const auto& preset : presets)
            std::printf ("  %s\n", import::fontPresetProgramName (fontName, preset).c_str());

        std::printf ("\n");
        return true;
    }

    // What the import could not carry, as `lrx import` reports it, then the load's own problems.
    void printImportReport (const import::ImportReport& report)
    {
        std::printf ("\nimport: %zu zones\n", report.zones);

        for (const auto& w : report.warnings)
            std::printf ("  warning: %s\n", w.c_str());

        for (const auto& left : report.notCarried)
            std::printf ("  not carried: %s\n", left.c_str());
    }

    // Loads the file the arguments name: an instrument file, or a font's preset or an SFZ file
    // imported in memory (imported then holds the import's result). 0, or the exit code.
    int load (const std::vector<std::string>& args, MInstrument& instrument, std::optional<import::LibraryImportResult>& imported)
    {
        std::string path;
        import::ProgramRef program;
        // At most three arguments fit, a path plus --preset and its value; none or more than three
        // is a usage error.
        bool usage = args.empty() || args.size() > 3;

        for (std::size_t i = 0; i < args.size() && ! usage; ++i)
        {
            // --preset reads the next argument as BANK:PROGRAM, both at least 0; as the last
            // argument it reaches the final branch, since it starts with '-', and becomes a usage
            // error. Only the first positional argument is the path; a second one is a usage error
            // too.
            if (args[i] == "--preset" && i + 1 < args.size())
                usage = std::sscanf (args[++i].c_str(), "%d:%d", &program.bank, &program.program) != 2
                     || program.bank < 0 || program.program < 0;
            else if (path.empty() && ! args[i].empty() && args[i][0] != '-')
                path = args[i];
            else
                usage = true;
        }

        if (usage || path.empty())
        {
            std::fputs (infoHelp, stderr);
            return 2;
        }

        // Importable files go through the library's import, a font listing its programs first;
        // without --preset the ProgramRef keeps its default bank and program.
        if (import::isImportableFile (path))
        {
            program.file = path;

            if (import::isFontFile (path) && ! listPrograms (path))
                return 1;

            import::LibraryImportResult result;
            std::string error;

            if (! import::loadImportedProgram (instrument, program, {}, result, error))
            {
                std::fprintf (stderr, "lrx info: %s\n", error.c_str());
                return 1;
            }

            // imported is set only here, which later makes runInfo print the import report instead
            // of the load warnings.
            imported = std::move (result);
        }
        else if (! instrument.loadInstrument (path))
        {
            std::fprintf (stderr, "lrx info: %s\n", instrument.getLoadError().c_str());
            return 1;
        }

        return 0;
    }
}

int runInfo (const std::vector<std::string>& args)
{
    // Help is shown only when it is the sole argument; with others, --help reaches load and is
    // reported as a usage error.
    if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h"))
    {
        std::fputs (infoHelp, stdout);
        return 0;
    }

    MInstrument instrument;
    SilentDelegate delegate;
    // Set before load runs, so the load already uses the silent delegate.
    instrument.model().setDelegate (&delegate);
    std::optional<import::LibraryImportResult> imported;

    if (const auto failed = load (args, instrument, imported); failed != 0)
        return failed;

    const auto& s = instrument.model().settings;
    std::printf ("name:        %s\n", instrument.model().name.c_str());
    std::printf ("vendor:      %s\n", instrument.model().vendor.c_str());

    if (! instrument.model().description.empty())
        std::printf ("description: %s\n", instrument.model().description.c_str());

    std::printf ("picture:     %zu bytes%s\n", instrument.model().backgroundImage.size(), instrument.model().backgroundImage.empty() ? " (built-in)" : "");
    std::printf ("layout:      %zu characters\n", instrument.model().layoutText.size());
    std::printf ("samples:     %s, %s, %d voices, stream buffers of %u frames\n",
                 s.streaming != 0 ? "streaming" : "in memory", s.sixteenBitSamples != 0 ? "16-bit" : "float",
                 instrument.player().getNumVoices(), s.streamBufferFrames);
    std::printf ("playing:     interpolation %d, velocity curve %d, play mode %d, glide %.1f ms\n",
                 s.interpolation, s.velocityCurve, s.playMode, (double) s.glideTime);
    std::printf ("level:       gain %.2f dB, pan %.2f, velocity floor %d dB, clip %s\n",
                 (double) s.gainDb, (double) s.pan, s.velocityFloorDb, onOff (s.clipOutput));
    std::printf ("effects:     filter %d, distortion %s, convolution %s, delay %s, chorus %s, reverb %s\n",
                 s.filterType, onOff (s.distortionEnable), onOff (s.convolutionEnable), onOff (s.delayEnable),
                 onOff (s.chorusEnable), onOff (s.reverbEnable));
    std::printf ("groups:      %d\n", instrument.model().getNumGroups());

    // Activity is found by pointer: a group is active when the player's active list holds that
    // same group object.
    const auto& active = instrument.player().getActiveGroups();
    std::vector<std::string> records;

    for (int g = 0; g < instrument.model().getNumGroups(); ++g)
    {
        const auto* group = instrument.model().getGroup (g);
        const auto& gs = group->settings;
        const bool isActive = std::find (active.begin(), active.end(), group) != active.end();

        // Groups and output pairs are printed counted from 1, while the model counts both from 0.
        std::printf ("\ngroup %d \"%s\": %zu zones, keys %d-%d, velocities %d-%d, selection %d, output %d%s%s%s\n",
                     g + 1, group->name.c_str(), group->zones.size(), gs.lowKey, gs.highKey, gs.lowVelocity, gs.highVelocity,
                     gs.zoneSelection, gs.outputPair + 1, isActive ? ", active" : "",
                     gs.releaseTrigger != 0 ? ", release trigger" : "", gs.muted != 0 ? ", muted" : "");

        for (const auto& zone : group->zones)
            printZone (*zone, records);
    }

    if (! records.empty())
    {
        std::printf ("\nmodulation records: %zu\n", records.size());

        for (std::size_t i = 0; i < records.size(); ++i)
            printRecord (i + 1, records[i]);
    }

    // The same list the player's editor shows, so that a musician and a script see the same.
    if (const auto& missing = instrument.getMissingSamples(); ! missing.empty())
    {
        std::printf ("\nmissing samples: %zu\n", missing.size());

        for (const auto& sample : missing)
            std::printf ("  %s\n", sample.c_str());
    }

    // An imported instrument ends with the import's report and skips the load warnings below.
    if (imported.has_value())
    {
        printImportReport (imported->report);
        return 0;
    }

    const auto& warnings = instrument.getLoadWarnings();

    if (! warnings.empty())
    {
        std::printf ("\nproblems:\n");

        for (const auto& w : warnings)
            std::printf ("  %s\n", w.c_str());
    }

    return 0;
}

} // namespace lrx::tool
