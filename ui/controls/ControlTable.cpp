#include "ControlTable.h"

#include "model/EngineTables.h"

#include <cmath>

using lrx::loadField;
using lrx::MGroup;
using lrx::MInstrument;
using lrx::storeField;

namespace
{
    float f (double v) { return (float) v; }

    // Integer settings are written with truncation toward zero.
    std::int32_t whole (double v) { return (std::int32_t) std::trunc (v); }

    void recomputeZones (MInstrument& instrument, MGroup& group)
    {
        for (auto& zone : group.zones)
            instrument.model().recomputeZoneValues (*zone);
    }
} // namespace

std::vector<MGroup*> ControlTable::selectedGroups (const MInstrument& instrument, const juce::String& mask)
{
    std::vector<MGroup*> chosen;

    if (mask.isNotEmpty() && mask.containsOnly ("0123456789") && mask.length() <= 1024)
    {
        juce::BigInteger bits;
        bits.parseString (mask, 10);

        for (int i = 0; i < instrument.model().getNumGroups(); ++i)
            if (bits[i])
                chosen.push_back (instrument.model().getGroup (i));
    }

    if (chosen.empty() && instrument.model().getCurrentGroup() != nullptr)
        chosen.push_back (instrument.model().getCurrentGroup());

    return chosen;
}

void ControlTable::setControlValue (MInstrument& instrument, const std::vector<MGroup*>& groups, int n, double v)
{
    auto& s = instrument.model().settings;
    bool update = true;

    switch (n)
    {
        case 1: storeField (s.glideTime, f (std::abs (v * 1000.0))); update = false; break;
        case 2: storeField (s.gainDb, f ((v - 1.0) * 36.0 + 6.0)); break;
        case 3: storeField (s.pan, f ((v - 0.5) * 2.0)); break;
        case 4: storeField (s.lfoRate, f (std::abs (v + 0.001) * 20.0)); break;
        case 5: storeField (s.lfoDepth, f (std::abs (v))); update = false; break;
        case 6: storeField (s.controller91Level, f (std::abs (v))); update = false; break;
        case 7: storeField (s.velocityFloorDb, whole ((v - 1.0) * 60.0)); break;
        case 8: storeField (s.velocitySpanDb, whole ((v - 1.0) * 30.0)); break;
        case 9:
        {
            // Through the engine's own bend handling (a pitch-bend event), so that the audio
            // thread alone moves the bend; the last bend is stored at once for the display. A
            // panel event: it bends whatever plays and leaves the channel-selected groups alone.
            const auto bend = juce::jlimit (-1.0, 1.0, (v - 0.5) * 2.0);
            instrument.player().setLastBend (f (bend));
            const auto value = juce::jlimit (0, 16383, (int) std::lround (8192.0 + bend * 8192.0));
            instrument.player().queuePanelEvent (0xe0, 0, value & 127, value >> 7);
            update = false;
            break;
        }
        case 10: storeField (s.filterCutoff, f (v)); break;
        case 11: storeField (s.fixedVelocity, whole (v * 127.0)); update = false; break;

        case 400: storeField (s.distortionDrive, f (v)); break;
        case 401: storeField (s.distortionGain, f (v)); break;
        case 402: storeField (s.distortionMix, f (v)); break;
        case 405: storeField (s.delayTime, f (v)); break;
        case 406: storeField (s.delayFeedback, f (v)); break;
        case 407: storeField (s.delayMix, f (v)); break;
        case 408: storeField (s.chorusFrequency, f (v)); break;
        case 409: storeField (s.chorusMod, f (v)); break;
        case 410: storeField (s.chorusMix, f (v)); break;
        case 411: storeField (s.reverbSize, f (v)); break;
        case 412: storeField (s.reverbDamping, f (v)); break;
        case 413: storeField (s.reverbWidth, f (v)); break;
        case 414: storeField (s.reverbMix, f (v)); break;

        default:
        {
            if (n >= 200 && n <= 399)
            {
                instrument.player().queueMidiEvent (0xb0, 0, n - 200, juce::jlimit (0, 127, (int) std::lround (v * 127.0)), -1);
                return;
            }

            if (n < 100 || n > 107)
                return;

            for (auto* group : groups)
            {
                auto& g = group->settings;

                switch (n)
                {
                    case 100: storeField (g.gainDb, f ((v - 1.0) * 36.0 + 6.0)); break;
                    case 101: storeField (g.attackScale, f (2.0 * v)); break;
                    case 102: storeField (g.decayScale, f (2.0 * v)); break;
                    case 103: storeField (g.sustainScale, f (2.0 * v)); break;
                    case 104: storeField (g.releaseScale, f (2.0 * v)); break;
                    case 105: storeField (g.releaseDecayTime, f (v * 1000.0)); break;
                    case 106: storeField (g.pan, f ((v - 0.5) * 2.0)); break;
                    case 107: storeField (g.tune, f ((v - 0.5) * 24.0)); break;
                    default: break;
                }

                if (n != 107)
                    recomputeZones (instrument, *group);
            }

            return;
        }
    }

    if (update)
        instrument.player().updateSettings();
}

