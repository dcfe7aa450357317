// The control numbers against a real instrument: what a knob, combo box or toggle writes, what it
// reads back, the events it queues and the groups a mask chooses.

#include "ui/controls/ControlTable.h"

#include "model/Controls.h"

#include "VoiceTestKit.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

using lrx::loadField;
using lrx::MGroup;
using lrx::MInstrument;

namespace
{
    // Fixture with an instrument holding exactly three groups, Soft, Hard and Pedal, at indices 0
    // to 2, with Hard as the current group; every fallback expectation below compares against
    // groups[1] for that reason.
    struct ThreeGroups : ::testing::Test
    {
        ThreeGroups()
        {
            // clear() leaves no groups (the empty-instrument check below depends on this), so the
            // three created next are the only ones and their vector positions match the model's
            // group indices.
            instrument.clear();

            for (const auto* name : { "Soft", "Hard", "Pedal" })
                groups.push_back (instrument.createGroup (name));

            // Must follow the creation loop, since index 1 exists only once two groups have been
            // created.
            instrument.model().setCurrentGroup (1);
        }

        // The mask is a decimal string read as bits, where bit k picks group k; for example "6" is
        // binary 110, which picks groups[1] and groups[2].
        std::vector<MGroup*> chosen (const char* mask) { return ControlTable::selectedGroups (instrument, mask); }

        MInstrument instrument;
        std::vector<MGroup*> groups;
    };
}

TEST_F (ThreeGroups, GroupMaskChoosesGroupsByBit)
{
    // "5" is binary 101, so bits 0 and 2 pick the first and third groups in index order.
    EXPECT_EQ (chosen ("5"), (std::vector<MGroup*> { groups[0], groups[2] }));
    EXPECT_EQ (chosen ("2"), (std::vector<MGroup*> { groups[1] }));
    // Bit 100 names no group, so the mask picks nothing and selection falls back to the current
    // group, just as a zero mask does.
    EXPECT_EQ (chosen ("1267650600228229401496703205376"), (std::vector<MGroup*> { groups[1] })); // 2^100: none, so current

    for (const auto* fallback : { "", "0", "-1", "abc" })
        EXPECT_EQ (chosen (fallback), (std::vector<MGroup*> { groups[1] })) << fallback;

    MInstrument empty;
    empty.clear();
    // With no groups there is no current group to fall back to, so the result is empty rather than
    // a null entry.
    EXPECT_TRUE (ControlTable::selectedGroups (empty, "5").empty());
}

TEST_F (ThreeGroups, GainKnobWritesDecibelsAndReadsBack)
{
    // Knob 2 is master gain. 0.5 gives -12 dB and the reset point 0.8333 gives 0 dB, which both
    // fit a straight map from -30 dB at 0 to +6 dB at 1.
    ControlTable::setControlValue (instrument, {}, 2, 0.5);
    EXPECT_FLOAT_EQ (loadField (instrument.model().settings.gainDb), -12.0f);
    // A master knob ignores the group argument, so passing nullptr still reads back the value that
    // was written.
    EXPECT_NEAR (ControlTable::getControlValue (instrument, nullptr, 2), 0.5, 1e-6);

    // Its reset value is 0 dB.
    const auto reset = ControlTable::doubleClickValue (2);
    EXPECT_NEAR (reset, 0.8333, 1e-4);
    ControlTable::setControlValue (instrument, {}, 2, reset);
    EXPECT_NEAR (loadField (instrument.model().settings.gainDb), 0.0f, 1e-5);
}

