#pragma once

// Measures of a rendered note that do not depend on who rendered it: its pitch, its level, when
// it starts, how long its release takes to fall, where its spectrum's weight lies and how fast its
// pitch is modulated. Signals are mono or power sequences of frames at a known rate; ranges are
// [from, to) in frames, clamped to the signal.

#include "dsp/RealFft.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

namespace lrx::test
{

inline double keyHz (int key) { return 440.0 * std::pow (2.0, (key - 69) / 12.0); }

// The pitch from the normalised autocorrelation's peak within 6 % of the expected period, with
// parabolic interpolation; 0 when the peak is below `clarity` (no clear period).
inline double pitchOf (const std::vector<float>& x, size_t from, size_t to, double expectedHz, double rate = 44100.0,
                       double clarity = 0.5)
{
    const auto period = rate / expectedHz;
    const auto lo = (size_t) std::max (2.0, period * 0.94), hi = (size_t) (period * 1.06) + 2;
    to = std::min (to, x.size());

    if (from + hi + 16 >= to)
        return 0.0;

    const auto n = to - from - hi - 2;     // the largest lag read is hi + 1
    auto r = [&] (size_t lag)
    {
        double xy = 0.0, xx = 0.0, yy = 0.0;
        for (size_t i = from; i < from + n; ++i)
        {
            xy += (double) x[i] * x[i + lag];
            xx += (double) x[i] * x[i];
            yy += (double) x[i + lag] * x[i + lag];
        }
        return xx > 0.0 && yy > 0.0 ? xy / std::sqrt (xx * yy) : 0.0;
    };

    size_t best = lo;
    double bestValue = -2.0;
    std::vector<double> values (hi + 2, 0.0);

    for (auto lag = lo - 1; lag <= hi + 1; ++lag)
        values[lag] = r (lag);

    for (auto lag = lo; lag <= hi; ++lag)
        if (values[lag] > bestValue)
        {
            bestValue = values[lag];
            best = lag;
        }

    if (bestValue < clarity)
        return 0.0;

    const auto a = values[best - 1], b = values[best], c = values[best + 1];
    const auto denominator = a - 2.0 * b + c;
    const auto shift = denominator != 0.0 ? 0.5 * (a - c) / denominator : 0.0;
    return rate / ((double) best + std::clamp (shift, -0.5, 0.5));
}

inline double rmsDb (const std::vector<float>& x, size_t from, size_t to)
{
    to = std::min (to, x.size());
    double sum = 0.0;
    for (size_t i = from; i < to; ++i)
        sum += (double) x[i] * x[i];
    return 10.0 * std::log10 (sum / (double) std::max<size_t> (1, to > from ? to - from : 0) + 1e-20);
}

// The mean of a power sequence over a range, in dB.
inline double powerDb (const std::vector<float>& power, size_t from, size_t to)
{
    to = std::min (to, power.size());
    double sum = 0.0;
    for (size_t i = from; i < to; ++i)
        sum += (double) power[i];
    return 10.0 * std::log10 (sum / (double) std::max<size_t> (1, to > from ? to - from : 0) + 1e-20);
}

// The first frame from `from` on where the power reaches `belowPeakDb` under the range's peak;
// -1 when the range is silent.
inline long onsetOf (const std::vector<float>& power, size_t from, size_t to, double belowPeakDb)
{
    to = std::min (to, power.size());
    float peak = 0.0f;
    for (size_t i = from; i < to; ++i)
        peak = std::max (peak, power[i]);

    if (peak < 1e-14f)
        return -1;

    const auto threshold = peak * (float) std::pow (10.0, -belowPeakDb / 10.0);
    for (size_t i = from; i < to; ++i)
        if (power[i] >= threshold)
            return (long) i;
    return -1;
}

// Seconds from `release` until the level, in windows moved by 1 ms, first lies `fallDb` under the
// level of the window before `release`; the time is the window's middle. Windows last 10 ms, or
// two periods of `lowestHz` when longer, so that a low tone's own ripple does not move the
// crossing. Negative when it never falls so far before `end`.
inline double fallTime (const std::vector<float>& power, size_t release, size_t end, double fallDb, double rate,
                        double lowestHz = 200.0)
{
    const auto window = (size_t) (std::max (0.010, 2.0 / lowestHz) * rate), step = (size_t) (0.001 * rate);

    if (release < window)
        return -1.0;

    const auto target = powerDb (power, release - window, release) - fallDb;
    for (auto at = release; at + window <= std::min (end, power.size()); at += step)
        if (powerDb (power, at, at + window) <= target)
            return ((double) (at - release) + 0.5 * (double) window) / rate;
    return -1.0;
}

// The power-weighted mean frequency of a Hann-windowed stretch of `size` frames (a power of two).
// Power rather than magnitude: a two-pole low-pass leaves a magnitude tail falling 12 dB per octave,
// whose weight grows with the log of the bandwidth and would make the measure depend on the
// interpolation's aliases far above the cutoff.
inline double spectralCentroid (const std::vector<float>& x, size_t from, int size, double rate)
{
    if (from + (size_t) size > x.size())
        return 0.0;

    std::vector<float> frame ((size_t) size), re ((size_t) size / 2 + 1), im ((size_t) size / 2 + 1);
    for (int i = 0; i < size; ++i)
        frame[(size_t) i] = x[from + (size_t) i] * (float) (0.5 - 0.5 * std::cos (2.0 * M_PI * i / size));

    audiofft::RealFft fft;
    fft.prepare (size);
    fft.forward (frame.data(), re.data(), im.data());
    double weighted = 0.0, total = 0.0;

    for (size_t k = 1; k < re.size(); ++k)
    {
        const auto p = (double) re[k] * re[k] + (double) im[k] * im[k];
        weighted += p * (double) k * rate / size;
        total += p;
    }

    return total > 0.0 ? weighted / total : 0.0;
}

// The rate of a pitch modulation between two frames: the pitch tracked in windows of 2048 frames
// every 256, less its mean, and the mean spacing of its upward zero crossings. 0 when it crosses
// fewer than three times, or swings by less than `leastSwingCents` either way.
inline double modulationRate (const std::vector<float>& x, size_t from, size_t to, double expectedHz, double rate,
                              double leastSwingCents = 5.0)
{
    const size_t window = 2048, hop = 256;
    std::vector<double> track;

    for (auto at = from; at + window <= std::min (to, x.size()); at += hop)
    {
        const auto hz = pitchOf (x, at, at + window, expectedHz, rate);
        if (hz <= 0.0)
            return 0.0;
        track.push_back (1200.0 * std::log2 (hz / expectedHz));
    }

    if (track.size() < 3)
        return 0.0;

    double mean = 0.0;
    for (const auto c : track)
        mean += c / (double) track.size();

    // A crossing counts once the track has been a quarter of its swing below the mean, so that
    // the tracker's jitter around the mean adds none.
    double swing = 0.0;
    for (const auto c : track)
        swing = std::max (swing, std::abs (c - mean));

    if (swing < leastSwingCents)
        return 0.0;

    std::vector<double> crossings;
    bool armed = false;

    for (size_t i = 1; i < track.size(); ++i)
    {
        const auto a = track[i - 1] - mean, b = track[i] - mean;
        armed = armed || a < -0.25 * swing;

        if (armed && a < 0.0 && b >= 0.0)
        {
            crossings.push_back ((double) (i - 1) + a / (a - b));
            armed = false;
        }
    }

    if (crossings.size() < 3)
        return 0.0;

    const auto seconds = (crossings.back() - crossings.front()) * (double) hop / rate;
    return (double) (crossings.size() - 1) / seconds;
}

} // namespace lrx::test
