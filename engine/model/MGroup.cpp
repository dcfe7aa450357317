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

    for (int note = 0; note < 128; ++note)
    {
        for (int velocity = 0; velocity < 128; ++velocity)
        {
            auto& run = keyTable[(size_t) (note * 128 + velocity)];
            run.first = (std::uint32_t) keyTableZones.size();

            for (auto& z : zones)
            {
                const auto& s = z->settings;

                if (s.lowKey <= note && note <= s.highKey && s.lowVelocity <= velocity && velocity <= s.highVelocity)
                    keyTableZones.push_back (z.get());
            }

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