TEST_F (ThreeGroups, KnobTableRoundTrips)
{
    // Every knob number shows again the value it was set to (within the integer steps).
    for (const int n : { 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 100, 101, 102, 103, 104, 105, 106, 107,
                         400, 401, 402, 405, 406, 407, 408, 409, 410, 411, 412, 413, 414 })
    {
        ControlTable::setControlValue (instrument, chosen ("-1"), n, 0.75);
        // Knobs 7, 8 and 11 store integers, so the read-back can miss by up to one whole step.
        // Knob 4 reads back 0.001 off, so it gets a 2e-3 allowance.
        const auto tolerance = (n == 7 || n == 8 || n == 11) ? 1.0 / 30 : n == 4 ? 2e-3 : 1e-5; // rate: + 0.001
        EXPECT_NEAR (ControlTable::getControlValue (instrument, groups[1], n), 0.75, tolerance) << n;
    }

    // Left at 95 by the loop above: 0.75 × 127 = 95.25, cut to 95. Then 0.5 × 127 = 63.5 is cut to
    // 63, so the value is truncated, not rounded, and the read-back is 63/127 rather than 0.5.
    EXPECT_EQ (loadField (instrument.model().settings.fixedVelocity), 95);
    ControlTable::setControlValue (instrument, {}, 11, 0.5);
    EXPECT_EQ (loadField (instrument.model().settings.fixedVelocity), 63);
    EXPECT_DOUBLE_EQ (ControlTable::getControlValue (instrument, nullptr, 11), 63.0 / 127.0);

    // Truncation toward zero for the negative integer settings.
    ControlTable::setControlValue (instrument, {}, 7, 0.99);
    // Just below the top, the scaled value is a small negative fraction, and truncation toward
    // zero makes it 0 rather than -1.
    EXPECT_EQ (loadField (instrument.model().settings.velocityFloorDb), 0);

    EXPECT_TRUE (ControlTable::isSkewed (1));
    EXPECT_TRUE (ControlTable::isSkewed (10));
    EXPECT_FALSE (ControlTable::isSkewed (2));
    // A reset value of -1 means the knob has no double-click reset. Knob 274 is a controller knob
    // with no table row, and it reports -1 as well.
    EXPECT_EQ (ControlTable::doubleClickValue (11), -1.0);
    EXPECT_EQ (ControlTable::doubleClickValue (274), -1.0);
    EXPECT_EQ (ControlTable::doubleClickValue (405), 0.25);
}

TEST_F (ThreeGroups, GroupKnobsChangeEveryChosenGroup)
{
    // Knobs from 100 up write to every group in the selection. Mask 5 reaches groups 0 and 2, and
    // groups[1] is checked to show it was left alone.
    ControlTable::setControlValue (instrument, chosen ("5"), 100, 0.5);
    EXPECT_FLOAT_EQ (loadField (groups[0]->settings.gainDb), -12.0f);
    EXPECT_FLOAT_EQ (loadField (groups[2]->settings.gainDb), -12.0f);
    EXPECT_NE (loadField (groups[1]->settings.gainDb), -12.0f);

    ControlTable::setControlValue (instrument, chosen ("5"), 107, 1.0);
    EXPECT_FLOAT_EQ (loadField (groups[2]->settings.tune), 12.0f);

    // Without a group, reads give 0 and writes do nothing.
    EXPECT_EQ (ControlTable::getControlValue (instrument, nullptr, 101), 0.0);
    // An empty selection gives the write no target; the call must simply return.
    ControlTable::setControlValue (instrument, {}, 101, 0.9);
}

TEST_F (ThreeGroups, ControllerAndBendKnobsQueueEvents)
{
    // Knob 274 sends controller 74 (the number minus 200) as a control change, status 0xb0, and
    // 0.5 becomes 64. Knob 9 sends pitch bend, status 0xe0.
    ControlTable::setControlValue (instrument, {}, 274, 0.5);
    ControlTable::setControlValue (instrument, {}, 9, 1.0);
    // Events queue in the order of the calls, so index 0 is the controller and index 1 is the
    // bend.
    const auto events = instrument.player().getPendingEvents();
    ASSERT_EQ (events.size(), 2u);
    EXPECT_EQ (events[0].status, 0xb0);
    EXPECT_EQ (events[0].data1, 74);
    EXPECT_EQ (events[0].data2, 64);
    EXPECT_EQ (events[1].status, 0xe0);
    // A pitch-bend value is 14 bits split into a low 7-bit byte and a high 7-bit byte, so full
    // travel is 127 + 127 × 128 = 16383.
    EXPECT_EQ (events[1].data1 + events[1].data2 * 128, 16383);

    // A controller knob keeps no value and reads 0. The bend knob reads back the last bend it
    // sent.
    EXPECT_EQ (ControlTable::getControlValue (instrument, nullptr, 274), 0.0);
    EXPECT_DOUBLE_EQ (ControlTable::getControlValue (instrument, nullptr, 9), 1.0);

    // Unknown numbers do nothing.
    ControlTable::setControlValue (instrument, {}, 12, 1.0);
    // 403 falls in a gap of the 400 range, so it queues nothing, and the event count stays at 2.
    ControlTable::setControlValue (instrument, {}, 403, 1.0);
    EXPECT_EQ (instrument.player().getPendingEvents().size(), 2u);
    EXPECT_EQ (ControlTable::getControlValue (instrument, groups[1], 403), 0.0);
}

