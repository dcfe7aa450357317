#pragma once

#include <algorithm>
#include <cstddef>

// Adding voice outputs into an output channel several voices per pass over the samples: the
// channel's sample is loaded once, the voices are added to it one after the other in the order
// given, and it is stored once. Each sample therefore takes exactly the additions that one pass
// per voice takes, in the same order, and gets the same bits (the engine is built without fused
// multiply-adds). Audio thread.

namespace lrx::voiceMix
{

constexpr int maxVoicesPerPass = 8;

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

// out[j] += sources[v][j] * gain[j] for v = 0, 1, ... voices - 1, for every j below count.
inline void add (float* out, const float* const* sources, int voices, const float* gain, int count) noexcept
{
    for (int first = 0; first < voices; first += maxVoicesPerPass)
    {
        const auto* pass = sources + first;

        switch (std::min (voices - first, maxVoicesPerPass))
        {
            case 1:  addPass<1> (out, pass, gain, count); break;
            case 2:  addPass<2> (out, pass, gain, count); break;
            case 3:  addPass<3> (out, pass, gain, count); break;
            case 4:  addPass<4> (out, pass, gain, count); break;
            case 5:  addPass<5> (out, pass, gain, count); break;
            case 6:  addPass<6> (out, pass, gain, count); break;
            case 7:  addPass<7> (out, pass, gain, count); break;
            default: addPass<8> (out, pass, gain, count); break;
        }
    }
}

} // namespace lrx::voiceMix
