#include "MEffects.h"

namespace lrx
{

MEffects::MEffects() = default;
MEffects::~MEffects() = default;

void MEffects::setEffectsSampleRate (float rate, float newTempo, int newDenominator)
{
    sampleRate = rate > 0.0f ? rate : 44100.0f;
    setTempo (newTempo, newDenominator);
}

void MEffects::setTempo (float newTempo, int newDenominator) noexcept
{
    storeField (tempo, newTempo);
    storeField (denominator, newDenominator);
}

void MEffects::applyEffectSettings (const MInstrumentSettings& settings) noexcept
{
    (void) settings;
}

void MEffects::processSample (const MInstrumentSettings& settings, float& left, float& right) noexcept
{
    (void) settings; (void) left; (void) right;
}

} // namespace lrx
