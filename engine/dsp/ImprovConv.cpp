/*
 * Convolves one sample at a time without latency: prepare trims the response, keeps its first
 * headLen taps reversed and passes the rest to a Convolver of the same block length. processSample
 * adds a dot product over the last headLen inputs to the tail's share for its place in the current
 * block.
 */
#include "ImprovConv.h"

#include <algorithm>
#include <cmath>

namespace lrx::fftconvolver
{

namespace
{
    // Eight independent partial sums: the compiler can keep them in vector registers without
    // reordering a single sum.
    float dotProduct (const float* a, const float* b, int count) noexcept
    {
        float sums[8] = {};

        // count must be a multiple of 8; headLen, a power of two of at least 8, always is.
        for (int i = 0; i < count; i += 8)
            for (int lane = 0; lane < 8; ++lane)
                sums[lane] += a[i + lane] * b[i + lane];

        return ((sums[0] + sums[4]) + (sums[1] + sums[5])) + ((sums[2] + sums[6]) + (sums[3] + sums[7]));
    }
}

void ImprovConv::prepare (int headLength, const float* response, size_t responseLength)
{
    // The negated test also trims trailing NaN samples.
    while (responseLength > 0 && ! (std::fabs (response[responseLength - 1]) >= 1.0e-6f))
        --responseLength;

    usedLength = responseLength;
    headLen = 8;

    // headLength 100 gives 8, 16, 32, 64, 128.
    while (headLen < headLength)
        headLen *= 2;

    const auto head = (size_t) headLen;
    headTaps.assign (head, 0.0f);

    for (size_t i = 0; i < std::min (head, responseLength); ++i)
        headTaps[head - 1 - i] = response[i];

    history.assign (2 * head, 0.0f);
    historyPos = 0;

    tailStage.prepare (headLen, response + std::min (head, responseLength), responseLength > head ? responseLength - head : 0);
    tailInput.assign (head, 0.0f);
    tailReady.assign (head, 0.0f);
    tailFill = 0;
}

float ImprovConv::processSample (float x) noexcept
{
    if (usedLength == 0)
        return 0.0f;

    // history[historyPos + 1 .. historyPos + headLen] holds the last headLen inputs, oldest first.
    history[(size_t) historyPos] = x;
    // Each input goes in twice, headLen apart, so the window after the advanced position never
    // wraps; the newest input comes last, against response[0].
    history[(size_t) (historyPos + headLen)] = x;
    historyPos = historyPos + 1 == headLen ? 0 : historyPos + 1;
    const float head = dotProduct (headTaps.data(), history.data() + historyPos, headLen);

    if (tailStage.isEmpty())
        return head;

    // tailReady was computed at the end of the previous block, so it is read before processBlock
    // overwrites it.
    const float y = head + tailReady[(size_t) tailFill];
    tailInput[(size_t) tailFill] = x;

    if (++tailFill == headLen)
    {
        tailStage.processBlock (tailInput.data(), tailReady.data());
        tailFill = 0;
    }

    return y;
}

void ImprovConv::run (const float* input, float* output, size_t length) noexcept
{
    for (size_t i = 0; i < length; ++i)
        output[i] = processSample (input[i]);
}

} // namespace lrx::fftconvolver
