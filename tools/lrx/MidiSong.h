#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace lrx::tool
{

// A standard MIDI file (format 0 or 1) as `lrx render` plays it: the channel messages of every
// track in time order, in seconds, and the tempo map a host's transport would report.
struct MidiSong
{
    struct TimedMessage
    {
        double seconds;
        juce::MidiMessage message;
    };

    // A point of the song's tempo map.
    struct TempoChange
    {
        double seconds;
        float bpm;
        int denominator;
    };

    std::vector<TimedMessage> events;      // sorted by time; a track's own order kept at equal times
    std::vector<TempoChange> tempoMap;     // sorted; the first at 0 s

    // Larger files are refused before they are read: every byte of a track may become an event,
    // so the bound keeps a hostile file's memory and time in proportion (a long, dense song
    // needs a few megabytes).
    static constexpr std::size_t maxFileBytes = 16u << 20;

    // Reads the file's bytes. A note-on of a key that already sounds gets a note-off just before
    // it, as the key would be released before it is struck again. Time in proportion to the
    // size (n log n), whatever the file holds. False with a one-line reason (no path) in error.
    static bool read (const void* data, std::size_t size, MidiSong& song, std::string& error);

    // Reads a file from disk, up to maxFileBytes; the reason names the path.
    static bool readFile (const std::string& path, MidiSong& song, std::string& error);
};

} // namespace lrx::tool
