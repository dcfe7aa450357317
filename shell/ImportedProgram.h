#pragma once

#include <juce_core/juce_core.h>

#include "MInstrument.h"

// A program the library plays through an import, a font's preset or an SFZ file: its load, and
// where it came from and what the import could not carry, which the loader keeps while the
// program is loaded and the editor's info box shows.
struct ImportedProgram
{
    juce::String fileName;          // the font's or SFZ file's name, e.g. "GM.sf2"
    bool fontPreset = false;
    int bank = 0, program = 0;
    juce::String presetName;        // a font preset's name
    juce::StringArray notCarried;   // what the import left out, each once, sorted
    juce::StringArray warnings;

    // Whether the library plays this path through an import: a font preset's program path
    // ("<font>#<bank>:<program>") or a .sf2, .sf3 or .sfz file (any case).
    static bool isImported (const juce::String& path);

    // Any thread but the audio thread: a font file's path becomes the program path of its first
    // preset (by bank, then program); any other path, or a font that does not list, is returned
    // as it is.
    static juce::String withFirstPreset (const juce::String& path);

    // Loader thread, audio held out (as for MInstrument::loadInstrument): replaces the instrument
    // with the program at path, imported in memory. Its samples and includes must lie under the
    // folder of libraryFolders that it lies under, or its own folder when it lies under none.
    // False with the message the user is shown when the program cannot be loaded:
    //   a file that is gone:           "Unable to load this instrument: <path>"
    //   a preset gone from its font:   "The preset <bank>:<program> is no longer in <font file name>"
    //   anything else:                 "Unable to load this instrument: <path>", a new line, the reason
    static bool load (lrx::MInstrument& instrument, const juce::String& path, const juce::String& libraryFolders,
                      ImportedProgram& loaded, juce::String& failure);

    // The info box's lines: "Imported from: <file name>", for a font "Preset: <bank>-<program>
    // <name>", then "Not carried: a, b, c" and each warning on a line of its own. A long list ends
    // with "... and N more".
    juce::String describe() const;

    static constexpr int maxNotCarriedShown = 12;
    static constexpr int maxWarningsShown = 8;
};
