#pragma once

#include "Importer.h"

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace lrx::import
{

// The mapping of SoundFont presets onto instrument recipes, in phases:
//   read     which presets the options choose (the font itself is read by readSf2);
//   resolve  each zone's sample: SF3 decoding, the stereo partner, the WAV written once per
//            sample pair and shared between presets through the cache;
//   map      the zone's generators onto the zone settings;
//   report   the generators the instrument has no room for.
class Sf2Mapping
{
public:
    enum class Written { ok, skipped, failed };

    // A sample that zones play, or a stereo pair (right >= 0), as the step that names it sees it.
    struct SampleToName
    {
        int left = -1, right = -1;                       // sample indices
        const Sf2SampleHeader* leftHeader = nullptr;     // resolved (see sampleFor)
        const Sf2SampleHeader* rightHeader = nullptr;
        bool inFont = false;        // both halves are 16-bit frames of the font's sample data
        std::uint32_t frames = 0;
        std::function<bool (std::vector<std::int16_t>& left, std::vector<std::int16_t>& right)> readFrames;
    };

    // What becomes of such a sample: sets info (wavPath is the path the zones name it by) and
    // returns ok; skipped leaves its zones out (with error as the reason, when set); failed
    // stops the import with error.
    using SampleStep = std::function<Written (const SampleToName& sample, SampleInfo& info, std::string& error)>;

    // Samples are written as WAV files into sampleFolder, unless a step is given; bytes, when
    // given, holds the font's bytes in memory (the sample data is read from there instead of the
    // file).
    Sf2Mapping (const Sf2File& file, const std::string& sampleFolder, const ImportOptions& options, Sf2SampleCache& cache,
                ImportReport& report, const std::vector<std::uint8_t>* bytes, SampleStep step = {});

    // The recipe for one preset, to be written at instrumentPath (sample names are relative to it).
    bool map (std::size_t presetIndex, const std::string& instrumentPath, writer::InstrumentRecipe& recipe, std::string& error);

    // The presets the options ask for (all when they name none), warning of the ones missing.
    static std::vector<std::size_t> choosePresets (const Sf2File& file, const ImportOptions& options, const std::string& sf2Path,
                                                   ImportReport& report);

private:
    // resolve
    const Sf2SampleHeader* sampleFor (int i, std::uint32_t& dataFrames);
    bool sampleFrames (int i, const Sf2SampleHeader& header, std::uint32_t count, std::vector<std::int16_t>& out);
    const Sf2SampleHeader* usableSample (const Sf2Zone& zone);
    int findPartner (const std::vector<Sf2Zone>& zones, std::vector<bool>& used, std::size_t i, const Sf2SampleHeader& s);
    Written writeSample (int leftSample, int rightSample, const SampleInfo*& info, std::string& error);
    Written nameSample (int leftSample, int rightSample, const Sf2SampleHeader& ls, const SampleInfo*& info, std::string& error);

    // map
    writer::ZoneRecipe mapZone (const Sf2Zone& z, const Sf2Zone* partner, const Sf2SampleHeader& s, const SampleInfo& info,
                              const std::string& instrumentPath, const std::string& recipeName, double& cents);

    // report
    void reportGenerators (const Sf2Zone& z);

    const Sf2File& file;
    const std::string& sampleFolder;
    const ImportOptions& options;
    Sf2SampleCache& cache;
    ImportReport& report;
    const std::vector<std::uint8_t>* bytes;
    SampleStep step;

    // Sample names by the instrument path and the sample path they were made from: many zones
    // play one sample, and the name is a path computation.
    std::map<std::string, std::string> sampleNames;

    // The sample of each zone of the preset being mapped (findPartner).
    std::vector<int> zoneSamples;
};

} // namespace lrx::import
