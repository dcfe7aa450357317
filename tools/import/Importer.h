#pragma once

#include "Sf2Reader.h"
#include "SfzParser.h"
#include "writer/InstrumentWriter.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace lrx::import
{

// How initialAttenuation reads: the players SoundFonts are balanced on (FluidSynth among them)
// apply 0.4 of it; the literal reading takes 1 cB as 0.1 dB.
enum class Sf2Attenuation { balanced, literal };

struct ImportOptions
{
    bool embed = false;                 // samples inside the instrument file
    bool streaming = true;              // stream samples from disk (else whole samples in memory)
    std::string name;                   // the instrument's name (SFZ); empty: the file's stem
    bool confine = false;               // SFZ samples and #includes must lie inside the SFZ's folder
    std::string confineTo;              // with confine: that folder instead of the SFZ's
    std::vector<std::pair<int, int>> presets;   // SF2 (bank, program) to import; empty: all
    Sf2Attenuation attenuation = Sf2Attenuation::balanced;
    bool velocityToCutoff = false;      // SF2: the format's default velocity-to-cutoff modulator
};

// What an import did and what it could not carry over. Each problem is listed once.
struct ImportReport
{
    std::vector<std::string> instruments;   // the instrument files written
    std::size_t zones = 0;
    std::vector<std::string> warnings;
    std::set<std::string> notCarried;       // opcodes, generators and features left out

    void warn (const std::string& message);
};

// A sample as the instrument will reference it: a WAV file that the engine reads.
struct SampleInfo
{
    std::string wavPath;
    std::uint64_t frames = 0;
    int channels = 1;
    int sampleRate = 44100;
    std::optional<std::pair<std::uint64_t, std::uint64_t>> loop;   // start, end (exclusive)
    std::optional<int> rootKey;
};

// Turns a source sample (any format JUCE reads) into a WAV for the instrument. Returns false with
// a reason when it cannot. The import calls it once per distinct source path.
using SampleConverter = std::function<bool (const std::string& sourcePath, SampleInfo& info, std::string& error)>;

// The converter that decodes WAV, AIFF, FLAC and Ogg Vorbis files and writes 16- or 24-bit WAV
// files into folder (made when needed).
SampleConverter decodingConverter (const std::string& folder);

// SFZ: the recipe for the document, without writing anything but the converted samples.
// sfzPath locates samples; instrumentPath is where the recipe will be written (sample names are
// relative to it).
bool sfzRecipe (const SfzDocument& document, const std::string& sfzPath, const std::string& instrumentPath,
                const ImportOptions& options, const SampleConverter& convert, writer::InstrumentRecipe& recipe,
                ImportReport& report, std::string& error);

// SF2: the recipe for one preset; samples are written as WAV files into sampleFolder by the
// given writer (once each, shared between presets through the cache).
struct Sf2SampleCache
{
    std::map<std::pair<int, int>, SampleInfo> written;   // (sample, linked sample or -1)

    // SF3 compressed samples as decoded: the header moved onto the decoded frames (start 0),
    // and the frames until their WAV is written. A sample that cannot be decoded has no entry
    // but its reason.
    struct Decoded
    {
        Sf2SampleHeader header;
        std::vector<std::int16_t> frames;
    };

    std::map<int, Decoded> decoded;
    std::map<int, std::string> undecodable;
};

bool sf2Recipe (const Sf2File& file, std::size_t preset, const std::string& instrumentPath, const std::string& sampleFolder,
                const ImportOptions& options, Sf2SampleCache& cache, writer::InstrumentRecipe& recipe,
                ImportReport& report, std::string& error, const std::vector<std::uint8_t>* bytes = nullptr);

// The whole commands: an SFZ into one instrument file, an SF2 into one instrument per preset in
// a folder.
bool importSfz (const std::string& sfzPath, const std::string& outPath, const ImportOptions& options,
                ImportReport& report, std::string& error);
bool importSf2 (const std::string& sf2Path, const std::string& outFolder, const ImportOptions& options,
                ImportReport& report, std::string& error);

// A file name made from a preset or instrument name: no separators, no dots at the start.
std::string safeFileName (const std::string& name);

// Fine tuning in cents that the engine's cent table reproduces to within half a cent: the table
// truncates toward zero, so the value is nudged half a cent away from zero for the keys above and
// below the root. Returns the zone split in up to three key ranges with their tunings.
std::vector<writer::ZoneRecipe> splitForCentTable (const writer::ZoneRecipe& zone, double cents);

} // namespace lrx::import
