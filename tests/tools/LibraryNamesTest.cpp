// The library's view of fonts and SFZ files: which files are programs, the program paths of font
// presets, and the preset listing that reads only a font's headers, on fonts made by the writer
// and on damaged ones.

#include "FileFixtures.h"
#include "import/LibraryImport.h"
#include "import/Sf2Reader.h"
#include "writer/Sf2Writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <functional>
#include <random>
#include <tuple>

using namespace lrx;
using namespace lrx::import;
using lrx::testing::TempFolder;

namespace
{
    // A font of one short sample and one instrument, whose presets (bank, program, name) all play it.
    writer::Sf2Recipe fontWithPresets (const std::vector<std::tuple<int, int, std::string>>& presets, bool vorbis = false)
    {
        writer::Sf2Recipe font;
        font.name = "General Test";
        font.vorbis = vorbis;
        writer::Sf2SampleRecipe sample;
        // 2000 frames all of value 1000, looped from 100 to 1900.
        sample.frames.assign (2000, 1000);
        sample.loopStart = 100;
        sample.loopEnd = 1900;
        font.samples.push_back (sample);
        font.instruments.push_back ({ "Tone", { { {}, 0 } } });

        // Every preset plays instrument 0 and is written in the order given, so duplicates and
        // unsorted input reach the file as passed.
        for (const auto& [bank, program, name] : presets)
            font.presets.push_back ({ name, bank, program, { { {}, 0 } } });

        return font;
    }

    void writeBytes (const std::string& path, const std::vector<std::uint8_t>& bytes)
    {
        std::ofstream out (path, std::ios::binary);
        out.write (reinterpret_cast<const char*> (bytes.data()), (std::streamsize) bytes.size());
    }

    // Offset of the first occurrence of a four-byte chunk id anywhere in bytes; a missing id fails
    // the test and gives 0.
    std::size_t find (const std::vector<std::uint8_t>& bytes, const char* id)
    {
        for (std::size_t i = 0; i + 4 <= bytes.size(); ++i)
            if (std::memcmp (bytes.data() + i, id, 4) == 0)
                return i;

        ADD_FAILURE() << "no " << id;
        return 0;
    }

    // Stores value little-endian at offset at, as RIFF sizes are stored.
    void put32 (std::vector<std::uint8_t>& bytes, std::size_t at, std::uint32_t value)
    {
        for (int i = 0; i < 4; ++i)
            bytes[at + (std::size_t) i] = (std::uint8_t) (value >> (8 * i));
    }
} // namespace

TEST (LibraryNames, ImportableAndFontFilesByExtensionInAnyCase)
{
    struct Case { const char* path; bool importable, font; };

    // Only the last extension counts, in any case: .sf2 and .sf3 are fonts, .sfz is importable but
    // not a font, and a bare extension, a folder named .sf2, a path with #bank:program and
    // .sf2.bak are neither.
    for (const auto& c : std::vector<Case> { { "/lib/GM.sf2", true, true }, { "/lib/GM.SF3", true, true },
                                             { "/lib/Piano.SfZ", true, false }, { "Piano.sfz", true, false },
                                             { "/lib/Piano.lrx", false, false }, { "/lib/.sf2", false, false },
                                             { "/lib/sf2", false, false }, { "/lib.sf2/Piano", false, false },
                                             { "/lib/GM.sf2#0:1", false, false }, { "/lib/GM.sf2.bak", false, false } })
    {
        EXPECT_EQ (isImportableFile (c.path), c.importable) << c.path;
        EXPECT_EQ (isFontFile (c.path), c.font) << c.path;
    }
}

