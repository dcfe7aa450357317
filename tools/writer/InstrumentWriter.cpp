/*
 * Serialises an InstrumentRecipe into the LRX binary form, either to a file or to a byte vector.
 * Output appends little-endian int32s, NUL-terminated text and raw struct bytes, and remembers the
 * first failure. writeContents lays out the header, the instrument settings, the texts, the image
 * and the layout, then each group with its zones and any embedded samples, and last the optional
 * modulation block. Both writeInstrument overloads share it, but only the file one can embed
 * samples. The default helpers fill new recipes and settings, and relativeSampleName turns a
 * sample's path into a name relative to the instrument.
 */
#include "InstrumentWriter.h"

#include "model/MWaveFile.h"
#include "model/SamplePaths.h"
#include "model/ZoneModulationFields.h"
#include "platform/Files.h"

#include <cstring>
#include <filesystem>
#include <set>
#include <string_view>

namespace lrx::resources
{
    // The layout text that defaultInstrument copies into each new recipe.
    extern const std::string_view defaultLayout;
}

namespace lrx::writer
{

namespace
{
    // A byte sink for either an open file or a growing vector. After the first failed write `ok`
    // stays false and every later write is dropped, so callers check it once at the end.
    class Output
    {
    public:
        explicit Output (std::FILE* f) : file (f) {}
        explicit Output (std::vector<std::uint8_t>& m) : memory (&m) {}

        void bytes (const void* data, std::size_t size)
        {
            if (! ok || size == 0)
                return;

            if (file != nullptr)
            {
                // A short write counts as a failure.
                ok = std::fwrite (data, 1, size, file) == size;
            }
            else
            {
                const auto* p = static_cast<const std::uint8_t*> (data);
                memory->insert (memory->end(), p, p + size);
            }
        }

        // Little-endian whatever the host: 0x01020304 goes out as 04 03 02 01.
        void int32 (std::int32_t value)
        {
            std::uint8_t raw[4];
            for (int i = 0; i < 4; ++i)
                raw[i] = (std::uint8_t) ((std::uint32_t) value >> (8 * i));
            bytes (raw, 4);
        }

        void text (const std::string& s)
        {
            // The terminating NUL is written too, so an empty string takes one byte.
            bytes (s.c_str(), s.size() + 1);
        }

        std::FILE* file = nullptr;
        std::vector<std::uint8_t>* memory = nullptr;
        bool ok = true;
    };

    // The modulated zones' records after the last group; nothing at all when no zone has one, so
    // that such a file is byte for byte what players before the block read.
    void writeModulationBlock (Output& out, const InstrumentRecipe& recipe)
    {
        namespace fields = modulationfields;
        // The count is taken first because it precedes the records.
        std::int32_t count = 0;

        for (const auto& group : recipe.groups)
            for (const auto& zone : group.zones)
                count += zone.modulation.has_value() ? 1 : 0;

        if (count == 0)
            return;

        // The block header is the tag, then the version, record size and count as int32s.
        out.bytes (fields::blockTag, sizeof (fields::blockTag));
        out.int32 (fields::blockVersion);
        out.int32 ((std::int32_t) fields::recordBytes);
        out.int32 (count);

        for (std::size_t g = 0; g < recipe.groups.size(); ++g)
        {
            const auto& zones = recipe.groups[g].zones;

            for (std::size_t z = 0; z < zones.size(); ++z)
            {
                if (! zones[z].modulation.has_value())
                    continue;

                std::uint8_t record[fields::recordBytes];
                fields::encode (*zones[z].modulation, record);
                // The indices are positions among all groups and zones of the recipe, not among
                // the modulated zones only; a record for the third zone of group 0 carries 0 and
                // 2.
                out.int32 ((std::int32_t) g);
                out.int32 ((std::int32_t) z);
                out.bytes (record, sizeof (record));
            }
        }
    }

    std::filesystem::path toPath (const std::string& utf8)
    {
        // Goes through u8string so the bytes are taken as UTF-8 rather than the system's narrow
        // encoding.
        return std::filesystem::path (std::u8string (utf8.begin(), utf8.end()));
    }

