#pragma once

#include <cstdint>

namespace lrx
{

// One queued MIDI event: status with channel, two data bytes, sample offset within the block.
struct MidiEventRecord
{
    std::uint8_t status = 0;
    std::uint8_t data1 = 0;
    std::uint8_t data2 = 0;
    std::int32_t offset = 0;
};

} // namespace lrx