TEST (LibraryNames, ProgramPathsOfPresetsRoundTripAndEverythingElseIsAPlainPath)
{
    struct Preset { const char* path; const char* file; int bank, program; };

    // A program path is file#bank:program split at the last #, so a file name holding # still
    // round-trips; banks run to 16383 and programs to 127.
    for (const auto& c : std::vector<Preset> { { "/lib/GM.sf2#0:24", "/lib/GM.sf2", 0, 24 },
                                               { "/lib/GM.SF3#16383:127", "/lib/GM.SF3", 16383, 127 },
                                               { "/lib/My #1.sf2#128:0", "/lib/My #1.sf2", 128, 0 } })
    {
        const auto ref = parseProgramPath (c.path);
        EXPECT_TRUE (ref.isFontPreset()) << c.path;
        EXPECT_EQ (ref.file, c.file);
        EXPECT_EQ (ref.bank, c.bank);
        EXPECT_EQ (ref.program, c.program);
        EXPECT_EQ (programPath (ref), c.path);
    }

    // Out-of-range, malformed or non-font program paths stay whole as the file, and programPath
    // gives them back unchanged.
    for (const auto* plain : { "/lib/GM.sf2", "/lib/GM.sf2#16384:0", "/lib/GM.sf2#0:128", "/lib/GM.sf2#0", "/lib/GM.sf2#a:1",
                               "/lib/GM.sf2#-1:1", "/lib/GM.sf2#:1", "/lib/GM.sf2#0:1:2", "/lib/GM.sf2#99999999999:1",
                               "/lib/Piano.lrx#0:1", "/lib/Piano.sfz#0:1", "/lib/a#b/Piano.lrx", "" })
    {
        const auto ref = parseProgramPath (plain);
        EXPECT_FALSE (ref.isFontPreset()) << plain;
        EXPECT_EQ (ref.file, plain);
        EXPECT_EQ (programPath (ref), plain);
    }
}

TEST (LibraryNames, PresetProgramNames)
{
    // Names read source: bank-program name, and an empty preset name leaves no trailing space.
    EXPECT_EQ (fontPresetProgramName ("GM", { 0, 24, "Nylon Guitar" }), "GM: 0-24 Nylon Guitar");
    EXPECT_EQ (fontPresetProgramName ("GM", { 128, 0, "Standard" }), "GM: 128-0 Standard");
    EXPECT_EQ (fontPresetProgramName ("GM", { 1, 5, "" }), "GM: 1-5");
}

TEST (LibraryNames, PresetsSortedByBankThenProgramDuplicatesInFileOrderAsTheReaderSeesThem)
{
    TempFolder temp;

    for (const bool vorbis : { false, true })
    {
        const auto path = temp.file (vorbis ? "font.sf3" : "font.sf2");
        // Presets are written unsorted, with 0:24 twice, in both SF2 and SF3 form.
        ASSERT_TRUE (writer::writeSf2 (path, fontWithPresets ({ { 1, 5, "Bank One" }, { 0, 24, "Nylon" }, { 0, 0, "Piano" },
                                                                { 0, 24, "Second Nylon" } }, vorbis)));
        std::string name, error;
        std::vector<FontPreset> presets;
        ASSERT_TRUE (listFontPresets (path, name, presets, error)) << error;
        EXPECT_EQ (name, "General Test");

        std::vector<std::tuple<int, int, std::string>> listed;
        for (const auto& p : presets)
            listed.emplace_back (p.bank, p.program, p.name);

        // Sorted by bank then program, with the two 0:24 presets in the order they were written.
        EXPECT_EQ (listed, (std::vector<std::tuple<int, int, std::string>> {
                               { 0, 0, "Piano" }, { 0, 24, "Nylon" }, { 0, 24, "Second Nylon" }, { 1, 5, "Bank One" } }));

        // The whole reader finds the same presets.
        Sf2File file;
        ASSERT_TRUE (readSf2 (path, file, error)) << error;
        // Same count, and each preset the full reader sees is in the listing, so the header-only
        // reader misses none.
        ASSERT_EQ (file.presets.size(), presets.size());
        for (const auto& p : file.presets)
            EXPECT_NE (std::find_if (presets.begin(), presets.end(), [&] (const FontPreset& q)
                                     { return q.bank == p.bank && q.program == p.program && q.name == p.name; }),
                       presets.end()) << p.name;
    }
}

TEST (LibraryNames, AFontWithoutANameIsNamedAfterItsFileAndOneWithoutPresetsListsNone)
{
    TempFolder temp;
    auto bytes = writer::encodeSf2 (fontWithPresets ({ { 0, 0, "Piano" } }));
    // Renaming the INAM chunk id to ICMT removes the font's name, so the listing falls back to the
    // file name without its extension.
    std::memcpy (bytes.data() + find (bytes, "INAM"), "ICMT", 4);
    writeBytes (temp.file ("Nameless Font.sf2"), bytes);

    std::string name, error;
    std::vector<FontPreset> presets;
    ASSERT_TRUE (listFontPresets (temp.file ("Nameless Font.sf2"), name, presets, error)) << error;
    EXPECT_EQ (name, "Nameless Font");
    EXPECT_EQ (presets.size(), 1u);

    // A font with no presets still lists successfully, with none.
    ASSERT_TRUE (writer::writeSf2 (temp.file ("empty.sf2"), fontWithPresets ({})));
    ASSERT_TRUE (listFontPresets (temp.file ("empty.sf2"), name, presets, error)) << error;
    EXPECT_TRUE (presets.empty());
}

