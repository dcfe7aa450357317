// `lrx render`: MIDI files rendered through the tone instrument (support/ToneInstrument.h). Every
// expectation is a measured frequency, level, time or channel.

#include "FileFixtures.h"
#include "MidiFileBytes.h"
#include "RenderedWav.h"
#include "ToneInstrument.h"
#include "VoiceTestKit.h"
#include "lrx/Commands.h"
#include "writer/InstrumentWriter.h"
#include "writer/WavWriter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>

using namespace lrx;
using namespace lrx::test;
using lrx::testing::TempFolder;

namespace
{
    // A standard MIDI file, written byte by byte.
    struct TrackEvent
    {
        std::uint32_t tick;
        std::vector<std::uint8_t> bytes;
    };

    TrackEvent tempoEvent (std::uint32_t tick, double bpm)
    {
        const auto microseconds = (std::uint32_t) std::lround (60000000.0 / bpm);
        return { tick, { 0xff, 0x51, 0x03, (std::uint8_t) (microseconds >> 16), (std::uint8_t) (microseconds >> 8), (std::uint8_t) microseconds } };
    }

    std::vector<TrackEvent> note (std::uint32_t on, std::uint32_t off, int key, int velocity)
    {
        return { { on, { 0x90, (std::uint8_t) key, (std::uint8_t) velocity } }, { off, { 0x80, (std::uint8_t) key, 0 } } };
    }

    std::vector<std::uint8_t> midiFile (int format, int ticksPerBeat, std::vector<std::vector<TrackEvent>> tracks)
    {
        std::vector<std::uint8_t> out { 'M', 'T', 'h', 'd', 0, 0, 0, 6 };
        putBigEndian (out, (std::uint32_t) format, 2);
        putBigEndian (out, (std::uint32_t) tracks.size(), 2);
        putBigEndian (out, (std::uint32_t) ticksPerBeat, 2);

        for (auto& track : tracks)
        {
            std::stable_sort (track.begin(), track.end(), [] (const auto& a, const auto& b) { return a.tick < b.tick; });
            std::vector<std::uint8_t> body;
            std::uint32_t now = 0;

            for (const auto& e : track)
            {
                putVarLength (body, e.tick - now);
                now = e.tick;
                body.insert (body.end(), e.bytes.begin(), e.bytes.end());
            }

            body.insert (body.end(), { 0x00, 0xff, 0x2f, 0x00 });
            out.insert (out.end(), { 'M', 'T', 'r', 'k' });
            putBigEndian (out, (std::uint32_t) body.size(), 4);
            out.insert (out.end(), body.begin(), body.end());
        }

        return out;
    }

    size_t firstLoudFrom (const std::vector<float>& x, size_t from, float threshold = 0.01f)
    {
        for (size_t i = from; i < x.size(); ++i)
            if (std::fabs (x[i]) > threshold)
                return i;
        return x.size();
    }

    bool silent (const std::vector<float>& x, size_t from, size_t to)
    {
        return std::all_of (x.begin() + (std::ptrdiff_t) from, x.begin() + (std::ptrdiff_t) std::min (to, x.size()),
                            [] (float v) { return v == 0.0f; });
    }

    // Captures what a command prints on stderr.
    template <typename Fn>
    std::pair<int, std::string> withStderr (Fn&& run)
    {
        ::testing::internal::CaptureStderr();
        const int code = run();
        return { code, ::testing::internal::GetCapturedStderr() };
    }
}

