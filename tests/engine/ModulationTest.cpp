/*
 * Tests the engine's LFO, its pan and expression gains and the master filter's biquad design, both
 * through an MInstrument's player and on MLFO directly. Tests that use the instrument edit
 * model().settings and then call player().updateSettings() before rendering or reading
 * coefficients. renderLfo renders one sample at a time and records the LFO after each, and
 * meanPeriod measures those values by their zero crossings. sineGainDb runs a sine through a copy
 * of a filter section, and designedHz recovers the tuned frequency from a section's coefficients.
 */
#include "dsp/MLFO.h"
#include "dsp/MasterFilter.h"
#include "MInstrument.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

using namespace lrx;

namespace
{
    constexpr double pi = 3.14159265358979323846;

    // The instrument's LFO value after each of count one-sample renders.
    std::vector<float> renderLfo (MInstrument& instrument, int count)
    {
        // One frame per channel, since each render in the loop covers a single sample.
        float left = 0.0f, right = 0.0f;
        float* channels[2] = { &left, &right };
        std::vector<float> values;

        for (int i = 0; i < count; ++i)
        {
            instrument.player().renderBlock (channels, 2, 1);
            values.push_back (instrument.player().getLfoValue());
        }

        return values;
    }

    // Mean distance in samples between upward zero crossings.
    double meanPeriod (const std::vector<float>& values)
    {
        std::vector<double> crossings;

        // Each crossing is placed between samples by linear interpolation. Values -0.2 then 0.6
        // give a fraction of 0.2 / 0.8 = 0.25, so the crossing lies at i - 1 + 0.25.
        for (size_t i = 1; i < values.size(); ++i)
            if (values[i - 1] < 0.0f && values[i] >= 0.0f)
                crossings.push_back ((double) i - 1.0 + values[i - 1] / (values[i - 1] - values[i]));

        // The span from the first crossing to the last, divided by the number of intervals between
        // them. With fewer than two crossings the result is 0.
        return crossings.size() < 2 ? 0.0 : (crossings.back() - crossings.front()) / (double) (crossings.size() - 1);
    }

    // Level in dB of a sine after the section (measured after the transient).
    double sineGainDb (BiquadSection section, double hz, double rate)
    {
        double peak = 0.0;
        // One second of signal; only its second half counts toward the peak, so the start-up
        // transient is left out.
        const int count = (int) rate;

        for (int n = 0; n < count; ++n)
        {
            const auto y = filterSample (section, (float) std::sin (2.0 * pi * hz * n / rate));

            if (n > count / 2)
                peak = std::max (peak, (double) std::fabs (y));
        }

        return 20.0 * std::log10 (peak);
    }

    // The frequency a designed section is tuned to: 1 + a2 = 2 / (1 + alpha) and
    // a1 = -2 cos(w) / (1 + alpha) for both types.
    double designedHz (const BiquadSection& s, double rate)
    {
        // Dividing a1 by 1 + a2 cancels alpha and leaves -cos(w). For example, w = pi / 2 at 48000
        // Hz gives 12000 Hz.
        return std::acos (-s.a1 / (1.0 + s.a2)) * rate / (2.0 * pi);
    }
}

TEST (Modulation, LfoPeriodFollowsTheEngineRate)
{
    MInstrument instrument;
    instrument.model().settings.lfoShape = 1;
    instrument.model().settings.lfoRate = 3.0f;
    instrument.model().settings.lfoTarget = lfoTargetNone;
    instrument.player().updateSettings();
    // 3 Hz at 44100 Hz is 14700 samples per cycle, and four cycles are rendered. At 48000 Hz the
    // same rate gives 16000.
    EXPECT_NEAR (meanPeriod (renderLfo (instrument, 4 * 14700)), 14700.0, 0.5);

    instrument.setSampleRate (48000.0f);
    instrument.player().updateSettings();
    EXPECT_NEAR (meanPeriod (renderLfo (instrument, 4 * 16000)), 16000.0, 0.5);
}

// A quarter table entry per sample: the square holds +1 and -1 exactly and ramps across one
// table step at each edge, including the wrap entry.
TEST (Modulation, SquareRampsAcrossOneTableStep)
{
    MLFO lfo;
    lfo.setLfoShape (3);
    // One cycle per 1024 samples. The phase step is 2^32 / 1024, so the 256 table entries each
    // last 4 samples.
    lfo.setLfoRate (44100.0f / 1024.0f);
    ASSERT_EQ (lfo.getPhaseStep(), 1u << 22);

    std::vector<float> v;

    for (int i = 0; i < 2048; ++i)
        v.push_back (lfo.tickLfo());

    EXPECT_EQ (v[0], 1.0f);
    EXPECT_EQ (v[4 * 127], 1.0f);
    // The last 4 samples of entry 127 ramp from +1 to -1 in steps of 0.5, ending at entry 128.
    EXPECT_EQ (v[4 * 127 + 1], 0.5f);
    EXPECT_EQ (v[4 * 127 + 2], 0.0f);
    EXPECT_EQ (v[4 * 127 + 3], -0.5f);
    EXPECT_EQ (v[4 * 128], -1.0f);
    EXPECT_EQ (v[4 * 255], -1.0f);
    // Halfway along the ramp from entry 255 to the wrap entry, which goes back to +1.
    EXPECT_EQ (v[4 * 255 + 2], 0.0f);
    EXPECT_EQ (v[1024], 1.0f);

    for (size_t i = 0; i < v.size(); ++i)
    {
        // In each half cycle the first 127 table steps, samples 0 to 508, hold exactly plus or
        // minus 1; only the last step before each edge ramps.
        if (i % 512 <= 4 * 127)
        {
            ASSERT_EQ (std::fabs (v[i]), 1.0f) << i;
        }
    }
}

