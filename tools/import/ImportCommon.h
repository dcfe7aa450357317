#pragma once

// Helpers that both mappings (SFZ and SoundFont) use: paths, numbers and sample names.

#include "Importer.h"

#include <cstdint>
#include <filesystem>
#include <string>

namespace lrx::import
{

// Longer samples are refused: 2^27 frames is 50 minutes at 44.1 kHz.
constexpr std::int64_t maxSampleFrames = std::int64_t (1) << 27;

std::filesystem::path u8path (const std::string& s);
std::string pathString (const std::filesystem::path& p);

// A finite number from the text, when there is text and it starts with one.
bool number (const std::string* text, double& out);

double clampD (double v, double lo, double hi);

bool isInside (const std::filesystem::path& folder, const std::filesystem::path& path);

// Referenced samples are named relative to the instrument; embedded ones by their file name
// alone (the key of their block: the scratch folder they came from does not matter).
std::string sampleNameFor (const ImportOptions& options, const std::string& instrumentPath, const std::string& wavPath);

float msFromSeconds (double seconds);

// A source's decay or release time as a time of the modulation record. Sources fall 96 dB in
// that time (FluidSynth plays a SoundFont's volume envelope so, measured; an SFZ release is read
// the same way, so that the same time in either source gives the same release); the record falls
// 100 dB per stage time. Capped at 100 s.
double recordFallSeconds (double sourceSeconds);

// The folder the converted samples go to while an embedding import runs.
std::filesystem::path scratchSampleFolder();

} // namespace lrx::import
