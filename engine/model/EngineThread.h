#pragma once

#include "LRXThreadClient.h"

#include <cstddef>
#include <cstdint>

namespace lrx
{

// The one streaming thread of the process, shared by every live instrument. The first registered
// client starts it, the last one to leave stops it; it can start again afterwards.
namespace engineThread
{
    // Message thread (instrument construction): appends the client; starts the thread for the
    // first one and seeds the random generator.
    void registerClient (LRXThreadClient* client);

    // Message thread (instrument destruction): removes the client's first occurrence; stops the
    // thread with the last one. When this returns, serviceStreams of that client is not running
    // and will not be called again.
    void unregisterClient (LRXThreadClient* client);

    // Any thread, real-time safe: asks the thread for one more pass over all clients. Returns
    // false when the wake-up was lost because the semaphore was full.
    bool wake() noexcept;

    // Any thread (tests): the wake() calls made since the process started.
    std::uint64_t wakeCount() noexcept;

    // Keeps one client out of the thread's passes (while a load rebuilds its voices) and lets it
    // back in. Holds nest: the client is back after as many releases as holds. hold() returns once
    // a pass in progress has left the client; the last release() wakes the thread for the
    // requests posted meanwhile.
    void hold (LRXThreadClient* client);
    void release (LRXThreadClient* client);

    // hold() for the lifetime of the object.
    class ScopedHold
    {
    public:
        explicit ScopedHold (LRXThreadClient* c) : client (c) { hold (client); }
        ~ScopedHold() { release (client); }
        ScopedHold (const ScopedHold&) = delete;
        ScopedHold& operator= (const ScopedHold&) = delete;

    private:
        LRXThreadClient* client;
    };

    // Streaming statistics, process-wide, any thread. A late buffer is one that playback reached
    // before its refill had finished; each buffer refill is counted and timed on the engine thread.
    void noteLateBuffer() noexcept;
    void noteRefill (long long nanoseconds) noexcept;
    std::uint64_t lateBufferCount() noexcept;
    std::uint64_t refillCount() noexcept;
    std::uint64_t refillNanoseconds() noexcept;

    // Tests and benchmarks: every buffer refill waits this long before it reads, as on a slow or
    // busy disk. 0 (the default) for none. Any thread.
    void setRefillDelayMicroseconds (int microseconds) noexcept;
    int refillDelayMicroseconds() noexcept;

    // For tests.
    bool isRunning();
    std::size_t clientCount();
    std::size_t passCount();
}

} // namespace lrx
