#include "GroupParameterSlots.h"

int GroupParameterSlots::fieldIndex (int controlNumber) noexcept
{
    for (size_t i = 0; i < controls.size(); ++i)
        if (controls[i]->number == controlNumber)
            return (int) i;

    return -1;
}

bool GroupParameterSlots::publish (int groupIndex, int controlNumber, float value) noexcept
{
    const auto field = fieldIndex (controlNumber);

    if (field < 0 || groupIndex < 0 || groupIndex >= numGroups)
        return false;

    auto& slot = slots[(size_t) groupIndex * controls.size() + (size_t) field];
    slot.value.store (value, std::memory_order_relaxed);
    slot.pending.store (true);   // after the value; seen by an applier's check after it lets go
    return true;
}

bool GroupParameterSlots::hasPending() const noexcept
{
    for (const auto& slot : slots)
        if (slot.pending.load())
            return true;

    return false;
}

bool GroupParameterSlots::applyPending (lrx::MInstrument& instrument) noexcept
{
    bool wrote = false;

    // A writer that published while another applier held the flag is served by that applier's
    // check after it lets go (both flags are sequentially consistent, so one of the two sees the
    // other). Two rounds at most: a host writing without pause waits for the next applier.
    for (int round = 0; round < 2 && hasPending(); ++round)
    {
        if (applying.exchange (true))
            break;

        wrote = applyOnce (instrument) || wrote;
        applying.store (false);
    }

    return wrote;
}

bool GroupParameterSlots::applyOnce (lrx::MInstrument& instrument) noexcept
{
    bool wrote = false;

    for (int g = 0; g < numGroups; ++g)
    {
        auto* group = instrument.model().getGroup (g);
        bool changed = false;

        for (size_t f = 0; f < controls.size(); ++f)
        {
            auto& slot = slots[(size_t) g * controls.size() + f];

            if (! slot.pending.exchange (false, std::memory_order_acq_rel))
                continue;

            // The group is looked up at every apply, so the parameter follows whatever
            // instrument is loaded; an index the instrument lacks changes nothing.
            if (group != nullptr)
            {
                const auto& row = *controls[f];
                row.field.store (group->settings, lrx::hostToField (row, slot.value.load (std::memory_order_relaxed)));
                changed = true;
            }
        }

        if (changed)
        {
            for (auto& zone : group->zones)
                instrument.model().recomputeZoneValues (*zone);

            wrote = true;
        }
    }

    return wrote;
}
