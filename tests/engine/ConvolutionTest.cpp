/*
 * Tests the FFT convolver and its built-in response. Helpers build the response from
 * builtInResponseSample, make seeded uniform noise, compute a direct convolution in double
 * precision as the reference, and find the magnitude at one frequency with a direct Fourier sum.
 * The tests check the real FFT against a direct transform and its inverse, the response's figures,
 * and ImprovConv at block size 128 against impulses, the direct reference, split calls, a
 * near-silent response and PerSampleConvolver.
 */
#include "dsp/ImprovConv.h"
#include "dsp/MDriveUnit.h"
#include "dsp/RealFft.h"

#include "PerSampleConvolver.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <random>
#include <vector>

using namespace lrx;

namespace
{
    constexpr double pi = 3.14159265358979323846;

    std::vector<float> builtInResponse()
    {
        std::vector<float> h (builtInResponseLength);

        for (size_t i = 0; i < h.size(); ++i)
            h[i] = builtInResponseSample (i);

        return h;
    }

    std::vector<float> noise (size_t count, unsigned seed)
    {
        // A fixed seed gives the same input on every run with the same standard library, so
        // failures can be reproduced.
        std::mt19937 generator (seed);
        std::uniform_real_distribution<float> uniform (-1.0f, 1.0f);
        std::vector<float> x (count);

        for (auto& v : x)
            v = uniform (generator);

        return x;
    }

    std::vector<double> directConvolution (const std::vector<float>& x, const std::vector<float>& h)
    {
        std::vector<double> y (x.size(), 0.0);

        // The k <= n bound keeps x[n - k] in range and treats samples before the start as zero, so
        // the output has the input's length with no tail; for example, y[2] sums h[0..2].
        for (size_t n = 0; n < x.size(); ++n)
            for (size_t k = 0; k < h.size() && k <= n; ++k)
                y[n] += (double) h[k] * (double) x[n - k];

        return y;
    }

    // Magnitude in dB of the response at a frequency, for a rate of 44100 Hz.
    double responseDb (const std::vector<float>& h, double hz)
    {
        // The sum starts at zero because std::complex is value-initialised.
        std::complex<double> sum;

        for (size_t n = 0; n < h.size(); ++n)
            sum += (double) h[n] * std::polar (1.0, -2.0 * pi * hz / 44100.0 * (double) n);

        return 20.0 * std::log10 (std::abs (sum));
    }
}

TEST (Convolution, FftMatchesTheDiscreteFourierTransformAndInverts)
{
    // The size is also the seed, so each size gets different noise.
    for (int size : { 8, 64, 256 })
    {
        audiofft::RealFft fft;
        fft.prepare (size);
        const auto x = noise ((size_t) size, (unsigned) size);
        // A real transform of N samples gives N/2 + 1 bins, 0 to N/2 inclusive; size 8 gives 5.
        std::vector<float> re ((size_t) size / 2 + 1), im ((size_t) size / 2 + 1), back ((size_t) size);
        fft.forward (x.data(), re.data(), im.data());

        for (int k = 0; k <= size / 2; ++k)
        {
            std::complex<double> expected;

            for (int n = 0; n < size; ++n)
                expected += (double) x[(size_t) n] * std::polar (1.0, -2.0 * pi * k * n / size);

            EXPECT_NEAR (re[(size_t) k], expected.real(), 1e-4) << size << " bin " << k;
            EXPECT_NEAR (im[(size_t) k], expected.imag(), 1e-4) << size << " bin " << k;
        }

        // The inverse must undo the forward transform, including the 1/N scale, because back is
        // compared with x directly.
        fft.inverse (re.data(), im.data(), back.data());

        for (int n = 0; n < size; ++n)
            EXPECT_NEAR (back[(size_t) n], x[(size_t) n], 1e-5) << size << " sample " << n;
    }
}

// The figures the response is designed to: quantisation, length, precursor, peak, energy
// distribution, sum and magnitude response at 44100 Hz.
TEST (Convolution, BuiltInResponseHasItsDesignedFigures)
{
    const auto h = builtInResponse();
    ASSERT_EQ (h.size(), 4352u);

    // Each sample must be an exact multiple of 1/32768, which means 16-bit quantisation.
    for (auto v : h)
        EXPECT_EQ (v * 32768.0f, std::round (v * 32768.0f));

    // Trailing samples below 1e-6 are dropped from the count; 4352 - 4274 leaves 78 such samples
    // at the end.
    size_t used = h.size();

    while (used > 0 && std::fabs (h[used - 1]) < 1e-6f)
        --used;

    EXPECT_EQ (used, 4274u);

    // A small negative precursor comes first.
    for (size_t n = 0; n < 4; ++n)
    {
        EXPECT_LT (h[n], 0.0f) << n;
        EXPECT_GT (h[n], -0.01f) << n;
    }

    size_t peak = 0;
    double energy = 0.0, head = 0.0, sum = 0.0;

    for (size_t n = 0; n < h.size(); ++n)
    {
        if (std::fabs (h[n]) > std::fabs (h[peak]))
            peak = n;

        energy += (double) h[n] * h[n];
        // The head is the energy in the first 512 samples, so head / energy is the share that
        // arrives early.
        head += n < 512 ? (double) h[n] * h[n] : 0.0;
        sum += h[n];
    }

    EXPECT_EQ (peak, 16u);
    EXPECT_NEAR (h[16], 0.98767f, 1e-5f);
    EXPECT_NEAR (head / energy, 0.996, 0.001);
    EXPECT_NEAR (sum, 0.199, 0.0005);

    const struct { double hz, db; } points[] = {
        { 20, -13 }, { 100, 21 }, { 200, 27 }, { 1000, 20 }, { 3000, 19 }, { 5000, 0 }, { 6500, 0 },
        { 8000, 0 }, { 10000, -17 }, { 15000, -36 }, { 20000, -53 },
    };

    for (const auto& p : points)
        EXPECT_NEAR (responseDb (h, p.hz), p.db, 1.5) << p.hz << " Hz";

    // The loop steps by one semitone, giving about 45 points from 300 Hz to 4000 Hz.
    for (double hz = 300.0; hz <= 4000.0; hz *= std::pow (2.0, 1.0 / 12.0))
    {
        const auto db = responseDb (h, hz);
        EXPECT_GE (db, 9.0) << hz << " Hz";
        EXPECT_LE (db, 22.0) << hz << " Hz";
    }
}

