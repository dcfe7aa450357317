// What the plug-in's library knows of fonts and SFZ files without importing them: which files are
// programs, a font's presets (from its preset headers alone) and the names and paths of those
// programs. No JUCE: the shell links this beside its own framework build.

#include "LibraryImport.h"
#include "RiffChunks.h"

#include <algorithm>
#include <cstring>
#include <filesystem>

namespace lrx::import
{

namespace
{
    // A preset header record: name (20), program, bank, bag index (2 each), three 4-byte fields.
    constexpr std::size_t presetRecordBytes = 38;

    // The most preset records a listing reads: bag indices are 16-bit, so no font that the import
    // accepts has more. Bounds the one allocation a listing makes.
    constexpr std::size_t maxPresetRecords = 65536;

    constexpr int maxBank = 16383;
    constexpr int maxProgram = 127;

    bool hasExtension (const std::string& path, std::initializer_list<const char*> extensions)
    {
        const auto slash = path.find_last_of ("/\\");
        const auto name = slash == std::string::npos ? path : path.substr (slash + 1);
        const auto dot = name.find_last_of ('.');

        if (dot == std::string::npos || dot == 0)
            return false;

        auto extension = name.substr (dot);
        std::transform (extension.begin(), extension.end(), extension.begin(),
                        [] (char c) { return (char) (c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); });

        for (const auto* e : extensions)
            if (extension == e)
                return true;

        return false;
    }

    bool findList (Source& source, const std::vector<riff::Chunk>& top, const char* kind, std::vector<riff::Chunk>& sub,
                   std::string& error)
    {
        for (const auto& c : top)
        {
            std::uint8_t listKind[4];

            if (std::strcmp (c.id, "LIST") == 0 && c.size >= 4 && source.read (c.data, 4, listKind)
                && std::memcmp (listKind, kind, 4) == 0)
                return riff::listChunks (source, c.data + 4, c.data + c.size, sub, error);
        }

        return true;
    }

    bool readPresetHeaders (Source& source, const std::vector<riff::Chunk>& pdta, std::vector<FontPreset>& presets, std::string& error)
    {
        const auto* phdr = riff::findChunk (pdta, "phdr");

        if (phdr == nullptr)
        {
            error = "no 'phdr' chunk";
            return false;
        }

        if (phdr->size % presetRecordBytes != 0 || phdr->size < presetRecordBytes)
        {
            error = "the 'phdr' chunk's size " + std::to_string (phdr->size) + " is not a whole number of records";
            return false;
        }

        if (phdr->size / presetRecordBytes > maxPresetRecords)
        {
            error = "the 'phdr' chunk holds more than " + std::to_string (maxPresetRecords) + " presets";
            return false;
        }

        std::vector<std::uint8_t> records (phdr->size);

        if (! source.read (phdr->data, records.size(), records.data()))
        {
            error = "cannot read the 'phdr' chunk";
            return false;
        }

        // The last record only closes the list ("EOP").
        for (std::size_t at = 0; at + presetRecordBytes < records.size(); at += presetRecordBytes)
        {
            const auto* p = records.data() + at;
            const auto program = (int) u16 (p + 20);
            const auto bank = (int) u16 (p + 22);

            // A program path cannot name these; no player reaches them either.
            if (bank > maxBank || program > maxProgram)
                continue;

            presets.push_back ({ bank, program, riff::cleanText (p, 20) });
        }

        std::stable_sort (presets.begin(), presets.end(), [] (const FontPreset& a, const FontPreset& b)
        {
            return a.bank != b.bank ? a.bank < b.bank : a.program < b.program;
        });

        return true;
    }

    bool parseNumber (const std::string& text, int maximum, int& value)
    {
        if (text.empty() || text.size() > 5)
            return false;

        value = 0;

        for (const auto c : text)
        {
            if (c < '0' || c > '9')
                return false;

            value = value * 10 + (c - '0');
        }

        return value <= maximum;
    }
} // namespace

bool isImportableFile (const std::string& path)
{
    return hasExtension (path, { ".sf2", ".sf3", ".sfz" });
}

bool isFontFile (const std::string& path)
{
    return hasExtension (path, { ".sf2", ".sf3" });
}

bool listFontPresets (const std::string& path, std::string& fontName, std::vector<FontPreset>& presets, std::string& error)
{
    fontName.clear();
    presets.clear();

    FileSource source (path);
    std::uint8_t head[12];

    if (! source.ok())
    {
        error = "cannot open " + path;
        return false;
    }

    if (! source.read (0, 12, head) || std::memcmp (head, "RIFF", 4) != 0 || std::memcmp (head + 8, "sfbk", 4) != 0)
    {
        error = "not a SoundFont 2 file";
        return false;
    }

    const auto end = std::min<std::uint64_t> (source.size(), 8ull + riff::u32 (head + 4));
    std::vector<riff::Chunk> top, info, sdta, pdta;

    // The sample data's chunk headers are walked too (not its data), so that a font the import
    // refuses for them is not listed.
    if (! riff::listChunks (source, 12, end, top, error) || ! findList (source, top, "INFO", info, error)
        || ! findList (source, top, "sdta", sdta, error) || ! findList (source, top, "pdta", pdta, error)
        || ! readPresetHeaders (source, pdta, presets, error))
        return false;

    if (const auto* inam = riff::findChunk (info, "INAM"); inam != nullptr && inam->size > 0 && inam->size < 256)
    {
        std::uint8_t text[256] {};

        if (source.read (inam->data, inam->size, text))
            fontName = riff::cleanText (text, inam->size);
    }

    if (fontName.empty())
        fontName = std::filesystem::path (path).stem().string();

    return true;
}

std::string fontPresetProgramName (const std::string& fontName, const FontPreset& preset)
{
    auto name = fontName + ": " + std::to_string (preset.bank) + "-" + std::to_string (preset.program);

    if (! preset.name.empty())
        name += " " + preset.name;

    return name;
}

std::string programPath (const ProgramRef& program)
{
    if (! program.isFontPreset())
        return program.file;

    return program.file + "#" + std::to_string (program.bank) + ":" + std::to_string (program.program);
}

ProgramRef parseProgramPath (const std::string& path)
{
    const auto hash = path.find_last_of ('#');

    if (hash == std::string::npos)
        return { path };

    const auto file = path.substr (0, hash);
    const auto preset = path.substr (hash + 1);
    const auto colon = preset.find (':');
    int bank = 0, program = 0;

    if (! isFontFile (file) || colon == std::string::npos
        || ! parseNumber (preset.substr (0, colon), maxBank, bank)
        || ! parseNumber (preset.substr (colon + 1), maxProgram, program))
        return { path };

    return { file, bank, program };
}

} // namespace lrx::import
