#pragma once

#include "RealFft.h"

#include <cstddef>
#include <vector>

namespace lrx::fftconvolver
{

// Uniformly partitioned convolution in the frequency domain, block by block: the response is
// cut into partitions of B samples, each transformed once (2B points); every input block is
// transformed once and kept in a ring, and each output block is the inverse transform of the sum
// of partition spectra times input spectra, with the second half of the previous result added
// (overlap-add).
//
// Used by ImprovConv for the part of a response after its first block: processBlock then runs at
// the end of each input block and returns the block that the response's later part adds to the
// next B output samples, so no latency arises.
//
// prepare allocates (not the audio thread); processBlock allocates nothing (audio thread).
class Convolver
{
public:
    // Not the audio thread. blockLength: a power of two, at least 8. The response may be empty.
    void prepare (int blockLength, const float* response, size_t responseLength);

    bool isEmpty() const noexcept { return partCount == 0; }
    int getPartCount() const noexcept { return partCount; }

    // Audio thread: takes the B newest input samples and writes the B output samples that follow
    // them, of the input convolved with the response delayed by B samples.
    void processBlock (const float* input, float* output) noexcept;

private:
    struct Spectrum
    {
        std::vector<float> re, im;
    };

    audiofft::RealFft fft;
    int blockLen = 0, binCount = 0, partCount = 0;
    int newestPart = 0;
    std::vector<Spectrum> inputSpectra, responseSpectra;
    Spectrum spectrumSum;
    std::vector<float> timeBuffer, overlapTail;
};

} // namespace lrx::fftconvolver
