/*
 * Gives the steady clock for measuring elapsed time and the system clock for wall time, both as
 * plain numbers.
 */
#include "Clock.h"

#include <chrono>

namespace lrx::platform
{

double monotonicMilliseconds() noexcept
{
    using namespace std::chrono;
    // Fractional milliseconds from the steady clock, which never goes back.
    return duration<double, std::milli> (steady_clock::now().time_since_epoch()).count();
}

std::uint64_t secondsSinceEpoch() noexcept
{
    using namespace std::chrono;
    return (std::uint64_t) duration_cast<seconds> (system_clock::now().time_since_epoch()).count();
}

} // namespace lrx::platform
