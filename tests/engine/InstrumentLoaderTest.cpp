/*
 * Tests loading of .lrx instruments that the writer helpers produce, and also resolving and
 * case-insensitive lookup of sample paths. WAV helpers write ramps whose sample values equal their
 * frame index, so a test can check loaded memory by value. A twin written with each zone on its
 * own file serves as reference output. A RecordingDelegate set on the model captures progress
 * fractions, locate requests and settings notifications. It can also cancel a load or answer a
 * locate request. Other tests edit bytes of a written file at offsets worked out from the file
 * layout, to check version and magic refusal, truncation, hostile counts and size clamping.
 */
#include "FileFixtures.h"
#include "VoiceTestKit.h"
#include "model/EngineThread.h"
#include "MInstrument.h"
#include "model/SamplePaths.h"
#include "writer/InstrumentWriter.h"
#include "writer/WavWriter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>

using namespace lrx;
using lrx::testing::TempFolder;

namespace
{
    // loadProgress returns false only on the call whose 1-based count equals cancelAtCall, so the
    // default −1 never cancels.
    struct RecordingDelegate : LRXDelegate
    {
        std::vector<float> fractions;
        std::vector<std::string> asked;
        int cancelAtCall = -1;
        std::string answer;
        int settingsCalls = 0;

        bool loadProgress (float fraction, const char*, const char*) override
        {
            fractions.push_back (fraction);
            return (int) fractions.size() != cancelAtCall;
        }

        void locateMissingSample (const char* resolvedPath, char* reply) override
        {
            asked.emplace_back (resolvedPath);
            // Copies at most 511 bytes of answer into the reply the loader passes.
            std::strncpy (reply, answer.c_str(), 511);
        }

        void settingsChanged() override { ++settingsCalls; }
    };

    // A 16-bit stereo sample of frames frames: left frame i holds i, right holds -i.
    void writeStereoRamp (const std::string& path, int frames, int rootKey = 60)
    {
        writer::WavRecipe recipe;
        recipe.channels = 2;
        recipe.rootKey = rootKey;
        std::vector<std::uint8_t> data;

        // Each frame is written left then right as little-endian 16-bit values, so frame 1234
        // holds 1234 and −1234, as the loader test later reads at shortFrames()[2 * 1234].
        for (int i = 0; i < frames; ++i)
            for (const int v : { i, -i })
            {
                data.push_back ((std::uint8_t) v);
                data.push_back ((std::uint8_t) (v >> 8));
            }

        recipe.rawData = data;
        ASSERT_TRUE (writer::writeWav (path, recipe));
    }

    // Builds a zone over keys low..high and velocities lowVel..highVel, with root key 60 passed to
    // the default settings.
    writer::ZoneRecipe zoneFor (const std::string& sample, int low, int high, int lowVel = 0, int highVel = 127)
    {
        writer::ZoneRecipe z;
        z.sampleName = sample;
        z.settings = writer::defaultZoneSettings (60, low, high, lowVel, highVel);
        return z;
    }

    // Two groups: "Sustain" (active, three zones, two of which share c4) and "Release" (inactive).
    writer::InstrumentRecipe twoGroupInstrument (bool embed)
    {
        auto recipe = writer::defaultInstrument();
        recipe.embed = embed;
        recipe.name = "Test Piano";
        recipe.vendor = "Makers";
        recipe.description = "third text";
        recipe.image = { 1, 2, 3, 4, 5 };
        recipe.layout = "<player/>";
        recipe.unusedTexts = { "one", "two" };
        recipe.settings.panelColour = 0xff336699;
        recipe.settings.streamBufferFramesStored = 2000;
        recipe.settings.sixteenBitSamplesStored = 1;
        recipe.settings.streamingStored = 0;
        recipe.settings.voiceCountStored = 8;

        writer::GroupRecipe sustain;
        sustain.name = "Sustain";
        sustain.settings = writer::defaultGroupSettings();
        // The third zone overlaps the first at velocities 100..127 and names the same sample, so
        // lookups return two zones there and both can share one block.
        sustain.zones = { zoneFor ("samples/c4.wav", 0, 63), zoneFor ("samples/e4.wav", 64, 127), zoneFor ("samples/c4.wav", 0, 127, 100, 127) };

        writer::GroupRecipe release;
        release.name = "Release";
        release.settings = writer::defaultGroupSettings();
        release.settings.active = 0;
        release.settings.releaseTrigger = 1;
        release.zones = { zoneFor ("samples/e4.wav", 0, 127) };

        recipe.groups = { sustain, release };
        return recipe;
    }

    // Returns the path even when writing fails; the EXPECT records the writer's error text.
    std::string writeInstrument (const TempFolder& temp, const writer::InstrumentRecipe& recipe, const std::string& name = "inst.lrx")
    {
        std::string error;
        const auto path = temp.file (name);
        EXPECT_TRUE (writer::writeInstrument (recipe, path, error)) << error;
        return path;
    }

    void writeSamples (const TempFolder& temp)
    {
        writeStereoRamp (temp.file ("samples/c4.wav"), 3000, 60);
        writeStereoRamp (temp.file ("samples/e4.wav"), 2000, 64);
    }

    std::vector<std::uint8_t> readAll (const std::string& path)
    {
        std::ifstream in (path, std::ios::binary);
        return { std::istreambuf_iterator<char> (in), std::istreambuf_iterator<char>() };
    }
}