// The bend knob bends what plays but never selects groups: a group that listens on MIDI channel 2
// stays active, and one on channel 1 stays off, while the note on channel 2 rises by the range.
TEST (PanelBend, BendsWithoutSelectingGroups)
{
    MInstrument instrument;
    lrx::test::preparePlainVoices (instrument, 4);

    // Group 0 is named second because it listens on zero-based channel 1, which is MIDI channel 2;
    // only it gets a zone to sound.
    auto* second = instrument.model().getGroup (0);
    second->settings.selectMode = lrx::selectChannel;
    second->settings.selectChannel = 1;
    lrx::test::ZoneRecipe tone;
    tone.left = lrx::test::sineWave (441.0, 44100.0, 44100);
    tone.rootKey = 69;
    lrx::test::addZone (instrument.model(), *second, tone);

    // Created after the zone is added, so it listens on channel 1 but has nothing to play.
    auto* first = instrument.createGroup ("Channel 1");
    first->settings.selectMode = lrx::selectChannel;
    first->settings.selectChannel = 0;

    // Key 69 at velocity 127 on zero-based channel 1, which reaches only the group named second.
    instrument.player().queueMidiEvent (0x90, 1, 69, 127, 0);
    lrx::test::render (instrument.player(), 4410);
    // The active set must be settled before the bend, so that the later check shows the bend
    // changed nothing.
    ASSERT_EQ (instrument.player().getActiveGroups(), std::vector<MGroup*> { second });

    ControlTable::setControlValue (instrument, {}, 9, 1.0);   // the whole range up: 2 semitones
    const auto out = lrx::test::render (instrument.player(), 13230);

    EXPECT_EQ (instrument.player().getActiveGroups(), std::vector<MGroup*> { second });
    // The bend must not run channel selection, so the channel-1 group stays inactive.
    EXPECT_EQ (loadField (first->settings.active), 0);
    // The knob's top is bend value 16383 (199.98 cents), which the pitch table takes in whole cents.
    EXPECT_NEAR (lrx::test::cents (lrx::test::measureFrequency (out.left(), 44100.0, 4410), 441.0), 199.0, 0.1);
}

TEST_F (ThreeGroups, CombosHoldTheItemPosition)
{
    ControlTable::setComboIndex (instrument, {}, 3, 2);
    EXPECT_EQ (loadField (instrument.model().settings.playMode), 2);
    EXPECT_EQ (ControlTable::getComboIndex (instrument, nullptr, 3), 2);

    // Mask 6 reaches groups 1 and 2, and group 0 keeps its zero output pair.
    ControlTable::setComboIndex (instrument, chosen ("6"), 102, 20);
    EXPECT_EQ (loadField (groups[1]->settings.outputPair), 15);
    EXPECT_EQ (loadField (groups[2]->settings.outputPair), 15);
    EXPECT_EQ (loadField (groups[0]->settings.outputPair), 0);

    ControlTable::setComboIndex (instrument, {}, 201, 5);
    EXPECT_EQ (ControlTable::getComboIndex (instrument, nullptr, 201), 5);
    // Combo 100 acts on a group, so with no group it reads -1. Number 9 is not a combo at all.
    EXPECT_EQ (ControlTable::getComboIndex (instrument, nullptr, 100), -1);
    EXPECT_EQ (ControlTable::getComboIndex (instrument, nullptr, 9), -1);
}