TEST (Modulation, WaveShapesReachTheirExtremes)
{
    MLFO lfo;
    struct Case { int shape; int index; float value; };
    // Index 256 is the wrap entry and equals entry 0 for every shape listed.
    const Case cases[] = {
        { 0, 0, 0.0f }, { 0, 64, 1.0f }, { 0, 128, 0.0f }, { 0, 192, -1.0f }, { 0, 256, 0.0f },
        { 1, 64, 1.0f }, { 1, 192, -1.0f },
        { 2, 0, -1.0f }, { 2, 255, 1.0f }, { 2, 256, -1.0f },
        { 4, 0, -1.0f }, { 4, 128, 1.0f }, { 4, 256, -1.0f },
    };

    for (const auto& c : cases)
    {
        lfo.setLfoShape (c.shape);
        EXPECT_NEAR (lfo.tableEntry (c.index), c.value, 1e-6f) << c.shape << " " << c.index;
    }

    // The exponential shape rises over the first half and falls back over the second, curving
    // upward (its slope grows on the way up).
    lfo.setLfoShape (4);

    for (int k = 1; k < 128; ++k)
    {
        EXPECT_GT (lfo.tableEntry (k), lfo.tableEntry (k - 1));
        EXPECT_GT (lfo.tableEntry (k + 1) - lfo.tableEntry (k), lfo.tableEntry (k) - lfo.tableEntry (k - 1) - 1e-6f);
        // Entries the same distance from the peak at 128 are equal, so the fall mirrors the rise.
        EXPECT_NEAR (lfo.tableEntry (128 + k), lfo.tableEntry (128 - k), 1e-6f);
    }

    // An unknown shape keeps the table.
    lfo.setLfoShape (9);
    // The peak of the exponential shape, which the unknown shape 9 leaves in place.
    EXPECT_NEAR (lfo.tableEntry (128), 1.0f, 1e-6f);
}

TEST (Modulation, PanAndExpressionSwingFullyWithDepthOne)
{
    MInstrument instrument;
    instrument.model().settings.lfoShape = 1;
    instrument.model().settings.lfoRate = 3.0f;
    instrument.model().settings.lfoDepth = 1.0f;
    instrument.model().settings.lfoTarget = lfoTargetPan;
    instrument.player().updateSettings();

    float left = 0.0f, right = 0.0f;
    float* channels[2] = { &left, &right };
    // The minima start at 1 and the maxima at 0, so the first render already moves each of them.
    float minLeft = 1.0f, minRight = 1.0f, maxLeft = 0.0f, maxRight = 0.0f;

    for (int i = 0; i < 14700; ++i)
    {
        instrument.player().renderBlock (channels, 2, 1);
        const auto l = instrument.player().getPanGainLeft(), r = instrument.player().getPanGainRight();
        minLeft = std::min (minLeft, l);
        maxLeft = std::max (maxLeft, l);
        minRight = std::min (minRight, r);
        maxRight = std::max (maxRight, r);

        if (l < 1.0f)
        {
            ASSERT_EQ (r, 1.0f);   // one side always stays at full gain
        }
    }

    // At depth 1 each side reaches silence at one extreme of the LFO and full gain at the other.
    EXPECT_NEAR (minLeft, 0.0f, 1e-4f);
    EXPECT_NEAR (minRight, 0.0f, 1e-4f);
    EXPECT_EQ (maxLeft, 1.0f);
    EXPECT_EQ (maxRight, 1.0f);

    instrument.model().settings.lfoTarget = lfoTargetExpression;
    instrument.player().updateSettings();
    float minGain = 1.0f, maxGain = 0.0f;

    for (int i = 0; i < 14700; ++i)
    {
        instrument.player().renderBlock (channels, 2, 1);
        minGain = std::min (minGain, instrument.player().getOutputGain());
        maxGain = std::max (maxGain, instrument.player().getOutputGain());
    }

    EXPECT_NEAR (minGain, 0.0f, 1e-4f);
    EXPECT_NEAR (maxGain, 1.0f, 1e-4f);
}

