#pragma once

#include "MZone.h"
#include "Settings.h"

#include <array>
#include <memory>
#include <string>
#include <vector>

namespace lrx
{

// A set of zones that are switched on and off together and share scales, gain, pan, tune and an
// output pair.
class MGroup
{
public:
    explicit MGroup (std::string groupName);
    ~MGroup();

    MGroup (const MGroup&) = delete;
    MGroup& operator= (const MGroup&) = delete;

    MGroupSettings settings {};
    std::string name;

    std::vector<std::unique_ptr<MZone>> zones;

    // The editor's selection; adding a zone makes it the only selected one.
    std::vector<MZone*> selection;

    std::int32_t roundRobinIndex = 0;
    std::int32_t stackCursor = 0;

    // Zones by [note][velocity], in zone-list order. One flat index table per group: keyTable
    // holds the offsets into keyTableZones of each cell's run, so a lookup is two reads and the
    // table costs memory in proportion to the zones it lists, not 16384 vectors.
    struct ZoneRun
    {
        std::uint32_t first = 0;
        std::uint32_t count = 0;
    };

    // Loader or message thread, while the audio thread is kept out: appends a zone, selects it
    // and rebuilds the key table. A reader that adds many zones passes rebuildTable false and
    // calls rebuildKeyTable once after the last: the table is then the same, built once.
    MZone* addZone (std::unique_ptr<MZone> zone, bool rebuildTable = true);

    // Fills the key table from the zone list.
    void rebuildKeyTable();

    // Audio thread: the zones listed for a note and velocity (both clamped to 0..127).
    MZone* const* zonesFor (int note, int velocity, int& count) const noexcept;

private:
    std::array<ZoneRun, 128 * 128> keyTable {};
    std::vector<MZone*> keyTableZones;
};

} // namespace lrx
