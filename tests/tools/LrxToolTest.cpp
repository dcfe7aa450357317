/*
 * Exercises the lrx command-line commands end to end on files made in a temporary folder. Key
 * names and numbers are parsed first; then instruments are built with make from a folder of WAVs
 * and from a manifest, loaded back through MInstrument and checked zone by zone. info must list
 * each missing sample once after samples are deleted, and render must write a MIDI song to a float
 * WAV of the expected size and refuse bad input with exit codes. The float WAV writer's header is
 * read back byte by byte in RIFF and RF64 form and, where sox is installed, checked by sox.
 */
#include "FileFixtures.h"
#include "lrx/Commands.h"
#include "MInstrument.h"
#include "writer/WavWriter.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>

using namespace lrx;
using lrx::testing::TempFolder;

TEST (LrxTool, KeysFromNamesAndNumbers)
{
    // Names use C4 = 60, so C-1 is 0 and G9 is 127; a bare number from 0 to 127 is the key, and a
    // missing octave, an unknown letter, an empty string or a number past 127 gives -1.
    const std::vector<std::pair<const char*, int>> keys {
        { "C4", 60 }, { "c4", 60 }, { "C#4", 61 }, { "Db4", 61 }, { "B3", 59 }, { "C-1", 0 }, { "G9", 127 },
        { "A0", 21 }, { "64", 64 }, { "127", 127 }, { "128", -1 }, { "H4", -1 }, { "C", -1 }, { "", -1 } };

    for (const auto& [text, key] : keys)
        EXPECT_EQ (tool::parseKey (text), key) << text;

    // A key name or number inside the file name is used: F#3 is 48 + 6 = 54.
    EXPECT_EQ (tool::keyFromFileName ("Piano_F#3_v2.wav"), 54);
    EXPECT_EQ (tool::keyFromFileName ("Strings 72.wav"), 72);
    EXPECT_EQ (tool::keyFromFileName ("noise.wav"), -1);
}

TEST (LrxTool, MakeFromAFolderSplitsTheKeysBetweenRoots)
{
    TempFolder temp;

    // Roots come from the names: C4, E4 and C5 are 60, 64 and 72.
    for (const auto* name : { "Tone_C4.wav", "Tone_E4.wav", "Tone_C5.wav" })
    {
        writer::WavRecipe wav;
        wav.samples = writer::sine (440.0, 44100.0, 4000, 1);
        ASSERT_TRUE (writer::writeWav (temp.file (std::string ("wavs/") + name), wav));
    }

    const auto out = temp.file ("made.lrx");
    ASSERT_EQ (tool::runMake ({ out, "--folder", temp.file ("wavs"), "--name", "Tones", "--embed", "--no-streaming" }), 0);

    MInstrument instrument;
    ASSERT_TRUE (instrument.loadInstrument (out)) << instrument.getLoadError();
    EXPECT_EQ (instrument.model().name, "Tones");
    ASSERT_EQ (instrument.model().getNumGroups(), 1);
    const auto& zones = instrument.model().getGroup (0)->zones;
    ASSERT_EQ (zones.size(), 3u);

    // Columns are root, low and high; each boundary falls at the midpoint of neighbouring roots
    // with the lower zone keeping it, (60 + 64) / 2 = 62 and (64 + 72) / 2 = 68, and the outer
    // zones stretch to 0 and 127.
    const int expected[3][3] = { { 60, 0, 62 }, { 64, 63, 68 }, { 72, 69, 127 } };
    for (size_t i = 0; i < 3; ++i)
    {
        EXPECT_EQ (zones[i]->settings.rootKey, expected[i][0]);
        EXPECT_EQ (zones[i]->settings.lowKey, expected[i][1]);
        EXPECT_EQ (zones[i]->settings.highKey, expected[i][2]);
        // --embed with --no-streaming keeps all 4000 frames in memory.
        EXPECT_EQ (zones[i]->framesInMemory(), 4000u);
    }

    EXPECT_EQ (tool::runInfo ({ out }), 0);
    // info refuses a WAV with 1, and make fails with 1 on a folder holding no samples.
    EXPECT_EQ (tool::runInfo ({ temp.file ("wavs/Tone_C4.wav") }), 1);
    EXPECT_EQ (tool::runMake ({ temp.file ("x.lrx"), "--folder", temp.file ("empty") }), 1);
}

