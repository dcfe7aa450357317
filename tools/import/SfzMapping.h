#pragma once

#include "Importer.h"
#include "SfzGroupPlan.h"

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace lrx::import
{

// The mapping of one SFZ document onto an instrument recipe, in phases:
//   read     the control header (key offsets, the default sample path) and the parser's warnings;
//   resolve  each region's sample: its path, the --confine rule, one conversion per source;
//   map      each region's opcodes onto a zone and the group it needs (SfzGroupPlan), then the
//            plan onto the recipe;
//   report   what the instrument has no room for, as the regions and groups are seen.
class SfzMapping
{
public:
    // sfzPath locates samples; instrumentPath is where the recipe will be written (sample names
    // are relative to it).
    SfzMapping (const SfzDocument& document, const std::string& sfzPath, const std::string& instrumentPath,
                const ImportOptions& options, const SampleConverter& convert, ImportReport& report);

    bool run (writer::InstrumentRecipe& recipe, std::string& error);

    // Parses the SFZ file, keeping its #include files inside its folder under --confine.
    static bool read (const std::string& sfzPath, const ImportOptions& options, SfzDocument& document, std::string& error);

private:
    using GroupKey = SfzGroupPlan::GroupKey;
    using PlannedZone = SfzGroupPlan::PlannedZone;

    // read
    void readControl();

    // resolve: false when the import must stop; sample stays null when the region is left out.
    bool resolveSample (const SfzRegion& region, const SampleInfo*& sample, std::string& error);

    // map: mapRegion returns false when the import must stop; mapKeys and mapSampleRange when
    // the region is left out.
    bool mapRegion (const SfzRegion& region, std::string& error);
    bool mapKeys (const SfzRegion& region, const SampleInfo& sample, MZoneSettings& z);
    void mapPitchAndLevel (const SfzRegion& region, PlannedZone& planned);
    bool mapSampleRange (const SfzRegion& region, const SampleInfo& sample, MZoneSettings& z);
    void mapLoop (const SfzRegion& region, const SampleInfo& sample, MZoneSettings& z);
    void mapEnvelope (const SfzRegion& region, MZoneSettings& z);
    std::vector<PlannedZone> mapModulation (const SfzRegion& region, const PlannedZone& planned);
    GroupKey mapGroupKey (const SfzRegion& region, PlannedZone& planned);
    void mapSelection (const SfzRegion& region, GroupKey& key, PlannedZone& planned);
    void mapKeySwitch (const SfzRegion& region, GroupKey& key);
    void mapController (const SfzRegion& region, GroupKey& key);
    void mapExclusive (const SfzRegion& region, PlannedZone& planned);
    void mapInstrument (writer::InstrumentRecipe& recipe);

    // report
    void reportOpcodes (const SfzRegion& region);

    const SfzDocument& document;
    const std::string& sfzPath;
    const std::string& instrumentPath;
    const ImportOptions& options;
    const SampleConverter& convert;
    ImportReport& report;

    std::filesystem::path sfzFolder;
    int keyOffset = 0;
    std::string defaultPath;

    static constexpr std::size_t maxBandedZones = 200000;
    std::size_t bandedZones = 0;

    std::map<std::string, SampleInfo> samples;
    std::set<std::string> failedSamples;
    SfzGroupPlan plan;
};

} // namespace lrx::import