double ControlTable::getControlValue (const MInstrument& instrument, const MGroup* group, int n)
{
    const auto& s = instrument.model().settings;

    switch (n)
    {
        case 1: return loadField (s.glideTime) / 1000.0;
        case 2: return (loadField (s.gainDb) - 6.0) / 36.0 + 1.0;
        case 3: return (loadField (s.pan) + 1.0) * 0.5;
        case 4: return loadField (s.lfoRate) / 20.0;
        case 5: return loadField (s.lfoDepth);
        case 6: return loadField (s.controller91Level);
        case 7: return loadField (s.velocityFloorDb) / 60.0 + 1.0;
        case 8: return loadField (s.velocitySpanDb) / 30.0 + 1.0;
        case 9: return instrument.player().getLastBend() * 0.5 + 0.5;
        case 10: return loadField (s.filterCutoff);
        case 11: return loadField (s.fixedVelocity) / 127.0;
        case 400: return loadField (s.distortionDrive);
        case 401: return loadField (s.distortionGain);
        case 402: return loadField (s.distortionMix);
        case 405: return loadField (s.delayTime);
        case 406: return loadField (s.delayFeedback);
        case 407: return loadField (s.delayMix);
        case 408: return loadField (s.chorusFrequency);
        case 409: return loadField (s.chorusMod);
        case 410: return loadField (s.chorusMix);
        case 411: return loadField (s.reverbSize);
        case 412: return loadField (s.reverbDamping);
        case 413: return loadField (s.reverbWidth);
        case 414: return loadField (s.reverbMix);
        default: break;
    }

    if (group == nullptr)
        return 0.0;

    const auto& g = group->settings;

    switch (n)
    {
        case 100: return (loadField (g.gainDb) - 6.0) / 36.0 + 1.0;
        case 101: return loadField (g.attackScale) * 0.5;
        case 102: return loadField (g.decayScale) * 0.5;
        case 103: return loadField (g.sustainScale) * 0.5;
        case 104: return loadField (g.releaseScale) * 0.5;
        case 105: return loadField (g.releaseDecayTime) / 1000.0;
        case 106: return (loadField (g.pan) + 1.0) * 0.5;
        case 107: return (loadField (g.tune) + 12.0) / 24.0;
        default: return 0.0;
    }
}

double ControlTable::doubleClickValue (int n)
{
    switch (n)
    {
        case 1: case 3: case 9: return 0.5;
        case 2: case 100: return 1.0 - 6.0 / 36.0;
        case 4: case 5: case 6: case 7: case 105: return 0.0;
        case 8: case 10: return 1.0;
        case 101: case 102: case 103: case 104: case 106: case 107: return 0.5;
        case 400: case 401: case 402: case 407: case 408: case 409: case 410:
        case 411: case 412: case 413: case 414: return 0.5;
        case 405: return 0.25;
        case 406: return 0.3;
        default: return -1.0;
    }
}

