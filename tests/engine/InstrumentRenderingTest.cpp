// End to end: instruments written by the writer (referenced and embedded WAV samples, with and
// without streaming), loaded from disk and rendered, and MIDI files rendered by `lrx render`. Every
// expectation is a measured frequency, level, time or channel, worked out from the tones the test
// synthesised.

#include "FileFixtures.h"
#include "MidiFileBytes.h"
#include "RenderedWav.h"
#include "VoiceTestKit.h"
#include "lrx/Commands.h"
#include "MInstrument.h"
#include "writer/InstrumentWriter.h"
#include "writer/WavWriter.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>

using namespace lrx;
using lrx::testing::TempFolder;
using lrx::test::measureFrequency;
using lrx::test::putBigEndian;
using lrx::test::putVarLength;

namespace
{
    constexpr double twoPi = 6.283185307179586476925286766559;

    // The two tones. Each loop holds whole periods, so a held note stays one clean cosine; the
    // cosine starts at its peak, so a note's first output sample is loud.
    //   low:  220.5 Hz at 44100 Hz (period 200 frames), 16-bit mono, root 57, keys 0..63
    //   high: 960 Hz at 48000 Hz (period 50 frames), 24-bit stereo with the right channel at
    //         half level, root 81, keys 64..127, zone gain -6 dB, in a group of its own
    constexpr double lowHz = 220.5, highHz = 960.0;
    constexpr int lowRoot = 57, highRoot = 81;
    constexpr float peak = 0.5f;
    constexpr double highZoneGainDb = -6.0;

    std::vector<float> cosine (double hz, int rate, int frames, int channels, const std::vector<float>& levels)
    {
        std::vector<float> out ((size_t) (frames * channels));
        for (int i = 0; i < frames; ++i)
            for (int c = 0; c < channels; ++c)
                out[(size_t) (i * channels + c)] = (float) (levels[(size_t) c] * std::cos (twoPi * hz * i / rate));
        return out;
    }

    struct Options
    {
        bool embed = false;
        bool streaming = false;
        int highOutputPair = 0;
    };

    // Writes the tones as WAV files and an instrument that uses them; returns its path.
    std::string writeToneInstrument (const TempFolder& temp, const Options& options)
    {
        writer::WavSpec low;
        low.sampleRate = 44100;
        low.samples = cosine (lowHz, 44100, 88200, 1, { peak });
        EXPECT_TRUE (writer::writeWav (temp.file ("tones/low.wav"), low));

        writer::WavSpec high;
        high.sampleRate = 48000;
        high.channels = 2;
        high.bitsPerSample = 24;
        high.samples = cosine (highHz, 48000, 96000, 2, { peak, peak / 2 });
        EXPECT_TRUE (writer::writeWav (temp.file ("tones/high.wav"), high));

        auto recipe = writer::defaultInstrument();
        recipe.name = "Tones";
        recipe.embed = options.embed;
        recipe.settings.streamingStored = options.streaming ? 1 : 0;
        recipe.settings.streamBufferFramesStored = 8192;   // many refills within a held note
        recipe.settings.voiceCountStored = 8;

        auto zone = [&] (const char* file, int root, int lowKey, int highKey, std::uint64_t loopStart, std::uint64_t loopEnd)
        {
            writer::ZoneSpec z;
            z.sampleName = file;
            z.sourcePath = options.embed ? temp.file (file) : std::string();
            z.settings = writer::defaultZoneSettings (root, lowKey, highKey);
            z.settings.playback = playbackSustainLoop;
            z.settings.loopStart = loopStart;
            z.settings.loopEnd = loopEnd;
            return z;
        };

        writer::GroupSpec lowGroup;
        lowGroup.name = "Low";
        lowGroup.settings = writer::defaultGroupSettings();
        lowGroup.zones.push_back (zone ("tones/low.wav", lowRoot, 0, 63, 20000, 80000));

        writer::GroupSpec highGroup;
        highGroup.name = "High";
        highGroup.settings = writer::defaultGroupSettings();
        highGroup.settings.outputPair = options.highOutputPair;
        highGroup.zones.push_back (zone ("tones/high.wav", highRoot, 64, 127, 10000, 90000));
        highGroup.zones.back().settings.gainDb = (float) highZoneGainDb;

        recipe.groups = { lowGroup, highGroup };

        const auto path = temp.file (options.embed ? "embedded.lrx" : "referenced.lrx");
        std::string error;
        EXPECT_TRUE (writer::writeInstrument (recipe, path, error)) << error;
        return path;
    }

    // The level in dB of a sine-like signal's peak, from its RMS.
    double peakDbFromRms (const std::vector<float>& x, size_t from, size_t to)
    {
        double sum = 0.0;
        for (size_t i = from; i < to; ++i)
            sum += (double) x[i] * x[i];
        return 10.0 * std::log10 (2.0 * sum / (double) (to - from));
    }

    double largestStep (const std::vector<float>& x, size_t from, size_t to)
    {
        double step = 0.0;
        for (size_t i = from + 1; i < to; ++i)
            step = std::max (step, (double) std::fabs (x[i] - x[i - 1]));
        return step;
    }

    // The level of the "Normal" curve at a velocity with the default floor of -48 dB.
    double velocityDb (int velocity)
    {
        // n(v)/300 of the curve table, for the two velocities the tests play.
        const double curve = velocity == 127 ? 1.0 : velocity == 64 ? 226.0 / 300.0 : NAN;
        return -48.0 + curve * 48.0;
    }

