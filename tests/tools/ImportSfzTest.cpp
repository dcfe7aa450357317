/*
 * Tests the SFZ importer end to end: the text parser, the mapping of opcodes onto group and zone
 * settings, and instruments that are built from real sample files and then played. The helpers in
 * the anonymous namespace work in layers. parseFrom parses text held in memory, and mapText builds
 * a recipe from that parse using invented sample facts. Imported writes real WAV files and a
 * main.sfz to a temporary folder, imports them, loads the result without streaming and renders
 * notes. The later tests call the command-line entry point directly and check its exit codes and
 * the files it writes.
 */
#include "FileFixtures.h"
#include "VoiceTestKit.h"
#include "import/Importer.h"
#include "lrx/Commands.h"
#include "MInstrument.h"
#include "writer/WavWriter.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <map>

using namespace lrx;
using lrx::testing::TempFolder;

namespace
{
    // A parse served from memory: file name to text.
    bool parseFrom (const std::map<std::string, std::string>& files, import::SfzDocument& document, std::string& error,
                    import::SfzLimits limits = {})
    {
        // Serves each path the parser asks for from the map. A path not in the map returns false,
        // which the parser reports as an unreadable file.
        const import::SfzFileReader reader = [&] (const std::string& path, std::string& text)
        {
            // Paths are normalised before lookup, so that a resolved include such as
            // "/lib/./more.sfz" still matches its key "/lib/more.sfz".
            const auto it = files.find (std::filesystem::path (path).lexically_normal().string());
            if (it == files.end())
                return false;
            text = it->second;
            return true;
        };

        // The root is always "/lib/main.sfz", so every test's map must hold that key, and relative
        // #include names resolve against "/lib".
        return import::parseSfz ("/lib/main.sfz", reader, limits, document, error);
    }

    // The recipe for an SFZ text whose every sample is 44100 frames long, without a loop.
    struct Mapped
    {
        // Stays false when parsing or mapping fails; error then holds the reason.
        bool ok = false;
        writer::InstrumentRecipe recipe;
        import::ImportReport report;
        std::string error;
    };

    // loop, when given, is reported as the loop of every sample. Otherwise every sample has no
    // loop and is 44100 frames long.
    Mapped mapText (const std::string& text, std::optional<std::pair<std::uint64_t, std::uint64_t>> loop = {})
    {
        // When the parse fails, m is returned with ok still false, and its recipe and report are
        // left empty.
        Mapped m;
        import::SfzDocument document;

        if (! parseFrom ({ { "/lib/main.sfz", text } }, document, m.error))
            return m;

        // Stands in for decoding. Any sample path that contains "missing" fails with a reason,
        // which lets a test check how an undecodable sample is handled.
        const import::SampleConverter describe = [&] (const std::string& path, import::SampleInfo& info, std::string& why)
        {
            if (path.find ("missing") != std::string::npos)
            {
                why = "cannot decode " + path;
                return false;
            }

            // Only the file name is kept under "/out/", so "sub/dir/a.wav" is reported as
            // "/out/a.wav".
            info.wavPath = "/out/" + std::filesystem::path (path).filename().string();
            info.frames = 44100;
            info.loop = loop;
            return true;
        };

        // The empty braces are default options, and "/out/x.lrx" is the output path passed through
        // to the recipe.
        m.ok = import::sfzRecipe (document, "/lib/main.sfz", "/out/x.lrx", {}, describe, m.recipe, m.report, m.error);
        return m;
    }

    using lrx::test::cents;
    using lrx::test::rms;

    // Equal temperament: each semitone multiplies by 2^(1/12). For example, 440 Hz raised by 12
    // semitones gives 880 Hz.
    double expectedHz (double sourceHz, double semitones) { return sourceHz * std::pow (2.0, semitones / 12.0); }

    // An SFZ with its samples, imported and loaded without streaming.
    struct Imported
    {
        // Owns the folder, so the WAVs, main.sfz and the .lrx file live only as long as this
        // object.
        TempFolder temp;
        MInstrument instrument;
        import::ImportReport report;
        std::string error;
        bool ok = false;

        // Writes a mono sine at 44100 Hz into "lib/". The default 88200 frames is two seconds.
        void sine (const std::string& name, double hz, int frames = 88200, float peak = 0.5f)
        {
            writer::WavRecipe wav;
            wav.samples = writer::sine (hz, 44100.0, (size_t) frames, 1, peak);
            ASSERT_TRUE (writer::writeWav (temp.file ("lib/" + name), wav));
        }

