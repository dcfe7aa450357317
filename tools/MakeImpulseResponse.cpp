// Generates the built-in cabinet-like impulse response of the convolution effect and writes it as
// text, one sample per line as an integer multiple of 1/32768:
//
//     MakeImpulseResponse resources/impulse-response.txt
//
// The response is designed at 44100 Hz from a target magnitude curve: a low resonance near
// 200 Hz, a presence region from 300 Hz to 4 kHz, flat from 5 to 8 kHz and a steep roll-off above.
// Its main part is the minimum-phase filter of that curve, with just enough cubic all-pass phase
// to bring its crest down to 0.98767, placed with the crest at sample 16 after a small negative
// precursor. A faint diffuse body in the loud band, from a fixed pseudo-random sequence, carries
// 0.4 % of the energy past the first 512 samples. The whole is 4274 samples long, padded with
// zeros to 4352, and its sum (the gain at 0 Hz) is 0.199. The output is the same on every run.

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <numeric>
#include <random>
#include <vector>

namespace
{
    using Complex = std::complex<double>;

    constexpr double pi = 3.14159265358979323846;
    constexpr double sampleRate = 44100.0;
    constexpr int fftSize = 16384;
    constexpr int totalLength = 4352;
    constexpr int usedLength = 4274;
    constexpr int peakIndex = 16;
    constexpr double peakValue = 32364.0 / 32768.0;   // 0.98767
    constexpr double dcGain = 0.199;
    constexpr double quantum = 1.0 / 32768.0;
    constexpr int precursorLength = 8;
    constexpr double precursorDepth = 0.004;

    void fft (std::vector<Complex>& a, bool inverse)
    {
        const auto n = a.size();

        for (size_t i = 1, j = 0; i < n; ++i)
        {
            auto bit = n >> 1;

            for (; (j & bit) != 0; bit >>= 1)
                j ^= bit;

            j ^= bit;

            if (i < j)
                std::swap (a[i], a[j]);
        }

        for (size_t len = 2; len <= n; len <<= 1)
        {
            const double angle = 2.0 * pi / (double) len * (inverse ? 1.0 : -1.0);

            for (size_t i = 0; i < n; i += len)
            {
                for (size_t k = 0; k < len / 2; ++k)
                {
                    const Complex w (std::cos (angle * (double) k), std::sin (angle * (double) k));
                    const auto u = a[i + k];
                    const auto v = a[i + k + len / 2] * w;
                    a[i + k] = u + v;
                    a[i + k + len / 2] = u - v;
                }
            }
        }

        if (inverse)
            for (auto& x : a)
                x /= (double) n;
    }

    // Target magnitude in dB: straight lines over log frequency between the anchor points.
    double targetDb (double hz, double dc)
    {
        struct Point { double hz, db; };
        static const Point points[] = {
            { 20, -13 }, { 35, -5 }, { 50, 3 }, { 70, 12 }, { 100, 21 }, { 150, 26 }, { 200, 27 },
            { 250, 24.5 }, { 300, 20 }, { 400, 14 }, { 500, 12 }, { 650, 12 }, { 800, 15.5 },
            { 1000, 20 }, { 1200, 15.5 }, { 1500, 12 }, { 2000, 12 }, { 2500, 15 }, { 3000, 19 },
            { 3400, 16 }, { 4000, 12 },
            { 4500, 5 }, { 5000, 0 }, { 6500, 0.3 }, { 8000, 0 }, { 9000, -8 }, { 10000, -17 },
            { 12500, -27 }, { 15000, -36 }, { 17500, -44 }, { 20000, -51.5 }, { 22050, -58 },
        };

        const double dcDb = 20.0 * std::log10 (dc);

        if (hz <= points[0].hz)
            return dcDb + (points[0].db - dcDb) * hz / points[0].hz;

        for (size_t i = 1; i < std::size (points); ++i)
        {
            if (hz <= points[i].hz)
            {
                const auto t = std::log (hz / points[i - 1].hz) / std::log (points[i].hz / points[i - 1].hz);
                return points[i - 1].db + t * (points[i].db - points[i - 1].db);
            }
        }

        return points[std::size (points) - 1].db;
    }