TEST (LrxTool, MakeFromAManifest)
{
    TempFolder temp;
    writer::WavRecipe wav;
    wav.samples = writer::sine (440.0, 44100.0, 10000, 1);
    ASSERT_TRUE (writer::writeWav (temp.file ("kit/a.wav"), wav));
    ASSERT_TRUE (writer::writeWav (temp.file ("kit/b.wav"), wav));

    std::ofstream (temp.file ("kit/manifest.txt"))
        << "name Kit  # a comment\n"
        << "group Hits round-robin output=3\n"
        << "zone a.wav root=C4 keys=C4-E4 vel=0-63 loop=100-9000 crossfade\n"
        << "zone b.wav root=62 keys=60-64 vel=64-127 gain=-6\n"
        << "group Tails release inactive\n"
        << "zone b.wav keys=0-127 one-shot\n";

    const auto out = temp.file ("kit.lrx");
    ASSERT_EQ (tool::runMake ({ out, "--manifest", temp.file ("kit/manifest.txt") }), 0);

    MInstrument instrument;
    ASSERT_TRUE (instrument.loadInstrument (out));
    EXPECT_EQ (instrument.model().name, "Kit");
    ASSERT_EQ (instrument.model().getNumGroups(), 2);

    const auto& hits = *instrument.model().getGroup (0);
    // round-robin gives zone selection 1, and output=3 is stored as output pair 2.
    EXPECT_EQ (hits.settings.zoneSelection, 1);
    EXPECT_EQ (hits.settings.outputPair, 2);
    ASSERT_EQ (hits.zones.size(), 2u);
    const auto& a = hits.zones[0]->settings;
    // keys=C4-E4 ends at E4, 64; vel=0-63 and loop=100-9000 carry over as written, and crossfade
    // sets loopCrossfade to 1.
    EXPECT_EQ (a.highKey, 64);
    EXPECT_EQ (a.highVelocity, 63);
    EXPECT_EQ (a.playback, playbackSustainLoop);
    EXPECT_EQ (a.loopStart, 100u);
    EXPECT_EQ (a.loopEnd, 9000u);
    EXPECT_EQ (a.loopCrossfade, 1);
    EXPECT_FLOAT_EQ (hits.zones[1]->settings.gainDb, -6.0f);

    const auto& tails = *instrument.model().getGroup (1);
    // release makes Tails release-triggered, and inactive keeps it out of the active groups,
    // leaving only Hits.
    EXPECT_EQ (tails.settings.releaseTrigger, 1);
    EXPECT_EQ (tails.zones[0]->settings.playback, playbackOneShot);
    EXPECT_EQ (instrument.player().getActiveGroups(), (std::vector<MGroup*> { instrument.model().getGroup (0) }));

    std::ofstream (temp.file ("kit/bad.txt")) << "zone a.wav keys=oops\n";
    // An unparseable key range fails make with 1.
    EXPECT_EQ (tool::runMake ({ temp.file ("bad.lrx"), "--manifest", temp.file ("kit/bad.txt") }), 1);
}

// Samples deleted after the instrument was made: info names each missing one once, however many
// zones name it, beyond the three the loader asks its delegate about, and not the one still there.
TEST (LrxTool, InfoListsEachMissingSampleOnce)
{
    TempFolder temp;
    writer::WavRecipe wav;
    wav.samples = writer::sine (440.0, 44100.0, 4000, 1);
    std::ofstream manifest (temp.file ("kit/manifest.txt"));
    int key = 40;

    // m1 appears twice, so two zones name the same deleted file; each zone gets its own key from
    // 40 upward.
    for (const auto* name : { "kept", "m1", "m2", "m1", "m3", "m4" })
    {
        ASSERT_TRUE (writer::writeWav (temp.file (std::string ("kit/") + name + ".wav"), wav));
        manifest << "zone " << name << ".wav root=" << key << " keys=" << key << "-" << key << "\n";
        ++key;
    }

    manifest.close();
    const auto out = temp.file ("kit/kit.lrx");
    ASSERT_EQ (tool::runMake ({ out, "--manifest", temp.file ("kit/manifest.txt") }), 0);

    for (const auto* name : { "m1", "m2", "m3", "m4" })
        std::filesystem::remove (temp.file (std::string ("kit/") + name + ".wav"));

    ::testing::internal::CaptureStdout();
    ASSERT_EQ (tool::runInfo ({ out }), 0);
    const auto printed = ::testing::internal::GetCapturedStdout();

    const auto section = printed.find ("missing samples: 4\n");
    ASSERT_NE (section, std::string::npos) << printed;
    // The section runs from its heading through the newline before the first blank line.
    const auto listed = printed.substr (section, printed.find ("\n\n", section) + 1 - section);

    for (const auto* name : { "m1", "m2", "m3", "m4" })
    {
        // The leading slash makes each name match only as a whole file name at the end of a path.
        const auto line = std::string ("/") + name + ".wav\n";
        const auto first = listed.find (line);
        EXPECT_NE (first, std::string::npos) << name << " in\n" << listed;
        EXPECT_EQ (listed.find (line, first + 1), std::string::npos) << name << " twice in\n" << listed;
    }

    EXPECT_EQ (listed.find ("kept.wav"), std::string::npos) << listed;
}