        // Call sine() first, because the SFZ refers to files that must already exist when it is
        // imported.
        void load (const std::string& sfz, import::ImportOptions options = {})
        {
            // The temporary stream is destroyed at the end of this statement, which flushes
            // main.sfz before the import reads it.
            std::ofstream (temp.file ("lib/main.sfz")) << sfz;
            // Set after the caller's options are copied, so every test here imports with streaming
            // off, whatever it passed in.
            options.streaming = false;
            const auto out = temp.file ("out/main.lrx");
            ok = import::importSfz (temp.file ("lib/main.sfz"), out, options, report, error);

            // Loading is only tried when the import succeeded; otherwise ok stays false and error
            // holds the import's message.
            if (ok)
            {
                test::preparePlainVoices (instrument);
                ok = instrument.loadInstrument (out);
                instrument.setSampleRate (44100.0f);
            }
        }

        // Plays one note and returns the left channel.
        std::vector<float> play (int key, int velocity, int frames = 22050, int channel = 0)
        {
            // 0x90 is a MIDI note-on at sample offset 0, so the note starts with the first
            // rendered frame.
            instrument.player().queueMidiEvent (0x90, channel, key, velocity, 0);
            auto out = test::render (instrument.player(), frames).left();
            // The note-off plus 8000 more frames let the voice release before the next call, so
            // one play does not leak into the next measurement.
            instrument.player().queueMidiEvent (0x80, channel, key, 0, 0);
            test::render (instrument.player(), 8000);
            return out;
        }
    };
}

// Checks how header levels merge. Values set in <global>, <master> and <group> flow into each
// <region>, a region's own opcode overrides them, a #define is substituted, and an #include is
// read in place.
TEST (SfzParser, HeadersInheritDefinesIncludesAndComments)
{
    const std::map<std::string, std::string> files {
        { "/lib/main.sfz",
          "// a comment\n"
          "#define $VOL -3\n"
          "<control> default_path=Samples\\Piano/ note_offset=1\n"
          "<global> volume=$VOL ampeg_release=0.5 /* inline\n block */\n"
          "<group> lokey=10 hikey=20 sample=grand piano C4.wav\n"
          "<region> hikey=15 <region> sample=other.wav key=c#4\n"
          "#include \"more.sfz\"\n" },
        { "/lib/more.sfz", "<master> pan=10\n<region> sample=third.wav\n" } };

    import::SfzDocument document;
    std::string error;
    // A value may run past spaces up to the next opcode, so "grand piano C4.wav" stays one sample
    // name.
    ASSERT_TRUE (parseFrom (files, document, error)) << error;
    ASSERT_EQ (document.regions.size(), 3u);
    EXPECT_EQ (document.control.at ("default_path"), "Samples\\Piano/");
    EXPECT_EQ (document.control.at ("note_offset"), "1");

    const auto& r = document.regions;
    EXPECT_EQ (r[0].opcodes.at ("sample"), "grand piano C4.wav");     // a value with spaces
    EXPECT_EQ (r[0].opcodes.at ("volume"), "-3");                     // from the #define, through <global>
    EXPECT_EQ (r[0].opcodes.at ("lokey"), "10");
    EXPECT_EQ (r[0].opcodes.at ("hikey"), "15");                      // the region wins
    EXPECT_EQ (r[1].opcodes.at ("sample"), "other.wav");
    EXPECT_EQ (r[1].opcodes.at ("key"), "c#4");
    EXPECT_EQ (r[1].opcodes.at ("hikey"), "20");
    // Both regions come from the same <group>, so they share one group number.
    EXPECT_EQ (r[0].groupNumber, r[1].groupNumber);
    // A <master> header starts a new group context, so lokey and hikey from the earlier <group> no
    // longer apply to the included region.
    EXPECT_EQ (r[2].opcodes.count ("lokey"), 0u);                     // <master> resets the group
    EXPECT_EQ (r[2].opcodes.at ("pan"), "10");
    EXPECT_EQ (r[2].opcodes.at ("ampeg_release"), "0.5");             // <global> stays
    EXPECT_TRUE (document.warnings.empty());

    // Note names count from c-1 = 0, giving (octave + 1) * 12 + semitone. For example, eb2 is 3 *
    // 12 + 3 = 39. A bare number is accepted from 0 to 127, and anything else gives -1.
    EXPECT_EQ (import::sfzKey ("c4"), 60);
    EXPECT_EQ (import::sfzKey ("C#4"), 61);
    EXPECT_EQ (import::sfzKey ("eb2"), 39);
    EXPECT_EQ (import::sfzKey ("c-1"), 0);
    EXPECT_EQ (import::sfzKey ("127"), 127);
    EXPECT_EQ (import::sfzKey ("128"), -1);
    EXPECT_EQ (import::sfzKey ("h2"), -1);
}