//==================================================================================================
// `lrx render` places every note at its time in the tempo map (format 0, and format 1 with a
// tempo change in its tempo track), at the output rate asked for, identically for any block size.
TEST (InstrumentRendering, RenderToolPlaysMidiFilesAtTheirTimes)
{
    TempFolder temp;
    const auto instrument = writeToneInstrument (temp, { false, false, 2 });

    // Format 0 at 120 beats per minute: the low tone 0.0 .. 0.5 s, the high one 1.0 .. 1.5 s.
    std::vector<TrackEvent> single { tempoEvent (0, 120.0) };
    for (auto& e : note (0, 480, lowRoot, 127)) single.push_back (e);
    for (auto& e : note (960, 1440, highRoot, 127)) single.push_back (e);
    ASSERT_TRUE (writer::writeBytes (temp.file ("format0.mid"), midiFile (0, 480, { single })));

    // Format 1: a tempo track going from 120 to 60 beats per minute at beat 2 (1.0 s), and a
    // note track: the low tone 0.0 .. 0.5 s, the high one from beat 3 (2.0 s) to beat 4 (3.0 s).
    std::vector<TrackEvent> tempoTrack { tempoEvent (0, 120.0), tempoEvent (960, 60.0) };
    std::vector<TrackEvent> notes;
    for (auto& e : note (0, 480, lowRoot, 127)) notes.push_back (e);
    for (auto& e : note (1440, 1920, highRoot, 127)) notes.push_back (e);
    ASSERT_TRUE (writer::writeBytes (temp.file ("format1.mid"), midiFile (1, 480, { tempoTrack, notes })));

    struct Case { const char* song; double rate; double highOn, highOff; };
    const Case cases[] = { { "format0.mid", 44100.0, 1.0, 1.5 }, { "format1.mid", 48000.0, 2.0, 3.0 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.song);
        const auto rate = std::to_string ((int) c.rate);
        const auto out = temp.file ("all.wav");
        ASSERT_EQ (tool::runRender ({ instrument, temp.file (c.song), out, "--rate", rate, "--all-outputs", "--tail", "0.5" }), 0);
        const auto wav = test::readRenderedWav (out);
        ASSERT_EQ (wav.channels, 32);
        EXPECT_EQ (wav.sampleRate, (int) c.rate);
        EXPECT_EQ (wav.data[0].size(), (size_t) std::ceil ((c.highOff + 0.5) * c.rate));

        // The low tone on pair 0 from frame 0, the high one on pair 2 from its note-on.
        const auto highOn = (size_t) std::llround (c.highOn * c.rate);
        const auto lowOff = (size_t) std::llround (0.5 * c.rate);
        EXPECT_GT (std::fabs (wav.data[0][0]), 0.4f);
        EXPECT_NEAR (measureFrequency (wav.data[0], c.rate, 100, lowOff) / lowHz, 1.0, 0.001);
        EXPECT_TRUE (silent (wav.data[0], lowOff + (size_t) c.rate / 5, wav.data[0].size()));

        EXPECT_TRUE (silent (wav.data[4], 0, highOn));
        EXPECT_EQ (firstLoudFrom (wav.data[4], 0), highOn);
        EXPECT_EQ (firstLoudFrom (wav.data[5], 0), highOn);
        EXPECT_NEAR (measureFrequency (wav.data[4], c.rate, highOn + 100, (size_t) (c.highOff * c.rate)) / highHz, 1.0, 0.001);
        EXPECT_NEAR (peakDbFromRms (wav.data[5], highOn + 100, highOn + 100 + (size_t) c.rate / 4),
                     2 * 20.0 * std::log10 (0.5) + highZoneGainDb, 0.1);

        for (int channel = 0; channel < 32; ++channel)
        {
            const bool used = channel == 0 || channel == 1 || channel == 4 || channel == 5;
            EXPECT_TRUE (used || silent (wav.data[(size_t) channel], 0, wav.data[0].size())) << "channel " << channel;
        }

        // Without --all-outputs the instrument has only its main pair, as in a host that connects
        // no other output: the group of pair 2 plays there too, so the file holds the sum of both
        // pairs. The block size changes nothing.
        const auto pair0 = temp.file ("pair0.wav"), small = temp.file ("small.wav");
        ASSERT_EQ (tool::runRender ({ instrument, temp.file (c.song), pair0, "--rate", rate, "--tail", "0.5" }), 0);
        ASSERT_EQ (tool::runRender ({ instrument, temp.file (c.song), small, "--rate", rate, "--tail", "0.5", "--block", "100" }), 0);
        const auto stereo = test::readRenderedWav (pair0);
        ASSERT_EQ (stereo.channels, 2);
        ASSERT_EQ (stereo.data[0].size(), wav.data[0].size());

        for (size_t side = 0; side < 2; ++side)
        {
            float largestDifference = 0.0f;
            for (size_t i = 0; i < stereo.data[side].size(); ++i)
                largestDifference = std::max (largestDifference,
                                              std::fabs (stereo.data[side][i] - (wav.data[side][i] + wav.data[4 + side][i])));
            EXPECT_LT (largestDifference, 1e-6f) << "side " << side;
        }

        EXPECT_GT (std::fabs (stereo.data[0][highOn]), 0.1f);
        EXPECT_TRUE (test::readRenderedWav (small).bytes == stereo.bytes);
    }
}