TEST (LibraryNames, DamagedAndHostileFontsAreRefusedWithAReason)
{
    TempFolder temp;
    const auto good = writer::encodeSf2 (fontWithPresets ({ { 0, 0, "Piano" }, { 0, 1, "Bright" } }));

    // A preset data list of nothing but a header chunk claiming 65537 records, all there.
    std::vector<std::uint8_t> tooMany;
    {
        // 65537 preset header records of 38 bytes, all zeros.
        const std::uint32_t phdrBytes = 38u * 65537u;
        std::vector<std::uint8_t> head = { 'R', 'I', 'F', 'F', 0, 0, 0, 0, 's', 'f', 'b', 'k', 'L', 'I', 'S', 'T', 0, 0, 0, 0,
                                           'p', 'd', 't', 'a', 'p', 'h', 'd', 'r', 0, 0, 0, 0 };
        tooMany = head;
        tooMany.resize (head.size() + phdrBytes);
        // The RIFF size is the file less its 8-byte header; the LIST size adds 12 for the pdta id
        // and the phdr id and size; the phdr size is the records alone.
        put32 (tooMany, 4, (std::uint32_t) tooMany.size() - 8);
        put32 (tooMany, 16, phdrBytes + 12);
        put32 (tooMany, 28, phdrBytes);
    }

    struct Case
    {
        const char* what;
        std::function<void (std::vector<std::uint8_t>&)> damage;
    };

    const std::vector<Case> cases {
        { "empty", [] (auto& b) { b.clear(); } },
        { "not a RIFF file", [] (auto& b) { std::memcpy (b.data(), "RIFX", 4); } },
        { "cut inside the preset data", [] (auto& b) { b.resize (b.size() - 60); } },
        { "preset headers not whole records", [] (auto& b) { put32 (b, find (b, "phdr") + 4, 37); } },
        { "preset headers claiming 4 GB", [] (auto& b) { put32 (b, find (b, "phdr") + 4, 0xffffffffu); } },
        { "sample data claiming more than the file", [] (auto& b) { put32 (b, find (b, "smpl") + 4, 0x7ffffff0u); } },
        { "no preset data", [] (auto& b) { std::memcpy (b.data() + find (b, "pdta"), "xdta", 4); } },
        { "more presets than any font has", [&] (auto& b) { b = tooMany; } },
    };

    for (const auto& c : cases)
    {
        auto bytes = good;
        c.damage (bytes);
        writeBytes (temp.file ("damaged.sf2"), bytes);

        std::string name, error;
        std::vector<FontPreset> presets;
        EXPECT_FALSE (listFontPresets (temp.file ("damaged.sf2"), name, presets, error)) << c.what;
        EXPECT_FALSE (error.empty()) << c.what;
    }

    std::string name, error;
    std::vector<FontPreset> presets;
    EXPECT_FALSE (listFontPresets (temp.file ("missing.sf2"), name, presets, error));
    // A missing file and a folder are refused as well.
    EXPECT_FALSE (listFontPresets (temp.path(), name, presets, error));

    // Random bytes of the headers overwritten: every listing ends, and lists no more presets than
    // the file has records for.
    std::mt19937 random (7);
    // Everything up to and including the smpl chunk's id and size.
    const auto headerBytes = find (good, "smpl") + 8;

    // The fixed seed makes the 300 rounds the same on every run; even rounds overwrite four bytes
    // in the headers, odd rounds four bytes from the pdta chunk to the end.
    for (int round = 0; round < 300; ++round)
    {
        auto bytes = good;

        for (int i = 0; i < 4; ++i)
        {
            const auto at = round % 2 == 0 ? random() % headerBytes : find (good, "pdta") + random() % (good.size() - find (good, "pdta"));
            bytes[at] = (std::uint8_t) random();
        }

        writeBytes (temp.file ("mutated.sf2"), bytes);

        if (listFontPresets (temp.file ("mutated.sf2"), name, presets, error))
        {
            // A successful listing may not report more presets than 38-byte records fit in the
            // file.
            EXPECT_LE (presets.size(), bytes.size() / 38);
        }
    }
}
