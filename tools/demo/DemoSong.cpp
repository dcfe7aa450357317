// The demo song: thirteen bars in C for the demo instrument, written as a MIDI file of format 1.

#include "Demo.h"

#include <juce_audio_basics/juce_audio_basics.h>

namespace lrx::demo
{

namespace
{
    constexpr int ticksPerBeat = 480;
    constexpr int eighth = ticksPerBeat / 2;
    constexpr int bar = 4 * ticksPerBeat;
    constexpr int channel = 1;

    // Notes end a little before their written length, so that repeated keys are let go and
    // struck again.
    void addNote (juce::MidiMessageSequence& track, int start, int length, int key, int velocity)
    {
        const auto gap = std::min (40, length / 4);
        track.addEvent (juce::MidiMessage::noteOn (channel, key, (juce::uint8) velocity), start);
        track.addEvent (juce::MidiMessage::noteOff (channel, key), start + length - gap);
    }

    juce::MidiMessageSequence namedTrack (const char* name)
    {
        juce::MidiMessageSequence track;
        track.addEvent (juce::MidiMessage::textMetaEvent (3, name), 0);
        return track;
    }

    struct Chord
    {
        int bass;
        std::vector<int> keys;
    };

    // One chord a bar (two in bar 12), and the melody in eighths: (start, length, key).
    const std::vector<std::vector<Chord>> chords {
        { { 36, { 60, 64, 67 } } },        // C
        { { 45, { 57, 60, 64 } } },        // Am
        { { 41, { 57, 60, 65 } } },        // F
        { { 43, { 55, 59, 62 } } },        // G
        { { 36, { 60, 64, 67 } } },        // C
        { { 45, { 57, 60, 64 } } },        // Am
        { { 38, { 57, 62, 65 } } },        // Dm
        { { 43, { 55, 59, 62, 65 } } },    // G7
        { { 41, { 57, 60, 65 } } },        // F
        { { 43, { 55, 59, 62 } } },        // G
        { { 40, { 55, 59, 64 } } },        // Em
        { { 41, { 57, 60, 65 } }, { 43, { 55, 59, 62 } } },   // F G
        { { 36, { 55, 60, 64 } } },        // C
    };

    struct Note { int start, length, key; };

    const std::vector<std::vector<Note>> melody {
        { { 0, 2, 76 }, { 2, 2, 79 }, { 4, 1, 77 }, { 5, 1, 76 }, { 6, 2, 74 } },
        { { 0, 6, 72 }, { 6, 2, 69 } },
        { { 0, 2, 69 }, { 2, 2, 72 }, { 4, 2, 77 }, { 6, 1, 76 }, { 7, 1, 74 } },
        { { 0, 4, 74 }, { 4, 2, 71 }, { 6, 2, 67 } },
        { { 0, 2, 76 }, { 2, 2, 79 }, { 4, 3, 84 }, { 7, 1, 83 } },
        { { 0, 4, 81 }, { 4, 4, 76 } },
        { { 0, 2, 77 }, { 2, 1, 76 }, { 3, 1, 74 }, { 4, 2, 72 }, { 6, 2, 74 } },
        { { 0, 4, 71 }, { 4, 2, 74 }, { 6, 2, 77 } },
        { { 0, 3, 76 }, { 3, 1, 77 }, { 4, 4, 79 } },
        { { 0, 2, 79 }, { 2, 2, 77 }, { 4, 2, 76 }, { 6, 2, 74 } },
        { { 0, 2, 72 }, { 2, 2, 71 }, { 4, 4, 69 } },
        { { 0, 2, 72 }, { 2, 2, 74 }, { 4, 4, 71 } },
        { { 0, 8, 72 } },
    };
}

std::vector<std::uint8_t> demoSong()
{
    const int bars = (int) chords.size();

    // 96 beats a minute, slowing over the last two bars.
    auto tempo = namedTrack ("Tempo");
    tempo.addEvent (juce::MidiMessage::timeSignatureMetaEvent (4, 4), 0);
    auto setTempo = [&tempo] (int tick, double bpm)
    {
        tempo.addEvent (juce::MidiMessage::tempoMetaEvent ((int) std::lround (60000000.0 / bpm)), tick);
    };
    setTempo (0, 96.0);
    setTempo ((bars - 2) * bar + 2 * ticksPerBeat, 88.0);
    setTempo ((bars - 1) * bar, 76.0);
    setTempo ((bars - 1) * bar + 2 * ticksPerBeat, 64.0);

    // Chords on the soft layer in half notes, the bass on the bright one, the melody mostly
    // bright with softer passing notes.
    auto harmony = namedTrack ("Chords");
    auto bass = namedTrack ("Bass");
    auto tune = namedTrack ("Melody");
    auto percussion = namedTrack ("Percussion");

    for (int b = 0; b < bars; ++b)
    {
        const int start = b * bar;
        const bool last = b == bars - 1;
        const auto& barChords = chords[(size_t) b];
        const int chordLength = bar / (int) barChords.size();

        for (size_t c = 0; c < barChords.size(); ++c)
        {
            const int chordStart = start + (int) c * chordLength;
            const int strikes = last ? 1 : chordLength / (2 * ticksPerBeat);

            for (int s = 0; s < strikes; ++s)
            {
                const int at = chordStart + s * 2 * ticksPerBeat;
                const int length = last ? bar : 2 * ticksPerBeat;

                for (size_t k = 0; k < barChords[c].keys.size(); ++k)
                    addNote (harmony, at + (int) k * 12, length - (int) k * 12, barChords[c].keys[k], s == 0 ? 72 : 58);

                addNote (bass, at, length, barChords[c].bass, s == 0 ? 104 : 92);
            }
        }

        for (const auto& n : melody[(size_t) b])
            addNote (tune, start + n.start * eighth, n.length * eighth, n.key, n.length >= 2 ? 108 : 84);

        // The wood block on every beat but the last bar's, accented on the first; its three
        // variations take turns.
        if (! last)
            for (int beat = 0; beat < 4; ++beat)
            {
                addNote (percussion, start + beat * ticksPerBeat, eighth, percussionRoot, beat == 0 ? 100 : 70);

                if (beat == 3 && b % 2 == 1)
                    addNote (percussion, start + beat * ticksPerBeat + eighth, eighth, percussionRoot + 2, 64);
            }
    }

    juce::MidiFile file;
    file.setTicksPerQuarterNote (ticksPerBeat);

    for (auto* track : { &tempo, &harmony, &bass, &tune, &percussion })
    {
        track->updateMatchedPairs();
        file.addTrack (*track);
    }

    juce::MemoryOutputStream out;
    file.writeTo (out, 1);
    const auto* data = static_cast<const std::uint8_t*> (out.getData());
    return std::vector<std::uint8_t> (data, data + out.getDataSize());
}

} // namespace lrx::demo
