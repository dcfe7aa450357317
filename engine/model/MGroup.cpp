#include "MGroup.h"

#include <algorithm>

namespace lrx
{

MGroup::MGroup (std::string groupName)
    : name (std::move (groupName))
{
    initialiseGroupSettings (settings);
}

MGroup::~MGroup() = default;

MZone* MGroup::addZone (std::unique_ptr<MZone> zone, bool rebuildTable)
{
    auto* added = zone.get();
    added->group = this;
    zones.push_back (std::move (zone));
    selection.assign (1, added);

    if (rebuildTable)
        rebuildKeyTable();

    return added;
}

void MGroup::rebuildKeyTable()
{
    keyTableZones.clear();

    // Each zone is listed once in every cell it covers: reserving that many up front saves the
    // list from growing step by step.
    const auto span = [] (int low, int high)
    {
        low = std::max (low, 0);
        high = std::min (high, 127);
        return low <= high ? (std::size_t) (high - low + 1) : 0;
    };

    std::size_t listed = 0;

    for (auto& z : zones)
        listed += span (z->settings.lowKey, z->settings.highKey) * span (z->settings.lowVelocity, z->settings.highVelocity);

    keyTableZones.reserve (listed);

    // The zones of one note first, so that each velocity looks only at those (a piano's note has
    // a few of its hundreds of zones).
    std::vector<MZone*> atNote;
    atNote.reserve (zones.size());

    for (int note = 0; note < 128; ++note)
    {
        atNote.clear();

        for (auto& z : zones)
            if (z->settings.lowKey <= note && note <= z->settings.highKey)
                atNote.push_back (z.get());

        for (int velocity = 0; velocity < 128; ++velocity)
        {
            auto& run = keyTable[(size_t) (note * 128 + velocity)];
            run.first = (std::uint32_t) keyTableZones.size();

            for (auto* z : atNote)
                if (z->settings.lowVelocity <= velocity && velocity <= z->settings.highVelocity)
                    keyTableZones.push_back (z);

            run.count = (std::uint32_t) keyTableZones.size() - run.first;
        }
    }
}

MZone* const* MGroup::zonesFor (int note, int velocity, int& count) const noexcept
{
    note = std::clamp (note, 0, 127);
    velocity = std::clamp (velocity, 0, 127);
    const auto& run = keyTable[(size_t) (note * 128 + velocity)];
    count = (int) run.count;
    return keyTableZones.data() + run.first;
}

} // namespace lrx
