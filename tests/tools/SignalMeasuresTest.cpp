// The measures that the FluidSynth comparisons read both renders with, on signals whose answer is
// known by construction.

#include "SignalMeasures.h"
#include "VoiceTestKit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <random>

using namespace lrx::test;

namespace
{
    constexpr double rate = 44100.0;

    // A band-limited saw whose frequency follows hz (t), from its integrated phase.
    std::vector<float> saw (size_t frames, const std::function<double (double)>& hz, size_t silentFrames = 0)
    {
        std::vector<float> x (frames, 0.0f);
        double phase = 0.0;
        for (size_t i = silentFrames; i < frames; ++i)
        {
            double v = 0.0;
            for (int h = 1; h <= 8; ++h)
                v += std::sin (2.0 * M_PI * phase * h) / h;
            x[i] = (float) (0.3 * v);
            phase += hz ((double) i / rate) / rate;
        }
        return x;
    }

    std::vector<float> squared (std::vector<float> x)
    {
        for (auto& v : x)
            v *= v;
        return x;
    }
}

TEST (SignalMeasures, PitchAndVibratoRate)
{
    // The comparisons play keys up to 880 Hz; above, a period of few frames costs the parabolic
    // interpolation a few tenths of a cent.
    for (const double hz : { 55.0, 261.63, 880.0 })
    {
        const auto steady = saw (16384, [hz] (double) { return hz; });
        EXPECT_NEAR (cents (pitchOf (steady, 1000, 16384, hz * 1.02, rate), hz), 0.0, 0.15) << hz;

        // 50 cents either way at 5.5 Hz.
        const auto vibrato = saw ((size_t) (3 * rate), [hz] (double t) { return hz * std::pow (2.0, 0.5 / 12.0 * std::sin (2.0 * M_PI * 5.5 * t)); });
        EXPECT_NEAR (modulationRate (vibrato, 0, vibrato.size(), hz, rate), 5.5, 0.05) << hz;

        const auto plain = saw ((size_t) (3 * rate), [hz] (double) { return hz; });
        EXPECT_EQ (modulationRate (plain, 0, plain.size(), hz, rate), 0.0) << hz;
    }

    std::vector<float> noise (16384);
    std::mt19937 random (3);
    std::normal_distribution<float> normal (0.0f, 0.3f);
    for (auto& v : noise)
        v = normal (random);
    EXPECT_EQ (pitchOf (noise, 0, noise.size(), 440.0, rate, 0.8), 0.0);
}

TEST (SignalMeasures, OnsetAndFall)
{
    const auto tone = saw (44100, [] (double) { return 220.0; }, 10000);
    EXPECT_NEAR ((double) onsetOf (squared (tone), 5000, 30000, 20.0), 10000.0, 10.0);
    EXPECT_EQ (onsetOf (std::vector<float> (1000, 0.0f), 0, 1000, 20.0), -1);

    // Falling 100 dB per second from frame 22050: 40 dB in 0.4 s.
    auto decaying = saw (88200, [] (double) { return 110.0; });
    for (size_t i = 22050; i < decaying.size(); ++i)
        decaying[i] *= (float) std::pow (10.0, -100.0 * (double) (i - 22050) / rate / 20.0);
    EXPECT_NEAR (fallTime (squared (decaying), 22050, decaying.size(), 40.0, rate, 110.0), 0.4, 0.02);
    EXPECT_LT (fallTime (squared (decaying), 22050, 30000, 40.0, rate, 110.0), 0.0);
}

TEST (SignalMeasures, SpectralCentroid)
{
    std::vector<float> one (8192), two (8192);
    for (size_t i = 0; i < one.size(); ++i)
    {
        const auto t = (double) i / rate;
        one[i] = (float) (0.5 * std::sin (2.0 * M_PI * 1000.0 * t));
        two[i] = (float) (0.5 * std::sin (2.0 * M_PI * 500.0 * t) + 0.5 * std::sin (2.0 * M_PI * 1500.0 * t));
    }
    EXPECT_NEAR (spectralCentroid (one, 0, 8192, rate), 1000.0, 5.0);
    EXPECT_NEAR (spectralCentroid (two, 0, 8192, rate), 1000.0, 5.0);
}
