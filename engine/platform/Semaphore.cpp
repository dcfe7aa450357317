/*
 * Pairs an atomic logical count with a standard counting semaphore. release raises the count only
 * while it is below the maximum and then wakes a waiter, and each acquire path lowers the count
 * again after taking from the semaphore.
 */
#include "Semaphore.h"

#include <chrono>

namespace lrx::platform
{

Semaphore::Semaphore (int maximumCountToUse) noexcept
    : maximumCount (maximumCountToUse > 0 ? maximumCountToUse : 1)
{
}

bool Semaphore::release() noexcept
{
    auto current = counted.load (std::memory_order_relaxed);

    do
    {
        // A full count loses the release; compare_exchange_weak reloads current and retries if
        // another thread changed the count.
        if (current >= maximumCount)
            return false;
    }
    while (! counted.compare_exchange_weak (current, current + 1, std::memory_order_acq_rel));

    waiter.release();
    return true;
}

void Semaphore::acquire() noexcept
{
    waiter.acquire();
    counted.fetch_sub (1, std::memory_order_acq_rel);
}

bool Semaphore::tryAcquire() noexcept
{
    if (! waiter.try_acquire())
        return false;

    counted.fetch_sub (1, std::memory_order_acq_rel);
    return true;
}

bool Semaphore::acquireFor (int milliseconds) noexcept
{
    if (! waiter.try_acquire_for (std::chrono::milliseconds (milliseconds)))
        return false;

    counted.fetch_sub (1, std::memory_order_acq_rel);
    return true;
}

} // namespace lrx::platform
