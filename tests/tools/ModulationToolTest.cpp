// Zone modulation through the lrx tool: manifests of `lrx make` set it per group and zone, and
// `lrx info` prints each distinct record in the form a manifest takes back.

#include "FileFixtures.h"
#include "MInstrument.h"
#include "ModulationFixture.h"
#include "lrx/Commands.h"
#include "writer/InstrumentWriter.h"
#include "writer/WavWriter.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

using namespace lrx;
using lrx::testing::TempFolder;

namespace
{
    // Holds a temporary folder with kit/a.wav, the one sample every manifest here names, and
    // builds instruments in kit/ from manifest text.
    struct Kit
    {
        // A failed write is reported as a test failure, but construction still finishes, so the
        // later make calls then report the missing sample.
        Kit()
        {
            writer::WavRecipe wav;
            wav.samples = writer::sine (440.0, 44100.0, 4000, 1);
            EXPECT_TRUE (writer::writeWav (temp.file ("kit/a.wav"), wav));
        }

        // Makes kit/NAME.lrx from the manifest text; returns lrx make's exit code.
        int make (const std::string& name, const std::string& manifest, std::string* errors = nullptr) const
        {
            // The unnamed stream is closed at the end of this statement, so the manifest is
            // complete on disk before runMake reads it.
            std::ofstream (temp.file ("kit/" + name + ".txt")) << manifest;
            ::testing::internal::CaptureStderr();
            // The output file comes first, then the manifest path. Stderr is captured around the
            // call so failure messages can be checked instead of printed.
            const auto code = tool::runMake ({ path (name), "--manifest", temp.file ("kit/" + name + ".txt") });
            const auto printed = ::testing::internal::GetCapturedStderr();

            // Callers that pass no string drop the captured text. It is still captured, so nothing
            // reaches the console.
            if (errors != nullptr)
                *errors = printed;

            return code;
        }

        std::string path (const std::string& name) const { return temp.file ("kit/" + name + ".lrx"); }

        TempFolder temp;
    };

    // Runs lrx info on one instrument and returns what it printed on stdout. A nonzero exit code
    // fails the calling test but still returns the output.
    std::string info (const std::string& path)
    {
        ::testing::internal::CaptureStdout();
        EXPECT_EQ (tool::runInfo ({ path }), 0);
        return ::testing::internal::GetCapturedStdout();
    }

    // The words of record Mn in info's output, its continuation lines joined.
    std::string recordWords (const std::string& printed, int number)
    {
        // Records print as two spaces, "M", the number and a colon. The colon stops "  M1:" from
        // matching "  M10:".
        const auto head = "  M" + std::to_string (number) + ":";
        auto start = printed.find (head);

        // An absent record gives an empty string, as the check for M4 below relies on.
        if (start == std::string::npos)
            return {};

        std::istringstream lines (printed.substr (start + head.size()));
        std::string line, words;
        bool first = true;

        // The first line is the rest of the head's own line. After it, only lines indented by six
        // spaces belong to the record, so the next record or heading ends the loop.
        while (std::getline (lines, line) && (first || line.rfind ("      ", 0) == 0))
        {
            if (! words.empty())
                words += ' ';

            // Leading spaces are dropped, and each line is joined to the last with one space. For
            // example, a head line " cutoff=800" becomes "cutoff=800".
            words.append (line, line.find_first_not_of (' '));
            first = false;
        }

        return words;
    }
}

TEST (ModulationTool, ManifestSetsModulationPerGroupAndZone)
{
    Kit kit;
    ASSERT_EQ (kit.make ("pads",
                         "group Pads volenv.attack=0.25 filter=lp2 cutoff=1200\n"
                         "zone a.wav keys=0-63 cutoff=800 trigger=legato\n"
                         "zone a.wav keys=64-127\n"
                         "group Plain\n"
                         "zone a.wav\n"
                         "zone a.wav vibrato.freq=5.5 vel-fade-in.to=64 cutoff.velocity-law=inverse-upper\n"), 0);

    MInstrument instrument;
    ASSERT_TRUE (instrument.loadInstrument (kit.path ("pads")));
    ASSERT_EQ (instrument.model().getNumGroups(), 2);
    // Groups and their zones come back in manifest order: Pads first, then Plain.
    const auto& pads = instrument.model().getGroup (0)->zones;
    const auto& plain = instrument.model().getGroup (1)->zones;
    ASSERT_EQ (pads.size(), 2u);
    ASSERT_EQ (plain.size(), 2u);

    ASSERT_TRUE (pads[0]->modulation.has_value());
    EXPECT_EQ (pads[0]->modulation->volume.attack, 0.25f);
    EXPECT_EQ (pads[0]->modulation->filterType, VoiceFilterType::lowPass2);
    // The zone's own cutoff=800 replaces the group's 1200. The group's attack and filter still
    // carry through.
    EXPECT_EQ (pads[0]->modulation->cutoff, 800.0f);
    EXPECT_EQ (pads[0]->modulation->trigger, ZoneTrigger::legato);
    EXPECT_EQ (pads[0]->settings.highKey, 63);

    // A zone with no keys of its own takes the group's cutoff, and its trigger defaults to always.
    ASSERT_TRUE (pads[1]->modulation.has_value());
    EXPECT_EQ (pads[1]->modulation->cutoff, 1200.0f);
    EXPECT_EQ (pads[1]->modulation->trigger, ZoneTrigger::always);

    // Neither Plain nor its first zone sets any modulation key, so that zone has no record at all.
    EXPECT_FALSE (plain[0]->modulation.has_value());
    ASSERT_TRUE (plain[1]->modulation.has_value());
    EXPECT_EQ (plain[1]->modulation->vibratoFrequency, 5.5f);
    EXPECT_EQ (plain[1]->modulation->velocityFadeIn.to, 64.0f);
    EXPECT_EQ (plain[1]->modulation->cutoffVelocityLaw, CutoffVelocityLaw::inverseUpper);
    // Keys set on one zone leave the others at their defaults.
    EXPECT_EQ (plain[1]->modulation->volume.attack, 0.0f);
    EXPECT_TRUE (instrument.getLoadWarnings().empty());

    // A value the reader would change, or that is no value, fails the make and says what the key takes.
    for (const auto& [line, said] : std::vector<std::pair<std::string, std::string>> {
             { "zone a.wav volenv.attack=101", "volenv.attack takes 0 to 100 s" },
             { "zone a.wav volenv.attack=1s", "volenv.attack takes" },
             { "zone a.wav filter=lp9", "filter takes none, lp2, lp1, hp2 or bp2" },
             { "group G cutoff=0", "cutoff takes 1 to 100000 Hz" },
             { "zone a.wav cutoff.key-center=60.5", "cutoff.key-center takes 0 to 127" },
             { "zone a.wav volenv.atack=1", "cannot use 'volenv.atack=1'" } })
    {
        std::string errors;
        // Each bad line is a whole manifest; make must exit 1 and its stderr must contain the
        // expected text.
        EXPECT_EQ (kit.make ("bad", line + "\n", &errors), 1) << line;
        EXPECT_NE (errors.find (said), std::string::npos) << errors;
    }
}

