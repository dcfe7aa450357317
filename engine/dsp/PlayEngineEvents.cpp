// What one MIDI event does to the play engine: group selection, then the notes, then controllers,
// program, key pressure and pitch bend. Everything here runs on the audio thread inside
// renderBlock, except applyControllerResets, which the loader calls with the audio held out.

#include "PlayEngine.h"

#include "../model/EngineTables.h"

#include <algorithm>
#include <cmath>

namespace lrx
{

namespace
{
    // Status bytes with the channel nibble cleared; processEvent and selectGroupsForEvent compare
    // them against status & 0xf0.
    constexpr int statusNoteOff = 0x80;
    constexpr int statusNoteOn = 0x90;
    constexpr int statusKeyPressure = 0xa0;
    constexpr int statusController = 0xb0;
    constexpr int statusProgram = 0xc0;
    constexpr int statusPitchBend = 0xe0;

    // Values of settings.lfoDepthSource: with 1, controller 1 sets settings.lfoDepth, and with 2,
    // key pressure sets it.
    constexpr int depthSourceModWheel = 1;
    constexpr int depthSourceKeyPressure = 2;
}

// Slots 0 to 127 are the controllers; slot 128 holds the program number (see processEvent), and it
// reads as 0 here, as does any number outside 0 to 127.
int PlayEngine::getControllerValue (int number) const noexcept
{
    return number >= 0 && number < 128 ? (int) loadField (controllers[(size_t) number]) : 0;
}

void PlayEngine::processEvent (const MidiEventRecord& event) noexcept
{
    const int status = event.status & 0xf0;
    const int d1 = event.data1 & 0x7f;
    const int d2 = event.data2 & 0x7f;

    // Events from the panel skip group selection, so they play in whichever groups are active now.
    if (event.fromPanel == 0)
        selectGroupsForEvent (event);

    // A note-on with velocity 0 is handled as a note-off. Group selection has already run, so a
    // key-switch note's own note-on plays in the groups it has just selected.
    if (status == statusNoteOn && d2 > 0)
        handleNoteOn (event.status, d1, d2);
    else if (status == statusNoteOff || status == statusNoteOn)
        handleNoteOff (event.status, d1, d2);

    switch (status)
    {
        case statusKeyPressure:
            // Polyphonic key pressure: d2 is the pressure. It sets the LFO depth to d2 / 127 only
            // when key pressure is the depth source. The key in d1 is not used.
            if (loadField (settings.lfoDepthSource) == depthSourceKeyPressure)
                storeField (settings.lfoDepth, (float) d2 / 127.0f);
            break;

        case statusController:
            // The value is stored after selectGroupsForEvent has run, so a group selected by this
            // controller follows the new value only from the next event on.
            storeField (controllers[(size_t) d1], (std::uint8_t) d2);
            handleController (d1, d2);
            break;

        case statusProgram:
            // Program change keeps its number in slot 128. As with controllers, program-selected
            // groups see it from the next event.
            storeField (controllers[128], (std::uint8_t) d1);
            break;

        case statusPitchBend:
        {
            // This is a 14-bit bend with d1 as the low seven bits. 0 gives n = -1, 8192 gives 0
            // and 16383 gives about 0.99988. With bendRange 2, a full bend down asks
            // semitonesToRatio for -2 semitones.
            const int value = d2 * 128 + d1;
            const float n = value == 8192 ? 0.0f : (float) value / 8192.0f - 1.0f;
            storeField (bendTarget, semitonesToRatio ((float) loadField (bendRange) * n));
            break;
        }

        default:
            break;
    }
}

// The same value is written into every group before recomputeAllZoneValues runs, so the
// recomputation sees all of the new scales.
void PlayEngine::setGroupScales (float MGroupSettings::* scale, float value) noexcept
{
    for (auto& g : model.getGroups())
        storeField (g->settings.*scale, value);

    model.recomputeAllZoneValues();
    updateSettings();
}

void PlayEngine::handleController (int number, int value) noexcept
{
    const auto v = (float) value;

    switch (number)
    {
        case 1:
            if (loadField (settings.lfoDepthSource) == depthSourceModWheel)
                storeField (settings.lfoDepth, v / 127.0f);
            break;

        case 6:
            // A value of 0 leaves the bend range unchanged. The range is used as a number of
            // semitones when pitch bend is applied.
            if (value != 0)
                storeField (bendRange, value);
            break;

        case 7:
            // This maps 0 to 127 onto -60 to 0 dB. For example, 64 gives -60 * 63 / 127, which is
            // about -29.8 dB.
            storeField (settings.gainDb, -60.0f * (127.0f - v) / 127.0f);
            updateSettings();
            break;

        case 8:
        case 10:
            // Controllers 8 and 10 both set pan: 0 gives -1, 64 gives 0 and 127 gives about 0.984.
            storeField (settings.pan, (v - 64.0f) / 64.0f);
            updateSettings();
            break;

        case 11:
            // This sets a linear output gain from -30 dB at 0 up to 1.0 at 127. For example, 64
            // gives 10^(-0.744), about 0.18. It only stores the target, without calling
            // updateSettings.
            storeField (outputGainTarget, std::pow (10.0f, -30.0f * (127.0f - v) / 127.0f / 20.0f));
            break;

        case 64:
            applySustainPedal (value);
            break;

        // Each of these four maps 0 to 127 onto 0 to 2, with 64 giving about 1.008.
        case 72: setGroupScales (&MGroupSettings::releaseScale, v / 63.5f); break;
        case 73: setGroupScales (&MGroupSettings::attackScale, v / 63.5f); break;
        case 75: setGroupScales (&MGroupSettings::decayScale, v / 63.5f); break;
        case 76: setGroupScales (&MGroupSettings::sustainScale, 2.0f * v / 127.0f); break;

        case 74:
            // The fifth power puts most of the controller's travel at low cutoffs: 64 gives about
            // 0.0325 and 127 gives 1.
            storeField (settings.filterCutoff, std::pow (v / 127.0f, 5.0f));
            updateSettings();
            break;

        case 91:
            storeField (settings.controller91Level, v / 127.0f);
            updateSettings();
            break;

        case 120:
        // Both controllers cut every playing voice through kill and clear the held keys.
        case 123:
            allSoundOff();
            break;

        case 121:
            // A controller event with value 0 is queued for each controller that
            // isResetByController121 accepts, instead of the values being changed inside this
            // call.
            resetControllers();
            break;

        default:
            break;
    }
}

namespace
{
    // Level, pan, bend range and the sound controllers keep their values on a reset.
    bool isResetByController121 (int number) noexcept
    {
        // 121 is on the list, so a reset never queues another 121. Numbers off the list are reset,
        // including 64, which lifts the sustain pedal, and 120 and 123, which call allSoundOff.
        constexpr int kept[] = { 6, 7, 8, 10, 11, 40, 43, 72, 73, 74, 75, 76, 89, 91, 121 };
        return std::find (std::begin (kept), std::end (kept), number) == std::end (kept);
    }
}

void PlayEngine::resetControllers() noexcept
{
    for (int number = 0; number < 128; ++number)
        if (isResetByController121 (number))
            queueMidiEvent (statusController, 0, number, 0, -1);
}

void PlayEngine::applyControllerResets() noexcept
{
    // The controllers' side of the reset events only: the groups stay as the file activated them
    // until the first event selects them.
    for (int number = 0; number < 128; ++number)
    {
        if (isResetByController121 (number))
        {
            // As in processEvent, the value is stored before handleController reacts to it.
            storeField (controllers[(size_t) number], (std::uint8_t) 0);
            handleController (number, 0);
        }
    }
}

void PlayEngine::selectGroupsForEvent (const MidiEventRecord& event) noexcept
{
    const int status = event.status & 0xf0;
    const int channel = event.status & 0x0f;
    const int d1 = event.data1 & 0x7f;
    bool keySwitched = false;

    for (auto& owned : model.getGroups())
    {
        auto* group = owned.get();
        const auto& s = group->settings;

        // A muted group is deactivated whatever its select mode.
        if (loadField (s.muted) != 0)
        {
            deactivateGroup (group);
            continue;
        }

        switch (loadField (s.selectMode))
        {
            case selectAlways:
                activateGroup (group);
                break;

            case selectChannel:
                // The group's selectChannel is compared with the 0-based channel taken from the
                // status byte.
                if (channel == loadField (s.selectChannel))
                    activateGroup (group);
                else
                    deactivateGroup (group);
                break;

            case selectNote:
                // A note-on with velocity 0 is still a key-switch hit.
                if (status == statusNoteOn && d1 == loadField (s.selectNote))
                {
                    // The first hit of this event drops every active group, quietly: the groups
                    // that follow in the list re-activate themselves within this event, those
                    // before it at the next event.
                    if (! keySwitched)
                    {
                        // Clearing the fields directly, rather than calling deactivateGroup, sends
                        // no groupsChanged for each dropped group. activateGroup below sends one
                        // for each group that is hit.
                        for (auto* active : activeGroups)
                            storeField (active->settings.active, 0);

                        activeGroups.clear();
                        // Only the first hit within one event clears the list. Later hits in the
                        // same event only add their groups.
                        keySwitched = true;
                    }

                    activateGroup (group);
                }
                break;

            case selectController:
            {
                // The clamp keeps a bad selectController inside the table. The range is inclusive:
                // with low 0 and high 63, a value of 64 deactivates the group, and if low is above
                // high the group is never activated.
                const int value = controllers[(size_t) std::clamp (loadField (s.selectController), 0, 127)];

                if (loadField (s.selectLow) <= value && value <= loadField (s.selectHigh))
                    activateGroup (group);
                else
                    deactivateGroup (group);
                break;
            }

            case selectProgram:
                if ((int) controllers[128] == loadField (s.selectProgram))
                    activateGroup (group);
                else
                    deactivateGroup (group);
                break;

            default: // Manual: only the editor changes such a group
                break;
        }
    }
}

} // namespace lrx
