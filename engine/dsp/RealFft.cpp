/*
 * Computes the real FFT of N samples by packing them as N/2 complex values, runs one half-size
 * radix-2 transform in place, and splits its result into the N/2 + 1 bins of the real spectrum.
 * inverse runs the same steps backwards. prepare must run first: it fixes N and builds the root
 * tables and bit-reversal order that transform reads. forward and inverse share one work buffer,
 * so an object serves one call at a time.
 */
#include "RealFft.h"

#include <cmath>
#include <utility>

namespace lrx::audiofft
{

void RealFft::prepare (int newSize)
{
    size = newSize;
    // For N = 8, half = 4: the half-size transform needs 2 roots (e^0 and e^(-i pi/2)), and the
    // split needs 5 (k = 0 .. 4).
    const int half = size / 2;
    constexpr double twoPi = 6.283185307179586476925;

    work.assign ((size_t) size, 0.0f);
    rootRe.resize ((size_t) (half / 2));
    rootIm.resize ((size_t) (half / 2));

    // Only half/2 roots are kept. A butterfly of a given length reads index k * (half / length)
    // with k < length / 2, so the largest index, at length = half, is half/2 - 1.
    for (int k = 0; k < half / 2; ++k)
    {
        rootRe[(size_t) k] = (float) std::cos (twoPi * k / half);
        rootIm[(size_t) k] = (float) -std::sin (twoPi * k / half);
    }

    splitRe.resize ((size_t) half + 1);
    splitIm.resize ((size_t) half + 1);

    for (int k = 0; k <= half; ++k)
    {
        splitRe[(size_t) k] = (float) std::cos (twoPi * k / size);
        splitIm[(size_t) k] = (float) -std::sin (twoPi * k / size);
    }

    bitReverse.resize ((size_t) half);
    int bits = 0;

    // bits = log2(half); for half = 4 it is 2, and the order becomes 0, 2, 1, 3.
    while ((1 << bits) < half)
        ++bits;

    for (int i = 0; i < half; ++i)
    {
        int r = 0;

        for (int b = 0; b < bits; ++b)
            r |= ((i >> b) & 1) << (bits - 1 - b);

        bitReverse[(size_t) i] = r;
    }
}

// In-place complex transform of the N/2 values in work (interleaved re, im), unscaled.
void RealFft::transform (bool inverseDirection) noexcept
{
    const int half = size / 2;
    float* z = work.data();

    for (int i = 0; i < half; ++i)
    {
        const int j = bitReverse[(size_t) i];

        // Swapping only when i < j moves each pair once; a second swap at j would undo the first.
        if (i < j)
        {
            std::swap (z[2 * i], z[2 * j]);
            std::swap (z[2 * i + 1], z[2 * j + 1]);
        }
    }

    // The inverse uses the conjugate roots; its 1/(N/2) scale is applied in inverse().
    const float sign = inverseDirection ? -1.0f : 1.0f;

    for (int length = 2; length <= half; length <<= 1)
    {
        const int span = length / 2;
        // The roots of a transform of this length are the half-size roots taken at every stride-th
        // index.
        const int stride = half / length;

        for (int start = 0; start < half; start += length)
        {
            for (int k = 0; k < span; ++k)
            {
                const float wr = rootRe[(size_t) (k * stride)];
                const float wi = sign * rootIm[(size_t) (k * stride)];
                float* a = z + 2 * (start + k);
                float* b = a + 2 * span;
                const float br = b[0] * wr - b[1] * wi;
                const float bi = b[0] * wi + b[1] * wr;
                b[0] = a[0] - br;
                b[1] = a[1] - bi;
                a[0] += br;
                a[1] += bi;
            }
        }
    }
}

void RealFft::forward (const float* input, float* re, float* im) noexcept
{
    const int half = size / 2;

    // The N reals fill N/2 interleaved complex slots: even samples become real parts and odd
    // samples imaginary parts.
    for (int n = 0; n < size; ++n)
        work[(size_t) n] = input[n];

    transform (false);

    // Z is the transform of the even samples plus i times that of the odd samples:
    // E[k] = (Z[k] + conj Z[M-k]) / 2, O[k] = (Z[k] - conj Z[M-k]) / 2i, X[k] = E[k] + W^k O[k].
    const float* z = work.data();

    for (int k = 0; k <= half; ++k)
    {
        // Indices wrap modulo half, so k = 0 and k = half both read Z[0] as themselves and as
        // their mirror.
        const int a = k % half, b = (half - k) % half;
        const float zr = z[2 * a], zi = z[2 * a + 1];
        const float cr = z[2 * b], ci = -z[2 * b + 1];
        const float er = 0.5f * (zr + cr), ei = 0.5f * (zi + ci);
        const float dr = 0.5f * (zr - cr), di = 0.5f * (zi - ci);
        const float orr = di, oi = -dr;   // (d) / i
        const float wr = splitRe[(size_t) k], wi = splitIm[(size_t) k];
        re[k] = er + orr * wr - oi * wi;
        im[k] = ei + orr * wi + oi * wr;
    }

    // The end bins of a real signal are real. At k = half the float root has a tiny imaginary part
    // (sin(pi) is not exactly zero), so both are set to exactly 0.
    im[0] = 0.0f;
    im[half] = 0.0f;
}

void RealFft::inverse (const float* re, const float* im, float* output) noexcept
{
    const int half = size / 2;
    float* z = work.data();

    // E[k] = (X[k] + conj X[M-k]) / 2, O[k] = (X[k] - conj X[M-k]) / (2 W^k), Z[k] = E[k] + i O[k].
    for (int k = 0; k < half; ++k)
    {
        // re and im must hold all N/2 + 1 bins, since X[half - k] supplies the mirror of each k <
        // half.
        const float xr = re[k], xi = im[k];
        const float cr = re[half - k], ci = -im[half - k];
        const float er = 0.5f * (xr + cr), ei = 0.5f * (xi + ci);
        const float dr = 0.5f * (xr - cr), di = 0.5f * (xi - ci);
        const float wr = splitRe[(size_t) k], wi = -splitIm[(size_t) k];   // 1 / W^k = conj W^k
        const float orr = dr * wr - di * wi, oi = dr * wi + di * wr;
        z[2 * k] = er - oi;
        z[2 * k + 1] = ei + orr;
    }

    transform (true);

    // 1/(N/2) inverts the half-size transform; because E and O are recovered exactly, this gives
    // the samples of the full 1/N definition.
    const float scale = 1.0f / (float) half;

    // Reading z as plain floats undoes the packing: real parts land at even n and imaginary parts
    // at odd n.
    for (int n = 0; n < size; ++n)
        output[n] = z[n] * scale;
}

} // namespace lrx::audiofft
