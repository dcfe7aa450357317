// The import commands: files in, instrument files and WAV samples out. The SFZ samples are
// decoded through the framework's audio formats, which only this part of the import links.

#include "Importer.h"

#include "ImportCommon.h"
#include "Sf2Mapping.h"
#include "SfzMapping.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>

namespace lrx::import
{

namespace fs = std::filesystem;

// Reads the SFZ into a document, builds a recipe whose samples are converted into sampleFolder,
// and then writes the instrument. The short-circuit means writeInstrument runs only after
// sfzRecipe succeeds, and error holds whichever step failed. The output path joins the report only
// on full success.
bool importSfz (const std::string& sfzPath, const std::string& outPath, const ImportOptions& options,
                ImportReport& report, std::string& error)
{
    SfzDocument document;

    if (! SfzMapping::read (sfzPath, options, document, error))
        return false;

    // Samples go beside the instrument; with --embed they are written to a scratch folder first.
    const auto out = u8path (outPath);
    // Without --embed, the folder is named after the output's stem, so "out/Piano.lrx" gets
    // "out/Piano Samples" beside it.
    const auto sampleFolder = options.embed ? scratchSampleFolder() : out.parent_path() / u8path (out.stem().string() + " Samples");
    writer::InstrumentRecipe recipe;
    bool ok = sfzRecipe (document, sfzPath, outPath, options, decodingConverter (pathString (sampleFolder)), recipe, report, error)
           && writer::writeInstrument (recipe, outPath, error);

    if (ok)
        report.instruments.push_back (outPath);

    // The scratch folder is removed whether or not the import succeeded, and a failed removal is
    // ignored through e.
    if (options.embed)
    {
        std::error_code e;
        fs::remove_all (sampleFolder, e);
    }

    return ok;
}

// Writes one instrument per chosen preset into outFolder, sharing one sample cache across them. A
// preset whose recipe fails is only warned about and skipped. A failed write stops the loop and
// makes the call fail.
bool importSf2 (const std::string& sf2Path, const std::string& outFolder, const ImportOptions& options,
                ImportReport& report, std::string& error)
{
    Sf2File file;

    if (! readSf2 (sf2Path, file, error))
        return false;

    for (const auto& w : file.warnings)
        report.warn (w);

    const auto chosen = Sf2Mapping::choosePresets (file, options, sf2Path, report);

    if (chosen.empty())
    {
        error = "no presets to import from " + sf2Path;
        return false;
    }

    const auto folder = u8path (outFolder);
    std::error_code e;
    fs::create_directories (folder, e);

    if (e)
    {
        error = "cannot make the folder " + outFolder;
        return false;
    }

    const auto sampleFolder = options.embed ? scratchSampleFolder() : folder / "samples";
    Sf2SampleCache cache;
    bool ok = true;

    for (const auto p : chosen)
    {
        const auto& preset = file.presets[p];
        char prefix[16];
        // Bank 0, program 5 gives "000-005 ". Clamping keeps each number to three digits, so the
        // prefix always fits the buffer.
        std::snprintf (prefix, sizeof (prefix), "%03d-%03d ", std::clamp (preset.bank, 0, 999), std::clamp (preset.program, 0, 999));
        const auto path = pathString (folder / u8path (prefix + safeFileName (preset.name) + ".lrx"));
        writer::InstrumentRecipe recipe;
        std::string why;

        if (! sf2Recipe (file, p, path, pathString (sampleFolder), options, cache, recipe, report, why))
        {
            report.warn (why);
            continue;
        }

        if (! writer::writeInstrument (recipe, path, error))
        {
            ok = false;
            break;
        }

        report.instruments.push_back (path);
    }

    if (options.embed)
        fs::remove_all (sampleFolder, e);

    // If every preset was skipped, nothing was written and the import counts as failed.
    if (ok && report.instruments.empty())
    {
        error = "no preset of " + sf2Path + " could be imported";
        return false;
    }

    return ok;
}

} // namespace lrx::import