// Each input that could loop forever or grow without bound must stop with an error naming its
// cause, and must not hang or run out of memory.
TEST (SfzParser, HostileTextEndsInAClearError)
{
    struct Case { const char* what; std::map<std::string, std::string> files; const char* errorPart; };
    const std::vector<Case> cases {
        { "include cycle", { { "/lib/main.sfz", "#include \"a.sfz\"" }, { "/lib/a.sfz", "#include \"main.sfz\"" } }, "cycle" },
        { "self include", { { "/lib/main.sfz", "<region> sample=a.wav\n#include \"main.sfz\"" } }, "cycle" },
        { "missing include", { { "/lib/main.sfz", "#include \"gone.sfz\"" } }, "cannot read" },
        { "define explosion", { { "/lib/main.sfz", "#define $A " + std::string (60000, 'x') + "\n<region> sample=" + [] { std::string s; for (int i = 0; i < 400; ++i) s += "$A"; return s; }() } }, "#define" },
    };

    for (const auto& c : cases)
    {
        import::SfzDocument document;
        std::string error;
        import::SfzLimits limits;
        // One MiB per file. The #define case stays under this in its source text, but substituting
        // 400 copies of a 60000-character value would give 24,000,000 characters.
        limits.maxFileBytes = 1u << 20;
        EXPECT_FALSE (parseFrom (c.files, document, error, limits)) << c.what;
        EXPECT_NE (error.find (c.errorPart), std::string::npos) << c.what << ": " << error;
    }

    // A huge region count stops at the limit instead of taking all memory.
    std::string many;
    // 2000 regions against a limit of 1000.
    for (int i = 0; i < 2000; ++i)
        many += "<region> sample=a.wav\n";
    import::SfzDocument document;
    std::string error;
    import::SfzLimits limits;
    limits.maxRegions = 1000;
    EXPECT_FALSE (parseFrom ({ { "/lib/main.sfz", many } }, document, error, limits));
    EXPECT_NE (error.find ("regions"), std::string::npos);

    // Includes that fan out stop at the file limit instead of reading for hours.
    limits.maxRegions = 200000;
    // Every #include is read again. main.sfz reaches a.sfz twice and each later file includes the
    // next three times, so the tree would open 1+2+6+18+54+162+486 = 729 files. That passes the
    // limit of 500, while its 486 regions stay well under maxRegions.
    limits.maxFiles = 500;
    EXPECT_FALSE (parseFrom ({ { "/lib/main.sfz", "#include \"a.sfz\"\n#include \"a.sfz\"" },
                               { "/lib/a.sfz", "#include \"b.sfz\"\n#include \"b.sfz\"\n#include \"b.sfz\"" },
                               { "/lib/b.sfz", "#include \"c.sfz\"\n#include \"c.sfz\"\n#include \"c.sfz\"" },
                               { "/lib/c.sfz", "#include \"d.sfz\"\n#include \"d.sfz\"\n#include \"d.sfz\"" },
                               { "/lib/d.sfz", "#include \"e.sfz\"\n#include \"e.sfz\"\n#include \"e.sfz\"" },
                               { "/lib/e.sfz", "#include \"f.sfz\"\n#include \"f.sfz\"\n#include \"f.sfz\"" },
                               { "/lib/f.sfz", "<region> sample=a.wav" } }, document, error, limits));
    // The same document and error objects are reused. The next parse is expected to succeed, and
    // its counts are checked against that fresh parse.
    EXPECT_NE (error.find ("#include files"), std::string::npos) << error;

    // Junk is reported and skipped.
    ASSERT_TRUE (parseFrom ({ { "/lib/main.sfz", "<region> sample=a.wav junk lokey=3 <unterminated\n<region sample=b.wav" } }, document, error));
    // The word without "=", the unterminated header and the malformed "<region" each give a
    // warning. The valid opcodes around the junk still apply, so lokey=3 is kept and only one
    // region results.
    EXPECT_EQ (document.regions.size(), 1u);
    EXPECT_EQ (document.regions[0].opcodes.at ("lokey"), "3");
    EXPECT_GE (document.warnings.size(), 2u);
}

