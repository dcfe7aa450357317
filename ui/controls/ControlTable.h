#pragma once

#include "MInstrument.h"

#include <juce_core/juce_core.h>

#include <optional>
#include <vector>

// The panel's controls applied to the instrument: the settings that knobs, faders, combo boxes and
// toggle buttons show and change, read and written straight into the instrument (not through the
// host's parameters). What each number means is its row in lrx::controlRows (model/Controls.h).
// Message thread; every write is a single field store that the audio thread reads.
class ControlTable
{
public:
    // The groups that a group mask (decimal text, bit i = group i) chooses; the current group
    // when the mask is absent, empty or chooses none. Empty without a current group.
    static std::vector<lrx::MGroup*> selectedGroups (const lrx::MInstrument&, const juce::String& mask);

    // Knobs and faders, value 0..1. Unknown numbers do nothing and read 0.
    static void setControlValue (lrx::MInstrument&, const std::vector<lrx::MGroup*>& groups, int number, double v);
    static double getControlValue (const lrx::MInstrument&, const lrx::MGroup* group, int number);

    // The value a double-click returns a knob to; -1 when the knob has none.
    static double doubleClickValue (int number);

    // Knobs whose lower values get more travel.
    static bool isSkewed (int number) noexcept;

    // Combo boxes: the setting holds the selected item's position. -1: none / not a combo number.
    static void setComboIndex (lrx::MInstrument&, const std::vector<lrx::MGroup*>& groups, int number, int index);
    static int getComboIndex (const lrx::MInstrument&, const lrx::MGroup* group, int number);

    // Toggle buttons 100..102 and 200..204. Returns whether the number is one of them.
    static bool setToggle (lrx::MInstrument&, const std::vector<lrx::MGroup*>& groups, int number, bool on);
    static std::optional<bool> getToggle (const lrx::MInstrument&, const lrx::MGroup* group, int number);
};
