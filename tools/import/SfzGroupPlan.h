#pragma once

#include "Importer.h"

#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

namespace lrx::import
{

// The groups an SFZ import builds: regions that ask the same of their group share one, and the
// SFZ groups that stop each other become the instrument's exclusive groups. The mapping adds
// each region's zone; build turns the plan into the recipe's groups.
class SfzGroupPlan
{
public:
    // What a region asks of its group: regions that agree share one group of the instrument.
    struct GroupKey
    {
        int releaseTrigger = 0;
        float releaseDecayMs = 0.0f;
        int selection = 0;          // 0 stack, 1 round robin, 3 total random
        int seqLength = 1;
        int switchKey = -1;
        int channel = -1;
        int cc = -1, ccLow = 0, ccHigh = 127;
        int output = 0;

        auto tie() const { return std::tie (releaseTrigger, releaseDecayMs, selection, seqLength, switchKey, channel, cc, ccLow, ccHigh, output); }
        bool operator< (const GroupKey& o) const { return tie() < o.tie(); }
    };

    struct PlannedZone
    {
        writer::ZoneRecipe zone;
        double cents = 0.0;
        int order = 0;              // round-robin position, for the zone order
        int exclusive = 0;          // the SFZ group number when it takes part in off_by
        double velTrack = 100.0;
    };

    // The zone joins the group of each MIDI channel in lowChannel..highChannel (1-16); the full
    // range is one group for any channel. label names a group made for it.
    void add (const GroupKey& key, const PlannedZone& zone, int lowChannel, int highChannel, const std::string* label);

    // The SFZ group sfzGroup is stopped by offBy.
    void addChoke (int sfzGroup, int offBy);

    // The key switch active at the start: the first one offered.
    void offerSwitchDefault (int key) { if (switchDefault < 0) switchDefault = key; }
    bool hasSwitchDefault() const { return switchDefault >= 0; }

    bool empty() const { return groups.empty(); }

    // The recipe's velocity range and groups, reporting what they cannot hold.
    void build (writer::InstrumentRecipe& recipe, ImportReport& report);

private:
    struct PlannedGroup
    {
        GroupKey key;
        std::string name;
        std::vector<PlannedZone> zones;
    };

    writer::GroupRecipe buildGroup (PlannedGroup& planned, bool defaultFound, bool& firstSwitch, ImportReport& report);
    std::map<int, int> numberExclusiveGroups (ImportReport& report);
    double commonVelTrack (ImportReport& report) const;
    int findSet (int x);

    std::vector<PlannedGroup> groups;
    std::map<GroupKey, size_t> groupIndex;
    std::map<int, int> exclusiveParent;
    std::set<std::pair<int, int>> chokes;   // (group, off_by)
    std::map<int, int> exclusiveNumber;
    int switchDefault = -1;
};

} // namespace lrx::import