// A table of one-line SFZ texts. Each row checks the group or zone field it sets, using the first
// group and its first zone.
TEST (SfzImport, EachOpcodeLandsInItsField)
{
    struct Row
    {
        const char* sfz;
        std::function<void (const writer::GroupRecipe&, const MZoneSettings&)> check;
    };

    // Some of the expected values, worked through: note_offset=2 with octave_offset=-1 gives 60 +
    // 2 - 12 = 50. transpose=2 gives 200 cents. amplitude=50 gives 20*log10(0.5) ≈ -6.02 dB. Group
    // and region volumes add (-2 + -4 = -6). The inclusive end=999 and loop_end=1999 become the
    // exclusive ends 1000 and 2000. Seconds become milliseconds. lochan=3 becomes zero-based
    // channel 2. sw_last=c#1 is key 25.
    const std::vector<Row> rows {
        { "<region> sample=a.wav lokey=60 hikey=64 lovel=10 hivel=100",
          [] (auto&, auto& z) { EXPECT_EQ (z.lowKey, 60); EXPECT_EQ (z.highKey, 64); EXPECT_EQ (z.lowVelocity, 10); EXPECT_EQ (z.highVelocity, 100); } },
        { "<region> sample=a.wav key=d4",
          [] (auto&, auto& z) { EXPECT_EQ (z.lowKey, 62); EXPECT_EQ (z.highKey, 62); EXPECT_EQ (z.rootKey, 62); } },
        { "<control> note_offset=2 octave_offset=-1 <region> sample=a.wav key=60",
          [] (auto&, auto& z) { EXPECT_EQ (z.lowKey, 50); EXPECT_EQ (z.rootKey, 50); } },
        { "<region> sample=a.wav pitch_keycenter=c5",
          [] (auto&, auto& z) { EXPECT_EQ (z.rootKey, 72); EXPECT_EQ (z.lowKey, 0); EXPECT_EQ (z.highKey, 127); } },
        { "<region> sample=a.wav transpose=2",
          [] (auto&, auto& z) { EXPECT_FLOAT_EQ (z.fineTune, 200.0f); } },
        { "<region> sample=a.wav pitch_keytrack=0",
          [] (auto&, auto& z) { EXPECT_EQ (z.fixedPitch, 1); } },
        { "<group> group_volume=-2 <region> sample=a.wav volume=-4",
          [] (auto&, auto& z) { EXPECT_FLOAT_EQ (z.gainDb, -6.0f); } },
        { "<region> sample=a.wav amplitude=50",
          [] (auto&, auto& z) { EXPECT_NEAR (z.gainDb, -6.02, 0.01); } },
        { "<region> sample=a.wav pan=-50",
          [] (auto&, auto& z) { EXPECT_FLOAT_EQ (z.pan, -0.5f); } },
        { "<region> sample=a.wav amp_veltrack=0",
          [] (auto&, auto& z) { EXPECT_EQ (z.velocityIgnored, 1); } },
        { "<region> sample=a.wav offset=100 end=999",
          [] (auto&, auto& z) { EXPECT_EQ (z.sampleStart, 100u); EXPECT_EQ (z.sampleEnd, 1000u); EXPECT_EQ (z.playback, playbackToEnd); } },
        { "<region> sample=a.wav loop_mode=loop_continuous loop_start=100 loop_end=1999 loop_crossfade=0.1",
          [] (auto&, auto& z) { EXPECT_EQ (z.playback, playbackSustainLoop); EXPECT_EQ (z.loopStart, 100u); EXPECT_EQ (z.loopEnd, 2000u); EXPECT_EQ (z.loopCrossfade, 1); } },
        { "<region> sample=a.wav loopmode=one_shot",
          [] (auto&, auto& z) { EXPECT_EQ (z.playback, playbackOneShot); } },
        { "<region> sample=a.wav ampeg_attack=0.5 ampeg_decay=1 ampeg_sustain=50 ampeg_release=2",
          [] (auto&, auto& z) { EXPECT_FLOAT_EQ (z.attack, 500.0f); EXPECT_FLOAT_EQ (z.decay, 1000.0f); EXPECT_NEAR (z.sustainDb, -6.02, 0.01); EXPECT_FLOAT_EQ (z.release, 2000.0f); } },
        { "<region> sample=a.wav trigger=release rt_decay=6",
          [] (auto& g, auto&) { EXPECT_EQ (g.settings.releaseTrigger, 1); EXPECT_FLOAT_EQ (g.settings.releaseDecayTime, 8000.0f); } },
        { "<region> sample=a.wav seq_length=3 seq_position=2",
          [] (auto& g, auto&) { EXPECT_EQ (g.settings.zoneSelection, 1); } },
        { "<region> sample=a.wav lorand=0 hirand=0.5",
          [] (auto& g, auto&) { EXPECT_EQ (g.settings.zoneSelection, 3); } },
        { "<region> sample=a.wav sw_lokey=c1 sw_hikey=d1 sw_last=c#1 sw_default=c#1",
          [] (auto& g, auto&) { EXPECT_EQ (g.settings.selectMode, selectNote); EXPECT_EQ (g.settings.selectNote, 25); EXPECT_EQ (g.settings.active, 1); } },
        { "<region> sample=a.wav lochan=3 hichan=3",
          [] (auto& g, auto&) { EXPECT_EQ (g.settings.selectMode, selectChannel); EXPECT_EQ (g.settings.selectChannel, 2); } },
        { "<region> sample=a.wav locc1=64 hicc1=127",
          [] (auto& g, auto&) { EXPECT_EQ (g.settings.selectMode, selectController); EXPECT_EQ (g.settings.selectController, 1);
                                EXPECT_EQ (g.settings.selectLow, 64); EXPECT_EQ (g.settings.selectHigh, 127); EXPECT_EQ (g.settings.active, 0); } },
        { "<region> sample=a.wav group=5 off_by=5",
          [] (auto&, auto& z) { EXPECT_EQ (z.exclusiveGroup, 1); } },
        { "<region> sample=a.wav output=3",
          [] (auto& g, auto&) { EXPECT_EQ (g.settings.outputPair, 3); } },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.sfz);
        // Each row gets its own parse and recipe, so no state carries from one row to the next.
        const auto m = mapText (row.sfz);
        ASSERT_TRUE (m.ok) << m.error;
        ASSERT_FALSE (m.recipe.groups.empty());
        ASSERT_FALSE (m.recipe.groups[0].zones.empty());
        row.check (m.recipe.groups[0], m.recipe.groups[0].zones[0].settings);
        // Only the cross-fade's length is reported as not carried.
        EXPECT_EQ (m.report.notCarried.size(), std::string (row.sfz).find ("crossfade") != std::string::npos ? 1u : 0u);
    }

    // default_path joins the sample's path; a channel range makes one group per channel.
    auto m = mapText ("<control> default_path=sub\\dir/ <region> sample=a.wav lochan=2 hichan=4");
    ASSERT_TRUE (m.ok);
    ASSERT_EQ (m.recipe.groups.size(), 3u);
    EXPECT_EQ (m.recipe.groups[2].settings.selectChannel, 3);

    // amp_veltrack=50 halves the velocity range.
    m = mapText ("<region> sample=a.wav amp_veltrack=50");
    // The recipe's velocityFloorDb is expected to be -24 for amp_veltrack=50.
    EXPECT_EQ (m.recipe.settings.velocityFloorDb, -24);
}

