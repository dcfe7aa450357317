/*
 * Runs `lrx import`: walks the arguments once, filling import::ImportOptions from the flags and
 * collecting every argument that does not start with '-' as a file, then requires exactly two
 * files, a source and an output. The source's lowercased extension picks importSfz, or importSf2
 * for both .sf2 and .sf3. The report's warnings go to stderr whether or not the import succeeded.
 * On success the written paths, a count line and the list of what was not carried over go to
 * stdout. Exit codes are 0 for success or help, 2 for a usage error and 1 for a failed import.
 */
#include "Commands.h"

#include "import/Importer.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>

namespace lrx::tool
{

namespace
{
    const char* importHelp =
        "usage: lrx import SOURCE.sfz OUT.lrx [options]\n"
        "       lrx import SOURCE.sf2 OUT_FOLDER [--preset BANK:PROGRAM ...] [options]\n"
        "       (an SF3 file, SOURCE.sf3, is read as an SF2 whose samples are Ogg Vorbis)\n"
        "\n"
        "Turns an SFZ file into one instrument, or each preset of a SoundFont 2 file into one\n"
        "instrument in a folder (named BANK-PROGRAM NAME.lrx). Samples are written as WAV files\n"
        "beside the instruments (SFZ: the folder 'OUT Samples'; SF2: OUT_FOLDER/samples); SFZ\n"
        "samples may be WAV, AIFF, FLAC or Ogg Vorbis. Everything that the instrument cannot\n"
        "express is listed at the end (docs/import.md has the whole mapping).\n"
        "\n"
        "options:\n"
        "  --embed                 store the samples inside the instruments\n"
        "  --no-streaming          keep whole samples in memory (default: stream from disk)\n"
        "  --name TEXT             the instrument's name (SFZ; default: the file's name)\n"
        "  --preset BANK:PROGRAM   import only this preset (SF2; may be repeated)\n"
        "  --confine               refuse SFZ samples and #include files outside the SFZ's folder\n"
        "  --attenuation balanced|literal\n"
        "                          SF2 initialAttenuation: 'balanced' (default) plays 0.4 of it, as\n"
        "                          the players fonts are balanced on do; 'literal' reads 1 cB as 0.1 dB\n"
        "  --velocity-to-cutoff    SF2: add the format's default velocity-to-cutoff modulator\n"
        "                          (-2400 cents, from velocity 64 up), which FluidSynth leaves out\n";

    // Returns a lowercased copy; each byte goes through unsigned char so that std::tolower never
    // receives a negative value for bytes above 127.
    std::string lower (std::string s)
    {
        std::transform (s.begin(), s.end(), s.begin(), [] (unsigned char c) { return (char) std::tolower (c); });
        return s;
    }
}

int runImport (const std::vector<std::string>& args)
{
    import::ImportOptions options;
    std::vector<std::string> files;

    // Options that take a value consume the next argument with ++i; when such an option is the
    // last argument its guard fails and it falls through to the unknown-option branch, because it
    // starts with '-'.
    for (size_t i = 0; i < args.size(); ++i)
    {
        const auto& a = args[i];

        // Help wins wherever it appears and ends the command at once, before any file is checked.
        if (a == "--help" || a == "-h")    { std::fputs (importHelp, stdout); return 0; }
        else if (a == "--embed")           options.embed = true;
        else if (a == "--no-streaming")    options.streaming = false;
        else if (a == "--stream")          options.streaming = true;
        else if (a == "--confine")         options.confine = true;
        else if (a == "--velocity-to-cutoff") options.velocityToCutoff = true;
        else if (a == "--name" && i + 1 < args.size())    options.name = args[++i];
        else if (a == "--attenuation" && i + 1 < args.size())
        {
            const auto& v = args[++i];

            if (v != "balanced" && v != "literal")
            {
                std::fprintf (stderr, "lrx import: --attenuation is 'balanced' or 'literal', not '%s'\n", v.c_str());
                return 2;
            }

            options.attenuation = v == "literal" ? import::Sf2Attenuation::literal : import::Sf2Attenuation::balanced;
        }
        else if (a == "--preset" && i + 1 < args.size())
        {
            const auto& v = args[++i];
            int bank = -1, program = -1;
            char extra = 0;

            // sscanf returns 3 when anything follows PROGRAM, so "0:0" passes while "0:0x" is
            // refused; BANK may go up to 16383, the largest 14-bit number, and PROGRAM up to 127.
            if (std::sscanf (v.c_str(), "%d:%d%c", &bank, &program, &extra) != 2 || bank < 0 || bank > 16383 || program < 0 || program > 127)
            {
                std::fprintf (stderr, "lrx import: --preset needs BANK:PROGRAM (e.g. 0:0 or 128:0), not '%s'\n", v.c_str());
                return 2;
            }

            options.presets.emplace_back (bank, program);
        }
        else if (! a.empty() && a[0] != '-')  files.push_back (a);
        else
        {
            std::fprintf (stderr, "lrx import: unknown option '%s'\n%s", a.c_str(), importHelp);
            return 2;
        }
    }

    // None, one, or more than two files all print the help to stderr and exit 2.
    if (files.size() != 2)
    {
        std::fputs (importHelp, stderr);
        return 2;
    }

    // Lowercased so that SOURCE.SFZ or SOURCE.Sf2 choose the same importer as their lowercase
    // forms.
    const auto extension = lower (std::filesystem::path (files[0]).extension().string());
    import::ImportReport report;
    std::string error;
    bool ok = false;

    if (extension == ".sfz")
    {
        // --preset is refused for SFZ before anything is read, rather than being silently ignored.
        if (! options.presets.empty())
        {
            std::fputs ("lrx import: --preset is for SF2 files\n", stderr);
            return 2;
        }

        ok = import::importSfz (files[0], files[1], options, report, error);
    }
    else if (extension == ".sf2" || extension == ".sf3")
    {
        ok = import::importSf2 (files[0], files[1], options, report, error);
    }
    else
    {
        std::fprintf (stderr, "lrx import: %s is neither an .sfz nor an .sf2 or .sf3 file\n", files[0].c_str());
        return 2;
    }

    // Warnings are printed before the error line, including when the import failed.
    for (const auto& w : report.warnings)
        std::fprintf (stderr, "lrx import: warning: %s\n", w.c_str());

    if (! ok)
    {
        std::fprintf (stderr, "lrx import: %s\n", error.c_str());
        return 1;
    }

    for (const auto& path : report.instruments)
        std::printf ("wrote %s\n", path.c_str());

    // The plural 's' is dropped only for exactly one instrument.
    std::printf ("%zu instrument%s, %zu zones\n", report.instruments.size(), report.instruments.size() == 1 ? "" : "s", report.zones);

    if (! report.notCarried.empty())
    {
        std::printf ("not carried over:\n");
        for (const auto& n : report.notCarried)
            std::printf ("  %s\n", n.c_str());
    }

    return 0;
}

} // namespace lrx::tool
