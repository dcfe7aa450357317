// Fonts and SFZ files loaded straight into an instrument (loadImportedProgram) play the very
// samples that `lrx import` and a load of the written instrument play, and write nothing.

#include "FileFixtures.h"
#include "VoiceTestKit.h"
#include "import/LibraryImport.h"
#include "lrx/Commands.h"
#include "MInstrument.h"
#include "writer/Sf2Writer.h"
#include "writer/WavWriter.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <set>

using namespace lrx;
using namespace lrx::import;
using lrx::testing::TempFolder;

namespace
{
    // Gives frames 16-bit values of a sine at hz for a 44100 Hz rate, scaled to peak times 32000,
    // plus 0 to 15 of noise taken from the top four bits of a linear congruential step on seed, so
    // equal seeds give equal data.
    std::vector<std::int16_t> tone16 (double hz, int frames, double peak, std::uint32_t seed)
    {
        std::vector<std::int16_t> out ((size_t) frames);
        for (int i = 0; i < frames; ++i)
        {
            seed = seed * 1664525u + 1013904223u;
            out[(size_t) i] = (std::int16_t) std::lround (peak * 32000.0 * std::sin (2.0 * M_PI * hz * i / 44100.0) + (int) (seed >> 28));
        }
        return out;
    }

    // Two presets; the second plays a stereo pair (left and right halves apart in the sample
    // data) below key 60 and a mono sample above, looped, with a fine tuning that splits zones,
    // an envelope and a filter.
    writer::Sf2Recipe twoPresetFont()
    {
        writer::Sf2Recipe font;
        font.name = "Library Font";
        // The zones below pick samples by their index in font.samples: 0 is Pad R, 1 is Bell and 2
        // is Pad L.
        writer::Sf2SampleRecipe right { "Pad R", tone16 (221.0, 30000, 0.4, 2), 44100, 57, 0, 1000, 29000, 2, 2 };
        writer::Sf2SampleRecipe mono { "Bell", tone16 (660.0, 20000, 0.5, 3), 44100, 76, 7, 500, 19000, 1, 0 };
        writer::Sf2SampleRecipe left { "Pad L", tone16 (220.0, 30000, 0.5, 1), 44100, 57, 0, 1000, 29000, 4, 0 };
        font.samples = { right, mono, left };
        using G = std::vector<std::pair<int, int>>;
        // Generators every zone shares; with appends them after a zone's own key range, pan or
        // tuning.
        const G common { { genSampleModes, 1 }, { genAttackVolEnv, -3000 }, { genReleaseVolEnv, -2000 }, { genInitialFilterFc, 9000 } };
        auto with = [&] (G extra) { extra.insert (extra.end(), common.begin(), common.end()); return extra; };
        // Key ranges pack the low key in the low byte and the high key in the next, so 60 | (127
        // << 8) is 32572 for keys 60 to 127; both pair zones cover 0 to 59 and differ only in pan
        // and sample.
        font.instruments.push_back ({ "Pad", { { with ({ { genKeyRange, 0 | (59 << 8) }, { genPan, -500 } }), 2 },
                                               { with ({ { genKeyRange, 0 | (59 << 8) }, { genPan, 500 } }), 0 },
                                               { with ({ { genKeyRange, 60 | (127 << 8) }, { genFineTune, 13 } }), 1 } } });
        // Both presets play instrument 0; the tests ask for them as bank 0 program 3 and bank 1
        // program 2.
        font.presets.push_back ({ "Other", 0, 3, { { {}, 0 } } });
        font.presets.push_back ({ "Pad and Bell", 1, 2, { { {}, 0 } } });
        return font;
    }

    // A chord over both zones, held through the loops and the stream refills, then released.
    std::vector<float> playChord (MInstrument& instrument)
    {
        // The direct load and the imported instrument get the same rate and settings, so their
        // renders can be compared sample for sample.
        instrument.setSampleRate (44100.0f);
        instrument.model().settings.clipOutput = 0;
        // Renders 80000 frames in blocks of 512 over two channels; the callback gets each block's
        // first frame and length.
        const auto out = test::render (instrument.player(), 80000, 512, 2, [&] (int start, int frames)
        {
            // Streams are served at the top of every block, so both instruments get their refills
            // at the same points.
            instrument.serveStreamsNow();

            // Each key lands in a different SFZ region, from 48 in stereo.wav to 117 in wide.wav,
            // and keys on both sides of 60 reach the font's pair and bell; note-ons go at frame 5
            // of the first block, and the note-off goes into the block holding frame 60000 at
            // offset 60000 - start, e.g. 96 in the block starting at 59904.
            for (const auto& [key, velocity] : { std::pair (48, 100), std::pair (57, 127), std::pair (70, 80), std::pair (88, 127),
                                                 std::pair (95, 90), std::pair (104, 127), std::pair (109, 127), std::pair (112, 127),
                                                 std::pair (117, 127) })
                if (start == 0)
                    instrument.player().queueMidiEvent (0x90, 0, key, velocity, 5);
                else if (start <= 60000 && 60000 < start + frames)
                    instrument.player().queueMidiEvent (0x80, 0, key, 0, 60000 - start);
        });

        // Both channels in one vector, so a single difference covers left and right.
        return out.leftThenRight();
    }

