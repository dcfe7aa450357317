#pragma once

#include "MidiEventRecord.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace lrx
{

// The instrument's pending MIDI events: a bounded queue that any number of threads push to and
// the audio thread drains, without a lock and without allocating. Events leave in the order their
// pushes took their slots. A push into a full queue is refused and counted.
//
// Each slot carries a sequence number that says whose turn it is: equal to the slot's position
// when a producer may write it, one more when the consumer may read it.
class MidiEventQueue
{
public:
    static constexpr std::size_t capacity = 8192;   // a power of two

    MidiEventQueue();

    // Any thread, real-time safe. False (and counted) when the queue is full.
    bool push (const MidiEventRecord& event) noexcept;

    // Audio thread (the one consumer). False when empty, or when the next slot is still being
    // written by a producer: its event then leaves at the next call.
    bool pop (MidiEventRecord& event) noexcept;

    // Events refused because the queue was full, since construction. Any thread.
    std::uint64_t droppedCount() const noexcept { return dropped.load (std::memory_order_relaxed); }

    // Tests only, while nothing pops: the events waiting, oldest first.
    std::vector<MidiEventRecord> peekAll() const;

private:
    static constexpr std::size_t mask = capacity - 1;
    static_assert ((capacity & mask) == 0);

    struct Slot
    {
        std::atomic<std::size_t> sequence { 0 };
        MidiEventRecord event;
    };

    std::unique_ptr<Slot[]> slots;
    alignas (64) std::atomic<std::size_t> pushPosition { 0 };
    alignas (64) std::size_t popPosition = 0;
    std::atomic<std::uint64_t> dropped { 0 };
};

} // namespace lrx
