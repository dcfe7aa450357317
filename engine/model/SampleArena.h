#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace lrx
{

// Cuts the sample memory of one load out of a few large blocks (platform::allocateLargeBlock), so
// that filling it takes few page faults: the blocks of sources that only that load can share (see
// SampleMemory::Cache; blocks shared across loads have storage of their own, so that no large
// block outlives its load for the sake of one piece another load still plays). Each piece keeps its block alive, and a block is freed
// with the last piece cut from it: the blocks go when the zones of the load go, whatever becomes
// of the arena. Used by one thread at a time, never the audio thread (it allocates).
class SampleArena
{
public:
    struct Piece
    {
        void* data = nullptr;            // null when the memory is not there
        std::shared_ptr<void> owner;
    };

    // bytes of storage, aligned to 64 bytes, not initialised.
    Piece allocate (std::size_t bytes);

private:
    std::shared_ptr<void> block;
    std::uint8_t* blockStart = nullptr;
    std::size_t blockBytes = 0, used = 0;
    int blocksMade = 0;
};

} // namespace lrx