// Info names each distinct record once, with only what differs from the defaults, and what it prints
// makes the same record again through a manifest, value for value.
TEST (ModulationTool, InfoPrintsEachRecordInTheManifestsForm)
{
    Kit kit;
    auto recipe = writer::defaultInstrument();
    writer::GroupRecipe group;
    group.settings = writer::defaultGroupSettings();
    writer::ZoneRecipe zone;
    zone.sampleName = "a.wav";
    zone.settings = writer::defaultZoneSettings();

    // A record with every field away from its default, so the round trip below covers each key.
    const auto full = test::everyFieldSet();
    ZoneModulation onlyCutoff;
    onlyCutoff.cutoff = 800.0f;

    // The five zones expect records M1, M2, none, M1 again (equal records are shared) and M3. M3
    // is the default-constructed record, which still counts as a record of its own.
    for (const auto& modulation : { std::optional<ZoneModulation> (full), std::optional<ZoneModulation> (onlyCutoff),
                                    std::optional<ZoneModulation>(), std::optional<ZoneModulation> (full),
                                    std::optional<ZoneModulation> (ZoneModulation {}) })
    {
        zone.modulation = modulation;
        // The same zone recipe is pushed five times, and only its modulation differs.
        group.zones.push_back (zone);
    }

    recipe.groups.push_back (group);
    std::string error;
    ASSERT_TRUE (writer::writeInstrument (recipe, kit.path ("written"), error)) << error;

    const auto printed = info (kit.path ("written"));
    std::vector<std::string> zoneLines;
    std::istringstream lines (printed);

    // Only zone lines start with two spaces and "root". Their modulation reference, if any, ends
    // the line.
    for (std::string line; std::getline (lines, line);)
        if (line.rfind ("  root", 0) == 0)
            zoneLines.push_back (line);

    ASSERT_EQ (zoneLines.size(), 5u) << printed;
    const char* references[] { ", modulation M1", ", modulation M2", "", ", modulation M1", ", modulation M3" };

    for (std::size_t i = 0; i < zoneLines.size(); ++i)
    {
        const std::string reference = references[i];
        // The start is clamped to zero, so a line shorter than the reference gives the whole line
        // instead of an out-of-range substr.
        const auto end = zoneLines[i].size() - std::min (zoneLines[i].size(), reference.size());
        EXPECT_TRUE (reference.empty() ? zoneLines[i].find ("modulation") == std::string::npos
                                       : zoneLines[i].substr (end) == reference) << zoneLines[i];
    }

    EXPECT_NE (printed.find ("\nmodulation records: 3\n"), std::string::npos) << printed;
    EXPECT_EQ (recordWords (printed, 2), "cutoff=800");
    // A record equal to the defaults prints "(defaults)" in place of keys.
    EXPECT_EQ (recordWords (printed, 3), "(defaults)");
    EXPECT_EQ (recordWords (printed, 4), "");

    std::istringstream records (printed.substr (printed.find ("modulation records:")));

    // Record lines are wrapped, with the rest on six-space continuation lines, so none passes 100
    // characters.
    for (std::string line; std::getline (records, line);)
        EXPECT_LE (line.size(), 100u) << line;

    // Info's words for M1 are fed back as a zone's keys. They must rebuild the full record
    // exactly.
    ASSERT_EQ (kit.make ("again", "zone a.wav " + recordWords (printed, 1) + "\n"), 0);
    MInstrument again;
    ASSERT_TRUE (again.loadInstrument (kit.path ("again")));
    ASSERT_TRUE (again.model().getGroup (0)->zones[0]->modulation.has_value());
    EXPECT_TRUE (test::sameRecord (*again.model().getGroup (0)->zones[0]->modulation, full)) << recordWords (printed, 1);
}
