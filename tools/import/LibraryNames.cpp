// What the plug-in's library knows of fonts and SFZ files without importing them: which files are
// programs, a font's presets (from its preset headers alone) and the names and paths of those
// programs. No JUCE: the shell links this beside its own framework build.

#include "LibraryImport.h"
#include "Sf2Source.h"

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

    // The most chunks walked in one list: real fonts have a handful, a hostile file of tiny
    // chunks is refused instead of walked for minutes.
    constexpr int maxChunksPerList = 4096;

    constexpr int maxBank = 16383;
    constexpr int maxProgram = 127;

    std::uint32_t u32 (const std::uint8_t* p)
    {
        return (std::uint32_t) p[0] | ((std::uint32_t) p[1] << 8) | ((std::uint32_t) p[2] << 16) | ((std::uint32_t) p[3] << 24);
    }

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

    // Names as the import reads them: up to the first NUL, ASCII only, no trailing spaces.
    std::string cleanText (const std::uint8_t* p, std::size_t size)
    {
        std::string s (reinterpret_cast<const char*> (p), size);
        s.resize (std::strlen (s.c_str()));

        for (auto& c : s)
            if ((unsigned char) c < 32 || (unsigned char) c > 126)
                c = '_';

        while (! s.empty() && s.back() == ' ')
            s.pop_back();

        return s;
    }

    struct ChunkHeader
    {
        char id[5] {};
        std::uint64_t data = 0;
        std::uint32_t size = 0;
    };

    bool plausibleChunkAt (Source& source, std::uint64_t at, std::uint64_t end)
    {
        std::uint8_t head[8];

        if (at + 8 > end || ! source.read (at, 8, head))
            return false;

        for (int i = 0; i < 4; ++i)
            if (head[i] < 32 || head[i] > 126)
                return false;

        return u32 (head + 4) <= end - (at + 8);
    }

    // The chunk headers between begin and end, as the import's reader walks them (an odd size's
    // pad byte skipped only where a chunk follows it).
    bool listChunks (Source& source, std::uint64_t begin, std::uint64_t end, std::vector<ChunkHeader>& out, std::string& error)
    {
        for (std::uint64_t at = begin; at + 8 <= end;)
        {
            std::uint8_t head[8];

            if (! source.read (at, 8, head))
                break;

            if (out.size() >= (std::size_t) maxChunksPerList)
            {
                error = "too many chunks";
                return false;
            }

            ChunkHeader c;
            std::memcpy (c.id, head, 4);
            c.size = u32 (head + 4);
            c.data = at + 8;

            if (c.size > end - c.data)
            {
                error = std::string ("the '") + cleanText (head, 4) + "' chunk claims " + std::to_string (c.size)
                      + " bytes, more than the file holds";
                return false;
            }

            out.push_back (c);
            at = c.data + c.size;

            if ((c.size & 1u) != 0 && (at + 8 > end || plausibleChunkAt (source, at + 1, end) || ! plausibleChunkAt (source, at, end)))
                ++at;
        }

        return true;
    }

    const ChunkHeader* findChunk (const std::vector<ChunkHeader>& chunks, const char* id)
    {
        for (const auto& c : chunks)
            if (std::strcmp (c.id, id) == 0)
                return &c;

        return nullptr;
    }

    // The chunks of the top chunks' LIST of this kind (none when there is no such list); false when
    // they cannot be trusted.
    bool findList (Source& source, const std::vector<ChunkHeader>& top, const char* kind, std::vector<ChunkHeader>& sub,
                   std::string& error)
    {
        for (const auto& c : top)
        {
            std::uint8_t listKind[4];

            if (std::strcmp (c.id, "LIST") == 0 && c.size >= 4 && source.read (c.data, 4, listKind)
                && std::memcmp (listKind, kind, 4) == 0)
                return listChunks (source, c.data + 4, c.data + c.size, sub, error);
        }

        return true;
    }

    bool readPresetHeaders (Source& source, const std::vector<ChunkHeader>& pdta, std::vector<FontPreset>& presets, std::string& error)
    {
        const auto* phdr = findChunk (pdta, "phdr");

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

            presets.push_back ({ bank, program, cleanText (p, 20) });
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

    const auto end = std::min<std::uint64_t> (source.size(), 8ull + u32 (head + 4));
    std::vector<ChunkHeader> top, info, sdta, pdta;

    // The sample data's chunk headers are walked too (not its data), so that a font the import
    // refuses for them is not listed.
    if (! listChunks (source, 12, end, top, error) || ! findList (source, top, "INFO", info, error)
        || ! findList (source, top, "sdta", sdta, error) || ! findList (source, top, "pdta", pdta, error)
        || ! readPresetHeaders (source, pdta, presets, error))
        return false;

    if (const auto* inam = findChunk (info, "INAM"); inam != nullptr && inam->size > 0 && inam->size < 256)
    {
        std::uint8_t text[256] {};

        if (source.read (inam->data, inam->size, text))
            fontName = cleanText (text, inam->size);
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
