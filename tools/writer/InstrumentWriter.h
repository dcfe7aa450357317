#pragma once

#include "model/Settings.h"
#include "model/ZoneModulation.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace lrx::writer
{

// One zone: the name stored in the file (a path relative to the instrument, an absolute path, or
// with embedding the key of its block) and, when embedding, the WAV file whose frames go into the
// block. Zones with the same name share one block.
struct ZoneRecipe
{
    std::string sampleName;
    std::string sourcePath;              // embedding only; empty: the sample name resolved
    MZoneSettings settings {};
    std::optional<ZoneModulation> modulation;   // written as the file's modulation extension
};

struct GroupRecipe
{
    std::string name = "Group";
    MGroupSettings settings {};
    std::vector<ZoneRecipe> zones;
};

struct InstrumentRecipe
{
    std::int32_t version = 293;
    bool embed = false;
    std::string name = "Untitled";
    std::string vendor = "Corvend";
    MInstrumentSettings settings {};
    std::string description;
    std::vector<std::uint8_t> image;
    std::string layout;
    std::vector<std::string> unusedTexts;
    std::vector<GroupRecipe> groups;
};

// Records filled with the engine's defaults.
InstrumentRecipe defaultInstrument();
MGroupSettings defaultGroupSettings();
MZoneSettings defaultZoneSettings (int rootKey = 60, int lowKey = 0, int highKey = 127,
                                   int lowVelocity = 0, int highVelocity = 127);

// Writes an instrument file. Embedded samples are written as 16-bit blocks when the settings'
// stored sixteenBitSamples is set, else as floats. The records' unused bytes are written as
// zeros. On failure returns false with a one-line reason in error.
bool writeInstrument (const InstrumentRecipe& recipe, const std::string& utf8Path, std::string& error);

// The same file into bytes in memory, as if written at utf8Path (which names it in errors). A
// recipe that embeds its samples is refused: the samples are copied from file to file.
bool writeInstrument (const InstrumentRecipe& recipe, std::vector<std::uint8_t>& bytes, const std::string& utf8Path,
                      std::string& error);

// The name of a sample file relative to the instrument's folder, with forward slashes; the
// absolute path when the two share no folder.
std::string relativeSampleName (const std::string& instrumentPath, const std::string& samplePath);

} // namespace lrx::writer
