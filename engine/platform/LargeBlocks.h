#pragma once

#include <cstddef>

namespace lrx::platform
{

// Large blocks of memory for data that is written once and then read for a long time (sample
// memory), not initialised. Where the system offers it, a block is aligned to and backed by 2 MB
// pages: filling it then takes one page fault per 2 MB instead of one per 4 KB, which is most of
// the cost of reading a sample that the disk cache already holds. Any thread but the audio thread.
constexpr std::size_t largePageBytes = std::size_t (2) << 20;

// Null when the memory is not there.
void* allocateLargeBlock (std::size_t bytes) noexcept;
void freeLargeBlock (void* block) noexcept;

} // namespace lrx::platform