    //==============================================================================================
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
// Held notes of both tones play at the expected pitch and level over their whole length: through
// the loops, the stream buffers when streaming and (for the high tone) a sample-rate conversion,
// with no click at any join.
static void checkPitchesAndLevels (bool embed, bool streaming)
{
    struct Case { int key; int velocity; double hz; double leftDb; double rightDb; };
    const auto half = 20.0 * std::log10 (0.5);
    const Case cases[] = {
        { lowRoot,       127, lowHz,                                half + velocityDb (127), half + velocityDb (127) },
        { lowRoot + 5,   127, lowHz * std::pow (2.0, 5.0 / 12.0),   half + velocityDb (127), half + velocityDb (127) },
        { lowRoot - 12,  64,  lowHz / 2.0,                          half + velocityDb (64),  half + velocityDb (64) },
        { highRoot,      127, highHz,                               half + highZoneGainDb,   2 * half + highZoneGainDb },
        { highRoot + 12, 127, highHz * 2.0,                         half + highZoneGainDb,   2 * half + highZoneGainDb },
        { highRoot - 7,  64,  highHz * std::pow (2.0, -7.0 / 12.0), half + highZoneGainDb + velocityDb (64),
                                                                    2 * half + highZoneGainDb + velocityDb (64) },
    };

    SCOPED_TRACE (std::string (embed ? "embedded" : "referenced") + (streaming ? ", streaming" : ", in memory"));
    TempFolder temp;
    const auto path = writeToneInstrument (temp, { embed, streaming, 0 });

    MInstrument instrument;
    instrument.setSampleRate (44100.0f);
    ASSERT_TRUE (instrument.loadInstrument (path)) << instrument.getLoadError();
    EXPECT_TRUE (instrument.getLoadWarnings().empty());
    instrument.model().settings.clipOutput = 0;
    ASSERT_EQ (instrument.model().getNumGroups(), 2);
    ASSERT_EQ (instrument.player().getActiveGroups().size(), 2u);
    EXPECT_EQ (instrument.model().getGroup (0)->zones.at (0)->streaming, streaming);

    // 2.5 s held: beyond the end of the stream head, through several refills and (low tone at its
    // root and above) the loop jump at frame 80000.
    constexpr int held = 110250, rest = 22050;

    for (const auto& c : cases)
    {
        SCOPED_TRACE ("key " + std::to_string (c.key) + ", velocity " + std::to_string (c.velocity));
        const auto out = test::render (instrument.player(), held + rest, 512, 2, [&] (int start, int frames)
        {
            instrument.serveStreamsNow();   // as an offline render does, before every block

            if (start == 0)
                instrument.player().queueMidiEvent (0x90, 0, c.key, c.velocity, 0);
            else if (start <= held && held < start + frames)
                instrument.player().queueMidiEvent (0x80, 0, c.key, 0, held - start);
        });

        // Whole quarter seconds from 0.1 s to the note-off: each one at the pitch and level.
        for (size_t from = 4410; from + 11025 <= (size_t) held; from += 11025)
        {
            const auto to = from + 11025;
            EXPECT_NEAR (measureFrequency (out.left(), 44100.0, from, to) / c.hz, 1.0, 0.0005) << "at frame " << from;
            EXPECT_NEAR (peakDbFromRms (out.left(), from, to), c.leftDb, 0.1) << "at frame " << from;
            EXPECT_NEAR (peakDbFromRms (out.right(), from, to), c.rightDb, 0.1) << "at frame " << from;
        }

        // No sample moves further than the sine's steepest slope allows (the first few frames,
        // where the interpolation reaches before the sample's start, aside).
        const auto slope = twoPi * c.hz / 44100.0 * std::pow (10.0, c.leftDb / 20.0);
        EXPECT_LT (largestStep (out.left(), 4, held), 1.05 * slope + 1e-4);

        // The release (100 ms) fades the note out within the rest.
        EXPECT_LT (std::fabs (out.left().back()), 1e-4f);
    }
}

TEST (InstrumentRendering, WrittenInstrumentsPlayTheirPitchesAndLevels)
{
    checkPitchesAndLevels (false, false);
    checkPitchesAndLevels (true, false);
}

// The same instruments streaming from disk. Disabled until the streaming voice plays its buffers:
// it still reads like a plain voice, so notes jump at the end of the stream head.
TEST (InstrumentRendering, StreamedInstrumentsPlayTheirPitchesAndLevels)
{
    checkPitchesAndLevels (false, true);
    checkPitchesAndLevels (true, true);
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
    writer::WavSpec burst;
    burst.samples = writer::sine (1000.0, 44100.0, 441, 1, 0.8f);
    ASSERT_TRUE (writer::writeWav (temp.file ("burst.wav"), burst));

    auto recipe = writer::defaultInstrument();
    recipe.settings.delayEnable = 1;
    recipe.settings.delaySyncLeft = recipe.settings.delaySyncRight = 3;
    recipe.settings.delayFeedback = 0.0f;
    recipe.settings.delayMix = 0.5f;
    writer::GroupSpec group { "Burst", writer::defaultGroupSettings(), {} };
    group.zones.push_back ({ "burst.wav", {}, writer::defaultZoneSettings() });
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
