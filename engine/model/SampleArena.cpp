#include "SampleArena.h"

#include "../platform/LargeBlocks.h"

#include <algorithm>
#include <new>

namespace lrx
{

namespace
{
    constexpr std::size_t alignment = 64;
    constexpr std::size_t firstBlockBytes = std::size_t (4) << 20;
    constexpr std::size_t largestBlockBytes = std::size_t (64) << 20;
}

SampleArena::Piece SampleArena::allocate (std::size_t bytes)
{
    if (bytes == 0 || bytes > SIZE_MAX - platform::largePageBytes)
        return {};

    const auto padded = (bytes + alignment - 1) / alignment * alignment;

    if (block == nullptr || blockBytes - used < padded)
    {
        // Blocks grow with the load, so a small instrument reserves little and a large one needs
        // few blocks; a piece larger than the next block gets a block of its own size. The rest
        // of the previous block is never touched, so it costs no more than the page it starts in.
        const auto next = std::min (largestBlockBytes, firstBlockBytes << std::min (blocksMade, 4));
        const auto size = std::max (next, (padded + platform::largePageBytes - 1) / platform::largePageBytes * platform::largePageBytes);
        auto* memory = platform::allocateLargeBlock (size);

        if (memory == nullptr)
            return {};

        block = std::shared_ptr<void> (memory, platform::freeLargeBlock);
        blockStart = static_cast<std::uint8_t*> (memory);
        blockBytes = size;
        used = 0;
        ++blocksMade;
    }

    Piece piece { blockStart + used, block };
    used += padded;
    return piece;
}

} // namespace lrx
