// Reads any bytes as a SoundFont 2 file and imports its first presets, sample files included;
// SF3 fonts (Vorbis samples, seeded by stereo-vorbis.sf3, written by tools/writer) take the
// decoder's path.

#include "FuzzFile.h"
#include "import/Importer.h"

#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    static const FuzzFile output ("out");
    const std::vector<std::uint8_t> bytes (data, data + size);

    lrx::import::Sf2File file;
    std::string error;

    if (! lrx::import::readSf2 (bytes, file, error))
        return 0;

    lrx::import::Sf2SampleCache cache;
    lrx::import::ImportOptions options;
    lrx::import::ImportReport report;

    for (std::size_t p = 0; p < file.presets.size() && p < 4; ++p)
    {
        lrx::writer::InstrumentRecipe recipe;
        lrx::import::sf2Recipe (file, p, output.folder + "/preset.lrx", output.folder + "/samples", options, cache,
                                recipe, report, error, &bytes);
    }

    return 0;
}
