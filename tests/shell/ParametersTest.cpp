/*
 * Checks how CQRV presents its engine to a host: the 93 parameters in host order with their ids,
 * names, ranges and group tree, that writes reach the instrument and group settings without
 * allocating, that ids become valid LV2 symbols, and the byte layout of a saved state. An
 * instrument control's id is a bare control number. A group control's id is a zero-based group
 * index, a space, then the control number. Tests reach parameters by host index through the two
 * helpers.
 */
#include "AllocationCounter.h"

#include "shell/CQRV.h"
#include "shell/CQRVParameter.h"

#include "model/Controls.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>

namespace
{
    juce::RangedAudioParameter& parameter (CQRV& p, int index)
    {
        // The index must lie within the host list and name a RangedAudioParameter, because the
        // cast result is dereferenced as is.
        return *dynamic_cast<juce::RangedAudioParameter*> (p.getParameters()[index]);
    }

    void setPlain (juce::RangedAudioParameter& param, float plain)
    {
        // Takes a value in the parameter's own units and converts it through its range, so tests
        // can write plain values such as -6 dB.
        param.setValue (param.convertTo0to1 (plain));
    }
}

TEST (Parameters, NinetyThreeInHostOrderWithTheirIdsAndRanges)
{
    CQRV p;
    const auto& params = p.getParameters();
    ASSERT_EQ (params.size(), 93);

    struct Row { int index; const char* id; const char* name; const char* label; float min, max, def; };

    // The rows sample the list: instrument and effect controls first, then group 1 at 23 to 29 and
    // group 2 from 30, seven per group, up to group 10's release at 92.
    const Row rows[] = {
        { 0, "2", "Gain", "dB", -60, 6, 0 },
        { 1, "3", "Pan", "", -1, 1, 0 },
        { 2, "1", "Glide Time", "s", 0, 1, 0 },
        { 3, "10", "Filter Cutoff Frequency", "", 0, 1, 1 },
        { 4, "4", "LFO Rate", "hz", 0.001f, 20, 1 },
        { 5, "5", "LFO Depth", "", 0, 1, 1 },
        { 6, "200", "Distortion Enable", "", 0, 1, 0 },
        { 7, "400", "Distortion Drive", "", 0, 1, 0 },
        { 10, "201", "Delay Enable", "", 0, 1, 0 },
        { 11, "405", "Delay Time", "s", 0, 8, 0 },
        { 14, "202", "Chorus Enable", "", 0, 1, 0 },
        { 15, "409", "Chorus Mod", "", 0, 1, 0 },
        { 16, "408", "Chorus Frequency", "", 0, 1, 0 },
        { 18, "203", "Reverb Enable", "", 0, 1, 0 },
        { 22, "414", "Reverb Mix", "", 0, 1, 0 },
        { 23, "0 100", "Group 1 Gain", "dB", -60, 6, 0 },
        { 24, "0 106", "Group 1 Pan", "", -1, 1, 0 },
        { 25, "0 107", "Group 1 Tune", "semitone", -12, 12, 0 },
        { 26, "0 101", "Group 1 Attack", "", 0, 2, 1 },
        { 29, "0 104", "Group 1 Release", "", 0, 2, 1 },
        { 30, "1 100", "Group 2 Gain", "dB", -60, 6, 0 },
        { 92, "9 104", "Group 10 Release", "", 0, 2, 1 },
    };

    for (const auto& r : rows)
    {
        auto& param = parameter (p, r.index);
        EXPECT_EQ (param.getParameterIndex(), r.index);
        EXPECT_EQ (dynamic_cast<juce::HostedAudioProcessorParameter&> (param).getParameterID(), r.id) << r.index;
        EXPECT_EQ (param.getName (100), r.name) << r.index;
        EXPECT_EQ (param.getLabel(), r.label) << r.index;
        EXPECT_FLOAT_EQ (param.getNormalisableRange().start, r.min) << r.index;
        EXPECT_FLOAT_EQ (param.getNormalisableRange().end, r.max) << r.index;
        // The default is held normalised, so it is converted back to plain units before comparing.
        // For example, Filter Cutoff Frequency defaults to 1, the top of its 0 to 1 range.
        EXPECT_FLOAT_EQ (param.convertFrom0to1 (param.getDefaultValue()), r.def) << r.index;
    }

    // The group tree: three top-level groups, four effect groups, ten group groups.
    const auto& tree = p.getParameterTree();
    ASSERT_EQ (tree.getSubgroups (false).size(), 3);
    EXPECT_EQ (tree.getSubgroups (false)[0]->getID(), "instrument");
    EXPECT_EQ (tree.getSubgroups (false)[1]->getName(), "Effect Parameters");
    EXPECT_EQ (tree.getSubgroups (false)[1]->getSubgroups (false)[3]->getID(), "reverb");
    const auto* tenth = tree.getSubgroups (false)[2]->getSubgroups (false)[9];
    // The group id keeps a trailing space and the name a doubled one, as in "Group 10 " and "Group
    // 10  Parameters", so both are compared exactly as built.
    EXPECT_EQ (tenth->getID(), "Group 10 ");
    EXPECT_EQ (tenth->getName(), "Group 10  Parameters");
    EXPECT_EQ (tenth->getSeparator(), "-");
}

