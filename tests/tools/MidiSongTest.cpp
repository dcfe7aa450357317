// The MIDI files `lrx render` plays, read into timed events and a tempo map.
#include "demo/Demo.h"
#include "MidiFileBytes.h"
#include "lrx/MidiSong.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

using lrx::tool::MidiSong;
using lrx::test::putBigEndian;
using lrx::test::putVarLength;

namespace
{
    // A track as written: each event's delta time, then its bytes as they stand in the file
    // (running status included).
    struct Delta
    {
        std::uint32_t ticks;
        std::vector<std::uint8_t> bytes;
    };

    std::vector<std::uint8_t> midiFile (int format, int division, const std::vector<std::vector<Delta>>& tracks)
    {
        std::vector<std::uint8_t> out { 'M', 'T', 'h', 'd', 0, 0, 0, 6 };
        putBigEndian (out, (std::uint32_t) format, 2);
        putBigEndian (out, (std::uint32_t) tracks.size(), 2);
        putBigEndian (out, (std::uint32_t) division, 2);

        for (const auto& track : tracks)
        {
            std::vector<std::uint8_t> body;

            for (const auto& e : track)
            {
                putVarLength (body, e.ticks);
                body.insert (body.end(), e.bytes.begin(), e.bytes.end());
            }

            body.insert (body.end(), { 0x00, 0xff, 0x2f, 0x00 });
            out.insert (out.end(), { 'M', 'T', 'r', 'k' });
            putBigEndian (out, (std::uint32_t) body.size(), 4);
            out.insert (out.end(), body.begin(), body.end());
        }

        return out;
    }

    std::vector<std::uint8_t> tempoBytes (double bpm)
    {
        const auto microseconds = (std::uint32_t) std::lround (60000000.0 / bpm);
        return { 0xff, 0x51, 0x03, (std::uint8_t) (microseconds >> 16), (std::uint8_t) (microseconds >> 8), (std::uint8_t) microseconds };
    }

    // The framework's own reading, as `lrx render` read files before: matched note-offs made by
    // the framework, ticks converted by the framework, the same events kept, sorted by time.
    std::vector<MidiSong::TimedMessage> readByTheFramework (const std::vector<std::uint8_t>& bytes)
    {
        juce::MemoryInputStream stream (bytes.data(), bytes.size(), false);
        juce::MidiFile midi;
        EXPECT_TRUE (midi.readFrom (stream, true));
        midi.convertTimestampTicksToSeconds();

        std::vector<MidiSong::TimedMessage> events;

        for (int t = 0; t < midi.getNumTracks(); ++t)
            for (const auto* event : *midi.getTrack (t))
                if (const auto& m = event->message; ! m.isMetaEvent() && ! m.isSysEx() && m.getRawDataSize() <= 3)
                    events.push_back ({ m.getTimeStamp(), m });

        std::stable_sort (events.begin(), events.end(), [] (const auto& a, const auto& b) { return a.seconds < b.seconds; });
        return events;
    }

    std::string describe (const juce::MidiMessage& m)
    {
        return m.getDescription().toStdString();
    }
}

// The same events at the same times, to the last bit, as the framework's reading gives: the demo
// song (tempo track, slowing at the end, four tracks), keys struck again while they sound, with
// running status, tempo and time signature at the same tick and a tempo change between them, and
// SMPTE time.
TEST (MidiSong, ReadsAsTheFrameworksOwnReading)
{
    const std::vector<Delta> restruck {
        { 0, tempoBytes (100.0) }, { 0, { 0xff, 0x58, 0x04, 3, 3, 24, 8 } },
        { 0, { 0x90, 60, 100 } }, { 240, { 62, 90 } }, { 240, { 60, 80 } },     // 60 struck again while it sounds
        { 0, { 0xa0, 60, 10 } },                                                // aftertouch: not a release
        { 100, tempoBytes (140.0) }, { 0, { 0xff, 0x58, 0x04, 6, 3, 24, 8 } },
        { 380, { 0x90, 60, 0 } }, { 0, { 0x91, 60, 70 } }, { 0, { 0x91, 60, 70 } },
        { 480, { 0x80, 62, 0 } }, { 0, { 0x81, 60, 0 } },
    };

    const std::vector<std::pair<const char*, std::vector<std::uint8_t>>> cases {
        { "demo song", lrx::demo::demoSong() },
        { "keys struck again, format 0", midiFile (0, 480, { restruck }) },
        { "keys struck again, format 1", midiFile (1, 96, { { { 0, tempoBytes (90.0) }, { 1000, tempoBytes (180.0) } }, restruck }) },
        { "SMPTE, 25 frames of 40 ticks", midiFile (0, 0xe728, { restruck }) },
        // Found by the fuzzer: a key byte of 188 is a key of its own, not key 60 of the next
        // channel (the pairing's table had 128 keys a channel).
        { "key bytes over 127", midiFile (0, 480, { { { 0, { 0x90, 188, 100 } }, { 10, { 0x91, 60, 100 } }, { 10, { 0x81, 60, 0 } },
                                                    { 10, { 0x80, 188, 0 } } } }) },
    };

    for (const auto& [name, bytes] : cases)
    {
        SCOPED_TRACE (name);
        MidiSong song;
        std::string error;
        ASSERT_TRUE (MidiSong::read (bytes.data(), bytes.size(), song, error)) << error;

        const auto expected = readByTheFramework (bytes);
        ASSERT_EQ (song.events.size(), expected.size());

        for (size_t i = 0; i < expected.size(); ++i)
        {
            ASSERT_EQ (song.events[i].seconds, expected[i].seconds) << "event " << i;
            ASSERT_EQ (describe (song.events[i].message), describe (expected[i].message)) << "event " << i;
        }
    }
}