TEST (Modulation, FilterCutoffAndType)
{
    struct Case { int type; float cutoff; float rate; double hz; };
    // A cutoff of 1 designs 20000 Hz and 0 designs 20 Hz. At 22050 and 32000 Hz the design is
    // capped at 0.49 of the rate.
    const Case cases[] = {
        { 1, 1.0f, 48000.0f, 20000.0 },
        { 1, 1.0f, 44100.0f, 20000.0 },
        { 1, 0.0f, 44100.0f, 20.0 },
        { 2, std::pow (64.0f / 127.0f, 5.0f), 48000.0f, 669.0 },
        { 2, 0.5f, 96000.0f, 10010.0 },
        { 1, 1.0f, 22050.0f, 0.49 * 22050.0 },   // limited below half the sample rate
        { 2, 0.9f, 32000.0f, 0.49 * 32000.0 },
    };

    for (const auto& c : cases)
    {
        MInstrument instrument;
        instrument.setSampleRate (c.rate);
        instrument.model().settings.filterType = c.type;
        instrument.model().settings.filterCutoff = c.cutoff;
        instrument.player().updateSettings();

        for (int channel : { 0, 1 })
            EXPECT_NEAR (designedHz (instrument.player().getFilterSection (channel), c.rate), c.hz, std::max (0.2, c.hz * 1e-4))
                << c.type << " " << c.cutoff << " " << c.rate;

        // Measured: the pass band is at 0 dB, the cutoff (Q 1) near 0 dB with its small peak just
        // inside the pass band, and the stop band a decade away at least 35 dB down.
        const auto& section = instrument.player().getFilterSection (0);
        // Type 1 passes below the cutoff and type 2 above it, with probes a decade away capped at
        // 0.45 of the rate. For type 2 at 669 Hz, the pass probe is 6690 Hz and the stop probe
        // 66.9 Hz.
        const double pass = c.type == 1 ? c.hz / 10.0 : std::min (c.hz * 10.0, 0.45 * c.rate);
        const double stop = c.type == 1 ? std::min (c.hz * 10.0, 0.45 * c.rate) : c.hz / 10.0;

        // Only cutoffs well inside the band are measured, so the 20 Hz, 20000 Hz and capped cases
        // check the coefficients alone.
        if (c.hz < 0.4 * c.rate && c.hz > 100.0)
        {
            EXPECT_NEAR (sineGainDb (section, pass, c.rate), 0.0, 0.5) << c.hz;
            EXPECT_NEAR (sineGainDb (section, c.hz, c.rate), 0.0, 0.1) << c.hz;
            EXPECT_LT (sineGainDb (section, stop, c.rate), -35.0) << c.hz;
        }
    }
}

TEST (Modulation, FilterKeepsTheOldDesignWhileOff)
{
    MInstrument instrument;
    instrument.model().settings.filterType = 1;
    instrument.model().settings.filterCutoff = 0.25f;
    instrument.player().updateSettings();
    const auto before = instrument.player().getFilterSection (0);

    // Type 0 turns the filter off; the cutoff changes too, yet the coefficients must stay those of
    // the last design.
    instrument.model().settings.filterType = 0;
    instrument.model().settings.filterCutoff = 0.75f;
    instrument.player().updateSettings();
    EXPECT_EQ (instrument.player().getFilterSection (0).b0, before.b0);
    EXPECT_EQ (instrument.player().getFilterSection (0).a1, before.a1);
}

// No setting at any common rate makes the master filter blow up.
TEST (Modulation, FilterStaysFiniteAtEveryRateAndSetting)
{
    // A fixed seed gives the same noise on every run.
    std::mt19937 generator (5);
    std::uniform_real_distribution<float> uniform (-1.0f, 1.0f);

    MInstrument instrument;

    for (float rate : { 22050.0f, 32000.0f, 44100.0f, 48000.0f, 88200.0f, 96000.0f, 176400.0f, 192000.0f })
    {
        instrument.setSampleRate (rate);

        for (int type : { 1, 2 })
        {
            for (float cutoff : { 0.0f, 0.1f, 0.5f, 0.55f, 0.75f, 0.9f, 0.99f, 1.0f, 1.5f, -1.0f })
            {
                instrument.model().settings.filterType = type;
                instrument.model().settings.filterCutoff = cutoff;
                instrument.player().updateSettings();

                // A copy, so each run starts from the designed section rather than the state the
                // previous run left.
                auto section = instrument.player().getFilterSection (0);
                float peak = 0.0f;

                for (int n = 0; n < 20000; ++n)
                    peak = std::max (peak, std::fabs (filterSample (section, uniform (generator))));

                ASSERT_TRUE (std::isfinite (peak)) << rate << " " << type << " " << cutoff;
                // With input within plus or minus 1, the output must stay below 100 as well as
                // finite.
                EXPECT_LT (peak, 100.0f) << rate << " " << type << " " << cutoff;
            }
        }
    }
}
