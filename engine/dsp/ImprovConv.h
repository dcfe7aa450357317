#pragma once

#include "Convolver.h"

#include <cstddef>
#include <vector>

namespace lrx::fftconvolver
{

// Convolution with a fixed response, one sample in and one sample out, without latency.
//
// The first block of the response (headLen samples) is applied directly, tap by tap, so every
// output sample gets its head at once. The rest goes through a partitioned Convolver with the
// same block length: when an input block is complete, the Convolver computes what the later part
// of the response adds to the next block, which is exactly when that output is first needed.
//
//   response:  [ head: direct taps ][ part 1 ][ part 2 ] ... [ part P ]     (headLen each)
//   output n:  head taps over the last headLen inputs + tail[n mod headLen] of the current block
//
// Trailing samples below 1e-6 in magnitude are dropped; a response with nothing left gives
// silence. The output equals the direct convolution up to rounding.
class ImprovConv
{
public:
    // Not the audio thread (allocates). headLength is rounded up to a power of two of at least 8.
    void prepare (int headLength, const float* response, size_t responseLength);

    // Audio thread: allocates nothing. Calls of any length give the same output.
    void run (const float* input, float* output, size_t length) noexcept;
    float processSample (float x) noexcept;

    size_t getResponseLength() const noexcept { return usedLength; }
    int getHeadLength() const noexcept { return headLen; }

private:
    int headLen = 0;
    size_t usedLength = 0;
    std::vector<float> headTaps;      // the head in reverse order, for a forward dot product
    std::vector<float> history;       // the last headLen inputs, stored twice for a contiguous window
    int historyPos = 0;

    Convolver tailStage;
    std::vector<float> tailInput;     // the current input block
    std::vector<float> tailReady;     // what the tail adds to the current output block
    int tailFill = 0;
};

} // namespace lrx::fftconvolver
