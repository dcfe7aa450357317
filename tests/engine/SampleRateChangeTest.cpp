// A new sample rate reaches everything derived from it at once, without waiting for a settings
// change: LFO speed, master filter, drive stage, delay time and chorus speed, measured in Hz and
// seconds, are the same before and after the change.

#include "dsp/MDriveUnit.h"
#include "dsp/MEffects.h"
#include "MInstrument.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <functional>
#include <vector>

using namespace lrx;

namespace
{
    constexpr double pi = 3.14159265358979323846;

    // watch() after each of count one-sample renders.
    std::vector<double> renderWatching (MInstrument& instrument, int count, const std::function<double()>& watch)
    {
        float left = 0.0f, right = 0.0f;
        float* channels[2] = { &left, &right };
        std::vector<double> values;

        for (int i = 0; i < count; ++i)
        {
            instrument.player().renderBlock (channels, 2, 1);
            values.push_back (watch());
        }

        return values;
    }

    // Frequency in Hz of a slow periodic value, from its upward crossings of its middle value.
    double frequencyOf (const std::vector<double>& values, double rate)
    {
        const auto [low, high] = std::minmax_element (values.begin(), values.end());
        const auto middle = (*low + *high) / 2.0;
        std::vector<double> crossings;

        for (size_t i = 1; i < values.size(); ++i)
            if (values[i - 1] < middle && values[i] >= middle)
                crossings.push_back ((double) i - 1.0 + (middle - values[i - 1]) / (values[i] - values[i - 1]));

        if (crossings.size() < 2)
            return 0.0;

        return rate * (double) (crossings.size() - 1) / (crossings.back() - crossings.front());
    }

    double responseDb (double b0, double b1, double b2, double a1, double a2, double hz, double rate)
    {
        const auto z1 = std::polar (1.0, -2.0 * pi * hz / rate);
        const auto z2 = z1 * z1;
        return 20.0 * std::log10 (std::abs ((b0 + b1 * z1 + b2 * z2) / (1.0 + a1 * z1 + a2 * z2)));
    }

    // Where the master filter's response first falls 3 dB below its level at 20 Hz.
    double minus3dbHz (const BiquadSection& s, double rate)
    {
        auto db = [&] (double hz) { return responseDb (s.b0, s.b1, s.b2, s.a1, s.a2, hz, rate); };
        const auto reference = db (20.0);
        double low = 20.0, high = 0.45 * rate;

        if (db (high) > reference - 3.0)
            return high;

        // Past its small resonance peak the low pass falls steadily: find the crossing above it.
        for (double hz = 20.0; hz < high; hz *= 1.01)
        {
            if (db (hz) < reference - 3.0)
            {
                high = hz;
                low = hz / 1.01;
                break;
            }
        }

        for (int i = 0; i < 60; ++i)
        {
            const auto mid = (low + high) / 2.0;
            (db (mid) > reference - 3.0 ? low : high) = mid;
        }

        return low;
    }
}

TEST (SampleRateChange, EverythingDerivedFromTheRateFollowsIt)
{
    struct Case { float before, after; };
    const Case cases[] = { { 44100.0f, 48000.0f }, { 44100.0f, 96000.0f }, { 96000.0f, 44100.0f } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (std::to_string (c.before) + " -> " + std::to_string (c.after));
        MInstrument instrument;
        instrument.setSampleRate (c.before);

        auto& s = instrument.model().settings;
        s.lfoShape = 1;
        s.lfoRate = 5.0f;
        s.lfoTarget = lfoTargetNone;
        s.filterType = 1;
        s.filterCutoff = 980.0f / 19980.0f;   // 1 kHz
        s.distortionEnable = 1;
        s.distortionDrive = 0.9f;
        s.distortionMix = 0.0f;
        s.delayEnable = 1;
        s.delaySyncLeft = s.delaySyncRight = 0;
        s.delayTime = 0.25f;
        s.chorusEnable = 1;
        s.chorusFrequency = 2.0f;
        instrument.player().updateSettings();

        const auto filterAtFirstRate = minus3dbHz (instrument.player().getFilterSection (0), c.before);
        EXPECT_NEAR (filterAtFirstRate, 1272.0, 10.0);   // Q 1: the -3 dB point lies 1.272 x above the cutoff

        // The host's new rate, and no settings change after it.
        instrument.setSampleRate (c.after);
        const double rate = c.after;

        EXPECT_NEAR (minus3dbHz (instrument.player().getFilterSection (0), rate), filterAtFirstRate, 0.005 * filterAtFirstRate);

        auto& effects = instrument.player().getEffects();
        const auto& stage = effects.getDriveUnit (0).getGainStage();
        EXPECT_NEAR (responseDb (stage.b0, stage.b1, stage.b2, stage.a1, stage.a2, 1000.0, MDriveUnit::oversampling * rate),
                     20.4, 0.1) << "drive 0.9 at 1 kHz";
        EXPECT_NEAR (effects.getDelay().getLength (0) / rate, 0.25, 1.0 / rate) << "delay time in s";

        const auto lfo = renderWatching (instrument, (int) (0.7 * rate), [&] { return (double) instrument.player().getLfoValue(); });
        EXPECT_NEAR (frequencyOf (lfo, rate), 5.0, 0.01) << "LFO in Hz";

        const auto chorus = renderWatching (instrument, (int) (1.6 * rate), [&] { return effects.getChorus().getDelay (0); });
        EXPECT_NEAR (frequencyOf (chorus, rate), 2.0, 0.01) << "chorus in Hz";
    }
}
