// The zones' modulation records in instrument files: written by the writer, read back by the
// reader onto the zones they name, and every damaged block loading the instrument without them.

#include "FileFixtures.h"
#include "MInstrument.h"
#include "ModulationFixture.h"
#include "model/ZoneModulationFields.h"
#include "writer/InstrumentWriter.h"
#include "writer/WavWriter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>
#include <limits>
#include <optional>

using namespace lrx;
using lrx::testing::TempFolder;
using lrx::test::everyFieldSet;
using lrx::test::sameRecord;

namespace
{
    namespace fields = modulationfields;

    // Reads the whole file as raw bytes in binary mode, so the byte-for-byte comparisons below see
    // exactly what the writer stored.
    std::vector<std::uint8_t> readAll (const std::string& path)
    {
        std::ifstream in (path, std::ios::binary);
        return { std::istreambuf_iterator<char> (in), std::istreambuf_iterator<char>() };
    }

    // Stores value little-endian, least significant byte first, over the four bytes at offset at.
    // The cast to unsigned makes negatives wrap: -1 becomes ff ff ff ff, and 2 becomes 02 00 00
    // 00. No bounds check is made, so at + 4 must not pass the end of bytes.
    void putInt32 (std::vector<std::uint8_t>& bytes, std::size_t at, std::int32_t value)
    {
        for (std::size_t i = 0; i < 4; ++i)
            bytes[at + i] = (std::uint8_t) ((std::uint32_t) value >> (8 * i));
    }

    // A zone with default settings on the named sample; nullopt gives a zone that carries no
    // modulation record at all.
    writer::ZoneRecipe zoneOf (const std::string& sample, std::optional<ZoneModulation> modulation)
    {
        writer::ZoneRecipe zone;
        zone.sampleName = sample;
        zone.settings = writer::defaultZoneSettings();
        zone.modulation = modulation;
        return zone;
    }

    // Each inner vector becomes one group, in the order given, with its zones moved in.
    writer::InstrumentRecipe recipeOf (bool embed, std::vector<std::vector<writer::ZoneRecipe>> groups)
    {
        auto recipe = writer::defaultInstrument();
        recipe.embed = embed;
        recipe.settings.streamingStored = 0;   // a small voice pool: the tests load many times
        // With the voice count stored as 4, each load in the tests below allocates only a small
        // pool.
        recipe.settings.voiceCountStored = 4;

        for (auto& zones : groups)
        {
            writer::GroupRecipe group;
            group.settings = writer::defaultGroupSettings();
            group.zones = std::move (zones);
            recipe.groups.push_back (std::move (group));
        }

        return recipe;
    }

    // What one load leaves in the instrument: whether it loaded, each zone's modulation indexed as
    // [group][zone] in model order, and the load's warnings.
    struct Loaded
    {
        bool loaded = false;
        std::vector<std::vector<std::optional<ZoneModulation>>> zones;   // per group
        std::vector<std::string> warnings;

        // Joins the warnings one per line; used only as the message of a failed check.
        std::string allWarnings() const
        {
            std::string text;
            for (const auto& w : warnings)
                text += w + "\n";
            return text;
        }
    };

    // The tests load many files into one instrument: making an instrument costs more than loading.
    Loaded load (MInstrument& instrument, const std::string& path)
    {
        Loaded result;
        // The zones are collected even when the load fails, so a failing test still reports what
        // the model held.
        result.loaded = instrument.loadInstrument (path);

        for (int g = 0; g < instrument.model().getNumGroups(); ++g)
        {
            auto& zones = result.zones.emplace_back();

            // Each modulation is pushed as a copy, so the result stays valid after the next load
            // into the same instrument.
            for (const auto& zone : instrument.model().getGroup (g)->zones)
                zones.push_back (zone->modulation);
        }

        result.warnings = instrument.getLoadWarnings();
        return result;
    }

    // A fresh instrument for each call, for tests that load only once.
    Loaded load (const std::string& path)
    {
        MInstrument instrument;
        return load (instrument, path);
    }

    // A folder with a short sample beside the instruments.
    struct Folder
    {
        // Every instrument written here names s.wav, so the sample is written before any
        // instrument.
        Folder()
        {
            writer::WavRecipe wav;
            wav.samples = writer::sine (440.0, 44100.0, 2000, 1);
            EXPECT_TRUE (writer::writeWav (temp.file ("s.wav"), wav));
        }

