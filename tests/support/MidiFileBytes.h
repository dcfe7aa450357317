#pragma once

// Standard MIDI file pieces written byte by byte, for tests that need files the framework's own
// writer would not make (running status, odd lengths, damaged headers).

#include <cstdint>
#include <vector>

namespace lrx::test
{
    // A variable-length quantity: most significant group first; every byte but the last has its
    // top bit set.
    inline void putVarLength (std::vector<std::uint8_t>& out, std::uint32_t value)
    {
        std::uint8_t bytes[5];
        int n = 0;

        do
        {
            bytes[n++] = (std::uint8_t) (value & 0x7f);
            value >>= 7;
        } while (value != 0);

        for (int i = n - 1; i >= 0; --i)
            out.push_back ((std::uint8_t) (bytes[i] | (i > 0 ? 0x80 : 0)));
    }

    inline void putBigEndian (std::vector<std::uint8_t>& out, std::uint32_t value, int bytes)
    {
        for (int i = bytes - 1; i >= 0; --i)
            out.push_back ((std::uint8_t) (value >> (8 * i)));
    }
}