// Unsupported opcodes, headers and samples must be reported rather than stop the import. Each
// distinct unsupported item is listed once, even when several regions use it.
TEST (SfzImport, WhatCannotBeCarriedIsListedOnceAndNothingFails)
{
    // missing.wav fails in mapText's converter. *sine is not a file, and the last region has no
    // sample opcode.
    const auto m = mapText ("<control> set_cc1=64\n<effect> type=reverb\n"
                            "<region> sample=a.wav cutoff=500 fil_type=brf_2p ampeg_attack_oncc1=0.2 made_up=1\n"
                            "<region> sample=b.wav cutoff=800 made_up=2 trigger=release_key eg01_time1=1\n"
                            "<region> sample=missing.wav\n<region> sample=*sine\n<region> lokey=5");
    ASSERT_TRUE (m.ok) << m.error;
    // Only the two regions with decodable files, a.wav and b.wav, become zones.
    EXPECT_EQ (m.recipe.groups[0].zones.size(), 2u);

    // made_up appears in two regions with different values, yet it must match exactly one entry in
    // notCarried.
    for (const auto* part : { "brf_2p", "ampeg_attack_oncc1", "made_up", "set_cc1", "trigger=release_key", "eg01_time1", "*sine" })
        EXPECT_EQ (std::count_if (m.report.notCarried.begin(), m.report.notCarried.end(),
                                  [&] (const auto& n) { return n.find (part) != std::string::npos; }), 1) << part;

    const auto warned = [&] (const char* part)
    {
        return std::any_of (m.report.warnings.begin(), m.report.warnings.end(), [&] (const auto& w) { return w.find (part) != std::string::npos; });
    };
    EXPECT_TRUE (warned ("<effect>"));
    EXPECT_TRUE (warned ("missing.wav"));
    EXPECT_TRUE (warned ("no sample"));

    // Nothing usable at all is an error, not an empty instrument.
    EXPECT_FALSE (mapText ("<region> sample=missing.wav").ok);
}