TEST (InstrumentLoader, ReferencedAndEmbeddedSamplesLoadTheSameInstrument)
{
    TempFolder temp;
    writeSamples (temp);

    // Index 0 collects the referenced run's zone frames, index 1 the embedded run's.
    std::vector<std::vector<std::int16_t>> memory[2];

    for (const bool embed : { false, true })
    {
        SCOPED_TRACE (embed);
        const auto path = writeInstrument (temp, twoGroupInstrument (embed), embed ? "e.lrx" : "r.lrx");

        MInstrument instrument;
        RecordingDelegate delegate;
        instrument.model().setDelegate (&delegate);
        ASSERT_TRUE (instrument.loadInstrument (path)) << instrument.getLoadError();
        EXPECT_TRUE (instrument.getLoadWarnings().empty());

        EXPECT_EQ (instrument.model().name, "Test Piano");
        EXPECT_EQ (instrument.model().vendor, "Makers");
        EXPECT_EQ (instrument.model().description, "third text");
        EXPECT_EQ (instrument.model().backgroundImage, (std::vector<std::uint8_t> { 1, 2, 3, 4, 5 }));
        EXPECT_EQ (instrument.model().layoutText, "<player/>");
        EXPECT_EQ (instrument.model().unusedTexts, (std::vector<std::string> { "one", "two" }));
        EXPECT_EQ (instrument.model().settings.panelColour, 0xff336699u);

        // The stored twins took effect.
        EXPECT_EQ (instrument.model().settings.streamBufferFrames, 2000u);
        EXPECT_EQ (instrument.model().settings.streaming, 0);
        EXPECT_EQ (instrument.player().getNumVoices(), 8);
        EXPECT_FALSE (instrument.player().getVoice (0)->isStreamingVoice());
        // A successful load sends settingsChanged at least once.
        EXPECT_GE (delegate.settingsCalls, 1);

        ASSERT_EQ (instrument.model().getNumGroups(), 2);
        auto* sustain = instrument.model().getGroup (0);
        auto* release = instrument.model().getGroup (1);
        EXPECT_EQ (sustain->name, "Sustain");
        EXPECT_EQ (release->settings.releaseTrigger, 1);
        // The release group has active 0, so only the sustain group is listed.
        EXPECT_EQ (instrument.player().getActiveGroups(), (std::vector<MGroup*> { sustain }));
        EXPECT_EQ (release->settings.active, 0);
        EXPECT_EQ (instrument.model().getCurrentGroup(), sustain);
        ASSERT_EQ (sustain->zones.size(), 3u);

        int count = 0;
        // Key 60 at velocity 110 lies in zone 0 (keys 0..63) and zone 2 (velocities 100..127) but
        // not in zone 1 (keys 64..127), so two zones come back in list order.
        auto* const* zones = sustain->zonesFor (60, 110, count);
        ASSERT_EQ (count, 2);
        EXPECT_EQ (zones[0], sustain->zones[0].get());
        EXPECT_EQ (zones[1], sustain->zones[2].get());

        const auto& c4 = *sustain->zones[0];
        EXPECT_TRUE (c4.loaded);
        EXPECT_FALSE (c4.mono);
        // With 3000 frames the sample end is the last frame index, 2999.
        EXPECT_EQ (c4.settings.sampleEnd, 2999u);
        EXPECT_EQ (c4.framesInMemory(), 3000u);
        ASSERT_NE (c4.shortFrames(), nullptr);
        EXPECT_EQ (c4.shortFrames()[2 * 1234], 1234);
        EXPECT_EQ (c4.shortFrames()[2 * 1234 + 1], -1234);
        // Zones 0 and 2 both name c4.wav and point at the same frames.
        EXPECT_EQ (sustain->zones[2]->shortFrames(), c4.shortFrames());
        EXPECT_EQ (sustain->zones[1]->framesInMemory(), 2000u);

        for (auto& z : sustain->zones)
            memory[embed ? 1 : 0].emplace_back (z->shortFrames(), z->shortFrames() + 2 * z->framesInMemory());
    }

    // The embedded and referenced loads produce identical frames for every zone.
    EXPECT_EQ (memory[0], memory[1]);
}

TEST (InstrumentLoader, ZonesNamingTheSameEmbeddedSampleShareOneBlock)
{
    TempFolder temp;
    writeSamples (temp);

    auto shared = twoGroupInstrument (true);
    auto separate = shared;
    separate.groups[0].zones[2].sampleName = "c4-copy";
    separate.groups[0].zones[2].sourcePath = temp.file ("samples/c4.wav");

    const auto sharedSize = readAll (writeInstrument (temp, shared, "shared.lrx")).size();
    const auto separateSize = readAll (writeInstrument (temp, separate, "separate.lrx")).size();
    // The test counts an embedded block as 24 bytes plus 3000 frames × 2 channels × 2 bytes. The
    // separate file holds that extra block and stores "c4-copy" where the shared file stores
    // "samples/c4.wav", so the size gap plus the longer name equals the block plus the shorter
    // name.
    const auto block = 24u + 3000u * 2u * 2u;
    EXPECT_EQ (separateSize - sharedSize + std::string ("samples/c4.wav").size(), block + std::string ("c4-copy").size());
}

