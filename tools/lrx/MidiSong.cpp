#include "MidiSong.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>

namespace lrx::tool
{

namespace
{
    // A file's time division: ticks per quarter note, or SMPTE frames and ticks per frame. A zero
    // in either leaves the ticks without a length in seconds.
    bool hasUsableTimeDivision (short timeFormat)
    {
        if (timeFormat > 0)
            return true;

        return timeFormat < 0 && (timeFormat & 0xff) != 0;
    }

    // Tempo and time-signature meta events, or nothing for other events and malformed ones.
    std::optional<double> tempoOf (const juce::MidiMessage& m)
    {
        if (! m.isTempoMetaEvent() || m.getMetaEventLength() != 3)
            return std::nullopt;

        const auto* d = m.getMetaEventData();
        const auto microseconds = ((unsigned) d[0] << 16) | ((unsigned) d[1] << 8) | (unsigned) d[2];

        if (microseconds == 0)
            return std::nullopt;

        return 60.0e6 / microseconds;
    }

    std::optional<int> denominatorOf (const juce::MidiMessage& m)
    {
        // The denominator is stored as a power of two; hosts report 1 to 128.
        if (! m.isTimeSignatureMetaEvent() || m.getMetaEventLength() < 2 || m.getMetaEventData()[1] > 7)
            return std::nullopt;

        return 1 << m.getMetaEventData()[1];
    }

    // Ticks to seconds through the tempo and time-signature events of the whole file, with the
    // same arithmetic, in the same order, as the framework's own conversion (so a song renders as
    // it always has), but from a table made once: a lookup per event instead of a walk over
    // every tempo event before it.
    class TickClock
    {
    public:
        TickClock (const juce::MidiFile& midi, int timeFormatToUse) : timeFormat (timeFormatToUse)
        {
            if (timeFormat < 0)
                return;

            // The tempo events of every track, then the time signatures, each in track order;
            // a stable sort by time (the order the framework's sequence keeps).
            std::vector<const juce::MidiMessage*> marks;

            for (const auto tempo : { true, false })
                for (int t = 0; t < midi.getNumTracks(); ++t)
                    for (const auto* event : *midi.getTrack (t))
                        if (tempo ? event->message.isTempoMetaEvent() : event->message.isTimeSignatureMetaEvent())
                            marks.push_back (&event->message);

            std::stable_sort (marks.begin(), marks.end(),
                              [] (const auto* a, const auto* b) { return a->getTimeStamp() < b->getTimeStamp(); });

            const auto tickLength = 1.0 / (timeFormat & 0x7fff);
            double lastTime = 0.0, correctedTime = 0.0, secondsPerTick = 0.5 * tickLength;

            // One point per time at which marks stand: the seconds there, and the tick length
            // after the last tempo of that time.
            for (size_t i = 0; i < marks.size();)
            {
                const auto time = marks[i]->getTimeStamp();
                correctedTime += (time - lastTime) * secondsPerTick;
                lastTime = time;

                for (; i < marks.size() && marks[i]->getTimeStamp() == time; ++i)
                    if (marks[i]->isTempoMetaEvent())
                        secondsPerTick = tickLength * marks[i]->getTempoSecondsPerQuarterNote();

                points.push_back ({ time, correctedTime, secondsPerTick });
            }

            initialSecondsPerTick = 0.5 * tickLength;
        }

        double seconds (double ticks) const
        {
            if (timeFormat < 0)
                return ticks / (-(timeFormat >> 8) * (timeFormat & 0xff));

            // The last point strictly before the time.
            const auto after = std::lower_bound (points.begin(), points.end(), ticks,
                                                 [] (const Point& p, double t) { return p.ticks < t; });

            if (after == points.begin())
                return 0.0 + (ticks - 0.0) * initialSecondsPerTick;

            const auto& p = *std::prev (after);
            return p.seconds + (ticks - p.ticks) * p.secondsPerTick;
        }

    private:
        struct Point
        {
            double ticks, seconds, secondsPerTick;
        };

