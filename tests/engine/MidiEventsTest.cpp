#include "VoiceTestKit.h"

#include "model/EngineTables.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace lrx;
using namespace lrx::test;

namespace
{
    // An instrument whose notes are audible from the sample they start on: a constant zone,
    // attack 0, linear reads.
    struct EventFixture
    {
        MInstrument instrument;
        MZone* zone = nullptr;

        EventFixture()
        {
            preparePlainVoices (instrument, 8);
            instrument.model().settings.interpolation = 0;
            instrument.model().settings.velocityCurve = 2;
            ZoneRecipe recipe;
            recipe.left = std::vector<float> (50000, 0.125f);
            zone = &addZone (instrument.model(), *instrument.model().getGroup (0), recipe);
        }

        void event (int status, int d1, int d2, int offset = 0, int channel = 0)
        {
            instrument.player().queueMidiEvent (status, channel, d1, d2, offset);
        }

        void block (int frames = 64) { render (instrument.player(), frames, frames); }
    };
}

// Where in a block an event acts: at its offset; an offset beyond the block at the last sample;
// an event behind an earlier-queued one with a larger offset waits for it.
TEST (MidiEvents, EventTimingWithinTheBlock)
{
    struct Case { const char* name; std::vector<int> offsets; int blockSize; int firstSample; int voicesThere; };

    const Case cases[] = {
        { "offset 0",                      { 0 },       64,   0, 1 },
        { "offset 37",                     { 37 },      64,  37, 1 },
        { "offset -1 is the block start",  { -1 },      64,   0, 1 },
        { "offset 5000 in 512",            { 5000 },   512, 511, 1 },
        { "offset 64 in 64",               { 64 },      64,  63, 1 },
        { "10 then 5: both at 10",         { 10, 5 },   64,  10, 2 },
        { "5 then 10: 5, then 10",         { 5, 10 },   64,   5, 1 },
    };

    for (const auto& c : cases)
    {
        EventFixture f;
        int note = 60;
        for (auto offset : c.offsets)
            f.event (0x90, note++, 127, offset);

        const auto out = render (f.instrument.player(), c.blockSize, c.blockSize);
        EXPECT_EQ (firstNonZero (out.left()), c.firstSample) << c.name;
        EXPECT_NEAR (out.left()[(size_t) c.firstSample], 0.125f * (float) c.voicesThere, 1e-6f) << c.name;
    }
}

TEST (MidiEvents, ProgramChangeAndPitchBend)
{
    EventFixture f;

    f.event (0xc0, 42, 0);
    f.block();
    EXPECT_EQ (f.instrument.player().getProgram(), 42);

    struct BendCase { int value; int range; double semitones; };

    for (const auto& c : { BendCase { 8192, 2, 0.0 }, BendCase { 0, 2, -2.0 }, BendCase { 16383, 2, 2.0 * 8191.0 / 8192.0 },
                           BendCase { 12288, 2, 1.0 }, BendCase { 16383, 48, 48.0 * 8191.0 / 8192.0 },
                           BendCase { 0, 48, -48.0 } })
    {
        f.event (0xb0, 6, c.range);
        f.event (0xe0, c.value & 0x7f, c.value >> 7);
        f.block();
        EXPECT_EQ (f.instrument.player().getBendRange(), c.range);

        if (c.value == 8192)
            EXPECT_EQ (f.instrument.player().getBendTarget(), 1.0f);   // exactly, not from the table
        else if (c.range == 48)
            EXPECT_FLOAT_EQ (f.instrument.player().getBendTarget(), (float) std::pow (2.0, c.semitones / 12.0));
        else
            EXPECT_NEAR (f.instrument.player().getBendTarget() / std::pow (2.0, c.semitones / 12.0), 1.0, 6e-4) << c.value;
    }

    // Range 0 leaves the range as it is; the bend ratio moves 0.01 per sample toward the target.
    f.event (0xb0, 6, 0);
    f.event (0xe0, 0, 64);
    f.block (1);
    EXPECT_EQ (f.instrument.player().getBendRange(), 48);
    EXPECT_TRUE (f.instrument.player().isBendMoving());
    f.block (512);
    EXPECT_EQ (f.instrument.player().getCurrentBendRatio(), 1.0f);
    EXPECT_FALSE (f.instrument.player().isBendMoving());
}

