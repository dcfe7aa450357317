#pragma once

#include "MChorus.h"
#include "MDelay.h"
#include "MDriveUnit.h"

#include "../model/Settings.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>

namespace juce
{
class Reverb;
}

namespace lrx
{

// The parameters that the reverb gets from the settings (freeze mode is always off).
struct ReverbSettings
{
    float roomSize = 0.5f, damping = 0.5f, wetLevel = 0.33f, dryLevel = 0.4f, width = 1.0f;
};

// The effects on output pair 0: distortion, convolution, delay, chorus and reverb, in that order,
// each only while enabled. It keeps its own copy of the sample rate, tempo and time-signature
// denominator for the delay.
//
// Settings reach the effects as targets and coefficients written whole (any thread); the audio
// thread picks them up at its next sample. The reverb's parameters are handed over the same way
// and applied to the reverb by the audio thread itself.
class MEffects
{
public:
    // Not the audio thread (allocates the delay lines and prepares the convolvers).
    MEffects();
    ~MEffects();

    // Message thread (prepare), audio held out: also takes the current tempo and denominator.
    // Clears the delay and chorus lines and the reverb. A rate that is not positive gives 44100;
    // rates are kept within 8 kHz .. 768 kHz.
    void setEffectsSampleRate (float rate, float tempo, int denominator);

    // Audio thread (tempo changes) or the thread that updated the settings.
    void setTempo (float tempo, int denominator) noexcept;

    // Any thread, real-time safe: refreshes the parameters of the enabled effects from the
    // settings record.
    void applyEffectSettings (const MInstrumentSettings& settings) noexcept;

    // Audio thread: one stereo sample through every enabled effect, in chain order.
    void processSample (const MInstrumentSettings& settings, float& left, float& right) noexcept;

    float getSampleRate() const noexcept { return loadField (sampleRate); }
    float getTempo() const noexcept { return loadField (tempo); }
    int getDenominator() const noexcept { return loadField (denominator); }

    // The effects themselves, for tests and benchmarks.
    MDelay& getDelay() noexcept { return *delay; }
    MChorus& getChorus() noexcept { return chorus; }
    MDriveUnit& getDriveUnit (int channel) noexcept { return driveUnits[(size_t) (channel & 1)]; }
    MDriveUnit& getConvolutionUnit (int channel) noexcept { return convolutionUnits[(size_t) (channel & 1)]; }
    ReverbSettings getRequestedReverbSettings() const noexcept;

private:
    void applyReverbRequest() noexcept;

    std::unique_ptr<juce::Reverb> reverb;    // audio thread (and the thread holding it out)
    std::unique_ptr<MDelay> delay;
    std::array<MDriveUnit, 2> driveUnits;
    std::array<MDriveUnit, 2> convolutionUnits;
    MChorus chorus;

    float sampleRate = 48000.0f;
    std::uint8_t distortionOn = 0, delayOn = 0, chorusOn = 0, reverbOn = 0, convolutionOn = 0;
    float tempo = 120.0f;
    std::int32_t denominator = 4;

    // Reverb parameters from applyEffectSettings; the audio thread applies them when the
    // generation moves.
    std::array<std::atomic<float>, 5> reverbRequest {};   // room size, damping, wet, dry, width
    std::atomic<std::uint32_t> reverbGeneration { 0 };
    std::uint32_t appliedReverbGeneration = 0;
};

} // namespace lrx
