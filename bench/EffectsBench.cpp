// Cost of each effect of the output chain per stereo sample at 48 kHz, and of the whole chain.
// The convolution is also measured with the per-sample-transform method it replaces.

#include "../tests/support/PerSampleConvolver.h"

#include "dsp/MChorus.h"
#include "dsp/MDelay.h"
#include "dsp/MDriveUnit.h"
#include "dsp/MEffects.h"
#include "model/Settings.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <benchmark/benchmark.h>

#include <random>
#include <vector>

using namespace lrx;

namespace
{
    constexpr double rate = 48000.0;
    // 4800 frames is 0.1 s at this rate; each benchmark iteration processes one such block.
    constexpr size_t blockSize = 4800;

    // The fixed seed gives the same block on every run, so results stay comparable; values lie in
    // [-0.5, 0.5).
    std::vector<float> noise (unsigned seed)
    {
        std::mt19937 generator (seed);
        std::uniform_real_distribution<float> uniform (-0.5f, 0.5f);
        std::vector<float> x (blockSize);

        for (auto& v : x)
            v = uniform (generator);

        return x;
    }

    // Runs process (left, right) over a block of noise per iteration and reports the time per
    // stereo sample.
    template <typename Process>
    void measure (benchmark::State& state, Process&& process)
    {
        // Different seeds give the two channels uncorrelated input.
        const auto left = noise (1), right = noise (2);

        for (auto _ : state)
        {
            float sum = 0.0f;

            for (size_t n = 0; n < blockSize; ++n)
            {
                float l = left[n], r = right[n];
                process (l, r);
                // Summing the outputs and passing the sum to DoNotOptimize keeps the compiler from
                // discarding the process calls as unused work.
                sum += l + r;
            }

            benchmark::DoNotOptimize (sum);
        }

        const auto samples = (double) state.iterations() * (double) blockSize;
        // kIsRate divides the value by elapsed seconds and kInvert flips it, giving seconds /
        // (samples × 1e-9), which is ns per sample: 4800 samples in 48 µs gives 48e-6 / 4.8e-6 =
        // 10 ns.
        state.counters["ns_per_stereo_sample"] = benchmark::Counter (samples * 1e-9, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    }

    MInstrumentSettings allEffectsOn()
    {
        MInstrumentSettings s {};
        // Initialisation and reset run before the enables are set, so every effect starts from its
        // default parameters.
        initialiseInstrumentSettings (s);
        resetInstrumentSettings (s);
        // All five effects are switched on so FullChain pays for every stage.
        s.distortionEnable = s.convolutionEnable = s.delayEnable = s.chorusEnable = s.reverbEnable = 1;
        return s;
    }
}

static void Distortion (benchmark::State& state)
{
    // Each unit keeps its own state, so each channel needs its own unit.
    std::array<MDriveUnit, 2> units;

    for (auto& unit : units)
    {
        unit.setUnitSampleRate (rate);
        unit.setDrive (1.0f, rate);
        unit.setPreGain (0.7f);
        unit.setMix (0.5f);
    }

    measure (state, [&] (float& l, float& r) { l = units[0].processDistortion (l); r = units[1].processDistortion (r); });
}

static void Convolution (benchmark::State& state)
{
    std::array<MDriveUnit, 2> units;
    measure (state, [&] (float& l, float& r) { l = units[0].processConvolution (l); r = units[1].processConvolution (r); });
}

static void ConvolutionPerSampleTransforms (benchmark::State& state)
{
    // The convolver gets the same built-in response as the engine, sample by sample, so the two
    // methods do the same work.
    std::vector<float> h (builtInResponseLength);

    for (size_t i = 0; i < h.size(); ++i)
        h[i] = builtInResponseSample (i);

    std::array<reference::PerSampleConvolver, 2> convolvers;

    for (auto& c : convolvers)
        c.prepare (128, h.data(), h.size());

    measure (state, [&] (float& l, float& r) { l = convolvers[0].processSample (l); r = convolvers[1].processSample (r); });
}

static void Delay (benchmark::State& state)
{
    MDelay delay;
    delay.setSampleRate (rate);
    delay.applySettings (0, 0, 0.25f, 0.3f, 0.5f, 120.0f, 4, rate);
    measure (state, [&] (float& l, float& r) { delay.process (l, r); });
}

static void Chorus (benchmark::State& state)
{
    MChorus chorus;
    chorus.setSampleRate (rate);
    chorus.setFrequency (0.5f);
    measure (state, [&] (float& l, float& r) { chorus.process (l, r); });
}

static void Reverb (benchmark::State& state)
{
    juce::Reverb reverb;
    reverb.setSampleRate (rate);
    // One frame per call, so any per-call overhead of the reverb is included in the figure.
    measure (state, [&] (float& l, float& r) { reverb.processStereo (&l, &r, 1); });
}

static void FullChain (benchmark::State& state)
{
    MEffects effects;
    effects.setEffectsSampleRate ((float) rate, 120.0f, 4);
    const auto settings = allEffectsOn();
    // The same settings object is applied once here and passed again with every sample.
    effects.applyEffectSettings (settings);
    measure (state, [&] (float& l, float& r) { effects.processSample (settings, l, r); });
}

BENCHMARK (Distortion);
BENCHMARK (Convolution);
BENCHMARK (ConvolutionPerSampleTransforms);
BENCHMARK (Delay);
BENCHMARK (Chorus);
BENCHMARK (Reverb);
BENCHMARK (FullChain);

BENCHMARK_MAIN();
