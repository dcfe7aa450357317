/*
 * Convolves blocks of audio with a fixed impulse response by uniformly partitioned overlap-add in
 * the frequency domain. prepare must run first: it cuts the response into blockLength-sample
 * partitions and stores each one's spectrum at FFT size 2 × blockLength. processBlock then keeps a
 * ring of recent input spectra and multiply-accumulates them against those partitions.
 */
#include "Convolver.h"

#include <algorithm>

namespace lrx::fftconvolver
{

void Convolver::prepare (int blockLength, const float* response, size_t responseLength)
{
    blockLen = blockLength;
    binCount = blockLength + 1;
    // Rounds up, so 1000 samples at 256 per block give 4 partitions; an empty response gives 0,
    // and processBlock then outputs silence.
    partCount = (int) ((responseLength + (size_t) blockLength - 1) / (size_t) blockLength);
    newestPart = 0;

    fft.prepare (2 * blockLength);
    timeBuffer.assign ((size_t) (2 * blockLength), 0.0f);
    overlapTail.assign ((size_t) blockLength, 0.0f);
    spectrumSum.re.assign ((size_t) binCount, 0.0f);
    spectrumSum.im.assign ((size_t) binCount, 0.0f);

    inputSpectra.assign ((size_t) partCount, Spectrum { std::vector<float> ((size_t) binCount), std::vector<float> ((size_t) binCount) });
    responseSpectra = inputSpectra;

    for (int p = 0; p < partCount; ++p)
    {
        std::fill (timeBuffer.begin(), timeBuffer.end(), 0.0f);
        const auto start = (size_t) p * (size_t) blockLength;
        // The last partition may be short (232 samples in that example); the rest of timeBuffer
        // stays zero from the fill above.
        const auto count = std::min ((size_t) blockLength, responseLength - start);
        std::copy (response + start, response + start + count, timeBuffer.begin());
        auto& spectrum = responseSpectra[(size_t) p];
        fft.forward (timeBuffer.data(), spectrum.re.data(), spectrum.im.data());
    }

    std::fill (timeBuffer.begin(), timeBuffer.end(), 0.0f);
}

void Convolver::processBlock (const float* input, float* output) noexcept
{
    if (partCount == 0)
    {
        std::fill (output, output + blockLen, 0.0f);
        return;
    }

    // The newest input spectrum replaces the oldest in the ring.
    newestPart = newestPart == 0 ? partCount - 1 : newestPart - 1;
    // Zero-padding to twice the block length leaves room for the 2N−1-sample product of a block
    // and a partition, so the circular FFT product does not wrap.
    std::copy (input, input + blockLen, timeBuffer.begin());
    std::fill (timeBuffer.begin() + blockLen, timeBuffer.end(), 0.0f);
    auto& newest = inputSpectra[(size_t) newestPart];
    fft.forward (timeBuffer.data(), newest.re.data(), newest.im.data());

    // Partition p meets the input block p blocks back.
    float* sumRe = spectrumSum.re.data();
    float* sumIm = spectrumSum.im.data();
    std::fill (sumRe, sumRe + binCount, 0.0f);
    std::fill (sumIm, sumIm + binCount, 0.0f);

    for (int p = 0; p < partCount; ++p)
    {
        // newestPart steps backwards, so with 4 partitions it runs 0, 3, 2, 1, and adding p lands
        // on the block p blocks older.
        const auto& x = inputSpectra[(size_t) ((newestPart + p) % partCount)];
        const auto& h = responseSpectra[(size_t) p];
        const float* xr = x.re.data();
        const float* xi = x.im.data();
        const float* hr = h.re.data();
        const float* hi = h.im.data();

        for (int k = 0; k < binCount; ++k)
        {
            sumRe[k] += xr[k] * hr[k] - xi[k] * hi[k];
            sumIm[k] += xr[k] * hi[k] + xi[k] * hr[k];
        }
    }

    fft.inverse (sumRe, sumIm, timeBuffer.data());

    for (int i = 0; i < blockLen; ++i)
    {
        // The first half, plus the tail saved from the previous block, is output; the second half
        // becomes the next block's tail.
        output[i] = timeBuffer[(size_t) i] + overlapTail[(size_t) i];
        overlapTail[(size_t) i] = timeBuffer[(size_t) (blockLen + i)];
    }
}

} // namespace lrx::fftconvolver