TEST (InstrumentLoader, MagicVersionAndOpeningDecideWhatRemains)
{
    TempFolder temp;
    writeSamples (temp);

    // Version 199 is refused; 200 up to at least 100000 loads.
    for (const auto& [version, loads] : std::vector<std::pair<int, bool>> { { 199, false }, { 200, true }, { 293, true }, { 100000, true } })
    {
        SCOPED_TRACE (version);
        auto recipe = twoGroupInstrument (false);
        recipe.version = version;
        MInstrument instrument;
        EXPECT_EQ (instrument.loadInstrument (writeInstrument (temp, recipe)), loads);
        EXPECT_EQ (instrument.model().getNumGroups(), loads ? 2 : 0);   // a refused file leaves it cleared
        // The load error is set exactly when the file is refused.
        EXPECT_EQ (instrument.getLoadError().empty(), loads);
    }

    auto bytes = readAll (writeInstrument (temp, twoGroupInstrument (false)));
    // Changing the fourth byte of the magic is enough to refuse the file and clear the model.
    bytes[3] = '_';
    const auto badMagic = temp.file ("bad.lrx");
    ASSERT_TRUE (writer::writeBytes (badMagic, bytes));

    MInstrument instrument;
    EXPECT_FALSE (instrument.loadInstrument (badMagic));
    EXPECT_EQ (instrument.model().getNumGroups(), 0);

    // A missing file fails without clearing, so a fresh instrument keeps its single "Default
    // Group".
    MInstrument untouched;
    EXPECT_FALSE (untouched.loadInstrument (temp.file ("missing.lrx")));
    EXPECT_EQ (untouched.model().getNumGroups(), 1);
    EXPECT_EQ (untouched.model().getGroup (0)->name, "Default Group");
}

TEST (InstrumentLoader, ZonePositionsAreCheckedAgainstTheSampleLength)
{
    TempFolder temp;
    writeStereoRamp (temp.file ("s.wav"), 1000);

    struct Case { std::uint64_t start, end, loopStart, loopEnd; std::uint64_t wantStart, wantEnd, wantLoopStart, wantLoopEnd; };
    const std::vector<Case> cases {
        { 0, 5000, 0, 5000,        0, 999, 0, 999 },       // the end beyond the sample is cut to its last frame
        { 5000, 5000, 0, 0,        998, 999, 0, 1 },       // a start beyond it too, then below the end;
                                                           // the loop end of 0 becomes 1 after the start moved
        { 0, 0, 0, 0,              0, 1, 0, 1 },           // an end of 0 becomes 1
        { 500, 900, 0, 800,        500, 900, 500, 800 },   // loopStart 0 with sampleStart 500 becomes 500
        { 100, 900, 700, 600,      100, 900, 599, 600 },   // a reversed loop starts one frame before its end
        { 100, 900, 300, 950,      100, 900, 300, 900 },   // the loop ends at the sample's end at the latest
    };

    // All six cases go into one group, so a single load checks each in zone order.
    auto recipe = writer::defaultInstrument();
    writer::GroupRecipe group;
    group.settings = writer::defaultGroupSettings();

    for (const auto& c : cases)
    {
        auto z = zoneFor ("s.wav", 0, 127);
        z.settings.sampleStart = c.start;
        z.settings.sampleEnd = c.end;
        z.settings.loopStart = c.loopStart;
        z.settings.loopEnd = c.loopEnd;
        group.zones.push_back (z);
    }

    recipe.groups = { group };
    MInstrument instrument;
    ASSERT_TRUE (instrument.loadInstrument (writeInstrument (temp, recipe)));
    const auto& zones = instrument.model().getGroup (0)->zones;
    ASSERT_EQ (zones.size(), cases.size());

    for (size_t i = 0; i < cases.size(); ++i)
    {
        SCOPED_TRACE (i);
        const auto& s = zones[i]->settings;
        EXPECT_EQ (s.sampleStart, cases[i].wantStart);
        EXPECT_EQ (s.sampleEnd, cases[i].wantEnd);
        EXPECT_EQ (s.loopStart, cases[i].wantLoopStart);
        EXPECT_EQ (s.loopEnd, cases[i].wantLoopEnd);
    }
}