// A host's transport follows the song's tempo map, and so does `lrx render`: a delay synced to
// quarter notes echoes one beat of the tempo in force, 0.6 s at 100 beats a minute.
TEST (InstrumentRendering, RenderToolFollowsTheTempoMap)
{
    TempFolder temp;

    // A 10 ms burst at 1 kHz on every key, and a delay of a quarter note on both sides without
    // feedback: each note echoes once.
    writer::WavRecipe burst;
    burst.samples = writer::sine (1000.0, 44100.0, 441, 1, 0.8f);
    ASSERT_TRUE (writer::writeWav (temp.file ("burst.wav"), burst));

    auto recipe = writer::defaultInstrument();
    recipe.settings.delayEnable = 1;
    recipe.settings.delaySyncLeft = recipe.settings.delaySyncRight = 3;
    recipe.settings.delayFeedback = 0.0f;
    recipe.settings.delayMix = 0.5f;
    writer::GroupRecipe group { "Burst", writer::defaultGroupSettings(), {} };
    group.zones.push_back ({ "burst.wav", {}, writer::defaultZoneSettings(), {} });
    group.zones[0].settings.playback = playbackOneShot;
    recipe.groups.push_back (group);
    std::string error;
    const auto instrument = temp.file ("echo.lrx");
    ASSERT_TRUE (writer::writeInstrument (recipe, instrument, error)) << error;

    // The first loud frame from a given one on, where the burst or its echo starts.
    const auto onset = [] (const std::vector<float>& x, size_t from) { return (double) firstLoudFrom (x, from, 0.05f); };
    const auto song = temp.file ("song.mid"), out = temp.file ("out.wav");

    // 100 beats a minute from the start.
    std::vector<TrackEvent> steady { tempoEvent (0, 100.0) };
    for (auto& e : note (0, 240, 60, 100)) steady.push_back (e);
    ASSERT_TRUE (writer::writeBytes (song, midiFile (0, 480, { steady })));
    ASSERT_EQ (tool::runRender ({ instrument, song, out, "--tail", "1" }), 0);
    auto left = test::readRenderedWav (out).data.at (0);
    EXPECT_NEAR (onset (left, 0), 0.0, 4.0);
    EXPECT_NEAR (onset (left, 2000), 26460.0, 8.0);

    // Format 1: 120 (the default, no tempo event) for two beats, then 100; a note on beat 0 and
    // one on beat 2 (1 s). Blocks of 300 frames do not meet the tempo change at a block start.
    std::vector<TrackEvent> tempoTrack { tempoEvent (960, 100.0) };
    std::vector<TrackEvent> notes;
    for (auto& e : note (0, 240, 60, 100)) notes.push_back (e);
    for (auto& e : note (960, 1200, 60, 100)) notes.push_back (e);
    ASSERT_TRUE (writer::writeBytes (song, midiFile (1, 480, { tempoTrack, notes })));
    ASSERT_EQ (tool::runRender ({ instrument, song, out, "--tail", "1", "--block", "300" }), 0);
    left = test::readRenderedWav (out).data.at (0);
    EXPECT_NEAR (onset (left, 2000), 22050.0, 8.0);
    EXPECT_NEAR (onset (left, 22050 + 2000), 44100.0, 4.0);
    EXPECT_NEAR (onset (left, 44100 + 2000), 44100.0 + 26460.0, 8.0);
}

