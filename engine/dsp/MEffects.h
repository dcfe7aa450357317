#pragma once

#include "../model/Settings.h"

namespace lrx
{

// The effects on output pair 0: distortion, convolution, delay, chorus and reverb, in that order.
// It keeps its own copy of the sample rate, tempo and time-signature denominator for the delay.
class MEffects
{
public:
    MEffects();
    ~MEffects();

    // Message thread (prepare): also takes the current tempo and denominator.
    void setEffectsSampleRate (float rate, float tempo, int denominator);

    // Audio thread (tempo changes) or the thread that updated the settings.
    void setTempo (float tempo, int denominator) noexcept;

    // Any thread: refreshes the effect parameters from the settings record.
    void applyEffectSettings (const MInstrumentSettings& settings) noexcept;

    // Audio thread: one stereo sample through every enabled effect, in chain order.
    void processSample (const MInstrumentSettings& settings, float& left, float& right) noexcept;

    float getSampleRate() const noexcept { return sampleRate; }
    float getTempo() const noexcept { return loadField (tempo); }
    int getDenominator() const noexcept { return loadField (denominator); }

private:
    float sampleRate = 44100.0f;
    float tempo = 120.0f;
    int denominator = 4;
};

} // namespace lrx