TEST (MidiEvents, ControllerTable)
{
    EventFixture f;
    auto& s = f.instrument.model().settings;
    auto& group = *f.instrument.model().getGroup (0);

    struct Case { int controller, value; std::function<bool()> holds; const char* what; };

    const Case cases[] = {
        { 7,   0, [&] { return std::fabs (f.instrument.player().getOutputGainTarget() - 0.001f) < 1e-7f; }, "volume 0 is -60 dB" },
        { 7, 127, [&] { return f.instrument.player().getOutputGainTarget() == 1.0f; }, "volume 127 is 0 dB" },
        { 11,  0, [&] { return std::fabs (f.instrument.player().getOutputGainTarget() - std::pow (10.0f, -1.5f)) < 1e-6f; }, "expression 0 is -30 dB" },
        { 8,   0, [&] { return s.pan == -1.0f && f.instrument.player().getPanGainRight() == 0.0f; }, "balance hard left" },
        { 10, 96, [&] { return s.pan == 0.5f && f.instrument.player().getPanGainLeft() == 0.5f; }, "pan right" },
        { 74,  0, [&] { return s.filterCutoff == 0.0f; }, "cutoff 0 is 20 Hz" },
        { 74, 127, [&] { return s.filterCutoff == 1.0f; }, "cutoff 127 is 20 kHz" },
        { 91, 127, [&] { return s.controller91Level == 1.0f; }, "controller 91" },
        { 72, 127, [&] { return group.settings.releaseScale == 2.0f; }, "release scale" },
        { 73,   0, [&] { return group.settings.attackScale == 0.0f; }, "attack scale" },
        { 75, 127, [&] { return group.settings.decayScale == 2.0f; }, "decay scale" },
        { 76, 127, [&] { return group.settings.sustainScale == 2.0f; }, "sustain scale" },
        { 1,  127, [&] { return s.lfoDepth == 1.0f; }, "mod wheel drives the LFO depth" },
        { 64, 100, [&] { return f.instrument.player().isSustainPedalDown(); }, "pedal down" },
        { 64,  63, [&] { return ! f.instrument.player().isSustainPedalDown(); }, "pedal up" },
        { 20,  55, [&] { return f.instrument.player().getControllerValue (20) == 55; }, "others are only stored" },
    };

    for (const auto& c : cases)
    {
        f.event (0xb0, c.controller, c.value);
        f.block();
        EXPECT_EQ (f.instrument.player().getControllerValue (c.controller), c.value) << c.what;
        EXPECT_TRUE (c.holds()) << c.what;
    }

    // The group scales reach the zone's derived values: release scale 2 doubles the release time.
    f.event (0xb0, 72, 127);
    f.event (0xb0, 73, 64);
    f.zone->settings.release = 10.0f;
    f.block();
    EXPECT_NEAR (f.zone->releaseCoefficient, 1.0f - std::exp (-1.0f / (20.0f * 44.1f)), 1e-6f);

    // Key pressure drives the depth only with the After Touch source.
    s.lfoDepthSource = 2;
    f.event (0xa0, 60, 0);
    f.block();
    EXPECT_EQ (s.lfoDepth, 0.0f);
}

// Controller 7 is heard: the level of a sounding note falls to -60 dB.
TEST (MidiEvents, VolumeControllerIsHeard)
{
    EventFixture f;
    f.event (0x90, 60, 127);
    f.event (0xb0, 7, 0);
    const auto out = render (f.instrument.player(), 512);
    EXPECT_NEAR (toDb (out.left()[500] / 0.125), -60.0, 0.01);
}

// 120 and 123 fade every voice fast; 121 resets the controllers in the next block, not this one.
TEST (MidiEvents, AllSoundOffAndResetControllers)
{
    EventFixture f;
    f.zone->settings.release = 2000.0f;
    f.instrument.model().recomputeZoneValues (*f.zone);

    for (int controller : { 120, 123 })
    {
        f.event (0x90, 60, 127);
        f.event (0x90, 64, 127);
        f.block();
        EXPECT_EQ (countPlaying (f.instrument.player()), 2);
        f.event (0xb0, controller, 0);
        f.block (128);
        EXPECT_EQ (countPlaying (f.instrument.player()), 0) << controller;
    }

    f.event (0xb0, 1, 100);
    f.event (0xb0, 64, 127);
    f.event (0xb0, 7, 90);
    f.block();
    f.event (0xb0, 121, 0);
    f.block();
    EXPECT_EQ (f.instrument.player().getControllerValue (1), 100);
    EXPECT_TRUE (f.instrument.player().isSustainPedalDown());

    const auto pending = f.instrument.player().getPendingEvents();
    EXPECT_EQ (pending.size(), 128u - 15u);
    for (const auto& e : pending)
        EXPECT_EQ (e.offset, 0);

    f.block();
    EXPECT_EQ (f.instrument.player().getControllerValue (1), 0);
    EXPECT_FALSE (f.instrument.player().isSustainPedalDown());
    EXPECT_EQ (f.instrument.player().getControllerValue (7), 90);   // kept
}

//==================================================================================================
namespace
{
    struct GroupFixture
    {
        MInstrument instrument;

        GroupFixture()
        {
            preparePlainVoices (instrument, 4);
            instrument.clear();
        }

