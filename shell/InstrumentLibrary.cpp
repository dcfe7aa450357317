/*
 * Scans search-path folders for playable programs and turns the files into named entries. .lrx
 * instruments are named from their header, each font preset becomes its own program path, and SFZ
 * files are named by file name. The scan gathers matches recursively and sorts them, and
 * readInstruments keeps that order while expanding each font into its presets. libraryFolderOf and
 * findFileInTree answer where an imported program may read from and where a missing file may be
 * found.
 */
#include "InstrumentLibrary.h"

#include "MInstrument.h"
#include "import/LibraryImport.h"

namespace instrumentLibrary
{

juce::Array<juce::File> findInstrumentFiles (const juce::String& folders)
{
    juce::Array<juce::File> found;
    // FileSearchPath splits the ";"-separated text into folders; entries that are not existing
    // directories are skipped.
    const juce::FileSearchPath searchPath (folders);

    for (int i = 0; i < searchPath.getNumPaths(); ++i)
    {
        const auto folder = searchPath[i];

        if (! folder.isDirectory())
            continue;

        // Instruments come from systems that ignore case, so ".LRX" counts too.
        for (const auto& entry : juce::RangedDirectoryIterator (folder, true, "*", juce::File::findFiles, juce::File::FollowSymlinks::noCycles))
            if (const auto& file = entry.getFile(); file.getFileExtension().equalsIgnoreCase (".lrx")
                                                    || lrx::import::isImportableFile (file.getFileName().toStdString()))
                found.add (file);
    }

    struct NaturalUpperCase
    {
        static int compareElements (const juce::File& a, const juce::File& b)
        {
            // Natural comparison of upper-cased paths ignores case and orders numbers by value, so
            // "Piano 2" precedes "piano 10".
            return a.getFullPathName().toUpperCase().compareNatural (b.getFullPathName().toUpperCase());
        }
    };

    NaturalUpperCase order;
    found.sort (order, true);
    return found;
}

namespace
{
    void addFontPresets (const juce::File& font, juce::Array<Entry>& programs)
    {
        std::string fontName, error;
        std::vector<lrx::import::FontPreset> presets;

        // A font that does not list is left out; its load would fail the same way.
        if (! lrx::import::listFontPresets (font.getFullPathName().toStdString(), fontName, presets, error))
            return;

        for (const auto& preset : presets)
        {
            // Each preset becomes a program path on the font file, which load later parses back
            // into file, bank and program.
            const auto path = lrx::import::programPath ({ font.getFullPathName().toStdString(), preset.bank, preset.program });
            programs.add ({ juce::File (juce::String::fromUTF8 (path.c_str())),
                            juce::String::fromUTF8 (lrx::import::fontPresetProgramName (fontName, preset).c_str()) });
        }
    }
} // namespace

juce::Array<Entry> readInstruments (const juce::Array<juce::File>& files, juce::String& lastVendor)
{
    juce::Array<Entry> instruments;

    for (const auto& file : files)
    {
        const auto fileName = file.getFileName().toStdString();

        // Fonts are tested before the general importable check, so they expand into presets
        // instead of becoming one file entry.
        if (lrx::import::isFontFile (fileName))
        {
            addFontPresets (file, instruments);
            continue;
        }

        if (lrx::import::isImportableFile (fileName))
        {
            instruments.add ({ file, file.getFileNameWithoutExtension() });
            continue;
        }

        const auto path = file.getFullPathName().toStdString();
        std::string vendor, name;
        // The header is read twice, first for the vendor, which decides whether the file counts,
        // then for the name. lastVendor changes only for .lrx files and holds the last one's
        // vendor even when that file is skipped.
        lrx::MInstrument::readInstrumentInfo (path, true, vendor);
        lastVendor = juce::String::fromUTF8 (vendor.c_str());

        if (vendor.empty())
            continue;

        lrx::MInstrument::readInstrumentInfo (path, false, name);
        instruments.add ({ file, juce::String::fromUTF8 (name.c_str()) });
    }

    return instruments;
}

juce::File libraryFolderOf (const juce::String& folders, const juce::File& file)
{
    const juce::FileSearchPath searchPath (folders);

    for (int i = 0; i < searchPath.getNumPaths(); ++i)
        if (const auto folder = searchPath[i]; file.isAChildOf (folder))
            return folder;

    return file.getParentDirectory();
}

juce::File findFileInTree (const juce::File& folder, const juce::String& fileName)
{
    // An empty name or a missing folder returns an empty File without scanning.
    if (fileName.isEmpty() || ! folder.isDirectory())
        return {};

    for (const auto& entry : juce::RangedDirectoryIterator (folder, true, "*", juce::File::findFiles, juce::File::FollowSymlinks::noCycles))
        if (entry.getFile().getFileName().equalsIgnoreCase (fileName))
            return entry.getFile();

    return {};
}

} // namespace instrumentLibrary
