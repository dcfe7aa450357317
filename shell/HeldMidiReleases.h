#pragma once

#include <array>
#include <cstdint>

// What the host's MIDI must not lose while a load or a restore holds the audio out: the ends of
// notes. A restore of the instrument already loaded keeps its voices, so a note-off, a release of
// the sustain pedal or an all-notes-off / all-sound-off that arrives meanwhile is kept here and
// replayed at the start of the first block after the hold; everything else (a new note, a bend) is
// dropped as a suspended processor drops it. After a load that replaced the instrument the
// replayed events find no voice of their own and do what a late note-off does.
//
// One bit per channel and key and per channel and controller, so it never fills: each kept event
// is replayed once, note-offs first, then the pedal's release, then all-notes-off and
// all-sound-off. Audio thread only (the host's callback, one at a time); no allocation, no lock.
class HeldMidiReleases
{
public:
    // Keeps the message when it ends notes; false when it is not one to keep.
    bool keep (const std::uint8_t* bytes, int numBytes) noexcept
    {
        if (numBytes < 2)
            return false;

        const int kind = bytes[0] & 0xf0;
        const auto channel = (size_t) (bytes[0] & 0x0f);
        const int d1 = bytes[1] & 0x7f;
        const int d2 = numBytes > 2 ? bytes[2] & 0x7f : 0;

        if (kind == 0x80 || (kind == 0x90 && d2 == 0))
        {
            noteOffs[channel][(size_t) (d1 >> 6)] |= std::uint64_t (1) << (d1 & 63);
        }
        else if (kind == 0xb0 && d1 == sustainPedal && d2 < 64)
        {
            controllers[channel] |= pedalReleased;
        }
        else if (kind == 0xb0 && d1 == allNotesOff)
        {
            controllers[channel] |= notesOff;
        }
        else if (kind == 0xb0 && d1 == allSoundOff)
        {
            controllers[channel] |= soundOff;
        }
        else
        {
            return false;
        }

        any = true;
        return true;
    }

    bool isEmpty() const noexcept { return ! any; }

    // Calls send (status, data1, data2) for every kept event in the order above, then forgets them.
    template <typename Send>
    void replay (Send&& send) noexcept
    {
        if (! any)
            return;

        for (size_t channel = 0; channel < numChannels; ++channel)
        {
            for (int key = 0; key < 128; ++key)
                if ((noteOffs[channel][(size_t) (key >> 6)] >> (key & 63)) & 1)
                    send (0x80 | (int) channel, key, 0);

            noteOffs[channel] = {};
        }

        for (size_t channel = 0; channel < numChannels; ++channel)
        {
            const auto kept = controllers[channel];
            const auto status = 0xb0 | (int) channel;

            if (kept & pedalReleased) send (status, sustainPedal, 0);
            if (kept & notesOff)      send (status, allNotesOff, 0);
            if (kept & soundOff)      send (status, allSoundOff, 0);

            controllers[channel] = 0;
        }

        any = false;
    }

private:
    static constexpr size_t numChannels = 16;
    static constexpr int sustainPedal = 64, allSoundOff = 120, allNotesOff = 123;
    static constexpr std::uint8_t pedalReleased = 1, notesOff = 2, soundOff = 4;

    std::array<std::array<std::uint64_t, 2>, numChannels> noteOffs {};
    std::array<std::uint8_t, numChannels> controllers {};
    bool any = false;
};