        // On failure the writer's error text is reported but the path is still returned, so the
        // test goes on to a load whose own checks fail.
        std::string write (const writer::InstrumentRecipe& recipe, const std::string& name) const
        {
            std::string error;
            const auto path = temp.file (name);
            EXPECT_TRUE (writer::writeInstrument (recipe, path, error)) << error;
            return path;
        }

        TempFolder temp;
    };
}

TEST (ModulationFile, EveryFieldReachesItsZoneWhateverTheReaderLeavesOut)
{
    Folder folder;
    // The fixture's record, with every field away from its default. The loop below checks that, so
    // a record quietly reset to defaults could not pass as read.
    const auto full = everyFieldSet();
    const ZoneModulation defaults;

    for (const auto& field : fields::fields())
        EXPECT_NE (field.get (full), field.get (defaults)) << field.key << " is not set by the fixture";

    // Each record differs from the others, second and third by one field from full and fourth by
    // one field from the defaults, so sameRecord tells which record reached which zone.
    auto second = full, third = full, fourth = ZoneModulation {};
    second.cutoff = 500.0f;
    third.trigger = ZoneTrigger::first;
    fourth.volume.release = 2.0f;

    // The zone of gone.wav is left out of the load: the records after it still find their zones.
    const auto path = folder.write (recipeOf (false, { { zoneOf ("s.wav", full), zoneOf ("gone.wav", second),
                                                         zoneOf ("s.wav", std::nullopt), zoneOf ("s.wav", third) },
                                                       { zoneOf ("s.wav", fourth) } }),
                                    "mapped.lrx");
    // Four zones are written to the first group, but the zone of gone.wav does not load. That
    // leaves three zones in the model: full, the zone with no record, and third. The record of
    // second has no zone left to land on.
    const auto loaded = load (path);
    ASSERT_TRUE (loaded.loaded);
    ASSERT_EQ (loaded.zones.size(), 2u);
    ASSERT_EQ (loaded.zones[0].size(), 3u);
    ASSERT_EQ (loaded.zones[1].size(), 1u);

    ASSERT_TRUE (loaded.zones[0][0].has_value());
    EXPECT_TRUE (sameRecord (*loaded.zones[0][0], full));
    // Two fields are checked by value as well, apart from sameRecord.
    EXPECT_EQ (loaded.zones[0][0]->filterType, VoiceFilterType::bandPass2);
    EXPECT_EQ (loaded.zones[0][0]->volume.decayKeyTrack, -35.5f);
    // The zone after the dropped one was written without a record; the dropped zone's record must
    // not slide onto it.
    EXPECT_FALSE (loaded.zones[0][1].has_value());
    ASSERT_TRUE (loaded.zones[0][2].has_value());
    EXPECT_TRUE (sameRecord (*loaded.zones[0][2], third));
    ASSERT_TRUE (loaded.zones[1][0].has_value());
    EXPECT_TRUE (sameRecord (*loaded.zones[1][0], fourth));

    // The only warning is the missing sample; the record that lost its zone adds none.
    ASSERT_EQ (loaded.warnings.size(), 1u) << loaded.allWarnings();
    EXPECT_NE (loaded.warnings[0].find ("missing sample"), std::string::npos);
}

// The block is all the writer adds: the same instrument without modulation is the modulated file
// up to the block, ending with its last zone's record as before.
TEST (ModulationFile, PlainInstrumentsAreWrittenAsBefore)
{
    Folder folder;

    // Both embed settings are checked, since each one writes a different file.
    for (const bool embed : { false, true })
    {
        SCOPED_TRACE (embed);
        auto recipe = recipeOf (embed, { { zoneOf ("s.wav", std::nullopt), zoneOf ("s.wav", std::nullopt) },
                                         { zoneOf ("s.wav", std::nullopt) } });
        // A root key off the default makes the last zone's settings recognisable in the tail
        // compared below.
        recipe.groups[1].zones[0].settings.rootKey = 71;
        const auto plain = readAll (folder.write (recipe, "plain.lrx"));

        recipe.groups[0].zones[1].modulation = everyFieldSet();
        // Even a record with all defaults is written: a zone with a default record still adds an
        // entry, unlike a zone with nullopt. This is why the block holds two entries.
        recipe.groups[1].zones[0].modulation = ZoneModulation {};
        const auto modulated = readAll (folder.write (recipe, "modulated.lrx"));

        // One block header, then one entry header and one record for each of the two modulated
        // zones.
        const auto block = fields::blockHeaderBytes + 2 * (fields::entryHeaderBytes + fields::recordBytes);
        ASSERT_EQ (modulated.size(), plain.size() + block);
        // The plain file must be an exact prefix of the modulated one, so the block is appended
        // after everything else.
        EXPECT_TRUE (std::equal (plain.begin(), plain.end(), modulated.begin()));

        auto lastRecord = recipe.groups[1].zones[0].settings;
        // The expected bytes hold unused100 as zeros, so the copy is zeroed before it is compared
        // with the plain file's last record.
        std::memset (lastRecord.unused100, 0, sizeof (lastRecord.unused100));
        ASSERT_GE (plain.size(), sizeof (lastRecord));
        EXPECT_EQ (std::memcmp (plain.data() + plain.size() - sizeof (lastRecord), &lastRecord, sizeof (lastRecord)), 0);
        // The block begins where the plain file ends, with its four-byte tag.
        EXPECT_EQ (std::memcmp (modulated.data() + plain.size(), "ZMOD", 4), 0);
    }
}