TEST (InstrumentLoader, ProgressRunsFromZeroBelowOneAndCancelStops)
{
    TempFolder temp;
    writeSamples (temp);
    const auto path = writeInstrument (temp, twoGroupInstrument (true));

    MInstrument instrument;
    RecordingDelegate delegate;
    instrument.model().setDelegate (&delegate);
    ASSERT_TRUE (instrument.loadInstrument (path));

    // Zone z of group g: z / Z / G + g / G.
    const std::vector<float> expected { 0.0f, 1.0f / 3.0f / 2.0f, 2.0f / 3.0f / 2.0f, 0.5f };
    // Sustain has Z = 3 zones and there are G = 2 groups: 0, 1/6 and 1/3 for sustain, then 0.5 for
    // the release zone, four calls in all.
    ASSERT_EQ (delegate.fractions.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_FLOAT_EQ (delegate.fractions[i], expected[i]);

    // Cancelled at the first zone of the second group: the first group stays, nothing more runs.
    RecordingDelegate cancelling;
    // The fourth progress call is the release group's first zone, at fraction 0.5.
    cancelling.cancelAtCall = 4;
    instrument.model().setDelegate (&cancelling);
    EXPECT_FALSE (instrument.loadInstrument (path));
    ASSERT_EQ (instrument.model().getNumGroups(), 2);
    EXPECT_EQ (instrument.model().getGroup (0)->zones.size(), 3u);
    EXPECT_TRUE (instrument.model().getGroup (1)->zones.empty());
    // A cancelled load never reaches the settings notification.
    EXPECT_EQ (cancelling.settingsCalls, 0);
    instrument.model().setDelegate (nullptr);

    // Many zones: the last fraction stays below 1.
    auto big = writer::defaultInstrument();
    writer::GroupRecipe group;
    group.settings = writer::defaultGroupSettings();
    group.zones.assign (400, zoneFor ("samples/c4.wav", 0, 0));
    big.groups.assign (3, group);
    big.settings.streamingStored = 0;
    RecordingDelegate many;
    instrument.model().setDelegate (&many);
    ASSERT_TRUE (instrument.loadInstrument (writeInstrument (temp, big, "big.lrx")));
    // 3 groups × 400 zones give 1200 calls; the last is 399/400/3 + 2/3 = 1199/1200.
    ASSERT_EQ (many.fractions.size(), 1200u);
    EXPECT_LT (many.fractions.back(), 1.0f);
    EXPECT_TRUE (std::is_sorted (many.fractions.begin(), many.fractions.end()));
    instrument.model().setDelegate (nullptr);
}

TEST (InstrumentLoader, MissingSamplesAreSkippedOrLocatedThroughTheDelegate)
{
    TempFolder temp;
    writeSamples (temp);

    // Five missing samples around one that exists, whose record must still be its own.
    auto recipe = writer::defaultInstrument();
    recipe.settings.streamingStored = 0;
    writer::GroupRecipe group;
    group.settings = writer::defaultGroupSettings();
    for (int i = 0; i < 5; ++i)
        group.zones.push_back (zoneFor ("gone" + std::to_string (i) + ".wav", i, i));
    // Inserting at index 2 places the existing e4 zone (keys 40..50) after gone0 and gone1.
    group.zones.insert (group.zones.begin() + 2, zoneFor ("samples/e4.wav", 40, 50));
    recipe.groups = { group };
    const auto path = writeInstrument (temp, recipe);

    {
        MInstrument instrument;
        ASSERT_TRUE (instrument.loadInstrument (path));
        ASSERT_EQ (instrument.model().getGroup (0)->zones.size(), 1u);
        // Only the existing sample's zone survives, with its own key range, and each of the five
        // missing samples adds a warning.
        EXPECT_EQ (instrument.model().getGroup (0)->zones[0]->settings.lowKey, 40);
        EXPECT_EQ (instrument.getLoadWarnings().size(), 5u);
    }

    {
        // Unanswered: asked at most three times.
        MInstrument instrument;
        RecordingDelegate delegate;
        instrument.model().setDelegate (&delegate);
        ASSERT_TRUE (instrument.loadInstrument (path));
        ASSERT_EQ (delegate.asked.size(), 3u);
        // The path sent to the delegate is the zone's name resolved against the instrument file's
        // folder.
        EXPECT_EQ (delegate.asked[0], samplepaths::resolve ("gone0.wav", path));
        EXPECT_EQ (instrument.model().getGroup (0)->zones.size(), 1u);
    }

    {
        // Answered with a sample that exists: every zone loads it, with its own record.
        MInstrument instrument;
        RecordingDelegate delegate;
        delegate.answer = temp.file ("samples/c4.wav");
        instrument.model().setDelegate (&delegate);
        ASSERT_TRUE (instrument.loadInstrument (path));
        const auto& zones = instrument.model().getGroup (0)->zones;
        ASSERT_EQ (zones.size(), 6u);
        // Each missing sample is asked about once. gone0 becomes c4's 3000 frames, zone 2 keeps
        // e4's 2000 frames, and zone 5 (gone4) keeps lowKey 4.
        EXPECT_EQ (delegate.asked.size(), 5u);
        EXPECT_EQ (zones[0]->framesInMemory(), 3000u);
        EXPECT_EQ (zones[2]->framesInMemory(), 2000u);
        EXPECT_EQ (zones[5]->settings.lowKey, 4);
    }
}

TEST (InstrumentLoader, ActivationAtTheEnd)
{
    TempFolder temp;
    writeSamples (temp);

    auto recipe = twoGroupInstrument (false);
    // With no group marked active, the first group is activated at the end of the load.
    recipe.groups[0].settings.active = 0;
    MInstrument instrument;
    ASSERT_TRUE (instrument.loadInstrument (writeInstrument (temp, recipe)));
    EXPECT_EQ (instrument.player().getActiveGroups(), (std::vector<MGroup*> { instrument.model().getGroup (0) }));

    // Group 0 stays inactive, so only group 1 is active.
    recipe.groups[1].settings.active = 1;
    ASSERT_TRUE (instrument.loadInstrument (writeInstrument (temp, recipe)));
    EXPECT_EQ (instrument.player().getActiveGroups(), (std::vector<MGroup*> { instrument.model().getGroup (1) }));

    // An instrument with no groups still loads, with no active or current group.
    recipe.groups.clear();
    ASSERT_TRUE (instrument.loadInstrument (writeInstrument (temp, recipe)));
    EXPECT_EQ (instrument.model().getNumGroups(), 0);
    EXPECT_TRUE (instrument.player().getActiveGroups().empty());
    EXPECT_EQ (instrument.model().getCurrentGroup(), nullptr);
}

TEST (InstrumentLoader, TruncatedFilesLoadWhatTheyHave)
{
    TempFolder temp;
    writeSamples (temp);
    const auto full = readAll (writeInstrument (temp, twoGroupInstrument (true), "full.lrx"));
    const auto cutPath = temp.file ("cut.lrx");

    MInstrument instrument;
    size_t lastGroups = 0;

    // Steps of 7 bytes cover the first 2000 bytes closely, then 997; the full length itself is
    // among them only if the steps land on it.
    for (size_t length = 0; length <= full.size(); length += (length < 2000 ? 7 : 997))
    {
        SCOPED_TRACE (length);
        ASSERT_TRUE (writer::writeBytes (cutPath, std::vector<std::uint8_t> (full.begin(), full.begin() + (long) length)));
        const bool loaded = instrument.loadInstrument (cutPath);
        // Eight bytes are the 4-byte magic and the 4-byte version, as laid out below.
        EXPECT_EQ (loaded, length >= 8);   // past the version, a short file still loads

        // More of the file never means fewer groups.
        EXPECT_GE ((size_t) instrument.model().getNumGroups(), lastGroups);
        lastGroups = (size_t) instrument.model().getNumGroups();
    }

    // The longest cut read yields both groups.
    EXPECT_EQ (lastGroups, 2u);
}

TEST (InstrumentLoader, HostileNumbersAreBounded)
{
    TempFolder temp;
    writeSamples (temp);

    auto recipe = twoGroupInstrument (false);
    recipe.name = "n";
    recipe.vendor = "v";
    recipe.description = "";
    recipe.image.clear();
    // The stored buffer size and voice count are set to the largest unsigned and signed 32-bit
    // values, with streaming on.
    recipe.settings.streamBufferFramesStored = 0xffffffffu;
    recipe.settings.voiceCountStored = 0x7fffffff;
    recipe.settings.streamingStored = 1;
    recipe.settings.sixteenBitSamplesStored = 0;
    auto bytes = readAll (writeInstrument (temp, recipe));

    // magic 4, version 4, flag 1, "n\0" 2, "v\0" 2: the record starts at 13.
    const size_t recordAt = 13, imageLengthAt = recordAt + 592 + 1;

    {
        const auto path = temp.file ("big-numbers.lrx");
        ASSERT_TRUE (writer::writeBytes (path, bytes));
        MInstrument instrument;
        ASSERT_TRUE (instrument.loadInstrument (path));
        // The buffer frames are clamped to maxStreamBufferFrames, and the voice count is reduced
        // until the pool size bounded below stays within maxStreamBufferBytes, keeping at least
        // one voice.
        EXPECT_EQ (instrument.model().settings.streamBufferFrames, MInstrument::maxStreamBufferFrames);
        const auto pool = (std::uint64_t) instrument.player().getNumVoices() * MInstrument::maxStreamBufferFrames * 2 * 2 * 4;
        EXPECT_GE (instrument.player().getNumVoices(), 1);
        EXPECT_LE (pool, MInstrument::maxStreamBufferBytes);
        EXPECT_EQ (instrument.getLoadWarnings().size(), 2u);
        EXPECT_EQ (instrument.model().getNumGroups(), 2);
    }

    // The cases below use ordinary settings, so that each load stays small.
    recipe.settings.streamBufferFramesStored = 1000;
    recipe.settings.voiceCountStored = 4;
    const auto sane = readAll (writeInstrument (temp, recipe));

    // An image "longer" than the file, then nothing: it holds what there is and the load ends.
    {
        auto b = sane;
        // Sets the image length to 0x7fffffff, far past the file's end.
        std::memcpy (b.data() + imageLengthAt, "\xff\xff\xff\x7f", 4);
        const auto path = temp.file ("image.lrx");
        ASSERT_TRUE (writer::writeBytes (path, b));
        MInstrument instrument;
        ASSERT_TRUE (instrument.loadInstrument (path));
        // The image takes every byte after its length field, so nothing is left for groups.
        EXPECT_EQ (instrument.model().backgroundImage.size(), b.size() - imageLengthAt - 4);
        EXPECT_EQ (instrument.model().getNumGroups(), 0);
    }

    // Negative counts read no items; a huge group count stops at the file's end.
    const size_t textCountAt = imageLengthAt + 4 + std::strlen ("<player/>") + 1;
    const size_t groupCountAt = textCountAt + 4 + 4 + 4;
    for (const auto& [at, value, groups] : std::vector<std::tuple<size_t, std::int32_t, int>> {
             { textCountAt, -5, -1 },          // no texts; what follows is then read as the group count
             { groupCountAt, -1, 0 },
             { groupCountAt, 0x7fffffff, 2 } })
    {
        auto b = sane;
        std::memcpy (b.data() + at, &value, 4);
        const auto path = temp.file ("counts.lrx");
        ASSERT_TRUE (writer::writeBytes (path, b));
        MInstrument instrument;
        ASSERT_TRUE (instrument.loadInstrument (path));

        // A groups value of −1 marks the case checked through the text list rather than the group
        // count.
        if (groups >= 0)
            EXPECT_EQ (instrument.model().getNumGroups(), groups);
        else
            EXPECT_TRUE (instrument.model().unusedTexts.empty());
    }
}

TEST (InstrumentLoader, InfoReadsOnlyTheHead)
{
    TempFolder temp;
    writeSamples (temp);
    auto recipe = twoGroupInstrument (false);
    recipe.version = 150;   // not checked here
    const auto path = writeInstrument (temp, recipe);

    std::string text = "unchanged";
    // Returns the panel colour and sets text to the name, or to the vendor when the flag is true.
    EXPECT_EQ ((std::uint32_t) MInstrument::readInstrumentInfo (path, false, text), 0xff336699u);
    EXPECT_EQ (text, "Test Piano");
    MInstrument::readInstrumentInfo (path, true, text);
    EXPECT_EQ (text, "Makers");

    text = "unchanged";
    // A file that is not an instrument, and a missing file, both return 0 and leave text
    // untouched.
    EXPECT_EQ (MInstrument::readInstrumentInfo (temp.file ("samples/c4.wav"), false, text), 0);
    EXPECT_EQ (MInstrument::readInstrumentInfo (temp.file ("none.lrx"), false, text), 0);
    EXPECT_EQ (text, "unchanged");
}

TEST (InstrumentLoader, KeyTableBuiltOnceEqualsRebuildingPerZone)
{
    MInstrument instrument;
    MGroup perZone ("a"), once ("b");
    // The fixed seed makes the random ranges the same on every run.
    std::mt19937 random (7);

    for (int i = 0; i < 60; ++i)
    {
        auto make = [&instrument] (int lk, int hk, int lv, int hv)
        {
            auto z = std::make_unique<MZone> (instrument.model());
            z->settings.lowKey = lk;
            z->settings.highKey = hk;
            z->settings.lowVelocity = lv;
            z->settings.highVelocity = hv;
            return z;
        };

        // Keys span −6..133 and highs run from 3 below to 26 above the low, so some ranges leave
        // 0..127 or are reversed.
        const int lk = (int) (random() % 140) - 6, hk = lk + (int) (random() % 30) - 3;
        const int lv = (int) (random() % 140) - 6, hv = lv + (int) (random() % 60) - 3;
        perZone.addZone (make (lk, hk, lv, hv));
        // perZone updates its key table on each add; once defers it (false) until the single
        // rebuild below, which must run before lookups.
        once.addZone (make (lk, hk, lv, hv), false);
    }

    once.rebuildKeyTable();

    for (int note = 0; note < 128; ++note)
        for (int velocity = 0; velocity < 128; ++velocity)
        {
            int a = 0, b = 0;
            auto* const* za = perZone.zonesFor (note, velocity, a);
            auto* const* zb = once.zonesFor (note, velocity, b);
            ASSERT_EQ (a, b);

            // Both list, in zone-list order, exactly the zones whose ranges hold the cell.
            std::vector<long> expected;
            for (size_t i = 0; i < once.zones.size(); ++i)
            {
                const auto& s = once.zones[i]->settings;
                if (s.lowKey <= note && note <= s.highKey && s.lowVelocity <= velocity && velocity <= s.highVelocity)
                    expected.push_back ((long) i);
            }

            ASSERT_EQ ((size_t) a, expected.size());

            for (int i = 0; i < a; ++i)
            {
                // Maps each returned pointer back to its zone index in its own group.
                const auto ia = std::find_if (perZone.zones.begin(), perZone.zones.end(), [&] (auto& z) { return z.get() == za[i]; }) - perZone.zones.begin();
                const auto ib = std::find_if (once.zones.begin(), once.zones.end(), [&] (auto& z) { return z.get() == zb[i]; }) - once.zones.begin();
                ASSERT_EQ (ia, ib);
                ASSERT_EQ (ib, expected[(size_t) i]);
            }
        }
}

TEST (InstrumentLoader, StreamHeadLoopEndFadesIntoTheFilledPreload)
{
    TempFolder temp;

    // A mono ramp; the loop ends inside the stream head.
    writer::WavRecipe wav;
    std::vector<std::uint8_t> data;
    // 12000 mono frames, each holding its own index.
    for (int i = 0; i < 12000; ++i)
    {
        data.push_back ((std::uint8_t) i);
        data.push_back ((std::uint8_t) (i >> 8));
    }
    wav.rawData = data;
    ASSERT_TRUE (writer::writeWav (temp.file ("ramp.wav"), wav));

    for (const bool embed : { false, true })
    {
        SCOPED_TRACE (embed);
        auto recipe = writer::defaultInstrument();
        recipe.embed = embed;
        recipe.settings.streamingStored = 1;
        recipe.settings.sixteenBitSamplesStored = 1;
        // A 6000-frame head from sampleStart 5000 spans file frames 5000..10999, so the loop end
        // 9000 falls inside it.
        recipe.settings.streamBufferFramesStored = 6000;
        writer::GroupRecipe group;
        group.settings = writer::defaultGroupSettings();
        auto z = zoneFor ("ramp.wav", 0, 127);
        z.settings.playback = playbackSustainLoop;
        z.settings.sampleStart = 5000;
        z.settings.loopStart = 6000;
        z.settings.loopEnd = 9000;
        z.settings.loopCrossfade = 1;
        group.zones = { z };
        recipe.groups = { group };

        MInstrument instrument;
        ASSERT_TRUE (instrument.loadInstrument (writeInstrument (temp, recipe)));
        const auto& zone = *instrument.model().getGroup (0)->zones[0];

        // The preload holds the audio before loopStart, also from a 16-bit embedded block.
        ASSERT_EQ (zone.loopPreload.size(), 8000u);
        // Preload index 3999 holds file frame 5999 converted by 1/32768.
        EXPECT_EQ (zone.loopPreload[3999], 5999.0f / 32768.0f);

        // Head frame 3999 is file frame 8999, the last before the loop end: faded almost fully
        // into frame 5999, so the step to frame 6000 at head frame 4000 is about one frame.
        ASSERT_EQ (zone.framesInMemory(), 6000u);
        const auto* head = zone.shortFrames();
        EXPECT_EQ (head[0], 5000);
        EXPECT_NEAR (head[3999], 5999, 4);
        // The head unrolls the loop: after head frame 3999 (file frame 8999) it continues at loop
        // start 6000.
        EXPECT_EQ (head[4000], 6000);
    }
}

TEST (SamplePaths, ResolutionRules)
{
    struct Case { const char* name; const char* instrument; const char* expected; };
    // Backslashes become slashes, and relative names join the instrument's folder with ".."
    // climbing. Absolute and drive-letter names are kept, and an empty name stays empty.
    const std::vector<Case> cases {
        { "Samples/C4.wav",        "/lib/Piano.lrx",          "/lib/Samples/C4.wav" },
        { "Samples\\C4.wav",       "/lib/Piano.lrx",          "/lib/Samples/C4.wav" },
        { "..\\Shared\\C4.wav",    "/lib/inst/Piano.lrx",     "/lib/Shared/C4.wav" },
        { "../../x/C4.wav",        "/a/b/c/Piano.lrx",        "/a/x/C4.wav" },
        { "..\\..\\..\\C4.wav",    "lib\\Piano.lrx",          "lib/C4.wav" },    // climbing stops at the top
        { "Samples/C4.wav",        "Piano.lrx",               "Samples/C4.wav" },   // the current folder
        { "/abs/C4.wav",           "/lib/Piano.lrx",          "/abs/C4.wav" },
        { "\\abs\\C4.wav",         "/lib/Piano.lrx",          "/abs/C4.wav" },
        { "D:\\Lib\\C4.wav",       "/lib/Piano.lrx",          "D:/Lib/C4.wav" },
        { "Samples\\C4.wav",       "./Piano.lrx",             "Samples/C4.wav" },
        { "",                      "/lib/Piano.lrx",          "" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (samplepaths::resolve (c.name, c.instrument), c.expected) << c.name << " in " << c.instrument;
}

TEST (SamplePaths, CaseMismatchesAreFoundComponentByComponent)
{
    TempFolder temp;
    writeSamples (temp);

    // Each path component is matched without regard to case.
    const auto found = samplepaths::findIgnoringCase (temp.path() + "/SAMPLES/C4.Wav");
    EXPECT_EQ (found, temp.file ("samples/c4.wav"));
    EXPECT_EQ (samplepaths::findIgnoringCase (temp.path() + "/samples/none.wav"), "");
    EXPECT_EQ (samplepaths::findIgnoringCase ("C:/samples/c4.wav"), "");

    // Beyond ASCII, and names that are not UTF-8 at all.
    writeStereoRamp (temp.file ("samples/\xc3\xa9t\xc3\xa9 \xd0\x96.wav"), 10);
    // Case also differs in multi-byte letters here, and the real stored name is still returned.
    EXPECT_EQ (samplepaths::findIgnoringCase (temp.path() + "/Samples/\xc3\x89T\xc3\x89 \xd0\xb6.WAV"),
               temp.file ("samples/\xc3\xa9t\xc3\xa9 \xd0\x96.wav"));
    EXPECT_EQ (samplepaths::findIgnoringCase (temp.path() + "/samples/\xff\xc3\xe0\x80.wav"), "");

    // In a load: an instrument authored with backslashes and other case.
    auto recipe = writer::defaultInstrument();
    writer::GroupRecipe group;
    group.settings = writer::defaultGroupSettings();
    group.zones = { zoneFor ("Samples\\C4.WAV", 0, 127) };
    recipe.groups = { group };
    MInstrument instrument;
    ASSERT_TRUE (instrument.loadInstrument (writeInstrument (temp, recipe)));
    ASSERT_EQ (instrument.model().getGroup (0)->zones.size(), 1u);
    // The backslashed, differently cased name resolves to the file as stored on disk.
    EXPECT_EQ (instrument.model().getGroup (0)->zones[0]->soundFile->getPath(), temp.file ("samples/c4.wav"));
}

TEST (InstrumentLoader, SampleMemoryStaysWithinTheBudget)
{
    TempFolder temp;
    writeSamples (temp);

    // 100 zones naming one embedded sample hold it once; twelve more samples of the same size, of
    // which nine fit in what the budget has left.
    auto recipe = writer::defaultInstrument();
    recipe.embed = true;
    recipe.settings.streamingStored = 0;
    writer::GroupRecipe group;
    group.settings = writer::defaultGroupSettings();
    group.zones.assign (100, zoneFor ("samples/c4.wav", 0, 0));

    for (int i = 0; i < 12; ++i)
    {
        auto copy = zoneFor ("copy" + std::to_string (i), i + 1, i + 1);
        copy.sourcePath = temp.file ("samples/c4.wav");
        group.zones.push_back (copy);
    }

    recipe.groups = { group };

    MInstrument instrument;
    // The budget fits ten copies of c4 at 3000 × 2 × 2 = 12000 bytes each. The shared block takes
    // one, nine copies fit, and three are dropped with warnings: 100 + 9 = 109 zones.
    instrument.setSampleMemoryBudget (10 * 3000 * 2 * 2);
    ASSERT_TRUE (instrument.loadInstrument (writeInstrument (temp, recipe)));
    EXPECT_EQ (instrument.model().getGroup (0)->zones.size(), 109u);
    EXPECT_EQ (instrument.getLoadWarnings().size(), 3u);
}

// Zones that play the same frames (the same sample, and with streaming the same head) share one
// block of sample memory; zones whose frames differ keep their own. Every zone sounds exactly as it
// does in a twin instrument where each zone has a sample file of its own.
TEST (InstrumentLoader, ZonesPlayingTheSameFramesShareOneBlock)
{
    TempFolder temp;
    writeSamples (temp);
    constexpr std::uint32_t headFrames = 1000;

    for (const bool embed : { false, true })
        for (const bool streaming : { false, true })
        {
            SCOPED_TRACE (std::string (embed ? "embedded" : "referenced") + (streaming ? ", streaming" : ", in memory"));

            // 0 and 1: velocity layers of c4; 2: c4 from frame 1000; 3: c4 from frame 1000 looping
            // over 1200..1800, which the head unrolls; 4: e4.
            auto recipe = writer::defaultInstrument();
            recipe.embed = embed;
            recipe.settings.streamingStored = streaming ? 1 : 0;
            recipe.settings.streamBufferFramesStored = headFrames;
            writer::GroupRecipe group;
            group.settings = writer::defaultGroupSettings();
            group.zones = { zoneFor ("samples/c4.wav", 0, 31, 0, 63), zoneFor ("samples/c4.wav", 0, 31, 64, 127),
                            zoneFor ("samples/c4.wav", 32, 63), zoneFor ("samples/c4.wav", 64, 95), zoneFor ("samples/e4.wav", 96, 127) };
            group.zones[1].settings.gainDb = -6.0f;
            group.zones[2].settings.sampleStart = 1000;
            group.zones[3].settings.sampleStart = 1000;
            group.zones[3].settings.playback = playbackSustainLoop;
            group.zones[3].settings.loopStart = 1200;
            group.zones[3].settings.loopEnd = 1800;

            for (auto& z : group.zones)
                z.sourcePath = temp.file (z.sampleName);

            recipe.groups = { group };

            // The twin: each zone's sample under a name of its own.
            auto twin = recipe;
            for (size_t i = 0; i < twin.groups[0].zones.size(); ++i)
            {
                auto& z = twin.groups[0].zones[i];
                z.sampleName = "own/" + std::to_string (i) + ".wav";
                z.sourcePath = temp.file (z.sampleName);
                std::filesystem::copy_file (temp.file (recipe.groups[0].zones[i].sampleName), z.sourcePath,
                                            std::filesystem::copy_options::overwrite_existing);
            }

            MInstrument shared, separate;
            ASSERT_TRUE (shared.loadInstrument (writeInstrument (temp, recipe, "shared.lrx")));
            ASSERT_TRUE (separate.loadInstrument (writeInstrument (temp, twin, "separate.lrx")));

            const auto& zones = shared.model().getGroup (0)->zones;
            ASSERT_EQ (zones.size(), 5u);
            auto block = [&zones] (size_t i) { return zones[i]->getSampleMemory().get(); };

            EXPECT_EQ (block (1), block (0));
            // In memory, zone 2 shares the whole sample; when streaming, starting at frame 1000
            // needs a head of its own.
            EXPECT_EQ (block (2) == block (0), ! streaming);   // the whole sample, or another head
            EXPECT_EQ (block (3) == block (2), ! streaming);   // the same start, another loop
            EXPECT_NE (block (4), block (0));

            std::set<const SampleMemory*> unique;
            std::uint64_t held = 0;
            for (auto& z : zones)
                if (unique.insert (z->getSampleMemory().get()).second)
                    held += z->getSampleMemory()->getNumBytes();

            // Streaming holds four 1000-frame heads: zones 0/1, zone 2, zone 3 and e4. In memory
            // it holds c4's 3000 frames and e4's 2000.
            EXPECT_EQ (held, streaming ? 4u * headFrames * 2 * 2 : (3000u + 2000u) * 2 * 2);

            if (streaming)
            {
                // Zone 2's head frame 900 is file frame 1900. Zone 3 reaches loop end 1800 at head
                // frame 800 and wraps to 1200, so frame 900 is 1300.
                EXPECT_EQ (zones[2]->shortFrames()[2 * 900], 1900);
                EXPECT_EQ (zones[3]->shortFrames()[2 * 900], 1300);
            }

            // One note per zone, held past the stream head.
            for (const auto& [key, velocity] : { std::pair { 10, 30 }, std::pair { 10, 100 }, std::pair { 40, 100 },
                                                 std::pair { 70, 100 }, std::pair { 100, 100 } })
            {
                SCOPED_TRACE ("key " + std::to_string (key) + ", velocity " + std::to_string (velocity));
                // Blocks of 64 with the refills served before each: e4 three octaves up uses a
                // 1000-frame buffer in 125 samples, so no buffer is ever late (a late one would
                // make the render depend on the engine thread's timing).
                auto play = [key, velocity] (MInstrument& instrument)
                {
                    return test::render (instrument.player(), 4000, 64, 2, [&] (int start, int)
                    {
                        instrument.serveStreamsNow();

                        // Note-on in the first block, note-off at the block starting at frame
                        // 2560.
                        if (start == 0)
                            instrument.player().queueMidiEvent (0x90, 0, key, velocity, 0);
                        else if (start == 2560)
                            instrument.player().queueMidiEvent (0x80, 0, key, 0, 0);
                    });
                };

                const auto lateBefore = engineThread::lateBufferCount();
                const auto a = play (shared), b = play (separate);
                // No late buffer means the streams were served in time, so both renders are
                // deterministic.
                EXPECT_EQ (engineThread::lateBufferCount(), lateBefore);
                EXPECT_GT (*std::max_element (a.left().begin(), a.left().end()), 1.0e-4f);
                // Shared blocks change nothing audible: both channels match the twin exactly.
                EXPECT_EQ (a.left(), b.left());
                EXPECT_EQ (a.right(), b.right());
            }
        }
}

// Range ends anywhere in 32 bits (a hostile file) are counted without overflow.
TEST (InstrumentLoaderBounds, ExtremeKeyAndVelocityRanges)
{
    // A fixed folder under the system temp directory, removed at the end.
    const auto folder = std::filesystem::temp_directory_path() / "lrx-extreme-ranges";
    std::filesystem::create_directories (folder);
    const auto wav = (folder / "tone.wav").string();
    lrx::writer::WavRecipe tone;
    tone.samples = lrx::writer::sine (440.0, 44100.0, 1000, 1);
    ASSERT_TRUE (lrx::writer::writeWav (wav, tone));

    auto recipe = lrx::writer::defaultInstrument();
    recipe.settings.streaming = recipe.settings.streamingStored = 0;
    lrx::writer::GroupRecipe group;
    group.settings = lrx::writer::defaultGroupSettings();

    // The first pair has high far below low, both outside MIDI range; the second spans the full
    // int32 range.
    for (auto [low, high] : { std::pair { 1535688311, -1289634190 }, std::pair { -2147483647 - 1, 2147483647 } })
    {
        auto zone = lrx::writer::defaultZoneSettings (60);
        zone.lowKey = zone.lowVelocity = low;
        zone.highKey = zone.highVelocity = high;
        group.zones.push_back ({ "tone.wav", {}, zone, {} });
    }

    recipe.groups.push_back (group);
    const auto path = (folder / "extreme.lrx").string();
    std::string error;
    ASSERT_TRUE (lrx::writer::writeInstrument (recipe, path, error)) << error;

    lrx::MInstrument instrument;
    EXPECT_TRUE (instrument.loadInstrument (path));
    std::filesystem::remove_all (folder);
}