// Plays a 440 Hz sample across many keys and checks pitch and level against what the opcodes ask
// for, within a cent and half a decibel.
TEST (SfzImport, PlaysTheSourcePitchAndLevelAtEachKeyAndVelocity)
{
    Imported sfz;
    // Two seconds long. The loop covers every frame (0..88199 inclusive), so a note never runs out
    // during the 22050 frames rendered.
    sfz.sine ("a440.wav", 440.0, 44100 * 2);
    sfz.load ("<region> sample=a440.wav lokey=40 hikey=100 pitch_keycenter=69 tune=-37 transpose=1 volume=-6 "
              "loop_mode=loop_continuous loop_start=0 loop_end=88199\n");
    ASSERT_TRUE (sfz.ok) << sfz.error;

    // The RMS of a sine with peak 0.5 is 0.5/√2 ≈ 0.354, so output at -6 dB should measure about
    // half of that.
    const double sourceRms = 0.5 / std::sqrt (2.0);

    for (const int key : { 45, 60, 69, 70, 81, 95 })
    {
        const auto out = sfz.play (key, 127);
        const auto hz = test::measureFrequency (out, 44100.0, 2000, 22000);
        // The offset in semitones is the key distance from 69, plus 1 for transpose, minus 0.37
        // for tune=-37 cents. Key 45, for example, gives -23.37 semitones.
        EXPECT_NEAR (cents (hz, expectedHz (440.0, key - 69 + 1 - 0.37)), 0.0, 1.0) << "key " << key;
        // The level should stay at volume=-6 for every key, because the region sets no key
        // tracking of amplitude.
        EXPECT_NEAR (test::toDb (rms (out, 2000, 22000) / sourceRms), -6.0, 0.5) << "key " << key;
    }

    // The velocity follows the square law of amp_veltrack=100.
    for (const int velocity : { 32, 48, 64, 100 })
    {
        const auto out = sfz.play (69, velocity);
        // Square law: gain is (v/127)^2, which is 40*log10(v/127) dB. Velocity 64, for example,
        // gives about -11.9 dB, so the expected level is about -17.9 dB.
        EXPECT_NEAR (test::toDb (rms (out, 2000, 22000) / sourceRms), -6.0 + 40.0 * std::log10 (velocity / 127.0), 0.5) << velocity;
    }
}

