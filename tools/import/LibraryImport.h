#pragma once

// SoundFont and SFZ files played straight from the instrument library: a font offers one program
// per preset, an SFZ file one program; loading a program imports it in memory, with the same
// mapping as `lrx import`, and writes nothing beside the library.

#include "Importer.h"

#include <optional>
#include <string>
#include <vector>

namespace lrx
{
class MInstrument;
}

namespace lrx::import
{

// Whether a path names a file the library plays through an import: .sf2, .sf3 or .sfz, any case.
bool isImportableFile (const std::string& path);

// .sf2 or .sf3, any case.
bool isFontFile (const std::string& path);

struct FontPreset
{
    int bank = 0;
    int program = 0;
    std::string name;
};

// Reads only what a library scan needs of a font: its name (INAM, the file's stem when it has
// none) and its preset headers, sorted by bank, then program. Reads the RIFF chunk headers, the
// INFO name and the phdr records, nothing else, within the import's bounds. False with a reason
// when the file is not a readable font.
bool listFontPresets (const std::string& path, std::string& fontName, std::vector<FontPreset>& presets,
                      std::string& error);

// The program name a library shows for a font's preset: "Font name: Bank-Program Preset name",
// bank and program as plain decimal numbers ("GM: 0-24 Nylon Guitar").
std::string fontPresetProgramName (const std::string& fontName, const FontPreset& preset);

// A program of the library: a file, and for a font one of its presets. Everywhere the shell keeps
// an instrument's path (library entries, requests, the host's state) a font preset is written as
// "<font path>#<bank>:<program>", e.g. "/lib/GM.sf2#0:24"; every other program is its plain path.
struct ProgramRef
{
    std::string file;
    int bank = -1;
    int program = -1;

    bool isFontPreset() const noexcept { return bank >= 0 && program >= 0; }
};

std::string programPath (const ProgramRef& program);

// Splits a path written by programPath. A path whose text before its last '#' is not a font file
// name, or whose text after it is not "<bank>:<program>" (0..16383 and 0..127), is a plain path.
ProgramRef parseProgramPath (const std::string& path);

struct LibraryImportResult
{
    std::string instrumentName;   // the preset's name, or the SFZ file's stem
    std::string sourceName;       // the font's name, or the SFZ file's name
    ImportReport report;          // what could not be carried, as `lrx import` reports it
};

// Loader thread, with the audio held out of the instrument (as for MInstrument::loadInstrument):
// replaces the instrument with the program, imported in memory. The samples come from the source:
// SF2 16-bit data is read in place (streamed from the font where the instrument streams), SF3
// samples and compressed SFZ samples are decoded once into memory, SFZ WAV samples are read from
// their files. confineTo: the folder SFZ samples and #includes must lie under (empty: the SFZ's
// own folder). Bad input is refused with a reason in error (the instrument is then left cleared
// or untouched, as a failed instrument load leaves it); a preset that is not in the font is
// refused with "preset <bank>:<program> is not in <font file name>".
bool loadImportedProgram (MInstrument& instrument, const ProgramRef& program, const std::string& confineTo,
                          LibraryImportResult& result, std::string& error);

} // namespace lrx::import