TEST (LrxTool, RenderWritesTheSongAndItsTailOrFailsClearly)
{
    TempFolder temp;
    writer::WavRecipe wav;
    wav.samples = writer::sine (440.0, 44100.0, 4000, 1);
    ASSERT_TRUE (writer::writeWav (temp.file ("a.wav"), wav));
    std::ofstream (temp.file ("m.txt")) << "zone a.wav root=A4\n";
    const auto inst = temp.file ("i.lrx");
    ASSERT_EQ (tool::runMake ({ inst, "--manifest", temp.file ("m.txt") }), 0);

    // One note from 0 to 0.5 s at 120 beats per minute (480 ticks a beat).
    const std::vector<std::uint8_t> midi {
        'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0x01, 0xe0,
        'M', 'T', 'r', 'k', 0, 0, 0, 20,
        0x00, 0xff, 0x51, 0x03, 0x07, 0xa1, 0x20,
        0x00, 0x90, 69, 100,
        0x83, 0x60, 0x80, 69, 0,
        0x00, 0xff, 0x2f, 0x00 };
    ASSERT_TRUE (writer::writeBytes (temp.file ("song.mid"), midi));

    const auto out = temp.file ("out.wav");
    ASSERT_EQ (tool::runRender ({ inst, temp.file ("song.mid"), out, "--rate", "48000", "--tail", "1", "--block", "100" }), 0);

    // 1.5 s of stereo 32-bit floats after a 94-byte header.
    EXPECT_EQ (std::filesystem::file_size (out), 94u + 72000u * 2u * 4u);

    ASSERT_EQ (tool::runRender ({ inst, temp.file ("song.mid"), out, "--all-outputs", "--tail", "0" }), 0);
    // Without --rate, 22050 frames are 0.5 s at 44100 Hz with no tail, and --all-outputs writes 32
    // channels.
    EXPECT_EQ (std::filesystem::file_size (out), 94u + 22050u * 32u * 4u);

    // A missing MIDI file, or a WAV given as instrument or as song, exits with 1; a missing output
    // argument is a usage error, 2.
    EXPECT_EQ (tool::runRender ({ inst, temp.file ("none.mid"), out }), 1);
    EXPECT_EQ (tool::runRender ({ temp.file ("a.wav"), temp.file ("song.mid"), out }), 1);
    EXPECT_EQ (tool::runRender ({ inst, temp.file ("a.wav"), out }), 1);
    EXPECT_EQ (tool::runRender ({ inst, temp.file ("song.mid") }), 2);
}

namespace
{
    // Reads bytes (up to 4) at p as a little-endian unsigned value, shifting in from the last byte
    // down.
    std::uint32_t le (const std::uint8_t* p, int bytes)
    {
        std::uint32_t v = 0;
        for (int i = bytes - 1; i >= 0; --i)
            v = (v << 8) | p[i];
        return v;
    }

    // `sox --i` on a file: its report and whatever it warned, or nothing when sox is not installed.
    std::optional<std::string> soxInfo (const std::string& path)
    {
        // When sox cannot be found, the caller skips its checks rather than failing.
        if (std::system ("command -v sox >/dev/null 2>&1") != 0)
            return std::nullopt;

        std::string text;
        // The path is single-quoted for the shell and stderr is merged, so sox's warnings reach
        // the text.
        if (auto* pipe = popen (("sox --i '" + path + "' 2>&1").c_str(), "r"))
        {
            std::array<char, 256> line {};
            while (std::fgets (line.data(), (int) line.size(), pipe) != nullptr)
                text += line.data();
            pclose (pipe);
        }
        return text;
    }
}

