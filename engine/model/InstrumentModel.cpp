/*
 * Holds an instrument's groups, texts and settings, and turns each zone's settings, scaled by its
 * group, into envelope coefficients and gains that depend on the sample rate. setModelSampleRate
 * stores the rate and then recomputes every zone. Groups are owned through unique_ptr while
 * currentGroup points into them, so clearModel drops both and bumps the generation.
 */
#include "InstrumentModel.h"

#include "EngineTables.h"

#include <algorithm>
#include <cmath>
#include <string_view>

namespace lrx
{

namespace resources
{
    extern const std::string_view defaultLayout;
}

InstrumentModel::InstrumentModel()
{
    initialiseInstrumentSettings (settings);
    layoutText = std::string (resources::defaultLayout);
}

InstrumentModel::~InstrumentModel() = default;

void InstrumentModel::setModelSampleRate (float rate) noexcept
{
    storeField (sampleRate, rate);
    recomputeAllZoneValues();
}

double InstrumentModel::millisecondsAt (std::uint64_t frames) const noexcept
{
    const auto rate = (double) getSampleRate();
    // A rate of zero yields 0 ms instead of dividing by zero; 44100 frames at 44100 Hz give 1000
    // ms.
    return rate > 0.0 ? (double) frames * 1000.0 / rate : 0.0;
}

void InstrumentModel::recomputeZoneValues (MZone& zone) noexcept
{
    const auto sr = (double) getSampleRate();
    const auto& z = zone.settings;

    float attackScale = 1.0f, decayScale = 1.0f, sustainScale = 1.0f, releaseScale = 1.0f;
    float groupGainDb = 0.0f, groupPan = 0.0f;

    if (const auto* g = zone.group)
    {
        attackScale = loadField (g->settings.attackScale);
        decayScale = loadField (g->settings.decayScale);
        sustainScale = loadField (g->settings.sustainScale);
        releaseScale = loadField (g->settings.releaseScale);
        groupGainDb = loadField (g->settings.gainDb);
        groupPan = loadField (g->settings.pan);
    }

    const float a = attackScale * loadField (z.attack);
    float d = decayScale * loadField (z.decay);
    float r = releaseScale * loadField (z.release);
    // Each unit of sustainScale above 1 adds 30 dB, capped at 0 dB: -12 dB with scale 0.5 gives
    // -27 dB.
    const float s = std::min (0.0f, loadField (z.sustainDb) + (sustainScale - 1.0f) * 30.0f);

    // A sustain below full level with zero decay gets 1 ms, so the decay coefficient is not 0.
    if (s < 0.0f && d == 0.0f)
        d = 1.0f;

    // Only one-shot zones may keep a zero release.
    if (r <= 0.0f && loadField (z.playback) != playbackOneShot)
        r = 1.0f;

    // This is a one-pole per-sample coefficient: 10 ms at 48000 Hz is 480 samples, giving 1 -
    // e^(-1/480), about 0.00208.
    auto coefficient = [sr] (float ms) { return (float) (1.0 - std::exp (-1.0 / ((double) ms * sr / 1000.0))); };

    storeField (zone.attackCoefficient, a > 0.0f ? coefficient (a) : 1.0f);
    storeField (zone.decayCoefficient, d > 0.0f ? coefficient (d) : 0.0f);
    storeField (zone.releaseCoefficient, r > 0.0f ? coefficient (r) : 0.0f);
    storeField (zone.sustainGain, std::pow (10.0f, s / 20.0f));

    // A group at or below -30 dB silences its zones; otherwise group and zone dB add, so -6 and -6
    // give about 0.251.
    const auto gain = groupGainDb <= -30.0f ? 0.0f : std::pow (10.0f, (groupGainDb + loadField (z.gainDb)) / 20.0f);
    storeField (zone.zoneGain, gain);

    float left, right;
    // Zone pan 0.7 plus group pan 0.5 clamps to 1, giving right 1 and left 0.
    panGains (std::clamp (loadField (z.pan) + groupPan, -1.0f, 1.0f), left, right);
    storeField (zone.panGainLeft, left);
    storeField (zone.panGainRight, right);
}

void InstrumentModel::recomputeAllZoneValues() noexcept
{
    for (auto& g : groups)
        for (auto& z : g->zones)
            recomputeZoneValues (*z);
}

MGroup* InstrumentModel::createGroup (const std::string& groupName)
{
    groups.push_back (std::make_unique<MGroup> (groupName));
    currentGroup = groups.back().get();
    return currentGroup;
}

MGroup* InstrumentModel::getGroup (int index) const noexcept
{
    // An out-of-range index yields nullptr, so setCurrentGroup with such an index clears the
    // current group.
    return index >= 0 && index < (int) groups.size() ? groups[(size_t) index].get() : nullptr;
}

int InstrumentModel::indexOfGroup (const MGroup* group) const noexcept
{
    for (size_t i = 0; i < groups.size(); ++i)
        if (groups[i].get() == group)
            return (int) i;

    return -1;
}

void InstrumentModel::setCurrentGroup (int index) noexcept
{
    currentGroup = getGroup (index);
}

void InstrumentModel::clearModel()
{
    currentGroup = nullptr;
    groups.clear();
    generation.fetch_add (1, std::memory_order_relaxed);
    backgroundImage.clear();
    description.clear();
    unusedTexts.clear();
}

} // namespace lrx
