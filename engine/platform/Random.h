#pragma once

#include <cstdint>

namespace lrx::platform
{

// The one process-wide pseudo-random generator. Lock-free, so the audio threads of several
// instances may draw from it; a single thread drawing after seed() gets a reproducible sequence.
namespace random
{
    void seed (std::uint64_t value) noexcept;
    void seedFromTime() noexcept;

    std::uint32_t next() noexcept;

    // Uniform in [0, bound); 0 when bound is 0.
    std::uint32_t below (std::uint32_t bound) noexcept;
}

} // namespace lrx::platform