TEST_F (ThreeGroups, TogglesSwitchEffectsAndGroupFlags)
{
    // Member pointers let one loop check the five effect toggles, 200 to 204, against their enable
    // fields.
    const std::pair<int, std::int32_t lrx::MInstrumentSettings::*> effects[] {
        { 200, &lrx::MInstrumentSettings::distortionEnable }, { 201, &lrx::MInstrumentSettings::delayEnable },
        { 202, &lrx::MInstrumentSettings::chorusEnable },     { 203, &lrx::MInstrumentSettings::reverbEnable },
        { 204, &lrx::MInstrumentSettings::convolutionEnable },
    };

    for (const auto& [n, field] : effects)
    {
        EXPECT_TRUE (ControlTable::setToggle (instrument, {}, n, true));
        EXPECT_EQ (loadField (instrument.model().settings.*field), 1) << n;
        EXPECT_EQ (ControlTable::getToggle (instrument, nullptr, n), true);
        ControlTable::setToggle (instrument, {}, n, false);
        EXPECT_EQ (loadField (instrument.model().settings.*field), 0) << n;
    }

    // Toggle 101 is the group mute, and mask 1 reaches only groups[0].
    ControlTable::setToggle (instrument, chosen ("1"), 101, true);
    EXPECT_EQ (loadField (groups[0]->settings.muted), 1);
    EXPECT_EQ (ControlTable::getToggle (instrument, groups[0], 101), true);
    EXPECT_EQ (ControlTable::getToggle (instrument, groups[1], 101), false);

    EXPECT_FALSE (ControlTable::setToggle (instrument, {}, 9, true));
    // An unknown toggle reads as an empty optional, not as false.
    EXPECT_FALSE (ControlTable::getToggle (instrument, nullptr, 9).has_value());
}

//==================================================================================================
// The control table itself, row by row.

TEST (ControlRows, EveryNumberOnceAndTheHostsNinetyThreeParameters)
{
    using lrx::ControlKind;
    // Keyed by kind as well as number, because one number can appear under several kinds (100 is a
    // knob, a toggle and a combo).
    std::set<std::pair<ControlKind, int>> seen;
    std::set<int> hostNumbers;
    std::map<ControlKind, std::set<int>> numbers;
    int hostParameters = 0;

    for (const auto& row : lrx::controlRows)
    {
        EXPECT_TRUE (seen.insert ({ row.kind, row.number }).second) << row.name;
        numbers[row.kind].insert (row.number);

        if (! row.isHostParameter())
            continue;

        // A host number names one parameter (the parameter classes look their row up by it).
        EXPECT_TRUE (hostNumbers.insert (row.number).second) << row.name;
        // Lookup by host number must return this very row, not an equal copy.
        EXPECT_EQ (lrx::findHostControl (row.number), &row);
        // A group-section row stands for ten host parameters and any other row for one; together
        // they must total 93.
        hostParameters += row.host.section == lrx::HostSection::group ? 10 : 1;

        // The fields the host's parameter classes write: floats, on/off integers, group floats.
        if (row.host.section == lrx::HostSection::group)
            EXPECT_NE (row.field.groupFloat, nullptr) << row.name;
        else if (row.kind == ControlKind::toggle)
            EXPECT_NE (row.field.masterWhole, nullptr) << row.name;
        else
            EXPECT_NE (row.field.masterFloat, nullptr) << row.name;

        // Combos never become host parameters.
        EXPECT_NE (row.kind, ControlKind::combo) << row.name;
        EXPECT_LT (row.host.minimum, row.host.maximum) << row.name;
        EXPECT_GE (row.host.defaultValue, row.host.minimum) << row.name;
        EXPECT_LE (row.host.defaultValue, row.host.maximum) << row.name;
    }

    EXPECT_EQ (hostParameters, 93);
    EXPECT_EQ (lrx::groupHostControls.size(), 7u);

    // The panel's numbers, each kind on its own; knobs 200..399 send controllers and have no row.
    EXPECT_EQ (numbers[ControlKind::knob], (std::set<int> { 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 100, 101, 102, 103, 104, 105, 106, 107,
                                                            400, 401, 402, 405, 406, 407, 408, 409, 410, 411, 412, 413, 414 }));
    EXPECT_EQ (numbers[ControlKind::toggle], (std::set<int> { 100, 101, 102, 200, 201, 202, 203, 204 }));
    EXPECT_EQ (numbers[ControlKind::combo], (std::set<int> { 1, 2, 3, 4, 5, 6, 7, 100, 101, 102, 200, 201 }));
}