    // Counts zones across every group, to compare the direct load, the written instrument and the
    // import report.
    std::size_t zoneCount (const MInstrument& instrument)
    {
        std::size_t n = 0;
        for (int g = 0; g < instrument.model().getNumGroups(); ++g)
            n += instrument.model().getGroup (g)->zones.size();
        return n;
    }

    // Sorted so that two listings of an unchanged folder compare equal whatever order the
    // directory iterator yields.
    std::vector<std::string> filesUnder (const std::string& folder)
    {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::recursive_directory_iterator (folder))
            names.push_back (entry.path().string());
        std::sort (names.begin(), names.end());
        return names;
    }

    // Writes a mono 44100 Hz file in the format the framework picks for extension, at bits per
    // sample; the ASSERT macros return from this void function on failure, and the writer
    // completes the file when the unique_ptr destroys it.
    void writeThroughFramework (const std::string& path, const char* extension, const std::vector<float>& samples, int bits)
    {
        juce::AudioFormatManager formats;
        formats.registerBasicFormats();
        auto* format = formats.findFormatForFileExtension (extension);
        ASSERT_NE (format, nullptr);
        // No metadata, and 5 is the quality option index.
        std::unique_ptr<juce::AudioFormatWriter> w (format->createWriterFor (new juce::FileOutputStream (juce::File (path)), 44100.0, 1,
                                                                             bits, {}, 5));
        ASSERT_NE (w, nullptr);
        const float* channels[] = { samples.data() };
        ASSERT_TRUE (w->writeFromFloatArrays (channels, 1, (int) samples.size()));
    }
}