TEST (Convolution, ImpulseReturnsTheResponseAtItsSamples)
{
    const auto h = builtInResponse();
    fftconvolver::ImprovConv convolver;
    convolver.prepare (128, h.data(), h.size());
    // The reported length is the trimmed 4274, not the 4352 samples passed in.
    EXPECT_EQ (convolver.getResponseLength(), 4274u);

    // 6000 samples run past the response, so the part beyond 4274 is checked to be zero.
    std::vector<float> x (6000, 0.0f), y (x.size());
    x[0] = 1.0f;
    convolver.run (x.data(), y.data(), x.size());

    for (size_t n = 0; n < y.size(); ++n)
        ASSERT_NEAR (y[n], n < 4274 ? h[n] : 0.0f, 2e-6f) << n;
}

// Against a direct convolution in double precision, for response lengths around the block and
// partition boundaries, including one shorter than a block and an empty one.
TEST (Convolution, OutputEqualsDirectConvolution)
{
    const auto input = noise (3000, 1);
    const auto full = builtInResponse();

    // The lengths cover an empty response, ones shorter than the 128 block, exactly one block, one
    // past it, and the full response.
    for (size_t length : { 0u, 1u, 5u, 127u, 128u, 129u, 300u, 1024u, 4352u })
    {
        std::vector<float> h (full.begin(), full.begin() + (std::ptrdiff_t) length);
        fftconvolver::ImprovConv convolver;
        convolver.prepare (128, h.data(), h.size());
        std::vector<float> y (input.size());
        convolver.run (input.data(), y.data(), y.size());

        const auto expected = directConvolution (input, h);
        double worst = 0.0;

        for (size_t n = 0; n < y.size(); ++n)
            worst = std::max (worst, std::fabs (y[n] - expected[n]));

        // The largest output this input can give is the response's sum of magnitudes.
        double absSum = 0.0;

        for (auto v : h)
            absSum += std::fabs (v);

        // The tolerance scales with absSum but has a floor of 1.0; the empty response has absSum 0
        // and so gets 1e-5.
        EXPECT_LT (worst, 1e-5 * std::max (1.0, absSum)) << "length " << length;
    }
}

TEST (Convolution, SingleSampleCallsEqualLargerCalls)
{
    const auto h = builtInResponse();
    const auto input = noise (5000, 2);

    fftconvolver::ImprovConv one, many;
    one.prepare (128, h.data(), h.size());
    many.prepare (128, h.data(), h.size());

    std::vector<float> a (input.size()), b (input.size());

    for (size_t n = 0; n < input.size(); ++n)
        one.run (&input[n], &a[n], 1);

    // The call sizes run 1, 4, 13, 40, 121, 364, 59 and so on, so the calls cross block edges at
    // varied points.
    for (size_t start = 0, size = 1; start < input.size(); start += size, size = size * 3 % 517 + 1)
    {
        // The last call is cut to the samples that remain.
        const auto count = std::min (size, input.size() - start);
        many.run (&input[start], &b[start], count);
    }

    // Exact equality means the output must not depend on how the input is split into calls.
    for (size_t n = 0; n < input.size(); ++n)
        ASSERT_EQ (a[n], b[n]) << n;
}

TEST (Convolution, ResponseOfOnlyTinySamplesIsSilent)
{
    // Every sample is 1e-7, below the 1e-6 trimming level used above, so the whole response is
    // expected to trim away.
    const std::vector<float> h (100, 1e-7f);
    fftconvolver::ImprovConv convolver;
    convolver.prepare (128, h.data(), h.size());
    EXPECT_EQ (convolver.getResponseLength(), 0u);

    const auto input = noise (300, 3);
    // The output is pre-filled with 1.0, so a run that left it untouched would fail.
    std::vector<float> y (input.size(), 1.0f);
    convolver.run (input.data(), y.data(), y.size());

    for (auto v : y)
        EXPECT_EQ (v, 0.0f);
}

// The per-sample-transform method gives the same output as ImprovConv, at far higher cost (see
// the benchmark).
TEST (Convolution, EqualsThePerSampleTransformMethod)
{
    const auto h = builtInResponse();
    const auto input = noise (9000, 7);

    reference::PerSampleConvolver perSample;
    perSample.prepare (128, h.data(), h.size());
    fftconvolver::ImprovConv convolver;
    convolver.prepare (128, h.data(), h.size());

    double worst = 0.0;

    // Both convolvers are fed one sample at a time, and the largest difference is tracked.
    for (auto x : input)
        worst = std::max (worst, (double) std::fabs (perSample.processSample (x) - convolver.processSample (x)));

    EXPECT_LT (worst, 1e-5);
}
