// Parses any bytes as an SFZ file and maps it to an instrument recipe. Every #include names the
// input itself, so that include chains and cycles are explored; samples are described without
// touching the disk.

#include "FuzzFile.h"
#include "import/Importer.h"

#include <cstdint>
#include <functional>
#include <string>

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    const std::string text (reinterpret_cast<const char*> (data), size);
    lrx::import::SfzLimits limits;
    limits.maxTotalBytes = 1u << 20;
    limits.maxRegions = 20000;
    limits.maxFiles = 256;

    const lrx::import::SfzFileReader reader = [&] (const std::string&, std::string& contents)
    {
        contents = text;
        return true;
    };

    lrx::import::SfzDocument document;
    std::string error;

    if (! lrx::import::parseSfz ("/fuzz/main.sfz", reader, limits, document, error))
        return 0;

    // A sample's length and loop follow from its name, so that the mapping sees varied samples.
    const lrx::import::SampleConverter describe = [] (const std::string& path, lrx::import::SampleInfo& info, std::string& why)
    {
        const auto h = std::hash<std::string>() (path);

        if (h % 7 == 0)
        {
            why = "cannot decode " + path;
            return false;
        }

        info.wavPath = "/fuzz/samples/" + std::to_string (h % 1000) + ".wav";
        info.frames = 1 + h % 100000;
        info.channels = 1 + (int) (h % 2);
        info.sampleRate = 44100;

        if (h % 3 == 0)
            info.loop = std::make_pair ((std::uint64_t) (h % 50), (std::uint64_t) (h % 200000));
        if (h % 5 == 0)
            info.rootKey = (int) (h % 128);

        return true;
    };

    lrx::import::ImportOptions options;
    options.confine = size % 2 == 0;
    lrx::writer::InstrumentRecipe recipe;
    lrx::import::ImportReport report;
    lrx::import::sfzRecipe (document, "/fuzz/main.sfz", "/fuzz/out.lrx", options, describe, recipe, report, error);
    return 0;
}
