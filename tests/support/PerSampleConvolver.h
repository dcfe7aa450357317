#pragma once

#include "dsp/RealFft.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

namespace lrx::reference
{

// The straightforward zero-latency partitioned convolution that transforms on every call: each
// sample goes into the current input block, the block (zero-padded to 2B) is transformed, its
// product with the first partition is added to the sum over the older blocks (formed once per
// block), and the result is transformed back to give the sample. Two 2B-point transforms per
// sample: the reference that ImprovConv must equal, and the cost it avoids.
class PerSampleConvolver
{
public:
    void prepare (int blockLength, const float* h, size_t n)
    {
        while (n > 0 && ! (std::fabs (h[n - 1]) >= 1.0e-6f))
            --n;

        blockLen = blockLength;
        bins = blockLength + 1;
        parts = (int) ((n + (size_t) blockLength - 1) / (size_t) blockLength);
        fft.prepare (2 * blockLength);
        time.assign ((size_t) (2 * blockLength), 0.0f);
        overlap.assign ((size_t) blockLength, 0.0f);
        block.assign ((size_t) blockLength, 0.0f);
        olderRe.assign ((size_t) bins, 0.0f);
        olderIm.assign ((size_t) bins, 0.0f);
        sumRe.assign ((size_t) bins, 0.0f);
        sumIm.assign ((size_t) bins, 0.0f);
        inRe.assign ((size_t) (parts * bins), 0.0f);
        inIm.assign ((size_t) (parts * bins), 0.0f);
        hRe.assign ((size_t) (parts * bins), 0.0f);
        hIm.assign ((size_t) (parts * bins), 0.0f);

        for (int p = 0; p < parts; ++p)
        {
            std::fill (time.begin(), time.end(), 0.0f);
            const auto start = (size_t) (p * blockLength);
            std::copy (h + start, h + std::min (n, start + (size_t) blockLength), time.begin());
            fft.forward (time.data(), &hRe[(size_t) (p * bins)], &hIm[(size_t) (p * bins)]);
        }

        fill = 0;
        newest = 0;
    }

    float processSample (float x) noexcept
    {
        if (parts == 0)
            return 0.0f;

        block[(size_t) fill] = x;
        std::copy (block.begin(), block.end(), time.begin());
        std::fill (time.begin() + blockLen, time.end(), 0.0f);
        float* xr = &inRe[(size_t) (newest * bins)];
        float* xi = &inIm[(size_t) (newest * bins)];
        fft.forward (time.data(), xr, xi);

        if (fill == 0)
        {
            std::fill (olderRe.begin(), olderRe.end(), 0.0f);
            std::fill (olderIm.begin(), olderIm.end(), 0.0f);

            for (int p = 1; p < parts; ++p)
            {
                const auto in = (size_t) (((p + newest) % parts) * bins), hp = (size_t) (p * bins);

                for (size_t k = 0; k < (size_t) bins; ++k)
                {
                    olderRe[k] += hRe[hp + k] * inRe[in + k] - hIm[hp + k] * inIm[in + k];
                    olderIm[k] += hRe[hp + k] * inIm[in + k] + hIm[hp + k] * inRe[in + k];
                }
            }
        }

        for (size_t k = 0; k < (size_t) bins; ++k)
        {
            sumRe[k] = olderRe[k] + hRe[k] * xr[k] - hIm[k] * xi[k];
            sumIm[k] = olderIm[k] + hRe[k] * xi[k] + hIm[k] * xr[k];
        }

        fft.inverse (sumRe.data(), sumIm.data(), time.data());
        const float y = time[(size_t) fill] + overlap[(size_t) fill];

        if (++fill == blockLen)
        {
            std::fill (block.begin(), block.end(), 0.0f);
            fill = 0;
            std::copy (time.begin() + blockLen, time.end(), overlap.begin());
            newest = (newest > 0 ? newest : parts) - 1;
        }

        return y;
    }

private:
    audiofft::RealFft fft;
    int blockLen = 0, bins = 0, parts = 0, fill = 0, newest = 0;
    std::vector<float> time, overlap, block, olderRe, olderIm, sumRe, sumIm, inRe, inIm, hRe, hIm;
};

} // namespace lrx::reference