// Each damage to the block costs at most the records it touches, never the instrument.
TEST (ModulationFile, DamagedBlocksLoadTheInstrumentWithWarnings)
{
    Folder folder;
    auto first = everyFieldSet(), second = ZoneModulation {};
    second.cutoff = 880.0f;
    // Three zones but two records, since the second zone of the first group has none. The file
    // therefore ends with a block of two entries.
    auto recipe = recipeOf (true, { { zoneOf ("s.wav", first), zoneOf ("s.wav", std::nullopt) },
                                    { zoneOf ("s.wav", second) } });
    const auto original = readAll (folder.write (recipe, "original.lrx"));

    // The block is the file's tail, so its start is the file size less the block size. entry0
    // follows the block header, and entry1 follows entry0's header and record.
    const std::size_t block = original.size() - fields::blockHeaderBytes - 2 * (fields::entryHeaderBytes + fields::recordBytes);
    const std::size_t entry0 = block + fields::blockHeaderBytes, entry1 = entry0 + fields::entryHeaderBytes + fields::recordBytes;
    using Bytes = std::vector<std::uint8_t>;

    // firstKept and secondKept give whether the zones of group 1 and group 2 keep their records
    // after the damage.
    struct Case
    {
        const char* name;
        std::function<void (Bytes&)> damage;
        const char* warning;   // a part of the only warning; empty: none
        bool firstKept, secondKept;
    };

    // The offsets used show the layout: tag at block, version at +4, record size at +8, count at
    // +12, and in each entry the group at +0 and the zone at +4. Indices are stored from 0 and
    // warnings count from 1, so group 7 reads as group 8. Pointing entry1 at group 0 aims both
    // records at one zone: the first is kept, the second is refused, and group 2's zone gets none.
    // A count of 3 with two records present still keeps both.
    const std::vector<Case> cases {
        { "intact", [] (Bytes&) {}, "", true, true },
        { "cut after the tag", [&] (Bytes& b) { b.resize (block + 4); }, "cut short", false, false },
        { "cut in the header", [&] (Bytes& b) { b.resize (block + 10); }, "cut short", false, false },
        { "cut in the second record", [] (Bytes& b) { b.erase (b.end() - 5, b.end()); }, "1 of 2 records read", true, false },
        { "other tag", [&] (Bytes& b) { b[block + 3] = 'X'; }, "not a modulation block", false, false },
        { "version 2", [&] (Bytes& b) { putInt32 (b, block + 4, 2); }, "version 2", false, false },
        { "record size 0", [&] (Bytes& b) { putInt32 (b, block + 8, 0); }, "records of 0 bytes", false, false },
        { "record size one short", [&] (Bytes& b) { putInt32 (b, block + 8, (std::int32_t) fields::recordBytes - 1); }, "records of", false, false },
        { "record size 1 GiB", [&] (Bytes& b) { putInt32 (b, block + 8, 1 << 30); }, "records of 1073741824 bytes", false, false },
        { "count beyond the zones", [&] (Bytes& b) { putInt32 (b, block + 12, 0x7fffffff); }, "2147483647 records for 3 zones", false, false },
        { "negative count", [&] (Bytes& b) { putInt32 (b, block + 12, -1); }, "-1 records", false, false },
        { "count beyond the records", [&] (Bytes& b) { putInt32 (b, block + 12, 3); }, "2 of 3 records read", true, true },
        { "no such group", [&] (Bytes& b) { putInt32 (b, entry0, 7); }, "zone 1 of group 8: no such zone", false, true },
        { "negative zone", [&] (Bytes& b) { putInt32 (b, entry1 + 4, -1); }, "no such zone", true, false },
        { "zone past its group", [&] (Bytes& b) { putInt32 (b, entry0 + 4, 2); }, "zone 3 of group 1: no such zone", false, true },
        { "two records for one zone", [&] (Bytes& b) { putInt32 (b, entry1, 0); }, "zone 1 of group 1: a second record", true, false },
        { "bytes after the block", [] (Bytes& b) { b.insert (b.end(), { 'N', 'E', 'X', 'T', 1, 2, 3 }); }, "", true, true },
        { "longer records of a newer writer", [&] (Bytes& b)
            {
                // With records 8 bytes longer, each record's extra bytes follow it. Inserting
                // before entry1 pads the first record and appending pads the second, so the reader
                // has to skip the bytes it does not know.
                putInt32 (b, block + 8, (std::int32_t) fields::recordBytes + 8);
                b.insert (b.end(), 8, 0xee);
                b.insert (b.begin() + (std::ptrdiff_t) entry1, 8, 0xee);
            }, "", true, true },
    };

    // One instrument is reused for every case. The exact warning counts and record presence
    // therefore also check that nothing from the previous damaged load lingers.
    MInstrument instrument;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto bytes = original;
        c.damage (bytes);
        // The same file name is overwritten by every case.
        const auto path = folder.temp.file ("damaged.lrx");
        ASSERT_TRUE (writer::writeBytes (path, bytes));

        const auto loaded = load (instrument, path);
        ASSERT_TRUE (loaded.loaded);
        ASSERT_EQ (loaded.zones.size(), 2u);
        ASSERT_EQ (loaded.zones[0].size(), 2u);
        ASSERT_EQ (loaded.zones[1].size(), 1u);
        // The zone written without a record stays without one, whatever the damage.
        EXPECT_FALSE (loaded.zones[0][1].has_value());

        EXPECT_EQ (loaded.zones[0][0].has_value(), c.firstKept);
        EXPECT_EQ (loaded.zones[1][0].has_value(), c.secondKept);

        // A record that is kept must be the one written for that zone, never the other zone's.
        EXPECT_TRUE (! loaded.zones[0][0].has_value() || sameRecord (*loaded.zones[0][0], first));
        EXPECT_TRUE (! loaded.zones[1][0].has_value() || sameRecord (*loaded.zones[1][0], second));

        // An empty warning text means the load must give no warning at all.
        if (*c.warning == 0)
        {
            EXPECT_TRUE (loaded.warnings.empty()) << loaded.allWarnings();
        }
        else
        {
            ASSERT_EQ (loaded.warnings.size(), 1u) << loaded.allWarnings();
            EXPECT_NE (loaded.warnings[0].find (c.warning), std::string::npos) << loaded.warnings[0];
        }
    }

    // A file cut anywhere in the block keeps the records that arrived whole: every cut in the
    // headers, and around the end of each record.
    std::vector<std::size_t> cuts { entry1 - 1, entry1, entry1 + 1, original.size() - 1, original.size() };

    // Every length from the block's first byte up to 4 bytes into the first record, which together
    // with the cuts above covers every header cut.
    for (auto length = block; length < entry0 + fields::entryHeaderBytes + 4; ++length)
        cuts.push_back (length);

    for (const auto length : cuts)
    {
        const auto path = folder.temp.file ("cut.lrx");
        ASSERT_TRUE (writer::writeBytes (path, Bytes (original.begin(), original.begin() + (std::ptrdiff_t) length)));
        const auto loaded = load (instrument, path);
        ASSERT_TRUE (loaded.loaded);
        ASSERT_EQ (loaded.zones.size(), 2u);
        // The first record is kept exactly when the file reaches entry1, that is when the record
        // arrived whole. For example, entry1 - 1 loses it and entry1 keeps it.
        EXPECT_EQ (loaded.zones[0][0].has_value(), length >= entry1) << length;
        // The second record is the file's last bytes, so only the uncut file keeps it.
        EXPECT_EQ (loaded.zones[1][0].has_value(), length == original.size()) << length;
        // A cut gives at most one warning, such as a short block or too few records, and the full
        // length gives none.
        EXPECT_LE (loaded.warnings.size(), 1u);
    }
}