    double binHz (int k) { return (double) k * sampleRate / fftSize; }

    // The minimum-phase spectrum of the target magnitude (through the real cepstrum).
    std::vector<Complex> minimumPhaseSpectrum (const std::vector<double>& magnitudeDb)
    {
        std::vector<Complex> spectrum ((size_t) fftSize);

        for (int k = 0; k <= fftSize / 2; ++k)
        {
            const auto logMagnitude = magnitudeDb[(size_t) k] / 20.0 * std::log (10.0);
            spectrum[(size_t) k] = logMagnitude;

            if (k > 0 && k < fftSize / 2)
                spectrum[(size_t) (fftSize - k)] = logMagnitude;
        }

        fft (spectrum, true);   // real cepstrum

        for (int n = 1; n < fftSize / 2; ++n)
        {
            spectrum[(size_t) n] *= 2.0;
            spectrum[(size_t) (fftSize - n)] = 0.0;
        }

        fft (spectrum, false);

        for (auto& x : spectrum)
            x = std::exp (x);

        return spectrum;
    }

    // The response of a minimum-phase spectrum after a cubic all-pass phase term, which delays
    // the upper frequencies by a few samples and so lowers the crest; the magnitude is unchanged.
    std::vector<double> dispersed (const std::vector<Complex>& minimumSpectrum, double cubic)
    {
        auto spectrum = minimumSpectrum;

        for (int k = 1; k <= fftSize / 2; ++k)
        {
            const double w = 2.0 * pi * k / fftSize;
            spectrum[(size_t) k] *= std::polar (1.0, -cubic * w * w * w);

            if (k < fftSize / 2)
                spectrum[(size_t) (fftSize - k)] = std::conj (spectrum[(size_t) k]);
        }

        spectrum[(size_t) (fftSize / 2)] = spectrum[(size_t) (fftSize / 2)].real();
        fft (spectrum, true);
        std::vector<double> h ((size_t) fftSize);

        for (size_t n = 0; n < h.size(); ++n)
            h[n] = spectrum[n].real();

        return h;
    }

    size_t peakPosition (const std::vector<double>& h)
    {
        size_t best = 0;

        for (size_t n = 0; n < h.size(); ++n)
            if (h[n] > h[best])
                best = n;

        return best;
    }

    // Bisection on a monotonic function of one parameter.
    template <typename Function>
    double solve (Function f, double target, double low, double high)
    {
        const bool rising = f (high) > f (low);

        for (int i = 0; i < 60; ++i)
        {
            const double mid = 0.5 * (low + high);
            ((f (mid) < target) == rising ? low : high) = mid;
        }

        return 0.5 * (low + high);
    }

    // The response for one magnitude curve of its main part (dB per bin): the minimum-phase
    // filter, dispersed until its crest is the peak value, placed with its crest at the peak
    // sample, with a small negative precursor.
    std::vector<double> buildMainPart (const std::vector<double>& mainDb)
    {
        const auto minimum = minimumPhaseSpectrum (mainDb);
        const auto crest = [&] (double c) { auto r = dispersed (minimum, c); return r[peakPosition (r)]; };
        const auto cubic = crest (0.0) <= peakValue ? 0.0 : solve (crest, peakValue, 0.0, 40.0);
        const auto direct = dispersed (minimum, cubic);
        const auto peak = peakPosition (direct);
        std::vector<double> h ((size_t) usedLength);

        for (int n = 0; n < usedLength; ++n)
        {
            auto x = direct[(peak + (size_t) (fftSize + n - peakIndex)) % fftSize];

            if (n < precursorLength)
            {
                const auto dip = std::sin (pi * (n + 1) / (precursorLength + 1));
                x -= precursorDepth * dip * dip;
            }

            h[(size_t) n] = x * peakValue / direct[peak];
        }

        return h;
    }

    double headEnergyShare (const std::vector<double>& h)
    {
        double head = 0.0, total = 0.0;

        for (size_t n = 0; n < h.size(); ++n)
        {
            total += h[n] * h[n];
            head += n < 512 ? h[n] * h[n] : 0.0;
        }

        return head / total;
    }

