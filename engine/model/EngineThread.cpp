#include "EngineThread.h"

#include "../platform/Random.h"
#include "../platform/Semaphore.h"
#include "../platform/Thread.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <vector>

namespace lrx::engineThread
{

namespace
{
    struct Registration
    {
        LRXThreadClient* client;
        int holds;   // nested hold() calls not yet released
    };

    struct State
    {
        // Guards the registry: held by the thread for a whole pass and by registration changes.
        std::mutex registryLock;
        std::vector<Registration> registry;
        std::atomic<bool> stopRequested { false };
        std::atomic<std::size_t> passes { 0 };
        std::atomic<std::uint64_t> lateBuffers { 0 }, refills { 0 }, refillTime { 0 }, wakes { 0 };
        std::atomic<int> refillDelay { 0 };
        // Lives as long as the process, so a late wake() never meets a destroyed semaphore.
        platform::Semaphore semaphore;
        platform::Thread thread;
    };

    // Never destroyed: instruments may outlive static destruction order in a host.
    State& state()
    {
        static auto* s = new State();
        return *s;
    }

    void run()
    {
        auto& s = state();

        while (! s.stopRequested.load (std::memory_order_acquire))
        {
            s.semaphore.acquire();

            if (s.stopRequested.load (std::memory_order_acquire))
                break;

            std::lock_guard<std::mutex> lock (s.registryLock);

            for (auto& r : s.registry)
                if (r.holds == 0)
                    r.client->serviceStreams();

            s.passes.fetch_add (1, std::memory_order_relaxed);
        }
    }

    void start (State& s)
    {
        // Wake-ups left over from an earlier run would only cause empty passes; drop them.
        while (s.semaphore.tryAcquire()) {}

        s.stopRequested.store (false, std::memory_order_release);
        platform::random::seedFromTime();
        s.thread.start ("lrx engine", run);
    }

    void stop (State& s)
    {
        s.stopRequested.store (true, std::memory_order_release);
        s.semaphore.release();

        // The thread ends at its next check; a refill in progress is allowed to finish, so no
        // voice mutex stays held and no file stays open.
        if (! s.thread.waitForExit (100))
            s.thread.join();
    }
}

void registerClient (LRXThreadClient* client)
{
    auto& s = state();
    bool first = false;

    {
        std::lock_guard<std::mutex> lock (s.registryLock);
        s.registry.push_back ({ client, 0 });
        first = s.registry.size() == 1;
    }

    if (first)
        start (s);
}

void unregisterClient (LRXThreadClient* client)
{
    auto& s = state();
    bool last = false;

    {
        std::lock_guard<std::mutex> lock (s.registryLock);
        auto it = std::find_if (s.registry.begin(), s.registry.end(),
                                [client] (const Registration& r) { return r.client == client; });

        if (it == s.registry.end())
            return;

        s.registry.erase (it);
        last = s.registry.empty();
    }

    if (last)
        stop (s);
}

bool wake() noexcept
{
    auto& s = state();
    s.wakes.fetch_add (1, std::memory_order_relaxed);
    return s.semaphore.release();
}

std::uint64_t wakeCount() noexcept
{
    return state().wakes.load (std::memory_order_relaxed);
}

void hold (LRXThreadClient* client)
{
    auto& s = state();
    std::lock_guard<std::mutex> lock (s.registryLock);

    for (auto& r : s.registry)
        if (r.client == client)
            ++r.holds;
}

void release (LRXThreadClient* client)
{
    auto& s = state();
    bool released = false;

    {
        std::lock_guard<std::mutex> lock (s.registryLock);

        for (auto& r : s.registry)
        {
            if (r.client == client && r.holds > 0)
            {
                --r.holds;
                released = released || r.holds == 0;
            }
        }
    }

    // Requests posted while the client was held woke passes that passed it over; one more pass
    // serves them.
    if (released)
        s.semaphore.release();
}

void noteLateBuffer() noexcept
{
    state().lateBuffers.fetch_add (1, std::memory_order_relaxed);
}

void noteRefill (long long nanoseconds) noexcept
{
    auto& s = state();
    s.refills.fetch_add (1, std::memory_order_relaxed);
    s.refillTime.fetch_add ((std::uint64_t) std::max (0LL, nanoseconds), std::memory_order_relaxed);
}

std::uint64_t lateBufferCount() noexcept { return state().lateBuffers.load (std::memory_order_relaxed); }
std::uint64_t refillCount() noexcept { return state().refills.load (std::memory_order_relaxed); }
std::uint64_t refillNanoseconds() noexcept { return state().refillTime.load (std::memory_order_relaxed); }

void setRefillDelayMicroseconds (int microseconds) noexcept
{
    state().refillDelay.store (std::max (0, microseconds), std::memory_order_relaxed);
}

int refillDelayMicroseconds() noexcept
{
    return state().refillDelay.load (std::memory_order_relaxed);
}

bool isRunning()
{
    return state().thread.isRunning();
}

std::size_t clientCount()
{
    auto& s = state();
    std::lock_guard<std::mutex> lock (s.registryLock);
    return s.registry.size();
}

std::size_t passCount()
{
    return state().passes.load (std::memory_order_relaxed);
}

} // namespace lrx::engineThread
