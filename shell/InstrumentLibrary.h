#pragma once

#include <juce_core/juce_core.h>

// Finding installed programs: the ".lrx" instruments under one or more folders, and beside them
// the SoundFonts (".sf2", ".sf3", one program per preset) and SFZ files (one program each) that the
// loader plays through an import.
namespace instrumentLibrary
{
    // Every file named *.lrx, *.sf2, *.sf3 or *.sfz (any case) in the folders of a ";"-separated
    // search path and all their sub-folders, sorted by the natural order of their upper-cased full
    // paths, so that "Piano 2" comes before "piano 3" and "Piano 10".
    juce::Array<juce::File> findInstrumentFiles (const juce::String& folders);

    struct Entry
    {
        juce::File file;      // for a font's preset, its program path ("<font>#<bank>:<program>")
        juce::String name;
    };

    // The programs among the files, in their order: each instrument whose header gives a vendor
    // text; each preset of a font that lists (see lrx::import::listFontPresets), by bank and
    // program, named "Font name: Bank-Program Preset name"; each SFZ file, named after its file
    // name without extension (nothing else of it is read). lastVendor is the vendor text of the
    // last instrument examined (empty when that one was refused).
    juce::Array<Entry> readInstruments (const juce::Array<juce::File>& files, juce::String& lastVendor);

    // The folder of a ";"-separated search path that the file lies under (the first such), or
    // the file's own folder when it lies under none: where an imported program's samples and
    // includes must stay.
    juce::File libraryFolderOf (const juce::String& folders, const juce::File& file);

    // Searches a folder and its sub-folders for a file of the given name, ignoring case; the
    // first hit in directory order, or an empty path.
    juce::File findFileInTree (const juce::File& folder, const juce::String& fileName);
}