    // A faint diffuse decay in the loud band (150 Hz to 2.5 kHz) from a fixed pseudo-random
    // sequence; it carries the small share of the energy that lies past the first 512 samples.
    std::vector<double> diffuseBody()
    {
        std::vector<Complex> noise ((size_t) fftSize);
        std::minstd_rand generator (20240607u);

        for (auto& x : noise)
            x = (double) generator() / (double) std::minstd_rand::max() - 0.5;

        fft (noise, false);

        for (int k = 0; k <= fftSize / 2; ++k)
        {
            const auto hz = binHz (k);
            const auto inBand = hz > 150.0 && hz < 2500.0 ? std::sin (pi * std::log (hz / 150.0) / std::log (2500.0 / 150.0)) : 0.0;
            noise[(size_t) k] *= inBand;

            if (k > 0 && k < fftSize / 2)
                noise[(size_t) (fftSize - k)] = std::conj (noise[(size_t) k]);
        }

        noise[(size_t) (fftSize / 2)] = 0.0;
        fft (noise, true);

        std::vector<double> body ((size_t) usedLength);

        for (int n = 0; n < usedLength; ++n)
        {
            const auto t = n <= peakIndex ? 0.0 : n / 600.0;
            body[(size_t) n] = noise[(size_t) n].real() * t * std::exp (1.0 - t);
        }

        return body;
    }
}

int main (int argc, char** argv)
{

    if (argc != 2)
    {
        std::cerr << "usage: MakeImpulseResponse <output.txt>\n";
        return 2;
    }

    // The precursor and the body move the sum (the gain at 0 Hz) a little; the main part's own
    // gain at 0 Hz is corrected until the whole meets it.
    const auto body = diffuseBody();
    double mainDc = dcGain, bodyGain = 0.0;
    std::vector<double> h;

    for (int round = 0; round < 6; ++round)
    {
        std::vector<double> mainDb ((size_t) fftSize / 2 + 1);

        for (size_t k = 0; k < mainDb.size(); ++k)
            mainDb[k] = targetDb (binHz ((int) k), mainDc);

        const auto main = buildMainPart (mainDb);
        auto withBody = [&] (double g) {
            auto sum = main;

            for (size_t n = 0; n < sum.size(); ++n)
                sum[n] += g * body[n];

            return sum;
        };

        bodyGain = solve ([&] (double g) { return headEnergyShare (withBody (g)); }, 0.996, 0.0, 10.0);
        h = withBody (bodyGain);
        mainDc += dcGain - std::accumulate (h.begin(), h.end(), 0.0);
    }

    std::vector<long> quantised ((size_t) totalLength, 0);

    for (int n = 0; n < usedLength; ++n)
        quantised[(size_t) n] = std::lround (h[(size_t) n] / quantum);

    // The sum is the gain at 0 Hz: put the rounding residue on samples past the first 512, where
    // the energy is lowest, one step each.
    long residue = std::lround (dcGain / quantum);

    for (auto q : quantised)
        residue -= q;

    std::cerr << "body gain " << bodyGain << ", rounding residue " << residue << "\n";

    for (int n = 600; residue != 0 && n < usedLength - 1; n += 7)
    {
        const long step = residue > 0 ? 1 : -1;
        quantised[(size_t) n] += step;
        residue -= step;
    }

    // The last used sample must not vanish in the rounding, or the trimmed length would change.
    if (quantised[(size_t) (usedLength - 1)] == 0)
        quantised[(size_t) (usedLength - 1)] = -1;

    std::ofstream out (argv[1]);

    if (! out)
    {
        std::cerr << "cannot write " << argv[1] << "\n";
        return 1;
    }

    out << "# Built-in impulse response of the convolution effect: " << totalLength
        << " samples at 44100 Hz, each an integer multiple of 1/32768.\n"
        << "# Generated by tools/MakeImpulseResponse.cpp; do not edit.\n";

    for (auto q : quantised)
        out << q << "\n";

    return out.good() ? 0 : 1;
}
