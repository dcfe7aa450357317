#pragma once

#include <vector>

namespace lrx::audiofft
{

// Real FFT of a power-of-two size N in single precision, through a complex radix-2 transform of
// N/2 points. Spectra are split: N/2 + 1 real parts and N/2 + 1 imaginary parts.
//
//   forward: re[k] + i im[k] = sum over n of x[n] e^(-2 pi i k n / N), k = 0 .. N/2
//   inverse: x[n] = (1/N) sum over the full spectrum of X[k] e^(+2 pi i k n / N), X[N-k] = conj X[k]
//
// prepare allocates the tables and work buffer (not on the audio thread); forward and inverse
// allocate nothing (audio thread).
class RealFft
{
public:
    // Not the audio thread. size: a power of two, at least 4.
    void prepare (int size);
    int getSize() const noexcept { return size; }

    void forward (const float* input, float* re, float* im) noexcept;
    void inverse (const float* re, const float* im, float* output) noexcept;

private:
    void transform (bool inverseDirection) noexcept;

    int size = 0;                         // N
    std::vector<float> work;              // N/2 complex values, interleaved
    std::vector<float> rootRe, rootIm;    // e^(-2 pi i k / (N/2)), k < N/4, for the half-size transform
    std::vector<float> splitRe, splitIm;  // e^(-2 pi i k / N), k <= N/2, for the real split
    std::vector<int> bitReverse;
};

} // namespace lrx::audiofft
