#pragma once

#include "ImprovConv.h"
#include "RampedValue.h"

#include <array>
#include <atomic>
#include <cstddef>

namespace lrx
{

// The built-in impulse response of the convolution effect (4352 samples at 44100 Hz, multiples
// of 1/32768), compiled in from resources/impulse-response.txt.
constexpr size_t builtInResponseLength = 4352;
float builtInResponseSample (size_t index) noexcept;

// The diode clipper's curve: the y that solves y + 0.02 sinh(y / 0.026) = x, tabulated for
// x = -5 + k / 1000 (k = 0 .. 10000) when first needed, and read with the "High" 4-point kernel.
constexpr int clippingTableSize = 10001;
float clippingTableEntry (int index) noexcept;   // any thread
float clippingCurve (float x) noexcept;          // any thread; x clamped to [-4.5, 4.5]

// One channel of the distortion or of the convolution.
//
// Distortion: an op-amp gain stage (the bilinear transform of its analogue response, run at 8x
// the sample rate on linearly interpolated input), the diode clipper, a first-order anti-alias
// low-pass, and a dry/wet mix. Convolution: the built-in response, without latency.
class MDriveUnit
{
public:
    static constexpr int oversampling = 8;
    static constexpr float outputLevel = 6.2215986f;

    // Gain-stage coefficients, normalised by a0.
    struct GainStage
    {
        float b0 = 0, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
    };

    // Not the audio thread (prepares the convolver): drive 0.9 at 44100 Hz, pre-gain and mix 1.
    MDriveUnit();

    // Any thread: asks for the gain stage of drive d (0 .. 1) at sampleRate. The two values are
    // handed over in one atomic word; the audio thread designs its own coefficients from them at
    // its next sample when they changed, so it never uses half of an old design.
    void setDrive (float drive, double sampleRate) noexcept;
    void setPreGain (float newGain) noexcept { preGain.setTargetValue (newGain); }
    void setMix (float newMix) noexcept { mix.setTargetValue (newMix); }

    // Audio held out: a new sample rate designs the anti-alias section again and clears the gain
    // stage's last input and output.
    void setUnitSampleRate (double sampleRate) noexcept;

    // Audio thread.
    float processDistortion (float x) noexcept;
    float processConvolution (float x) noexcept;

    // For tests: the coefficients of the design asked for last.
    GainStage getGainStage() const noexcept;
    const fftconvolver::ImprovConv& getConvolver() const noexcept { return convolver; }

private:
    float lastInput = 0.0f;

    GainStage gain;                    // audio thread: the design of appliedDesign
    float u1 = 0, u2 = 0, y1 = 0, y2 = 0;

    struct AntiAlias
    {
        float b0 = 0, b1 = 0, a1 = 0;
        float v1 = 0, z1 = 0;
    } antiAlias;

    std::array<float, oversampling> scratch {};
    RampedValue preGain { 1.0f, 441 }, mix { 1.0f, 441 };

    // The drive and the rate as two floats in one word: asked for by setDrive, and the one the
    // audio thread's coefficients were designed from.
    std::atomic<std::uint64_t> requestedDesign { 0 };
    std::uint64_t appliedDesign = 0;
    static GainStage designGainStage (std::uint64_t design) noexcept;
    float unitSampleRate = 44100.0f;

    fftconvolver::ImprovConv convolver;
};

} // namespace lrx
