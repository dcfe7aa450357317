#pragma once

#include "Importer.h"

#include <cstdint>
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
    // Samples are written as WAV files into sampleFolder; bytes, when given, holds the font's
    // bytes in memory (the sample data is read from there instead of the file).
    Sf2Mapping (const Sf2File& file, const std::string& sampleFolder, const ImportOptions& options, Sf2SampleCache& cache,
                ImportReport& report, const std::vector<std::uint8_t>* bytes);

    // The recipe for one preset, to be written at instrumentPath (sample names are relative to it).
    bool map (std::size_t presetIndex, const std::string& instrumentPath, writer::InstrumentSpec& recipe, std::string& error);

    // The presets the options ask for (all when they name none), warning of the ones missing.
    static std::vector<std::size_t> choosePresets (const Sf2File& file, const ImportOptions& options, const std::string& sf2Path,
                                                   ImportReport& report);

private:
    enum class Written { ok, skipped, failed };

    // resolve
    const Sf2SampleHeader* sampleFor (int i, std::uint32_t& dataFrames);
    bool sampleFrames (int i, const Sf2SampleHeader& header, std::uint32_t count, std::vector<std::int16_t>& out);
    const Sf2SampleHeader* usableSample (const Sf2Zone& zone);
    int findPartner (const std::vector<Sf2Zone>& zones, std::vector<bool>& used, std::size_t i, const Sf2SampleHeader& s);
    Written writeSample (int leftSample, int rightSample, const SampleInfo*& info, std::string& error);

    // map
    writer::ZoneSpec mapZone (const Sf2Zone& z, const Sf2Zone* partner, const Sf2SampleHeader& s, const SampleInfo& info,
                              const std::string& instrumentPath, const std::string& recipeName, double& cents);

    // report
    void reportGenerators (const Sf2Zone& z);

    const Sf2File& file;
    const std::string& sampleFolder;
    const ImportOptions& options;
    Sf2SampleCache& cache;
    ImportReport& report;
    const std::vector<std::uint8_t>* bytes;
};

} // namespace lrx::import
