#pragma once

#include <cstdint>

namespace lrx::platform
{

// Monotonic milliseconds since an arbitrary origin. Any thread, real-time safe.
double monotonicMilliseconds() noexcept;

// Seconds since the epoch, used to seed the random generator.
std::uint64_t secondsSinceEpoch() noexcept;

} // namespace lrx::platform
