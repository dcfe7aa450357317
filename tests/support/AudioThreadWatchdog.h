#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

// Watches the thread that renders for calls it must never make: heap allocation and release,
// mutex locks and condition waits, file opens and reads, and writes (how a message is posted to
// another thread on Linux). A test marks the rendering thread with a RealtimeScope around each
// render; every such call made inside the scope is counted by kind.
//
// The C library's functions are watched by interposing them in the test program; builds with
// AddressSanitizer or ThreadSanitizer, whose runtimes interpose the same functions, watch only the
// C++ allocation operators (interposesSystemCalls() says which).
namespace watchdog
{
    enum Kind { allocation, release, lock, wait, fileOpen, fileRead, write, numKinds };

    struct Report
    {
        std::array<std::uint64_t, numKinds> counts {};

        std::uint64_t total() const noexcept;
        std::string describe() const;
    };

    // Marks the calling thread as the rendering thread while it exists.
    class RealtimeScope
    {
    public:
        RealtimeScope() noexcept;
        ~RealtimeScope();
        RealtimeScope (const RealtimeScope&) = delete;
        RealtimeScope& operator= (const RealtimeScope&) = delete;
    };

    void reset() noexcept;
    Report report() noexcept;
    bool interposesSystemCalls() noexcept;

    // Allocations (operator new and, where interposed, malloc) made on the calling thread inside
    // its RealtimeScopes since reset, counted even on builds that do not interpose the C library.
    std::uint64_t allocationsOnThisThread() noexcept;
}
