#pragma once

#include <atomic>
#include <semaphore>

namespace lrx::platform
{

// Counting semaphore whose count saturates at a maximum instead of overflowing: releases made
// while the count is full are lost. release() never blocks and takes no lock, so the audio thread
// may post wake-ups through it.
class Semaphore
{
public:
    static constexpr int defaultMaximum = 999;

    explicit Semaphore (int maximumCount = defaultMaximum) noexcept;

    // Any thread, real-time safe. Returns false when the count was full and the release was lost.
    bool release() noexcept;

    // Blocks until the count is above zero, then takes one.
    void acquire() noexcept;

    // Takes one if the count is above zero; never blocks.
    bool tryAcquire() noexcept;

    // Waits at most the given time; returns true when one was taken.
    bool acquireFor (int milliseconds) noexcept;

    int count() const noexcept { return counted.load (std::memory_order_relaxed); }
    int maximum() const noexcept { return maximumCount; }

private:
    const int maximumCount;
    std::atomic<int> counted { 0 };   // the logical count, bounded by maximumCount
    std::counting_semaphore<> waiter { 0 };
};

} // namespace lrx::platform
