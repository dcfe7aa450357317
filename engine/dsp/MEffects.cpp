/*
 * Holds the stereo effect chain and carries settings from any thread to the audio thread.
 * applyEffectSettings stores the enable flags and passes parameters only to enabled effects,
 * through their own setters. Reverb parameters go into five atomics plus a generation counter,
 * which the audio thread checks before each reverb sample. setEffectsSampleRate resets every
 * effect for a new rate and must run with audio held out. processSample runs the enabled effects
 * on one stereo frame.
 */
#include "MEffects.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
#include <cmath>

namespace lrx
{

MEffects::MEffects()
    : reverb (std::make_unique<juce::Reverb>()), delay (std::make_unique<MDelay>())
{
    // Seeds the requests so that getRequestedReverbSettings reports the defaults. The generation
    // stays 0, equal to the applied one, so nothing reaches the reverb until applyEffectSettings
    // moves it.
    const ReverbSettings defaults;
    reverbRequest[0] = defaults.roomSize;
    reverbRequest[1] = defaults.damping;
    reverbRequest[2] = defaults.wetLevel;
    reverbRequest[3] = defaults.dryLevel;
    reverbRequest[4] = defaults.width;

    // Runs the full rate setup once, so the effects have their filters and ramps before any use.
    setEffectsSampleRate (48000.0f, 120.0f, 4);
}

MEffects::~MEffects() = default;

void MEffects::setEffectsSampleRate (float rate, float newTempo, int newDenominator)
{
    // The reverb and chorus size their lines from the rate: a rate no host uses would make them
    // empty (8 kHz is the least that keeps every reverb line) or huge.
    const auto r = rate > 0.0f && std::isfinite (rate) ? std::clamp (rate, 8000.0f, 768000.0f) : 44100.0f;
    // Later applyEffectSettings calls read the rate back through getSampleRate for the drive and
    // delay designs.
    storeField (sampleRate, r);

    reverb->setSampleRate ((double) r);
    reverb->reset();
    chorus.setSampleRate ((double) r);

    for (auto& unit : driveUnits)
        unit.setUnitSampleRate ((double) r);

    for (auto& unit : convolutionUnits)
        unit.setUnitSampleRate ((double) r);

    delay->setSampleRate ((double) r);
    // The delay takes the new tempo only at the next applyEffectSettings, which reads it back
    // through getTempo.
    setTempo (newTempo, newDenominator);
}

void MEffects::setTempo (float newTempo, int newDenominator) noexcept
{
    storeField (tempo, newTempo);
    storeField (denominator, newDenominator);
}

void MEffects::applyEffectSettings (const MInstrumentSettings& s) noexcept
{
    // Flags are stored for every effect, enabled or not. The parameters below reach only enabled
    // effects, so a disabled effect keeps its last parameters until a call finds it enabled.
    storeField (distortionOn, loadField (s.distortionEnable) != 0);
    storeField (delayOn, loadField (s.delayEnable) != 0);
    storeField (chorusOn, loadField (s.chorusEnable) != 0);
    storeField (reverbOn, loadField (s.reverbEnable) != 0);
    storeField (convolutionOn, loadField (s.convolutionEnable) != 0);

    const auto rate = (double) getSampleRate();

    if (loadField (distortionOn) != 0)
    {
        for (auto& unit : driveUnits)
        {
            // Both channels' units get the same drive, gain and mix.
            unit.setDrive (loadField (s.distortionDrive), rate);
            unit.setPreGain (loadField (s.distortionGain));
            unit.setMix (loadField (s.distortionMix));
        }
    }

    if (loadField (delayOn) != 0)
        delay->applySettings (loadField (s.delaySyncLeft), loadField (s.delaySyncRight), loadField (s.delayTime),
                              loadField (s.delayFeedback), loadField (s.delayMix), getTempo(), getDenominator(), rate);

    if (loadField (chorusOn) != 0)
    {
        chorus.setFrequency (loadField (s.chorusFrequency));
        chorus.setDepth (loadField (s.chorusMod));
        chorus.setMix (loadField (s.chorusMix));
    }

    if (loadField (reverbOn) != 0)
    {
        const auto reverbMix = loadField (s.reverbMix);
        // Wet is the mix and dry is its complement: a mix of 0.3 gives wet 0.3 and dry 0.7.
        const float values[5] = { loadField (s.reverbSize), loadField (s.reverbDamping), reverbMix, 1.0f - reverbMix,
                                  loadField (s.reverbWidth) };

        for (size_t i = 0; i < reverbRequest.size(); ++i)
            if (std::isfinite (values[i]))
                reverbRequest[i].store (values[i], std::memory_order_relaxed);

        // The release after the relaxed stores pairs with the acquire in applyReverbRequest. Once
        // the audio thread sees the new generation, it also sees these values.
        reverbGeneration.fetch_add (1, std::memory_order_release);
    }
}

ReverbSettings MEffects::getRequestedReverbSettings() const noexcept
{
    ReverbSettings p;
    p.roomSize = reverbRequest[0].load (std::memory_order_relaxed);
    p.damping = reverbRequest[1].load (std::memory_order_relaxed);
    p.wetLevel = reverbRequest[2].load (std::memory_order_relaxed);
    p.dryLevel = reverbRequest[3].load (std::memory_order_relaxed);
    p.width = reverbRequest[4].load (std::memory_order_relaxed);
    return p;
}

void MEffects::applyReverbRequest() noexcept
{
    const auto generation = reverbGeneration.load (std::memory_order_acquire);

    // Unchanged generation: the reverb keeps its parameters and the call costs one load.
    if (generation == appliedReverbGeneration)
        return;

    // A request written while this reads it moves the generation again, so the next sample
    // applies it whole.
    appliedReverbGeneration = generation;
    const auto request = getRequestedReverbSettings();
    juce::Reverb::Parameters parameters;
    parameters.roomSize = request.roomSize;
    parameters.damping = request.damping;
    parameters.wetLevel = request.wetLevel;
    parameters.dryLevel = request.dryLevel;
    parameters.width = request.width;
    // Freeze mode is never passed on.
    parameters.freezeMode = 0.0f;
    reverb->setParameters (parameters);
}

void MEffects::processSample (const MInstrumentSettings&, float& left, float& right) noexcept
{
    if (loadField (distortionOn) != 0)
    {
        // Each channel has its own unit, so the filter states of the left and right signals stay
        // apart.
        left = driveUnits[0].processDistortion (left);
        right = driveUnits[1].processDistortion (right);
    }

    if (loadField (convolutionOn) != 0)
    {
        left = convolutionUnits[0].processConvolution (left);
        right = convolutionUnits[1].processConvolution (right);
    }

    if (loadField (delayOn) != 0)
        delay->process (left, right);

    if (loadField (chorusOn) != 0)
        chorus.process (left, right);

    if (loadField (reverbOn) != 0)
    {
        applyReverbRequest();
        // One frame at a time, with any new parameters applied just before it.
        reverb->processStereo (&left, &right, 1);
    }
}

} // namespace lrx