TEST (Parameters, WritesReachTheEngine)
{
    CQRV p;
    auto& s = p.getInstrument().model().settings;

    // The host sees seconds, but the field holds 250 for 0.25 s, so the write scales by 1000 on
    // its way in.
    setPlain (parameter (p, 2), 0.25f);
    EXPECT_FLOAT_EQ (s.glideTime, 250.0f);

    // A normalised 0.5 lands as 0.03125, so this control maps non-linearly from host value to
    // field.
    parameter (p, 3).setValue (0.5f);
    EXPECT_NEAR (s.filterCutoff, 0.03125f, 1e-6f);

    // Presetting the mix checks that writing feedback through index 12 leaves the neighbouring
    // delay field alone.
    s.delayMix = 0.5f;
    setPlain (parameter (p, 12), 0.8f);
    EXPECT_FLOAT_EQ (s.delayFeedback, 0.8f);
    EXPECT_FLOAT_EQ (s.delayMix, 0.5f);

    parameter (p, 18).setValue (1.0f);
    EXPECT_EQ (s.reverbEnable, 1);
    parameter (p, 18).setValue (0.0f);
    EXPECT_EQ (s.reverbEnable, 0);

    setPlain (parameter (p, 0), -6.0f);
    EXPECT_FLOAT_EQ (s.gainDb, -6.0f);
    // The player's output gain target follows the stored dB as the linear factor 10^(-6/20) ≈
    // 0.501187.
    EXPECT_NEAR (p.getInstrument().player().getOutputGainTarget(), 0.501187f, 1e-5f);

    // Group 1 exists: its tune is written; group 5 does not exist: nothing changes.
    setPlain (parameter (p, 25), 3.0f);
    EXPECT_FLOAT_EQ (p.getInstrument().model().getGroup (0)->settings.tune, 3.0f);
    const auto before = p.getInstrument().model().getGroup (0)->settings;
    // Index 23 + 7 × 4 = 51 is group 5's gain. The fresh instrument has one group, so group 1's
    // settings must stay bytewise equal to the copy taken before.
    setPlain (parameter (p, 23 + 7 * 4), -20.0f);
    EXPECT_EQ (std::memcmp (&before, &p.getInstrument().model().getGroup (0)->settings, sizeof (before)), 0);
}

// Hosts often set parameters on the audio thread: the writes allocate nothing.
TEST (Parameters, WritesDoNotAllocate)
{
    CQRV p;
    const auto& params = p.getParameters();

    for (int round = 0; round < 3; ++round)
    {
        for (auto* param : params)
        {
            allocationCounter::begin();
            // ((round + 1) % 3) / 2 gives 0.5, 1.0 and 0.0 in the three rounds, so each parameter
            // moves every round and reaches both ends of its range.
            param->setValue ((float) ((round + 1) % 3) / 2.0f);
            EXPECT_EQ (allocationCounter::end(), 0u) << param->getName (100);
        }
    }
}

TEST (Parameters, LV2IdsAreUniqueValidSymbols)
{
    CQRV p;
    std::set<juce::String> ids;

    for (auto* param : p.getParameters())
    {
        const auto id = dynamic_cast<juce::HostedAudioProcessorParameter&> (*param).getParameterID();
        // For LV2 the id must start with a letter and hold only ASCII letters, digits and
        // underscores, while VST3 gets the id unchanged.
        const auto lv2 = parameterIdFor (id, juce::AudioProcessor::wrapperType_LV2);
        EXPECT_TRUE (juce::CharacterFunctions::isLetter (lv2[0])) << lv2;
        EXPECT_TRUE (lv2.containsOnly ("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_")) << lv2;
        ids.insert (lv2);
        EXPECT_EQ (parameterIdFor (id, juce::AudioProcessor::wrapperType_VST3), id);
    }

    // The set drops duplicates, so 93 entries mean no two parameters share an LV2 symbol.
    EXPECT_EQ (ids.size(), 93u);
}