// The float format takes the extended format chunk and a "fact" chunk with the frame count; a
// file too large for 32-bit sizes becomes RF64.
TEST (LrxTool, FloatWavHeaderIsComplete)
{
    TempFolder temp;
    const auto frames = writer::sine (440.0, 48000.0, 1000, 3);

    for (const bool large : { false, true })
    {
        const auto path = temp.file (large ? "large.wav" : "small.wav");
        {
            // Three channels at 48000 Hz; the last argument is 4000 for the large file, below the
            // 12000 data bytes written, and 0xffffffff otherwise.
            writer::FloatWavStream out (path, 3, 48000, large ? 4000u : 0xffffffffu);
            ASSERT_TRUE (out.write (frames.data(), 600));
            // frames.data() + 600 * 3 skips the 600 frames already written, each of three
            // interleaved channels.
            ASSERT_TRUE (out.write (frames.data() + 600 * 3, 400));
            ASSERT_TRUE (out.finish());
        }

        std::ifstream in (path, std::ios::binary);
        std::vector<std::uint8_t> bytes ((std::istreambuf_iterator<char> (in)), std::istreambuf_iterator<char>());
        // 94 header bytes are 12 for RIFF, 36 for the JUNK or ds64 chunk, 26 for fmt with its
        // 18-byte body, 12 for fact and 8 for the data header; the data is 1000 frames of 3
        // channels of 4 bytes, 12000.
        ASSERT_EQ (bytes.size(), 94u + 12000u);
        const auto text = [&] (size_t at) { return std::string ((const char*) bytes.data() + at, 4); };

        EXPECT_EQ (text (0), large ? "RF64" : "RIFF");
        // In RF64 the 32-bit sizes are 0xffffffff and the real ones sit in ds64.
        EXPECT_EQ (le (&bytes[4], 4), large ? 0xffffffffu : 94u - 8u + 12000u);
        EXPECT_EQ (text (12), large ? "ds64" : "JUNK");
        EXPECT_EQ (text (48), "fmt ");
        EXPECT_EQ (le (&bytes[52], 4), 18u);
        EXPECT_EQ (le (&bytes[56], 2), 3u);          // IEEE float
        EXPECT_EQ (le (&bytes[58], 2), 3u);          // channels
        EXPECT_EQ (le (&bytes[60], 4), 48000u);
        // 3 channels of 4 bytes make 12 bytes a frame and 48000 * 12 = 576000 bytes a second.
        EXPECT_EQ (le (&bytes[64], 4), 48000u * 12u);
        EXPECT_EQ (le (&bytes[68], 2), 12u);
        EXPECT_EQ (le (&bytes[70], 2), 32u);
        EXPECT_EQ (le (&bytes[72], 2), 0u);
        EXPECT_EQ (text (74), "fact");
        EXPECT_EQ (le (&bytes[82], 4), large ? 0xffffffffu : 1000u);
        EXPECT_EQ (text (86), "data");
        EXPECT_EQ (le (&bytes[90], 4), large ? 0xffffffffu : 12000u);

        if (large)
        {
            // The ds64 body is 28 bytes: RIFF size and data size as 64-bit values, low word first,
            // then the 64-bit frame count at 36.
            EXPECT_EQ (le (&bytes[16], 4), 28u);
            EXPECT_EQ (le (&bytes[20], 4), 94u - 8u + 12000u);   // 64-bit RIFF size
            EXPECT_EQ (le (&bytes[24], 4), 0u);
            EXPECT_EQ (le (&bytes[28], 4), 12000u);              // 64-bit data size
            EXPECT_EQ (le (&bytes[36], 4), 1000u);               // 64-bit frame count
        }

        float last;
        std::memcpy (&last, &bytes[bytes.size() - 4], 4);
        // The last 4 bytes are the final sample of the last frame, so nothing was dropped or
        // padded.
        EXPECT_EQ (last, frames.back());

        if (const auto info = soxInfo (path))
        {
            EXPECT_EQ (info->find ("WARN"), std::string::npos) << *info;
            EXPECT_NE (info->find ("Channels       : 3"), std::string::npos) << *info;
            EXPECT_NE (info->find ("1000 samples"), std::string::npos) << *info;
            EXPECT_NE (info->find ("32-bit Floating Point PCM"), std::string::npos) << *info;
        }
    }
}