TEST (LibraryImport, PlaysWhatTheImportedInstrumentPlays)
{
    TempFolder temp;
    // The SF3 copy differs only in vorbis, so both encodings of one font must map to the same
    // instrument.
    const auto font = twoPresetFont();
    auto sf3 = font;
    sf3.vorbis = true;
    ASSERT_TRUE (writer::writeSf2 (temp.file ("lib/font.sf2"), font));
    ASSERT_TRUE (writer::writeSf2 (temp.file ("lib/font.sf3"), sf3));

    // An SFZ over every kind of sample: a 16-bit stereo WAV (played in place), a 24-bit WAV with
    // its own loop, FLAC at 16 and 24 bits, Ogg Vorbis, a float WAV, AIFF at 16 and 24 bits and a
    // three-channel WAV (decoded).
    writer::WavRecipe stereo;
    stereo.channels = 2;
    stereo.samples = writer::sine (220.0, 44100.0, 30000, 2, 0.5f);
    ASSERT_TRUE (writer::writeWav (temp.file ("lib/sfz/stereo.wav"), stereo));
    writer::WavRecipe deep;
    deep.bitsPerSample = 24;
    deep.samples = writer::sine (331.0, 44100.0, 20000, 1, 0.4f);
    // The region below states this loop again as 2000 to 17999, over the group's 100 to 14000.
    deep.loop = std::make_pair (2000u, 18000u);
    deep.rootKey = 64;
    ASSERT_TRUE (writer::writeWav (temp.file ("lib/sfz/deep.wav"), deep));
    const auto bell = writer::sine (523.0, 44100.0, 15000, 1, 0.5f);
    writeThroughFramework (temp.file ("lib/sfz/flac16.flac"), ".flac", bell, 16);
    writeThroughFramework (temp.file ("lib/sfz/flac24.flac"), ".flac", bell, 24);
    writeThroughFramework (temp.file ("lib/sfz/vorbis.ogg"), ".ogg", bell, 16);
    writeThroughFramework (temp.file ("lib/sfz/float.wav"), ".wav", bell, 32);
    writeThroughFramework (temp.file ("lib/sfz/aiff16.aiff"), ".aiff", bell, 16);
    writeThroughFramework (temp.file ("lib/sfz/aiff24.aif"), ".aif", bell, 24);
    writer::WavRecipe wide;
    wide.channels = 3;
    wide.samples = writer::sine (150.0, 44100.0, 20000, 3, 0.5f);
    wide.rootKey = 50;
    ASSERT_TRUE (writer::writeWav (temp.file ("lib/sfz/wide.wav"), wide));
    // The group's release and loop settings apply to every region; the regions' key ranges follow
    // on from one another, so each key of playChord reaches its own sample.
    std::ofstream (temp.file ("lib/sfz/kit.sfz"))
        << "<group> ampeg_release=0.3 loop_mode=loop_continuous loop_start=100 loop_end=14000\n"
        << "<region> sample=stereo.wav hikey=50 pitch_keycenter=48\n"
        << "<region> sample=deep.wav lokey=51 hikey=60 loop_mode=loop_continuous loop_start=2000 loop_end=17999\n"
        << "<region> sample=flac16.flac lokey=61 hikey=72 pitch_keycenter=70 tune=-17\n"
        << "<region> sample=flac24.flac lokey=73 hikey=90 pitch_keycenter=85\n"
        << "<region> sample=vorbis.ogg lokey=91 hikey=100 pitch_keycenter=96 cutoff=3000 fil_type=lpf_2p\n"
        << "<region> sample=float.wav lokey=101 hikey=105 pitch_keycenter=103\n"
        << "<region> sample=aiff16.aiff lokey=106 hikey=110 pitch_keycenter=108\n"
        << "<region> sample=aiff24.aif lokey=111 hikey=115 pitch_keycenter=113\n"
        << "<region> sample=wide.wav lokey=116\n";

    // Source file, the program to load (bank and program for fonts only), the instrument path
    // runImport writes under out, and the expected instrument and source names.
    struct Case { const char* source; ProgramRef program; std::string imported; const char* name; const char* sourceName; };
    const Case cases[] = {
        { "font.sf2", { temp.file ("lib/font.sf2"), 1, 2 }, "sf2/001-002 Pad and Bell.lrx", "Pad and Bell", "Library Font" },
        { "font.sf3", { temp.file ("lib/font.sf3"), 1, 2 }, "sf3/001-002 Pad and Bell.lrx", "Pad and Bell", "Library Font" },
        { "kit.sfz", { temp.file ("lib/sfz/kit.sfz") }, "kit.lrx", "kit", "kit.sfz" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.source);
        // Snapshot of every file under lib, compared after the load to show the direct load writes
        // nothing.
        const auto before = filesUnder (temp.file ("lib"));

        MInstrument direct;
        LibraryImportResult result;
        std::string error;
        // The empty confinement argument loads the program with no folder limit.
        ASSERT_TRUE (loadImportedProgram (direct, c.program, {}, result, error)) << error;
        EXPECT_EQ (filesUnder (temp.file ("lib")), before);
        EXPECT_EQ (result.instrumentName, c.name);
        EXPECT_EQ (result.sourceName, c.sourceName);
        EXPECT_EQ (direct.model().name, c.name);
        EXPECT_EQ (direct.model().vendor, c.sourceName);
        EXPECT_TRUE (direct.getMissingSamples().empty());
        EXPECT_GT (result.report.zones, 0u);
        // Any import warning fails the case.
        for (const auto& w : result.report.warnings)
            ADD_FAILURE() << w;
        const auto played = playChord (direct);

        // Fonts go to a folder named by their extension, since c.source + 5 skips "font." and
        // font.sf3 gives out/sf3; the SFZ goes to a single file.
        const auto out = std::string (c.source) == "kit.sfz" ? temp.file ("out/kit.lrx") : temp.file (std::string ("out/") + (c.source + 5));
        // The command-line import writes the instrument to disk, and loading it back gives the
        // reference the direct load must match.
        ASSERT_EQ (tool::runImport ({ c.program.file, out }), 0);
        MInstrument imported;
        ASSERT_TRUE (imported.loadInstrument (temp.file ("out/" + c.imported))) << imported.getLoadError();
        const auto expected = playChord (imported);

        // Guards against two silent renders matching: the held part of the reference must reach
        // above -40 dB RMS.
        EXPECT_GT (test::toDb (test::rms (expected, 1000, 50000)), -40.0);
        EXPECT_EQ (zoneCount (direct), zoneCount (imported));
        EXPECT_EQ (zoneCount (direct), result.report.zones);
        // Exactly zero: the direct load must play bit for bit what the written instrument plays.
        EXPECT_EQ (test::largestDifference (played, expected), 0.0);
    }
}

