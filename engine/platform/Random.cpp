#include "Random.h"
#include "Clock.h"

#include <atomic>

namespace lrx::platform::random
{

namespace
{
    std::atomic<std::uint64_t> state { 0x853c49e6748fea9bull };

    // splitmix64: every call advances the shared state by a fixed odd step, so concurrent callers
    // never get the same value and the generator needs no lock.
    std::uint64_t mix (std::uint64_t z) noexcept
    {
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
        return z ^ (z >> 31);
    }
}

void seed (std::uint64_t value) noexcept
{
    state.store (value, std::memory_order_relaxed);
}

void seedFromTime() noexcept
{
    seed (secondsSinceEpoch());
}

std::uint32_t next() noexcept
{
    const auto s = state.fetch_add (0x9e3779b97f4a7c15ull, std::memory_order_relaxed) + 0x9e3779b97f4a7c15ull;
    return (std::uint32_t) (mix (s) >> 32);
}

std::uint32_t below (std::uint32_t bound) noexcept
{
    if (bound == 0)
        return 0;

    return (std::uint32_t) (((std::uint64_t) next() * bound) >> 32);
}

} // namespace lrx::platform::random