// Builds two key-switched sets. Key 24 selects a three-step round robin plus a release sample, and
// key 26 selects a single sample plus its own release sample. Every sample is a distinct pitch, so
// the pitch measured shows which region played.
TEST (SfzImport, RoundRobinKeySwitchAndReleaseTrigger)
{
    Imported sfz;
    for (const auto hz : { 300, 400, 500, 600 })
        sfz.sine (std::to_string (hz) + ".wav", hz);
    for (const auto hz : { 200, 700 })      // short, so that each ends before the next note
        sfz.sine (std::to_string (hz) + ".wav", hz, 4000);

    // <global> gives every region the same key range and root of 60. sw_default=24 makes the first
    // set active before any switch key is played.
    sfz.load ("<global> lokey=60 hikey=72 pitch_keycenter=60 sw_lokey=24 sw_hikey=26 sw_default=24\n"
              "<group> sw_last=24 seq_length=3\n"
              "<region> sample=300.wav seq_position=1 <region> sample=400.wav seq_position=2 <region> sample=500.wav seq_position=3\n"
              "<group> sw_last=26 <region> sample=600.wav\n"
              "<group> sw_last=24 trigger=release <region> sample=200.wav ampeg_release=0.2\n"
              "<group> sw_last=26 trigger=release <region> sample=700.wav ampeg_release=0.2\n");
    // The release samples are 4000 frames long and the rendering after each note-off is longer, so
    // each one has ended before the next note begins.
    ASSERT_TRUE (sfz.ok) << sfz.error;

    // Measures only between from and to, which keeps the start and end of a note out of the
    // estimate.
    auto pitchOf = [] (const std::vector<float>& x, size_t from, size_t to) { return test::measureFrequency (x, 44100.0, from, to); };

    // Three notes in turn, then the first again.
    for (const double hz : { 300.0, 400.0, 500.0, 300.0 })
        EXPECT_NEAR (cents (pitchOf (sfz.play (60, 127, 8000), 500, 7500), hz), 0.0, 1.0) << hz;

    // The release group sounds at note-off, with nothing of it before.
    sfz.instrument.player().queueMidiEvent (0x90, 0, 60, 127, 0);
    const auto held = test::render (sfz.instrument.player(), 6000).left();
    sfz.instrument.player().queueMidiEvent (0x80, 0, 60, 0, 0);
    const auto released = test::render (sfz.instrument.player(), 12000).left();
    // After the four notes above, the round robin has reached position 2, so this held note is the
    // 400 Hz sample. Only the sustained region sounds before note-off.
    EXPECT_NEAR (cents (pitchOf (held, 500, 5900), 400.0), 0.0, 1.0);
    // A looser tolerance of 5 cents, because this measurement window is only 1600 frames long.
    EXPECT_NEAR (cents (pitchOf (released, 200, 1800), 200.0), 0.0, 5.0);
    // Renders long enough for every voice to finish before the key switch.
    test::render (sfz.instrument.player(), 20000);

    // Key switch 26 changes the group: its note and its release sample.
    sfz.play (26, 100, 2000);
    EXPECT_NEAR (cents (pitchOf (sfz.play (60, 127, 8000), 500, 7500), 600.0), 0.0, 1.0);
    sfz.instrument.player().queueMidiEvent (0x90, 0, 60, 127, 0);
    test::render (sfz.instrument.player(), 4000);
    sfz.instrument.player().queueMidiEvent (0x80, 0, 60, 0, 0);
    EXPECT_NEAR (cents (pitchOf (test::render (sfz.instrument.player(), 4000).left(), 200, 1800), 700.0), 0.0, 5.0);
}

// The import must decode compressed sources. Each format is written with the audio library,
// imported through the command line with --embed, and played back.
TEST (SfzImport, FlacAndOggSamplesAreDecoded)
{
    TempFolder temp;
    const auto source = writer::sine (330.0, 44100.0, 44100, 1, 0.5f);

    for (const auto* extension : { ".flac", ".ogg" })
    {
        SCOPED_TRACE (extension);
        juce::AudioFormatManager formats;
        formats.registerBasicFormats();
        auto* format = formats.findFormatForFileExtension (extension);
        ASSERT_NE (format, nullptr);

        const juce::File file (temp.file (std::string ("lib/tone") + extension));
        // The arguments are 44100 Hz, one channel and 16 bits; the last argument is the quality
        // option index for the format.
        std::unique_ptr<juce::AudioFormatWriter> w (format->createWriterFor (new juce::FileOutputStream (file), 44100.0, 1, 16, {}, 5));
        ASSERT_NE (w, nullptr);
        const float* channels[] = { source.data() };
        ASSERT_TRUE (w->writeFromFloatArrays (channels, 1, (int) source.size()));
        // Destroying the writer finishes and closes the file before the importer reads it.
        w.reset();

        std::ofstream (temp.file ("lib/main.sfz")) << "<region> sample=tone" << extension << " pitch_keycenter=64\n";
        const auto out = temp.file (std::string ("out/tone") + extension + ".lrx");
        // An exit code of 0 means success.
        ASSERT_EQ (tool::runImport ({ temp.file ("lib/main.sfz"), out, "--embed" }), 0);

        MInstrument instrument;
        test::preparePlainVoices (instrument);
        ASSERT_TRUE (instrument.loadInstrument (out));
        instrument.setSampleRate (44100.0f);
        // Key 76 is 12 semitones above pitch_keycenter=64, so the 330 Hz tone should sound at 660
        // Hz.
        instrument.player().queueMidiEvent (0x90, 0, 76, 127, 0);
        const auto played = test::render (instrument.player(), 20000).left();
        EXPECT_NEAR (cents (test::measureFrequency (played, 44100.0, 1000, 19000), 660.0), 0.0, 1.0);
    }
}