void ControlTable::setComboIndex (MInstrument& instrument, const std::vector<MGroup*>& groups, int n, int index)
{
    auto& s = instrument.model().settings;

    switch (n)
    {
        case 1: storeField (s.interpolation, index); return;
        case 2: storeField (s.velocityCurve, index); return;
        case 3: storeField (s.playMode, index); return;
        case 4: storeField (s.lfoShape, index); break;
        case 5: storeField (s.lfoTarget, index); return;
        case 6: storeField (s.lfoDepthSource, index); return;
        case 7: storeField (s.filterType, index); break;
        case 200: storeField (s.delaySyncLeft, index); break;
        case 201: storeField (s.delaySyncRight, index); break;
        case 100: case 101: case 102:
            for (auto* group : groups)
            {
                auto& g = group->settings;

                if (n == 100)
                    storeField (g.selectMode, index);
                else if (n == 101)
                    storeField (g.zoneSelection, index);
                else
                    storeField (g.outputPair, std::min (index, 15));
            }
            return;
        default: return;
    }

    instrument.player().updateSettings();
}

int ControlTable::getComboIndex (const MInstrument& instrument, const MGroup* group, int n)
{
    const auto& s = instrument.model().settings;

    switch (n)
    {
        case 1: return loadField (s.interpolation);
        case 2: return loadField (s.velocityCurve);
        case 3: return loadField (s.playMode);
        case 4: return loadField (s.lfoShape);
        case 5: return loadField (s.lfoTarget);
        case 6: return loadField (s.lfoDepthSource);
        case 7: return loadField (s.filterType);
        case 200: return loadField (s.delaySyncLeft);
        case 201: return loadField (s.delaySyncRight);
        case 100: return group != nullptr ? loadField (group->settings.selectMode) : -1;
        case 101: return group != nullptr ? loadField (group->settings.zoneSelection) : -1;
        case 102: return group != nullptr ? loadField (group->settings.outputPair) : -1;
        default: return -1;
    }
}

bool ControlTable::setToggle (MInstrument& instrument, const std::vector<MGroup*>& groups, int n, bool on)
{
    auto& s = instrument.model().settings;
    const std::int32_t value = on ? 1 : 0;

    switch (n)
    {
        case 100: for (auto* g : groups) storeField (g->settings.releaseTrigger, value); return true;
        case 101: for (auto* g : groups) storeField (g->settings.muted, value); return true;
        case 102:
            // Activation belongs to the audio thread: asked for, applied at its next block.
            for (auto* g : groups)
                instrument.player().requestGroupActive (g, on);
            return true;
        case 200: storeField (s.distortionEnable, value); break;
        case 201: storeField (s.delayEnable, value); break;
        case 202: storeField (s.chorusEnable, value); break;
        case 203: storeField (s.reverbEnable, value); break;
        case 204: storeField (s.convolutionEnable, value); break;
        default: return false;
    }

    instrument.player().updateSettings();
    return true;
}

std::optional<bool> ControlTable::getToggle (const MInstrument& instrument, const MGroup* group, int n)
{
    const auto& s = instrument.model().settings;

    switch (n)
    {
        case 100: return group != nullptr && loadField (group->settings.releaseTrigger) != 0;
        case 101: return group != nullptr && loadField (group->settings.muted) != 0;
        case 102:
        {
            // The group's own flag: the active list belongs to the audio thread.
            return group != nullptr && loadField (group->settings.active) != 0;
        }
        case 200: return loadField (s.distortionEnable) != 0;
        case 201: return loadField (s.delayEnable) != 0;
        case 202: return loadField (s.chorusEnable) != 0;
        case 203: return loadField (s.reverbEnable) != 0;
        case 204: return loadField (s.convolutionEnable) != 0;
        default: return std::nullopt;
    }
}
