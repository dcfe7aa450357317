#pragma once

#include <cstdint>

namespace lrx
{

// One queued MIDI event: status with channel, two data bytes, where it came from, sample offset
// within the block.
struct MidiEventRecord
{
    std::uint8_t status = 0;
    std::uint8_t data1 = 0;
    std::uint8_t data2 = 0;
    std::uint8_t fromPanel = 0;   // 1: the player's own panel, which never selects groups
    std::int32_t offset = 0;
};

} // namespace lrx
