#include "ControlTable.h"

#include "model/Controls.h"

#include <cmath>

using lrx::ControlKind;
using lrx::ControlRow;
using lrx::MGroup;
using lrx::MInstrument;
using lrx::PanelWrite;

// The meaning of each number is its row in lrx::controlRows; this file only applies a row to the
// instrument and the chosen groups.
namespace
{
    constexpr int firstControllerKnob = 200, lastControllerKnob = 399;

    void recomputeZones (MInstrument& instrument, MGroup& group)
    {
        for (auto& zone : group.zones)
            instrument.model().recomputeZoneValues (*zone);
    }

    // Stores `value` (in the field's unit) where the row says, then does what the row's write
    // sets off.
    void write (MInstrument& instrument, const std::vector<MGroup*>& groups, const ControlRow& row, double value)
    {
        if (row.field.isGroup())
        {
            for (auto* group : groups)
            {
                row.field.store (group->settings, value);

                if (row.panel.write == PanelWrite::recomputeZones)
                    recomputeZones (instrument, *group);
            }

            return;
        }

        row.field.store (instrument.model().settings, value);

        if (row.panel.write == PanelWrite::updateSettings)
            instrument.player().updateSettings();
    }

    // The field's value for the first chosen group or the instrument; nothing without a group.
    std::optional<double> read (const MInstrument& instrument, const MGroup* group, const ControlRow& row)
    {
        if (! row.field.isGroup())
            return row.field.load (instrument.model().settings);

        if (group == nullptr)
            return std::nullopt;

        return row.field.load (group->settings);
    }

    // A panel event through the engine's own bend handling, so that the audio thread alone moves
    // the bend; the last bend is stored at once for the display. It bends whatever plays and
    // leaves the channel-selected groups alone.
    void bend (MInstrument& instrument, double amount)
    {
        instrument.player().setLastBend ((float) amount);
        const auto value = juce::jlimit (0, 16383, (int) std::lround (8192.0 + amount * 8192.0));
        instrument.player().queuePanelEvent (0xe0, 0, value & 127, value >> 7);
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
    const auto* row = lrx::findControl (ControlKind::knob, n);

    if (row == nullptr)
    {
        if (n >= firstControllerKnob && n <= lastControllerKnob)
            instrument.player().queueMidiEvent (0xb0, 0, n - firstControllerKnob, juce::jlimit (0, 127, (int) std::lround (v * 127.0)), -1);

        return;
    }

    const auto value = row->panel.scale.toField (v);

    if (row->panel.write == PanelWrite::pitchBend)
        bend (instrument, value);
    else
        write (instrument, groups, *row, value);
}

double ControlTable::getControlValue (const MInstrument& instrument, const MGroup* group, int n)
{
    const auto* row = lrx::findControl (ControlKind::knob, n);

    if (row == nullptr)
        return 0.0;

    if (row->panel.write == PanelWrite::pitchBend)
        return row->panel.scale.toPanel (instrument.player().getLastBend());

    const auto value = read (instrument, group, *row);
    return value.has_value() ? row->panel.scale.toPanel (*value) : 0.0;
}

double ControlTable::doubleClickValue (int n)
{
    const auto* row = lrx::findControl (ControlKind::knob, n);
    return row != nullptr ? row->panel.doubleClick : -1.0;
}

bool ControlTable::isSkewed (int n) noexcept
{
    const auto* row = lrx::findControl (ControlKind::knob, n);
    return row != nullptr && row->panel.skewed;
}

void ControlTable::setComboIndex (MInstrument& instrument, const std::vector<MGroup*>& groups, int n, int index)
{
    if (const auto* row = lrx::findControl (ControlKind::combo, n))
        write (instrument, groups, *row, std::min (index, row->panel.maxIndex));
}

int ControlTable::getComboIndex (const MInstrument& instrument, const MGroup* group, int n)
{
    const auto* row = lrx::findControl (ControlKind::combo, n);

    if (row == nullptr)
        return -1;

    const auto value = read (instrument, group, *row);
    return value.has_value() ? (int) *value : -1;
}

bool ControlTable::setToggle (MInstrument& instrument, const std::vector<MGroup*>& groups, int n, bool on)
{
    const auto* row = lrx::findControl (ControlKind::toggle, n);

    if (row == nullptr)
        return false;

    if (row->panel.write == PanelWrite::requestGroupActive)
    {
        // Activation belongs to the audio thread: asked for, applied at its next block.
        for (auto* group : groups)
            instrument.player().requestGroupActive (group, on);
    }
    else
    {
        write (instrument, groups, *row, on ? 1.0 : 0.0);
    }

    return true;
}

std::optional<bool> ControlTable::getToggle (const MInstrument& instrument, const MGroup* group, int n)
{
    const auto* row = lrx::findControl (ControlKind::toggle, n);

    if (row == nullptr)
        return std::nullopt;

    const auto value = read (instrument, group, *row);
    return value.has_value() && *value != 0.0;
}