// A key struck again while it sounds is released just before, at the same time.
TEST (MidiSong, AKeyStruckAgainIsReleasedFirst)
{
    const auto bytes = midiFile (0, 480, { { { 0, { 0x90, 60, 100 } }, { 480, { 0x90, 60, 90 } }, { 480, { 0x80, 60, 0 } } } });
    MidiSong song;
    std::string error;
    ASSERT_TRUE (MidiSong::read (bytes.data(), bytes.size(), song, error)) << error;

    // 120 beats per minute: a beat of 480 ticks is 0.5 s.
    ASSERT_EQ (song.events.size(), 4u);
    const struct { double seconds; bool on; } expected[] { { 0.0, true }, { 0.5, false }, { 0.5, true }, { 1.0, false } };

    for (size_t i = 0; i < 4; ++i)
    {
        EXPECT_DOUBLE_EQ (song.events[i].seconds, expected[i].seconds) << i;
        EXPECT_EQ (song.events[i].message.isNoteOn(), expected[i].on) << i;
        EXPECT_EQ (song.events[i].message.getNoteNumber(), 60) << i;
    }
}

// A hostile file costs time and memory in proportion to its size. Dense tempo changes under dense
// notes (each event's time used to take a walk over every tempo change before it: this file took
// minutes) and a key struck again and again (each re-strike used to be inserted into the middle of
// the track) read with exact times; a file over the size bound is refused before it is parsed.
TEST (MidiSong, HostileFilesAreReadInProportionToTheirSize)
{
    constexpr int count = 150000;
    std::vector<Delta> track;
    track.reserve (3 * count);

    // Every tick a tempo change, alternating 120 and 60 beats per minute, and a note-on of the
    // same key; 1 tick is 1/480 beat.
    for (int i = 0; i < count; ++i)
    {
        track.push_back ({ i == 0 ? 0u : 1u, tempoBytes (i % 2 == 0 ? 120.0 : 60.0) });
        track.push_back ({ 0, { 0x90, 60, 100 } });
    }

    const auto bytes = midiFile (0, 480, { track });
    MidiSong song;
    std::string error;
    ASSERT_TRUE (MidiSong::read (bytes.data(), bytes.size(), song, error)) << error;

    // Every note-on but the first releases the key first.
    ASSERT_EQ (song.events.size(), (size_t) (2 * count - 1));

    // Before tick k lie (k + 1) / 2 ticks at 120 (0.5/480 s each) and k / 2 at 60 (1/480 s each).
    const auto secondsAtTick = [] (int k) { return ((k + 1) / 2) * (0.5 / 480.0) + (k / 2) * (1.0 / 480.0); };

    for (const int k : { 1, 2, 3, 1001, 74999, count - 1 })
        EXPECT_NEAR (song.events[(size_t) (2 * k)].seconds, secondsAtTick (k), 1.0e-9) << "tick " << k;

    EXPECT_EQ (song.tempoMap.size(), (size_t) count);

    // One byte over the bound: refused, whatever it holds.
    std::vector<std::uint8_t> huge (MidiSong::maxFileBytes + 1, 0);
    std::copy (bytes.begin(), bytes.end(), huge.begin());
    EXPECT_FALSE (MidiSong::read (huge.data(), huge.size(), song, error));
    EXPECT_NE (error.find ("larger than 16 MB"), std::string::npos) << error;
}
