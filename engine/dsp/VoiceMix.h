#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <utility>

// Adding voice outputs into an output channel several voices per pass over the samples: the
// channel's sample is loaded once, the voices are added to it one after the other in the order
// given, and it is stored once. Each sample therefore takes exactly the additions that one pass
// per voice takes, in the same order, and gets the same bits (the engine is built without fused
// multiply-adds). Audio thread.

namespace lrx::voiceMix
{

// Up to a whole lane group of the widest path (16 voices) in one pass.
constexpr int maxVoicesPerPass = 16;

template <size_t voices>
inline void addPass (float* __restrict out, const float* const* sources, const float* __restrict gain, int count) noexcept
{
    const float* in[voices];

    for (size_t v = 0; v < voices; ++v)
        in[v] = sources[v];

    for (int j = 0; j < count; ++j)
    {
        auto sum = out[j];

        for (size_t v = 0; v < voices; ++v)
            sum += in[v][j] * gain[j];

        out[j] = sum;
    }
}

using Pass = void (*) (float* __restrict, const float* const*, const float* __restrict, int) noexcept;

template <size_t... n>
constexpr std::array<Pass, sizeof... (n)> passesUpTo (std::index_sequence<n...>) noexcept
{
    return { &addPass<n + 1>... };
}

// out[j] += sources[v][j] * gain[j] for v = 0, 1, ... voices - 1, for every j below count.
inline void add (float* out, const float* const* sources, int voices, const float* gain, int count) noexcept
{
    static constexpr auto passes = passesUpTo (std::make_index_sequence<(size_t) maxVoicesPerPass> {});

    for (int first = 0; first < voices; first += maxVoicesPerPass)
        passes[(size_t) (std::min (voices - first, maxVoicesPerPass) - 1)] (out, sources + first, gain, count);
}

} // namespace lrx::voiceMix