        MGroup& add (const char* name, int mode, bool active = true)
        {
            auto& g = *instrument.createGroup (name);
            g.settings.selectMode = mode;
            if (active)
                instrument.player().activateGroup (&g);
            return g;
        }

        std::string active() const
        {
            std::string names;
            for (auto* g : instrument.player().getActiveGroups())
                names += g->name;
            return names;
        }

        void event (int status, int d1, int d2, int channel = 0)
        {
            instrument.player().queueMidiEvent (status, channel, d1, d2, 0);
            render (instrument.player(), 1, 1);
        }
    };
}

TEST (MidiEvents, GroupSelectModes)
{
    GroupFixture f;
    f.add ("A", selectAlways, false);
    auto& channel = f.add ("C", selectChannel);
    auto& controller = f.add ("K", selectController);
    auto& program = f.add ("P", selectProgram);
    f.add ("M", selectManual);
    auto& muted = f.add ("X", selectAlways);
    channel.settings.selectChannel = 2;
    controller.settings.selectController = 1;
    controller.settings.selectLow = 64;
    controller.settings.selectHigh = 127;
    program.settings.selectProgram = 5;
    muted.settings.muted = 1;

    // Any event: Always comes on, the others follow their condition, Manual stays, muted goes.
    f.event (0xb0, 1, 10, 2);
    EXPECT_EQ (f.active(), "CMA");
    EXPECT_EQ (muted.settings.active, 0);

    // Selection runs before the event's own controller value or program is stored, so those
    // groups follow a change from the next event on.
    f.event (0xb0, 1, 100, 0);
    EXPECT_EQ (f.active(), "MA");
    f.event (0xc0, 5, 0, 3);
    EXPECT_EQ (f.active(), "MAK");
    f.event (0xc0, 6, 0, 2);
    EXPECT_EQ (f.active(), "MAKCP");
    f.event (0xd0, 0, 0, 2);   // channel pressure: selection only
    EXPECT_EQ (f.active(), "MAKC");
    f.event (0xb0, 1, 63, 2);
    f.event (0xb0, 1, 63, 2);
    EXPECT_EQ (f.active(), "MAC");
}

// A key switch drops every active group for the rest of the event: Always groups after it come
// back within the event, those before it at the next event; Manual groups stay off.
TEST (MidiEvents, KeySwitchDropsTheOtherGroups)
{
    GroupFixture f;
    f.add ("A", selectAlways);
    auto& low = f.add ("L", selectNote, false);
    f.add ("B", selectAlways);
    auto& high = f.add ("H", selectNote);
    f.add ("M", selectManual);
    low.settings.selectNote = 24;
    high.settings.selectNote = 26;
    EXPECT_EQ (f.active(), "ABHM");

    f.event (0x90, 24, 100);
    EXPECT_EQ (f.active(), "LB");
    EXPECT_EQ (high.settings.active, 0);
    f.event (0x80, 24, 0);   // a note-off is no key switch
    EXPECT_EQ (f.active(), "LBA");

    // A note-on with velocity 0 still switches; B, before H in the list, is back at the next event.
    f.event (0x90, 26, 0);
    EXPECT_EQ (f.active(), "H");
    f.event (0xb0, 20, 0);
    EXPECT_EQ (f.active(), "HAB");
}

// The key switch selects which group a note plays in, within the same event order.
TEST (MidiEvents, KeySwitchChoosesTheSoundingGroup)
{
    MInstrument instrument;
    preparePlainVoices (instrument, 4);
    instrument.model().settings.interpolation = 0;
    instrument.model().settings.velocityCurve = 2;
    auto& first = *instrument.model().getGroup (0);
    auto& second = *instrument.createGroup ("Second");
    first.settings.selectMode = selectNote;
    first.settings.selectNote = 24;
    second.settings.selectMode = selectNote;
    second.settings.selectNote = 25;
    ZoneRecipe a, b;
    a.left = std::vector<float> (10000, 0.25f);
    a.lowKey = 36;
    b.left = std::vector<float> (10000, 0.5f);
    b.lowKey = 36;
    addZone (instrument.model(), first, a);
    addZone (instrument.model(), second, b);

    instrument.player().queueMidiEvent (0x90, 0, 25, 1, 0);
    instrument.player().queueMidiEvent (0x90, 0, 60, 127, 10);
    auto out = render (instrument.player(), 64);
    EXPECT_EQ (out.left()[20], 0.5f);

    instrument.player().queueMidiEvent (0x80, 0, 60, 0, 0);
    instrument.player().queueMidiEvent (0x90, 0, 24, 1, 0);
    instrument.player().queueMidiEvent (0x90, 0, 60, 127, 0);
    out = render (instrument.player(), 512);
    EXPECT_EQ (out.left()[500], 0.25f);
}