        int timeFormat;
        double initialSecondsPerTick = 0.0;
        std::vector<Point> points;
    };
}

bool MidiSong::read (const void* data, std::size_t size, MidiSong& song, std::string& error)
{
    song = {};

    if (size > maxFileBytes)
    {
        error = "the MIDI file is larger than " + std::to_string (maxFileBytes >> 20) + " MB";
        return false;
    }

    juce::MemoryInputStream stream (data, size, false);
    juce::MidiFile midi;
    int format = 0;

    // The framework pairs note-ons itself in time proportional to the square of a track's
    // length; the same pairing is made below in one pass.
    if (! midi.readFrom (stream, false, &format) || format > 1)
    {
        error = "not a standard MIDI file of format 0 or 1";
        return false;
    }

    const int timeFormat = midi.getTimeFormat();

    if (! hasUsableTimeDivision ((short) timeFormat))
    {
        error = "the MIDI file's time division is zero";
        return false;
    }

    const TickClock clock (midi, timeFormat);

    struct MetaEvent { double seconds; std::optional<double> bpm; std::optional<int> denominator; };
    std::vector<MetaEvent> meta;

    for (int t = 0; t < midi.getNumTracks(); ++t)
    {
        // Keys that sound in this track: a note-on of one of them first releases it. A file's
        // data bytes may have their top bit set: every byte value is a key of its own here, as
        // for the framework's pairing.
        std::array<std::array<bool, 256>, 16> sounding {};

        for (const auto* event : *midi.getTrack (t))
        {
            const auto& m = event->message;
            const auto seconds = clock.seconds (m.getTimeStamp());

            if (! std::isfinite (seconds))
            {
                error = "the MIDI file's event times are out of range";
                return false;
            }

            if (m.isMetaEvent())
            {
                const auto bpm = tempoOf (m);
                const auto denominator = denominatorOf (m);

                if (bpm || denominator)
                    meta.push_back ({ seconds, bpm, denominator });

                continue;
            }

            if (m.isSysEx() || m.getRawDataSize() > 3)
                continue;

            if (m.isNoteOn() || m.isNoteOff())
            {
                auto& key = sounding[(size_t) (m.getChannel() - 1)][(size_t) m.getNoteNumber()];

                if (m.isNoteOn() && key)
                    song.events.push_back ({ seconds, juce::MidiMessage::noteOff (m.getChannel(), m.getNoteNumber()).withTimeStamp (m.getTimeStamp()) });

                key = m.isNoteOn();
            }

            song.events.push_back ({ seconds, m });
        }
    }

    const auto bySeconds = [] (const auto& a, const auto& b) { return a.seconds < b.seconds; };
    std::stable_sort (song.events.begin(), song.events.end(), bySeconds);
    std::stable_sort (meta.begin(), meta.end(), bySeconds);

    // A file without tempo or time signature plays at 120 beats per minute in 4/4.
    song.tempoMap.push_back ({ 0.0, 120.0f, 4 });

    for (const auto& e : meta)
    {
        auto change = song.tempoMap.back();
        change.seconds = e.seconds;
        change.bpm = e.bpm ? (float) *e.bpm : change.bpm;
        change.denominator = e.denominator.value_or (change.denominator);

        if (change.seconds <= song.tempoMap.back().seconds)
            song.tempoMap.back() = change;
        else
            song.tempoMap.push_back (change);
    }

    return true;
}

bool MidiSong::readFile (const std::string& path, MidiSong& song, std::string& error)
{
    const juce::File file (juce::String::fromUTF8 (path.c_str()));
    juce::FileInputStream stream (file);

    if (! stream.openedOk())
    {
        error = "cannot open " + path;
        return false;
    }

    // One byte more than the bound tells a file that is too large without reading it all.
    juce::MemoryBlock bytes;
    stream.readIntoMemoryBlock (bytes, (ssize_t) (maxFileBytes + 1));

    if (! read (bytes.getData(), bytes.getSize(), song, error))
    {
        error += ": " + path;
        return false;
    }

    return true;
}

} // namespace lrx::tool
