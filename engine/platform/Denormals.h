#pragma once

#include <cstdint>

namespace lrx::platform
{

// Switches on flush-to-zero and denormals-are-zero for the calling thread and leaves them on.
void enableFlushDenormals() noexcept;

// True when both bits are set on the calling thread (always false where the CPU has no such bits).
bool flushDenormalsEnabled() noexcept;

// Saves the floating-point control word, switches both bits on, and restores the word on exit.
class ScopedFlushDenormals
{
public:
    ScopedFlushDenormals() noexcept;
    ~ScopedFlushDenormals() noexcept;

    ScopedFlushDenormals (const ScopedFlushDenormals&) = delete;
    ScopedFlushDenormals& operator= (const ScopedFlushDenormals&) = delete;

private:
    std::uint64_t saved = 0;
};

} // namespace lrx::platform