TEST (LibraryImport, RefusesWithAReasonAndBoundsDecodedMemory)
{
    TempFolder temp;
    auto font = twoPresetFont();
    ASSERT_TRUE (writer::writeSf2 (temp.file ("font.sf2"), font));
    font.vorbis = true;
    ASSERT_TRUE (writer::writeSf2 (temp.file ("font.sf3"), font));
    writer::WavRecipe wav;
    wav.samples = writer::sine (440.0, 44100.0, 1000, 1);
    ASSERT_TRUE (writer::writeWav (temp.file ("outside.wav"), wav));
    ASSERT_TRUE (writer::writeWav (temp.file ("lib/inside.wav"), wav));
    // out.sfz reaches two folders up, to the temp root outside lib; in.sfz reaches one up, to lib,
    // outside its own folder lib/sub.
    std::ofstream (temp.file ("lib/sub/out.sfz")) << "<region> sample=../../outside.wav\n";
    std::ofstream (temp.file ("lib/sub/in.sfz")) << "<region> sample=../inside.wav\n";
    // Starts with RIFF but holds no font, so it is refused on reading rather than by its
    // extension.
    std::ofstream (temp.file ("lib/broken.sf2")) << "RIFF not a font";

    struct Case { std::string file; int bank, program; std::string confineTo; const char* reason; };
    // An empty reason matches any message, since find of an empty string returns 0, so those cases
    // only need a non-empty one-line error; in.sfz without a folder limit is refused, so a sample
    // must then lie under the SFZ's own folder.
    const Case refused[] = {
        { temp.file ("font.sf2"), 0, 9, {}, "preset 0:9 is not in font.sf2" },
        { temp.file ("lib/broken.sf2"), 0, 0, {}, "" },
        { temp.file ("missing.sfz"), -1, -1, {}, "" },
        { temp.file ("lib/sub/out.sfz"), -1, -1, temp.file ("lib"), "lies outside" },
        { temp.file ("lib/sub/in.sfz"), -1, -1, {}, "lies outside" },
        { temp.file ("font.wav"), -1, -1, {}, "not a SoundFont or SFZ file: font.wav" },
    };

    for (const auto& c : refused)
    {
        SCOPED_TRACE (c.file);
        MInstrument instrument;
        LibraryImportResult result;
        std::string error;
        EXPECT_FALSE (loadImportedProgram (instrument, { c.file, c.bank, c.program }, c.confineTo, result, error));
        EXPECT_FALSE (error.empty());
        // Errors are single lines.
        EXPECT_EQ (error.find ('\n'), std::string::npos);
        EXPECT_NE (error.find (c.reason), std::string::npos) << error;
    }

    // The SFZ's samples may lie anywhere under the folder it is confined to.
    MInstrument instrument;
    LibraryImportResult result;
    std::string error;
    EXPECT_TRUE (loadImportedProgram (instrument, { temp.file ("lib/sub/in.sfz") }, temp.file ("lib"), result, error)) << error;

    // Decoded SF3 samples count against the sample memory: past it their zones are left out
    // (here the stereo pair, 120000 bytes, while the mono sample still fits), and a preset left
    // with no zone is refused.
    MInstrument small;
    // One byte under the stereo pair: two 30000-frame channels of 2 bytes are 120000, so the
    // budget is 119999, while the 20000-frame bell needs 40000.
    small.setSampleMemoryBudget (30000 * 2 * 2 - 1);
    EXPECT_TRUE (loadImportedProgram (small, { temp.file ("font.sf3"), 1, 2 }, {}, result, error)) << error;
    EXPECT_TRUE (std::any_of (result.report.warnings.begin(), result.report.warnings.end(),
                              [] (const auto& w) { return w.find ("sample memory budget") != std::string::npos; }));
    // With the pair left out, the first remaining zone is the bell, whose keys start at 60.
    EXPECT_GE (small.model().getGroup (0)->zones.at (0)->settings.lowKey, 60);
    small.setSampleMemoryBudget (1000);
    // Preset 0:3 plays the same instrument, and at 1000 bytes not even the bell fits; result and
    // error carry over from the loads above.
    EXPECT_FALSE (loadImportedProgram (small, { temp.file ("font.sf3"), 0, 3 }, {}, result, error));
    EXPECT_NE (error.find ("no zone"), std::string::npos) << error;
}