// Host value -> field -> host value through the row's scaling and the field itself.
TEST (ControlRows, HostValuesRoundTripThroughTheirFields)
{
    // Value-initialised settings structs act as storage targets without needing an instrument.
    lrx::MInstrumentSettings s {};
    lrx::MGroupSettings g {};

    for (const auto& row : lrx::controlRows)
    {
        if (! row.isHostParameter())
            continue;

        const auto& h = row.host;

        // The two ends, the default, and a point 30% of the way along the range.
        for (const auto v : { h.minimum, h.defaultValue, h.maximum, h.minimum + 0.3f * (h.maximum - h.minimum) })
        {
            // A toggle field holds only 0 or 1, so the expected value is v snapped at 0.5.
            const auto stored = row.kind == lrx::ControlKind::toggle ? (v >= 0.5f ? 1.0f : 0.0f) : v;
            const auto fieldValue = (double) lrx::hostToField (row, stored);
            double back = 0.0;

            if (row.field.isGroup())
            {
                row.field.store (g, fieldValue);
                back = row.field.load (g);
            }
            else
            {
                row.field.store (s, fieldValue);
                back = row.field.load (s);
            }

            // The field value passes through float before conversion back, so the comparison
            // allows float precision.
            EXPECT_FLOAT_EQ (lrx::fieldToHost (row, (float) back), stored) << row.name << " at " << v;
        }
    }
}

// Panel value -> field -> panel value through the panel's own control table, for every knob,
// toggle and combo of the table; and a knob's whole travel lies in the host's range unless the
// row says where they differ.
TEST_F (ThreeGroups, PanelValuesRoundTripThroughTheirFields)
{
    using lrx::ControlKind;

    for (const auto& row : lrx::controlRows)
    {
        const auto n = row.number;
        // Mask 7 is binary 111, which reaches all three groups; fieldNow then samples groups[2] as
        // one of them.
        const auto all = chosen ("7");

        const auto fieldNow = [&]
        {
            return row.field.isGroup() ? row.field.load (groups[2]->settings) : row.field.load (instrument.model().settings);
        };

        if (row.kind == ControlKind::combo)
        {
            ControlTable::setComboIndex (instrument, all, n, 2);
            EXPECT_EQ (fieldNow(), 2.0) << row.name;
            EXPECT_EQ (ControlTable::getComboIndex (instrument, groups[2], n), 2) << row.name;
            continue;
        }

        if (row.kind == ControlKind::toggle)
        {
            // A toggle whose write only requests the group's active state leaves the field
            // unchanged here, so there is nothing to check.
            if (row.panel.write == lrx::PanelWrite::requestGroupActive)
                continue; // applied by the audio thread

            for (const bool on : { true, false })
            {
                EXPECT_TRUE (ControlTable::setToggle (instrument, all, n, on));
                EXPECT_EQ (fieldNow(), on ? 1.0 : 0.0) << row.name;
                EXPECT_EQ (ControlTable::getToggle (instrument, groups[2], n), on) << row.name;
            }

            continue;
        }

        // Integer fields keep whole steps; the LFO rate reads back 0.001 below what it writes.
        const auto step = row.field.masterWhole != nullptr ? 1.0 / std::abs (row.panel.scale.toField (0.0) - row.panel.scale.toField (1.0)) : 0.0;
        // Integer fields may miss by one whole step in panel units, 1 divided by the field's span.
        // Knob 4 allows its 0.001 offset.
        const auto tolerance = n == 4 ? 1.1e-3 : std::max (step, 1e-6);

        for (const auto v : { 0.0, 0.25, 0.5, 0.8, 1.0 })
        {
            ControlTable::setControlValue (instrument, all, n, v);

            // A bend has no settings field; the player's last bend is checked in its place.
            if (row.panel.write == lrx::PanelWrite::pitchBend)
                EXPECT_FLOAT_EQ (instrument.player().getLastBend(), (float) row.panel.scale.toField (v));
            else
                EXPECT_NEAR (fieldNow(), row.panel.scale.toField (v), std::max (1.0, std::abs (fieldNow())) * 1e-6 + (step > 0 ? 1.0 : 0.0)) << row.name;

            EXPECT_NEAR (ControlTable::getControlValue (instrument, groups[2], n), v, tolerance) << row.name << " at " << v;

            // Rows that list differences may go outside the host's range, so only the other rows
            // are checked.
            if (row.isHostParameter() && row.differences == nullptr)
            {
                const auto host = lrx::fieldToHost (row, (float) fieldNow());
                EXPECT_GE (host, row.host.minimum) << row.name << " at " << v;
                EXPECT_LE (host, row.host.maximum) << row.name << " at " << v;
            }
        }

        const auto reset = ControlTable::doubleClickValue (n);
        EXPECT_EQ (reset, row.panel.doubleClick) << row.name;
        // A reset is either -1 for none or a panel position within 0 to 1.
        EXPECT_TRUE (reset == -1.0 || (reset >= 0.0 && reset <= 1.0)) << row.name;
    }
}