// What scripts rely on: the tail option, exit codes, one-line messages, and a warning (not a
// failure) for a missing sample.
TEST (InstrumentRendering, RenderToolOptionsAndFailures)
{
    TempFolder temp;
    const auto instrument = writeToneInstrument (temp, { false, false, 0 });
    std::vector<TrackEvent> events { tempoEvent (0, 120.0) };
    for (auto& e : note (0, 480, lowRoot, 127)) events.push_back (e);
    for (auto& e : note (0, 480, highRoot, 127)) events.push_back (e);
    const auto song = temp.file ("song.mid");
    ASSERT_TRUE (writer::writeBytes (song, midiFile (0, 480, { events })));
    const auto out = temp.file ("out.wav");

    // The tail follows the last event (0.5 s); a song of exactly --max-length passes.
    for (const auto& [tail, frames] : { std::pair { "0", 22050u }, std::pair { "0.25", 33075u }, std::pair { "3", 154350u } })
    {
        ASSERT_EQ (tool::runRender ({ instrument, song, out, "--tail", tail, "--max-length", "3.5" }), 0) << tail;
        EXPECT_EQ (test::readRenderedWav (out).data[0].size(), frames) << tail;
    }

    // Unreadable inputs: exit 1 and one line naming the problem; the output is not written.
    std::filesystem::remove (out);
    ASSERT_TRUE (writer::writeBytes (temp.file ("junk.lrx"), { 'n', 'o', 'p', 'e' }));
    ASSERT_TRUE (writer::writeBytes (temp.file ("junk.mid"), { 'M', 'T', 'h', 'd', 0, 0 }));
    ASSERT_TRUE (writer::writeBytes (temp.file ("format2.mid"), midiFile (2, 480, { events })));

    // Ticks without a length (a time division of 0, or SMPTE frames of 0 ticks) and songs longer
    // than the bound (the default hour, or --max-length; the tail counts) are refused too.
    ASSERT_TRUE (writer::writeBytes (temp.file ("division0.mid"), midiFile (0, 0, { events })));
    ASSERT_TRUE (writer::writeBytes (temp.file ("smpte0.mid"), midiFile (0, 0xe700, { events })));
    auto late = events;
    late.push_back ({ 2 * 3600 * 2 * 480, { 0x80, (std::uint8_t) lowRoot, 0 } });
    ASSERT_TRUE (writer::writeBytes (temp.file ("late.mid"), midiFile (0, 480, { late })));

    const std::vector<std::vector<std::string>> unreadable {
        { temp.file ("none.lrx"), song, out },
        { instrument, temp.file ("division0.mid"), out },
        { instrument, temp.file ("smpte0.mid"), out },
        { instrument, temp.file ("late.mid"), out },
        { instrument, song, out, "--max-length", "2.4" },
        { temp.file ("junk.lrx"), song, out },
        { instrument, temp.file ("none.mid"), out },
        { instrument, temp.file ("junk.mid"), out },
        { instrument, temp.file ("format2.mid"), out },
        { instrument, song, temp.path() + "/no-such-folder/out.wav" },
    };

    for (const auto& args : unreadable)
    {
        const auto [code, message] = withStderr ([&] { return tool::runRender (args); });
        EXPECT_EQ (code, 1) << args[0] << " " << args[1];
        EXPECT_EQ (message.rfind ("lrx render: ", 0), 0u) << message;
        EXPECT_EQ (std::count (message.begin(), message.end(), '\n'), 1) << message;
    }

    EXPECT_FALSE (std::filesystem::exists (out));

    // Bad options: exit 2.
    for (const auto& bad : std::vector<std::vector<std::string>> { { "--rate", "0" }, { "--block", "0" }, { "--tail", "-1" },
                                                                   { "--rate" }, { "--bogus" }, { "--block", "12x" },
                                                                   { "--max-length", "-1" } })
    {
        auto args = std::vector<std::string> { instrument, song, out };
        args.insert (args.end(), bad.begin(), bad.end());
        EXPECT_EQ (withStderr ([&] { return tool::runRender (args); }).first, 2) << bad[0];
    }

    // A missing sample: a warning naming it, and the rest rendered.
    std::filesystem::remove (temp.file ("tones/high.wav"));
    const auto [code, message] = withStderr ([&] { return tool::runRender ({ instrument, song, out }); });
    EXPECT_EQ (code, 0);
    EXPECT_NE (message.find ("warning"), std::string::npos) << message;
    EXPECT_NE (message.find ("high.wav"), std::string::npos) << message;
    const auto wav = test::readRenderedWav (out);
    ASSERT_EQ (wav.channels, 2);
    EXPECT_NEAR (measureFrequency (wav.data[0], 44100.0, 100, 22050) / lowHz, 1.0, 0.001);
    EXPECT_NEAR (peakDbFromRms (wav.data[0], 100, 11125), 20.0 * std::log10 (0.5), 0.1);
}