// lrx info on a font lists its programs as the library names them and shows the preset asked
// for, read in place; on an SFZ, the instrument and the import's report.
TEST (LibraryImport, InfoShowsTheProgramsAndTheMappedInstrument)
{
    TempFolder temp;
    ASSERT_TRUE (writer::writeSf2 (temp.file ("font.sf2"), twoPresetFont()));
    writer::WavRecipe wav;
    wav.samples = writer::sine (440.0, 44100.0, 1000, 1);
    ASSERT_TRUE (writer::writeWav (temp.file ("a.wav"), wav));
    std::ofstream (temp.file ("one.sfz")) << "<region> sample=a.wav lokey=40 hikey=50 loop_mode=loop_continuous loop_crossfade=0.1\n";

    // Runs lrx info with args, checks its exit code and returns what it printed to stdout.
    auto info = [] (const std::vector<std::string>& args, int expected)
    {
        ::testing::internal::CaptureStdout();
        EXPECT_EQ (tool::runInfo (args), expected);
        return ::testing::internal::GetCapturedStdout();
    };

    // With no --preset, info lists every program and shows the one listed first, 0-3 Other.
    const auto first = info ({ temp.file ("font.sf2") }, 0);
    EXPECT_NE (first.find ("programs:    2\n  Library Font: 0-3 Other\n  Library Font: 1-2 Pad and Bell\n"), std::string::npos) << first;
    EXPECT_NE (first.find ("name:        Other"), std::string::npos) << first;

    const auto second = info ({ temp.file ("font.sf2"), "--preset", "1:2" }, 0);
    EXPECT_NE (second.find ("name:        Pad and Bell"), std::string::npos) << second;
    EXPECT_NE (second.find ("vendor:      Library Font"), std::string::npos) << second;
    EXPECT_NE (second.find ("font.sf2: 2+0 Pad L"), std::string::npos) << second;
    EXPECT_NE (second.find ("import: "), std::string::npos) << second;

    // An absent preset exits with 1, and a --preset value that is not bank:program exits with 2.
    info ({ temp.file ("font.sf2"), "--preset", "7:7" }, 1);
    info ({ temp.file ("font.sf2"), "--preset", "x" }, 2);

    const auto sfz = info ({ temp.file ("one.sfz") }, 0);
    // The key range is printed right-aligned in fields of three.
    EXPECT_NE (sfz.find ("keys  40- 50"), std::string::npos) << sfz;
    EXPECT_NE (sfz.find ("a.wav"), std::string::npos) << sfz;
    EXPECT_NE (sfz.find ("not carried: "), std::string::npos) << sfz;
}

// Two instances of one preset hold one copy of its sample memory, and so does a preset that plays
// the same samples: each load opens the font anew, and the blocks go by the font's identity on disk.
TEST (LibraryImport, PresetsPlayingTheSameSamplesShareTheirMemory)
{
    TempFolder temp;
    ASSERT_TRUE (writer::writeSf2 (temp.file ("font.sf2"), twoPresetFont()));

    // Collects the distinct sample memory blocks the zones point at, so shared memory shows as one
    // pointer.
    const auto blocksOf = [] (const MInstrument& instrument)
    {
        std::set<const SampleMemory*> blocks;
        for (int g = 0; g < instrument.model().getNumGroups(); ++g)
            for (const auto& zone : instrument.model().getGroup (g)->zones)
                blocks.insert (zone->getSampleMemory().get());
        return blocks;
    };

    MInstrument first, second, otherPreset;
    LibraryImportResult result;
    std::string error;
    ASSERT_TRUE (loadImportedProgram (first, { temp.file ("font.sf2"), 1, 2 }, {}, result, error)) << error;
    ASSERT_TRUE (loadImportedProgram (second, { temp.file ("font.sf2"), 1, 2 }, {}, result, error)) << error;
    // Other plays the same instrument as Pad and Bell, so its zones use the same samples.
    ASSERT_TRUE (loadImportedProgram (otherPreset, { temp.file ("font.sf2"), 0, 3 }, {}, result, error)) << error;

    const auto blocks = blocksOf (first);
    EXPECT_EQ (blocks.size(), 2u);   // the pair and the bell
    // No zone is without a block.
    EXPECT_EQ (blocks.count (nullptr), 0u);
    EXPECT_EQ (blocksOf (second), blocks);
    EXPECT_EQ (blocksOf (otherPreset), blocks);
}
