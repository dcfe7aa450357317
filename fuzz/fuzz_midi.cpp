// Reads any bytes as a MIDI file the way `lrx render` reads its song, and checks what it hands the
// render: events and tempo changes in time order at finite times, the tempo map starting at 0 s
// with tempos and denominators a host could report.

#include "lrx/MidiSong.h"

#include <cmath>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    lrx::tool::MidiSong song;
    std::string error;

    if (! lrx::tool::MidiSong::read (data, size, song, error))
    {
        if (error.empty())
            __builtin_trap();

        return 0;
    }

    double last = 0.0;

    for (const auto& e : song.events)
    {
        if (! std::isfinite (e.seconds) || e.seconds < last || e.message.getRawDataSize() > 3)
            __builtin_trap();

        last = e.seconds;
    }

    if (song.tempoMap.empty() || song.tempoMap.front().seconds != 0.0)
        __builtin_trap();

    last = -1.0;

    for (const auto& t : song.tempoMap)
    {
        if (! (t.seconds > last) || ! std::isfinite (t.bpm) || t.bpm <= 0.0f || t.denominator < 1 || t.denominator > 128)
            __builtin_trap();

        last = t.seconds;
    }

    return 0;
}
