/*
 * Groups the planned zones of an SFZ import by everything a region asks of its group, and keeps
 * the SFZ groups linked by off_by as disjoint sets. add and addChoke run while regions are mapped.
 * build runs once afterwards: it numbers the linked sets, sets the velocity range from the most
 * common amp_veltrack, then builds each group in the order it was first created.
 */
#include "SfzGroupPlan.h"

#include <algorithm>
#include <cmath>

namespace lrx::import
{

void SfzGroupPlan::add (const GroupKey& key, const PlannedZone& zone, int lowChannel, int highChannel, const std::string* label)
{
    std::vector<int> channels;

    // The full range 1-16 is one group for any channel (-1). Any other range gives one group per
    // channel, stored 0-based: lochan 2, hichan 3 gives channels 1 and 2, and the zone is copied
    // into both.
    if (lowChannel == 1 && highChannel == 16)
        channels.push_back (-1);
    else
        for (int c = lowChannel; c <= highChannel; ++c)
            channels.push_back (c - 1);

    for (const auto channel : channels)
    {
        auto k = key;
        k.channel = channel;
        // An equal key reuses its group. A new group is named by the label of the region that
        // created it, or else by its 1-based position.
        auto [it, added] = groupIndex.emplace (k, groups.size());

        if (added)
        {
            PlannedGroup g;
            g.key = k;
            g.name = label != nullptr ? *label : "Group " + std::to_string (groups.size() + 1);
            groups.push_back (g);
        }

        groups[it->second].zones.push_back (zone);
    }
}

void SfzGroupPlan::addChoke (int sfzGroup, int offBy)
{
    chokes.insert ({ sfzGroup, offBy });
    findSet (offBy);
    // Merges the set of sfzGroup under the root of offBy, so every chain of off_by links shares
    // one root.
    exclusiveParent[findSet (sfzGroup)] = findSet (offBy);
}

int SfzGroupPlan::findSet (int x)
{
    auto& parent = exclusiveParent;

    if (parent.count (x) == 0)
        parent[x] = x;

    // Path halving points each visited entry at its grandparent until the root, which is its own
    // parent, is reached.
    while (parent[x] != x)
        x = parent[x] = parent[parent[x]];

    return x;
}

void SfzGroupPlan::build (writer::InstrumentRecipe& recipe, ImportReport& report)
{
    exclusiveNumber = numberExclusiveGroups (report);

    // The Normal curve over 48 dB follows 40 log10 (v / 127), the square law of amp_veltrack=100.
    const double velTrack = commonVelTrack (report);
    recipe.settings.velocityCurve = 0;
    // A common amp_veltrack of 50 gives a -24 dB floor; values above 100 are capped at -48 dB.
    recipe.settings.velocityFloorDb = (int) std::lround (-48.0 * std::min (velTrack, 100.0) / 100.0);
    recipe.settings.velocitySpanDb = 0;

    bool defaultFound = false;
    for (const auto& g : groups)
        defaultFound = defaultFound || (g.key.switchKey >= 0 && g.key.switchKey == switchDefault);

    // Passed by reference so that, when no group matches sw_default, only the first key-switched
    // group starts active.
    bool firstSwitch = true;

    for (auto& planned : groups)
    {
        recipe.groups.push_back (buildGroup (planned, defaultFound, firstSwitch, report));
        report.zones += recipe.groups.back().zones.size();
    }
}

writer::GroupRecipe SfzGroupPlan::buildGroup (PlannedGroup& planned, bool defaultFound, bool& firstSwitch, ImportReport& report)
{
    writer::GroupRecipe group;
    group.name = planned.name;
    group.settings = writer::defaultGroupSettings();
    auto& s = group.settings;
    const auto& k = planned.key;
    s.releaseTrigger = k.releaseTrigger;
    s.releaseDecayTime = k.releaseDecayMs;
    s.zoneSelection = k.selection;
    s.outputPair = k.output;

    // A key switch takes precedence over a channel, and a channel over a controller.
    if (k.switchKey >= 0)
    {
        s.selectMode = selectNote;
        s.selectNote = k.switchKey;
        s.active = (defaultFound ? k.switchKey == switchDefault : firstSwitch) ? 1 : 0;
        firstSwitch = false;
    }
    else if (k.channel >= 0)
    {
        s.selectMode = selectChannel;
        s.selectChannel = k.channel;
        s.active = k.channel == 0 ? 1 : 0;
    }
    else if (k.cc >= 0)
    {
        s.selectMode = selectController;
        s.selectController = k.cc;
        s.selectLow = k.ccLow;
        s.selectHigh = k.ccHigh;
        s.active = k.ccLow == 0 ? 1 : 0;
    }

    // Stable, so equal orders keep region order. For total random the order is the range width
    // times 1000, so differing first and last entries mean the widths differ.
    std::stable_sort (planned.zones.begin(), planned.zones.end(), [] (const auto& a, const auto& b) { return a.order < b.order; });

    // Total Random picks every zone of a cell alike; SFZ's random ranges may weigh them.
    if (k.selection == 3 && planned.zones.front().order != planned.zones.back().order)
        report.notCarried.insert ("lorand/hirand ranges of different widths (every region is equally likely)");

    for (auto& z : planned.zones)
    {
        // Only roots numbered from a choke pair give an exclusive group; all other zones keep the
        // default.
        if (z.exclusive != 0)
            if (const auto it = exclusiveNumber.find (findSet (z.exclusive)); it != exclusiveNumber.end())
                z.zone.settings.exclusiveGroup = it->second;

        for (auto& piece : splitForCentTable (z.zone, z.cents))
            group.zones.push_back (piece);
    }

    return group;
}

// Only SFZ groups linked by off_by get an exclusive number.
std::map<int, int> SfzGroupPlan::numberExclusiveGroups (ImportReport& report)
{
    std::map<int, int> numbers;

    // The ordered set numbers roots from 1 in pair order: (1,2), (2,1), (5,5) give the set of 1
    // and 2 the number 1, and 5 the number 2.
    for (const auto& [from, by] : chokes)
    {
        if (from != by && chokes.count ({ by, from }) == 0)
            report.notCarried.insert ("one-way off_by (the groups now stop each other both ways)");

        for (const auto g : { from, by })
        {
            const auto root = findSet (g);

            if (numbers.count (root) == 0)
            {
                const auto n = (int) numbers.size() + 1;
                numbers[root] = n;
            }
        }
    }

    return numbers;
}

// The most common amp_veltrack sets the instrument's velocity range.
double SfzGroupPlan::commonVelTrack (ImportReport& report) const
{
    std::map<double, int> velTracks;
    for (const auto& g : groups)
        for (const auto& z : g.zones)
            if (z.velTrack != 0)
                ++velTracks[std::fabs (z.velTrack)];

    double velTrack = 100.0;
    if (! velTracks.empty())
        velTrack = std::max_element (velTracks.begin(), velTracks.end(), [] (const auto& a, const auto& b) { return a.second < b.second; })->first;
    if (velTracks.size() > 1)
        report.notCarried.insert ("different amp_veltrack values in one instrument (the most common one is used)");

    return velTrack;
}

} // namespace lrx::import