// Every host parameter against its row of the control table: its name and range, and the field
// that a plain value reaches and shows again (host value -> field -> host value).
TEST (Parameters, EachIsItsControlTableRow)
{
    CQRV p;
    auto& instrument = p.getInstrument();
    ASSERT_GT (instrument.model().getNumGroups(), 0);
    int checked = 0;

    for (auto* param : p.getParameters())
    {
        auto& ranged = dynamic_cast<juce::RangedAudioParameter&> (*param);
        const auto id = dynamic_cast<juce::HostedAudioProcessorParameter&> (*param).getParameterID();
        // "0 107" gives group index 0, and an id without a space, such as "2", gives -1 for an
        // instrument control.
        const auto groupIndex = id.containsChar (' ') ? id.upToFirstOccurrenceOf (" ", false, false).getIntValue() : -1;
        // fromLastOccurrenceOf returns the whole string when there is no space, so both "2" and "0
        // 107" yield their control numbers, 2 and 107.
        const auto* row = lrx::findHostControl (id.fromLastOccurrenceOf (" ", false, false).getIntValue());
        ASSERT_NE (row, nullptr) << id;

        // Group parameters are named "Group N " plus the row name, with N one-based, so group
        // index 0 gives "Group 1 Gain".
        const auto prefix = groupIndex >= 0 ? "Group " + juce::String (groupIndex + 1) + " " : juce::String();
        EXPECT_EQ (ranged.getName (100), prefix + row->name) << id;
        EXPECT_FLOAT_EQ (ranged.getNormalisableRange().start, row->host.minimum) << id;
        EXPECT_FLOAT_EQ (ranged.getNormalisableRange().end, row->host.maximum) << id;
        EXPECT_FLOAT_EQ (ranged.getNormalisableRange().skew, row->host.skew) << id;

        // Parameters of groups the instrument lacks are checked for name and range only, since
        // they have no settings to read back.
        if (groupIndex >= instrument.model().getNumGroups())
            continue;

        ranged.setValue (0.75f);
        // plain comes from the parameter's own value after the write, in its units, so it is what
        // the host would show.
        const auto plain = ranged.convertFrom0to1 (ranged.getValue());
        const auto field = groupIndex >= 0 ? row->field.load (instrument.model().getGroup (groupIndex)->settings)
                                           : row->field.load (instrument.model().settings);
        EXPECT_FLOAT_EQ (lrx::fieldToHost (*row, (float) field), plain) << id;
        ++checked;
    }

    // 23 instrument controls plus seven per existing group; with ten groups this would be the full
    // 93.
    EXPECT_EQ (checked, 23 + 7 * instrument.model().getNumGroups());
}

TEST (State, LayoutBeforeAnyLoad)
{
    CQRV p;
    p.getInstrument().model().settings.gainDb = -7.5f;

    juce::MemoryBlock state;
    p.getStateInformation (state);

    // Empty path: the NUL alone, then the record, the count, the current group and one group.
    ASSERT_EQ (state.getSize(), 1u + 592u + 4u + 4u + 580u);
    const auto* bytes = static_cast<const unsigned char*> (state.getData());
    EXPECT_EQ (bytes[0], 0);

    lrx::MInstrumentSettings record;
    std::memcpy (&record, bytes + 1, sizeof (record));
    EXPECT_FLOAT_EQ (record.gainDb, -7.5f);
    EXPECT_EQ (record.voiceCount, 32);

    juce::int32 count, current;
    // Count and current group follow the record at 1 + 592 = 593 and 597, and the group record
    // starts at 601.
    std::memcpy (&count, bytes + 593, 4);
    std::memcpy (&current, bytes + 597, 4);
    EXPECT_EQ (count, 1);
    EXPECT_EQ (current, 0);

    lrx::MGroupSettings group;
    std::memcpy (&group, bytes + 601, sizeof (group));
    EXPECT_EQ (group.active, 1);
    EXPECT_EQ (group.highKey, 127);

    // Restoring a state with an empty path changes nothing.
    p.getInstrument().model().settings.gainDb = 0.0f;
    // An empty path names no instrument, so the restore leaves the gain at 0 and does not bring
    // back -7.5.
    p.setStateInformation (state.getData(), (int) state.getSize());
    EXPECT_FLOAT_EQ (p.getInstrument().model().settings.gainDb, 0.0f);
}
