/*
 * Builds an instrument recipe from a parsed SFZ document or from one SoundFont preset by handing
 * the inputs to a mapping object that lives for this one call, returning its result with any
 * reason in error.
 */
#include "Importer.h"

#include "ImportCommon.h"
#include "Sf2Mapping.h"
#include "SfzMapping.h"

namespace lrx::import
{

bool sfzRecipe (const SfzDocument& document, const std::string& sfzPath, const std::string& instrumentPath,
                const ImportOptions& options, const SampleConverter& convert, writer::InstrumentRecipe& recipe,
                ImportReport& report, std::string& error)
{
    return SfzMapping (document, sfzPath, instrumentPath, options, convert, report).run (recipe, error);
}

bool sf2Recipe (const Sf2File& file, std::size_t presetIndex, const std::string& instrumentPath, const std::string& sampleFolder,
                const ImportOptions& options, Sf2SampleCache& cache, writer::InstrumentRecipe& recipe,
                ImportReport& report, std::string& error, const std::vector<std::uint8_t>* bytes)
{
    // What carries from one preset to the next is the cache the caller keeps, not the mapping.
    return Sf2Mapping (file, sampleFolder, options, cache, report, bytes).map (presetIndex, instrumentPath, recipe, error);
}

} // namespace lrx::import