// Covers sources the importer must repair with a warning, refuse under --confine, or reject with
// an error and no output file.
TEST (SfzImport, HostileSourcesGetAnErrorOrAWarning)
{
    Imported sfz;
    // Only 1000 frames long, so the loop end of 5000000 is far past the sample's end.
    sfz.sine ("a.wav", 440.0, 1000);
    writer::WavRecipe outside;
    outside.samples = writer::sine (440.0, 44100.0, 1000, 1);
    ASSERT_TRUE (writer::writeWav (sfz.temp.file ("outside.wav"), outside));

    // A loop past the sample's end is cut to the sample, with a warning; the zone still plays.
    sfz.load ("<region> sample=a.wav loop_mode=loop_continuous loop_start=500 loop_end=5000000\n");
    ASSERT_TRUE (sfz.ok) << sfz.error;
    EXPECT_TRUE (std::any_of (sfz.report.warnings.begin(), sfz.report.warnings.end(), [] (const auto& w) { return w.find ("loop") != std::string::npos; }));
    const auto& zone = sfz.instrument.model().getGroup (0)->zones[0]->settings;
    EXPECT_EQ (zone.loopStart, 500u);
    // Trimmed to the last frame of the 1000-frame sample or earlier.
    EXPECT_LE (zone.loopEnd, 999u);
    EXPECT_GT (rms (sfz.play (60, 127, 5000), 2000, 5000), 0.1);

    // --confine refuses samples and #includes outside the SFZ's folder, by ".." or absolute path.
    for (const auto& text : { std::string ("<region> sample=../outside.wav"), "<region> sample=" + sfz.temp.file ("outside.wav"),
                              std::string ("#include \"../x.sfz\"") })
    {
        // A fresh folder for each case, so the o.lrx written by the unconfined import does not
        // carry over to the next case.
        TempFolder t;
        std::ofstream (t.file ("lib/main.sfz")) << text;
        // This file sits outside lib, reached only through "../x.sfz". Its "../outside.wav"
        // resolves from lib to the copied outside.wav, so this path also exists once confinement
        // is off.
        std::ofstream (t.file ("x.sfz")) << "<region> sample=../outside.wav";     // samples are relative to main.sfz
        std::filesystem::copy (sfz.temp.file ("outside.wav"), t.file ("outside.wav"));

        import::ImportReport report;
        std::string error;
        import::ImportOptions options;
        options.confine = true;
        EXPECT_FALSE (import::importSfz (t.file ("lib/main.sfz"), t.file ("o.lrx"), options, report, error)) << text;
        // The error message must name the option that refused the path.
        EXPECT_NE (error.find ("--confine"), std::string::npos) << error;

        // Without --confine the same file imports.
        options.confine = false;
        EXPECT_TRUE (import::importSfz (t.file ("lib/main.sfz"), t.file ("o.lrx"), options, report, error)) << error;
    }

    // Unreadable or cyclic sources fail with a message and write nothing.
    Imported cyclic;
    std::ofstream (cyclic.temp.file ("lib/main.sfz")) << "#include \"main.sfz\"";
    // An include cycle gives exit code 1 and must leave no partial o.lrx behind.
    EXPECT_EQ (tool::runImport ({ cyclic.temp.file ("lib/main.sfz"), cyclic.temp.file ("o.lrx") }), 1);
    EXPECT_FALSE (std::filesystem::exists (cyclic.temp.file ("o.lrx")));
    EXPECT_EQ (tool::runImport ({ cyclic.temp.file ("lib/none.sfz"), cyclic.temp.file ("o.lrx") }), 1);
    // A path ending in .txt gives exit code 2, where an unreadable .sfz gives 1.
    EXPECT_EQ (tool::runImport ({ cyclic.temp.file ("lib/main.txt"), cyclic.temp.file ("o.lrx") }), 2);
}