// Values no writer of ours makes are replaced, each with a warning naming its field; the other
// fields of the record stay as written.
TEST (ModulationFile, ValuesOutsideTheirBoundsAreReplaced)
{
    Folder folder;
    // Non-finite values, which the cases below show are replaced outright rather than bounded.
    constexpr auto nan = std::numeric_limits<float>::quiet_NaN();
    constexpr auto infinity = std::numeric_limits<float>::infinity();

    struct Case
    {
        // The expected text in the warning; its first word is the field's key, which the check at
        // the end relies on.
        const char* key;
        std::function<void (ZoneModulation&)> write;
        std::function<bool (const ZoneModulation&)> readBack;
    };

    // Each case damages a different field of one record, so the load must give exactly one warning
    // per case. A value out of range is bounded to the nearest limit, as decay 250 goes to 100. A
    // value that is not finite, or an unknown enum, gets a fixed replacement, as cutoff -inf goes
    // to 20000.
    const std::vector<Case> cases {
        { "volenv.attack nan replaced by 0", [=] (ZoneModulation& m) { m.volume.attack = nan; }, [] (const ZoneModulation& m) { return m.volume.attack == 0.0f; } },
        { "volenv.release inf replaced by 0", [=] (ZoneModulation& m) { m.volume.release = infinity; }, [] (const ZoneModulation& m) { return m.volume.release == 0.0f; } },
        { "cutoff -inf replaced by 20000", [=] (ZoneModulation& m) { m.cutoff = -infinity; }, [] (const ZoneModulation& m) { return m.cutoff == 20000.0f; } },
        { "volenv.decay 250 bounded to 100", [] (ZoneModulation& m) { m.volume.decay = 250.0f; }, [] (const ZoneModulation& m) { return m.volume.decay == 100.0f; } },
        { "modenv.sustain -0.5 bounded to 0", [] (ZoneModulation& m) { m.modulation.sustain = -0.5f; }, [] (const ZoneModulation& m) { return m.modulation.sustain == 0.0f; } },
        { "vibrato.freq 1000 bounded to 100", [] (ZoneModulation& m) { m.vibratoFrequency = 1000.0f; }, [] (const ZoneModulation& m) { return m.vibratoFrequency == 100.0f; } },
        { "modlfo.to-pitch -50000 bounded to -12000", [] (ZoneModulation& m) { m.modLfoToPitch = -5.0e4f; }, [] (const ZoneModulation& m) { return m.modLfoToPitch == -12000.0f; } },
        { "cutoff.key-center 300 bounded to 127", [] (ZoneModulation& m) { m.keyTrackCenter = 300; }, [] (const ZoneModulation& m) { return m.keyTrackCenter == 127; } },
        { "filter 9 replaced by none", [] (ZoneModulation& m) { m.filterType = (VoiceFilterType) 9; }, [] (const ZoneModulation& m) { return m.filterType == VoiceFilterType::none; } },
        { "trigger -1 replaced by always", [] (ZoneModulation& m) { m.trigger = (ZoneTrigger) -1; }, [] (const ZoneModulation& m) { return m.trigger == ZoneTrigger::always; } },
    };

    auto written = everyFieldSet();
    written.filterType = VoiceFilterType::lowPass2;   // not the replacement, so that the case shows
    written.trigger = ZoneTrigger::first;

    // All the damage goes into one record; the cases touch different fields, so none undoes
    // another.
    for (const auto& c : cases)
        c.write (written);

    // The writer stores the values as given, so it is the reader that must bound them.
    const auto loaded = load (folder.write (recipeOf (true, { { zoneOf ("s.wav", written) } }), "bounded.lrx"));
    ASSERT_TRUE (loaded.loaded);
    ASSERT_EQ (loaded.zones.size(), 1u);
    ASSERT_TRUE (loaded.zones[0][0].has_value());
    const auto& read = *loaded.zones[0][0];
    ASSERT_EQ (loaded.warnings.size(), cases.size()) << loaded.allWarnings();

    for (const auto& c : cases)
    {
        const auto warning = std::find_if (loaded.warnings.begin(), loaded.warnings.end(),
                                           [&] (const std::string& w) { return w.find (c.key) != std::string::npos; });
        ASSERT_NE (warning, loaded.warnings.end()) << c.key << " in\n" << loaded.allWarnings();
        // Each warning starts with the zone it belongs to, counted from 1.
        EXPECT_EQ (warning->find ("modulation of zone 1 of group 1: "), 0u) << *warning;
        EXPECT_TRUE (c.readBack (read)) << c.key;
    }

    // The fields no case touched read back as written.
    for (const auto& field : fields::fields())
    {
        const auto touched = std::any_of (cases.begin(), cases.end(), [&] (const Case& c)
                                          { return std::string (c.key).rfind (std::string (field.key) + " ", 0) == 0; });

        EXPECT_TRUE (touched || field.get (read) == field.get (written)) << field.key;
    }
}