    std::string fromPath (const std::filesystem::path& p)
    {
        // The generic form, so separators are '/' on every platform.
        const auto u8 = p.generic_u8string();
        return std::string (u8.begin(), u8.end());
    }
}

InstrumentRecipe defaultInstrument()
{
    InstrumentRecipe recipe;
    recipe.layout = std::string (lrx::resources::defaultLayout);
    initialiseInstrumentSettings (recipe.settings);
    resetInstrumentSettings (recipe.settings);
    return recipe;
}

MGroupSettings defaultGroupSettings()
{
    MGroupSettings s {};
    initialiseGroupSettings (s);
    s.active = 1;
    return s;
}

MZoneSettings defaultZoneSettings (int rootKey, int lowKey, int highKey, int lowVelocity, int highVelocity)
{
    MZoneSettings s {};
    s.rootKey = rootKey;
    s.lowKey = lowKey;
    s.highKey = highKey;
    s.lowVelocity = lowVelocity;
    s.highVelocity = highVelocity;
    s.sampleEnd = ~0ull;      // cut to the sample's last frame by the reader
    s.loopEnd = ~0ull;
    s.release = 100.0f;
    return s;
}

// The whole file into out; utf8Path names it in errors and resolves the samples it embeds (only an
// output to a file embeds).
static bool writeContents (const InstrumentRecipe& recipe, Output& out, const std::string& utf8Path, std::string& error)
{
    // The header: the magic, the version, the embed flag byte, then the name and vendor.
    out.bytes ("LRX ", 4);
    out.int32 (recipe.version);
    const std::uint8_t embedFlag = recipe.embed ? 1 : 0;
    out.bytes (&embedFlag, 1);
    out.text (recipe.name);
    out.text (recipe.vendor);

    auto settings = recipe.settings;
    // Works on a copy so the recipe stays const; the unused fields are zeroed so the written bytes
    // do not carry whatever they held.
    std::memset (settings.unused88, 0, sizeof (settings.unused88));
    std::memset (settings.unused192, 0, sizeof (settings.unused192));
    out.bytes (&settings, sizeof (settings));

    out.text (recipe.description);
    out.int32 ((std::int32_t) recipe.image.size());
    out.bytes (recipe.image.data(), recipe.image.size());
    out.text (recipe.layout);
    out.int32 ((std::int32_t) recipe.unusedTexts.size());

    for (const auto& t : recipe.unusedTexts)
        out.text (t);

    out.int32 ((std::int32_t) recipe.groups.size());

    // The width of embedded samples follows the instrument flag: 2 bytes when
    // sixteenBitSamplesStored is set, else 4.
    const int sampleSize = settings.sixteenBitSamplesStored != 0 ? 2 : 4;
    std::set<std::string> embeddedNames;

    for (const auto& group : recipe.groups)
    {
        out.text (group.name);
        auto groupSettings = group.settings;
        std::memset (groupSettings.unused96, 0, sizeof (groupSettings.unused96));
        out.bytes (&groupSettings, sizeof (groupSettings));
        out.int32 ((std::int32_t) group.zones.size());

        for (const auto& zone : group.zones)
        {
            out.text (zone.sampleName);

            // Each distinct sample name is embedded once, right after the first zone that names
            // it; later zones with the same name write only the name.
            if (recipe.embed && embeddedNames.insert (zone.sampleName).second)
            {
                // An explicit source path wins; otherwise the name is resolved against the
                // instrument's path.
                const auto source = zone.sourcePath.empty() ? samplepaths::resolve (zone.sampleName, utf8Path)
                                                            : zone.sourcePath;
                MWaveFile wave;

                if (! wave.open (source))
                {
                    error = "cannot read the sample " + source;
                    return false;
                }

                // Pushes this Output's buffered bytes out before the wave writes through the same
                // handle.
                if (out.file != nullptr)
                    std::fflush (out.file);

                // Fails on an earlier write error, or on memory output, which has no file to embed
                // into.
                if (! out.ok || out.file == nullptr || ! wave.embed (out.file, sampleSize))
                {
                    error = "cannot embed the sample " + source;
                    return false;
                }
            }

            // Zeroed for the same reason as the instrument's unused fields.
            auto zoneSettings = zone.settings;
            std::memset (zoneSettings.unused100, 0, sizeof (zoneSettings.unused100));
            out.bytes (&zoneSettings, sizeof (zoneSettings));
        }
    }

    // The modulation block comes last, so a file without modulation ends right after its last
    // zone.
    writeModulationBlock (out, recipe);

    // Catches any write failure from above, since Output only records it.
    if (! out.ok)
    {
        error = "cannot write " + utf8Path;
        return false;
    }

    return true;
}

bool writeInstrument (const InstrumentRecipe& recipe, const std::string& utf8Path, std::string& error)
{
    auto file = platform::openFile (utf8Path, "wb");

    if (file == nullptr)
    {
        error = "cannot write " + utf8Path;
        return false;
    }

    Output out (file.get());

    if (! writeContents (recipe, out, utf8Path, error))
        return false;

    // The flush makes a failure to write the buffered bytes show up here.
    if (std::fflush (file.get()) != 0)
    {
        error = "cannot write " + utf8Path;
        return false;
    }

    return true;
}

bool writeInstrument (const InstrumentRecipe& recipe, std::vector<std::uint8_t>& bytes, const std::string& utf8Path,
                      std::string& error)
{
    // Cleared first so the vector holds only this instrument; on failure it may hold part of one.
    bytes.clear();

    // Rejected up front because embedding needs a file handle.
    if (recipe.embed)
    {
        error = "an instrument written to memory cannot embed its samples";
        return false;
    }

    Output out (bytes);
    // Here utf8Path only names the instrument in errors, as nothing is embedded.
    return writeContents (recipe, out, utf8Path, error);
}

// Gives the sample's path relative to the instrument's folder, with '/' separators: instrument
// /a/b/x.lrx and sample /a/c/s.wav give ../c/s.wav. When no relative path exists, the absolute
// sample path is returned.
std::string relativeSampleName (const std::string& instrumentPath, const std::string& samplePath)
{
    std::error_code e;
    const auto folder = std::filesystem::absolute (toPath (instrumentPath), e).parent_path();
    const auto sample = std::filesystem::absolute (toPath (samplePath), e);
    const auto relative = sample.lexically_relative (folder);

    // lexically_relative returns an empty path when the two paths share no root, for example when
    // they are on different drives.
    if (relative.empty())
        return fromPath (sample);

    return fromPath (relative);
}

} // namespace lrx::writer
