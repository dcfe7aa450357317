/*
 * Loads a SoundFont preset or an SFZ file into the instrument through the import library, and
 * keeps what the import reported for display. A bare font path first becomes its first preset's
 * program path. Then the file, the font's preset list and the chosen preset are checked before the
 * import runs, and each failure builds the message the user sees. Imports stay confined to the
 * library folder holding the file, and describe turns the kept record into capped info-box text.
 */
#include "ImportedProgram.h"

#include "InstrumentLibrary.h"

#include "import/LibraryImport.h"

#include <algorithm>

namespace
{
    juce::String fromUtf8 (const std::string& s)
    {
        return juce::String::fromUTF8 (s.data(), (int) s.size());
    }

    juce::String unableToLoad (const juce::String& path)
    {
        return "Unable to load this instrument: " + path;
    }

    bool hasPreset (const std::vector<lrx::import::FontPreset>& presets, int bank, int program)
    {
        return std::any_of (presets.begin(), presets.end(), [&] (const lrx::import::FontPreset& p)
        {
            return p.bank == bank && p.program == program;
        });
    }
} // namespace

// True for a path that parses as a font preset or whose file the import library accepts.
bool ImportedProgram::isImported (const juce::String& path)
{
    const auto ref = lrx::import::parseProgramPath (path.toStdString());
    return ref.isFontPreset() || lrx::import::isImportableFile (ref.file);
}

juce::String ImportedProgram::withFirstPreset (const juce::String& path)
{
    const auto utf8 = path.toStdString();

    // Anything the import library does not see as a font goes back unchanged.
    if (! lrx::import::isFontFile (utf8))
        return path;

    std::string fontName, error;
    std::vector<lrx::import::FontPreset> presets;

    // A font that cannot be listed or lists nothing is returned as given, so load reports the
    // problem.
    if (! lrx::import::listFontPresets (utf8, fontName, presets, error) || presets.empty())
        return path;

    return fromUtf8 (lrx::import::programPath ({ utf8, presets.front().bank, presets.front().program }));
}

bool ImportedProgram::load (lrx::MInstrument& instrument, const juce::String& path, const juce::String& libraryFolders,
                            ImportedProgram& loaded, juce::String& failure)
{
    auto ref = lrx::import::parseProgramPath (withFirstPreset (path).toStdString());
    const juce::File source (fromUtf8 (ref.file));
    // Reset first, so a failed load leaves only fileName set and nothing from an earlier program.
    loaded = {};
    loaded.fileName = source.getFileName();

    if (! source.existsAsFile())
    {
        // Messages quote the path as the caller gave it, not the resolved preset path.
        failure = unableToLoad (path);
        return false;
    }

    if (lrx::import::isFontFile (ref.file))
    {
        std::string fontName, error;
        std::vector<lrx::import::FontPreset> presets;

        if (! lrx::import::listFontPresets (ref.file, fontName, presets, error))
        {
            failure = unableToLoad (path) + "\n" + fromUtf8 (error);
            return false;
        }

        // Reached when the font lists but has no presets: withFirstPreset then left the bare path,
        // which parses without a preset.
        if (! ref.isFontPreset())
        {
            failure = unableToLoad (path) + "\n" + loaded.fileName + " has no presets";
            return false;
        }

        // Covers a saved preset path whose bank:program the font no longer holds, for example 0:5
        // after the font dropped it.
        if (! hasPreset (presets, ref.bank, ref.program))
        {
            failure = "The preset " + juce::String (ref.bank) + ":" + juce::String (ref.program) + " is no longer in " + loaded.fileName;
            return false;
        }
    }

    // Samples and includes are confined to the first search folder containing the file, or to its
    // own folder.
    const auto confineTo = instrumentLibrary::libraryFolderOf (libraryFolders, source);
    lrx::import::LibraryImportResult result;
    std::string error;

    if (! lrx::import::loadImportedProgram (instrument, ref, confineTo.getFullPathName().toStdString(), result, error))
    {
        failure = unableToLoad (path) + "\n" + fromUtf8 (error);
        return false;
    }

    // Filled only after a successful import, so the caller's record never describes a half-loaded
    // program.
    loaded.fontPreset = ref.isFontPreset();
    loaded.bank = ref.bank;
    loaded.program = ref.program;
    loaded.presetName = fromUtf8 (result.instrumentName);

    for (const auto& item : result.report.notCarried)
        loaded.notCarried.add (fromUtf8 (item));

    for (const auto& warning : result.report.warnings)
        loaded.warnings.add (fromUtf8 (warning));

    return true;
}

juce::String ImportedProgram::describe() const
{
    juce::StringArray lines;
    lines.add ("Imported from: " + fileName);

    if (fontPreset)
        lines.add ("Preset: " + juce::String (bank) + "-" + juce::String (program) + (presetName.isEmpty() ? "" : " " + presetName));

    const auto more = [] (int left) { return "... and " + juce::String (left) + " more"; };

    if (! notCarried.isEmpty())
    {
        juce::StringArray shown;

        // With 15 items, the first 12 are joined, followed by "... and 3 more"; warnings are
        // capped at 8 the same way, one per line.
        for (int i = 0; i < notCarried.size() && i < maxNotCarriedShown; ++i)
            shown.add (notCarried[i]);

        if (notCarried.size() > maxNotCarriedShown)
            shown.add (more (notCarried.size() - maxNotCarriedShown));

        lines.add ("Not carried: " + shown.joinIntoString (", "));
    }

    for (int i = 0; i < warnings.size() && i < maxWarningsShown; ++i)
        lines.add (warnings[i]);

    if (warnings.size() > maxWarningsShown)
        lines.add (more (warnings.size() - maxWarningsShown));

    return lines.joinIntoString ("\n");
}
