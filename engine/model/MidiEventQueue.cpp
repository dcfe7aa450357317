/*
 * A lock-free ring of slots that many threads push into and one consumer drains. A producer claims
 * a position by advancing pushPosition with compare-exchange, writes the event, then publishes the
 * slot by storing position + 1. The consumer takes the slot showing popPosition + 1 and hands it
 * back for the next lap. The constructor seeds every slot with its own index, so slot i first
 * accepts position i.
 */
#include "MidiEventQueue.h"

namespace lrx
{

MidiEventQueue::MidiEventQueue()
    : slots (std::make_unique<Slot[]> (capacity))
{
    for (std::size_t i = 0; i < capacity; ++i)
        slots[i].sequence.store (i, std::memory_order_relaxed);
}

bool MidiEventQueue::push (const MidiEventRecord& event) noexcept
{
    auto position = pushPosition.load (std::memory_order_relaxed);

    for (;;)
    {
        auto& slot = slots[position & mask];
        const auto sequence = slot.sequence.load (std::memory_order_acquire);
        // Taken as signed so the sign survives wraparound of the positions. Zero means the slot is
        // free for this position, negative means it still waits to be popped from the previous
        // lap, and positive means another producer already took this position.
        const auto difference = (std::intptr_t) sequence - (std::intptr_t) position;

        if (difference == 0)
        {
            // On failure compare_exchange_weak reloads position, so the loop retries with the
            // current value.
            if (pushPosition.compare_exchange_weak (position, position + 1, std::memory_order_relaxed))
            {
                slot.event = event;
                slot.sequence.store (position + 1, std::memory_order_release);
                return true;
            }
        }
        else if (difference < 0)
        {
            // The slot still holds an event from one lap ago: the queue is full.
            dropped.fetch_add (1, std::memory_order_relaxed);
            return false;
        }
        else
        {
            position = pushPosition.load (std::memory_order_relaxed);
        }
    }
}

bool MidiEventQueue::pop (MidiEventRecord& event) noexcept
{
    auto& slot = slots[popPosition & mask];

    if (slot.sequence.load (std::memory_order_acquire) != popPosition + 1)
        return false;

    event = slot.event;
    // Position popPosition + capacity maps back to this same slot one lap later, which is what
    // lets a producer write it again.
    slot.sequence.store (popPosition + capacity, std::memory_order_release);
    ++popPosition;
    return true;
}

std::vector<MidiEventRecord> MidiEventQueue::peekAll() const
{
    std::vector<MidiEventRecord> events;

    for (auto position = popPosition;; ++position)
    {
        const auto& slot = slots[position & mask];

        if (slot.sequence.load (std::memory_order_acquire) != position + 1)
            break;

        events.push_back (slot.event);
    }

    return events;
}

} // namespace lrx
