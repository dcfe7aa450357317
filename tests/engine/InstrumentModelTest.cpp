/*
 * Unit tests for the instrument model and its play engine. They cover a fresh MInstrument's
 * defaults and how buildVoicePool sizes and types voices from the settings. They check how
 * updateSettings derives output gain, pan gains and filter coefficients, and how
 * recomputeZoneValues turns zone and group settings into envelope coefficients and gains. They
 * also cover key and velocity lookup, group activation, group requests that apply at the next
 * renderBlock, the tempo threshold and MIDI event queuing. Tests change settings on model() and
 * then call the matching update or recompute before reading derived values from the model or from
 * player().
 */
#include "model/EngineThread.h"
#include "dsp/MDSVoice.h"
#include "MInstrument.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <complex>
#include <thread>
#include <vector>

using namespace lrx;

namespace
{
    // Counts group and settings change notifications; the counters are std::atomic and read with
    // load(), so an increment from any thread is counted without a data race.
    struct CountingDelegate : LRXDelegate
    {
        std::atomic<int> groups { 0 }, settings { 0 };
        void groupsChanged() override { ++groups; }
        void settingsChanged() override { ++settings; }
    };

    // Builds a zone with inclusive key and velocity bounds, hands ownership to the group and
    // recomputes its derived values so tests can read coefficients at once.
    MZone* addZone (InstrumentModel& model, MGroup& group, int lowKey, int highKey, int lowVel, int highVel)
    {
        auto zone = std::make_unique<MZone> (model);
        zone->settings.lowKey = lowKey;
        zone->settings.highKey = highKey;
        zone->settings.lowVelocity = lowVel;
        zone->settings.highVelocity = highVel;
        // The unique_ptr is empty after the move, so the pointer the group returns is the only
        // valid handle to the new zone.
        auto* added = group.addZone (std::move (zone));
        model.recomputeZoneValues (*added);
        return added;
    }
}

TEST (InstrumentModel, NewInstrumentHasOneActiveDefaultGroup)
{
    MInstrument instrument;

    EXPECT_EQ (instrument.model().name, "Untitled");
    EXPECT_EQ (instrument.model().vendor, "Corvend");
    EXPECT_EQ (instrument.getEngineVersion(), 293);
    ASSERT_EQ (instrument.model().getNumGroups(), 1);
    EXPECT_EQ (instrument.model().getGroup (0)->name, "Default Group");
    EXPECT_EQ (instrument.model().getCurrentGroup(), instrument.model().getGroup (0));
    // The default group is active in two places that must agree: the player's active list and the
    // group's own settings.active flag.
    ASSERT_EQ (instrument.player().getActiveGroups().size(), 1u);
    EXPECT_EQ (instrument.model().getGroup (0)->settings.active, 1);
    EXPECT_EQ (instrument.player().getNumVoices(), 32);
    EXPECT_TRUE (instrument.player().getVoice (0)->isStreamingVoice());
    EXPECT_NE (instrument.model().layoutText.find ("<player"), std::string::npos);
    EXPECT_FLOAT_EQ (instrument.player().getTempo(), 120.0f);
    EXPECT_EQ (instrument.player().getTimeSignatureDenominator(), 4);
    EXPECT_EQ (instrument.player().getLastPlayedNote(), 60);
}

TEST (InstrumentModel, VoicePoolFollowsTheSettings)
{
    MInstrument instrument;

    instrument.model().settings.streaming = 0;
    instrument.model().settings.voiceCount = 5;
    instrument.buildVoicePool();
    EXPECT_EQ (instrument.player().getNumVoices(), 5);
    EXPECT_FALSE (instrument.player().getVoice (4)->isStreamingVoice());
    // Asking for a voice past the pool's end gives nullptr rather than failing.
    EXPECT_EQ (instrument.player().getVoice (5), nullptr);

    instrument.model().settings.streaming = 1;
    instrument.model().settings.sixteenBitSamples = 0;
    instrument.model().settings.streamBufferFrames = 1000;
    instrument.buildVoicePool();
    auto* voice = static_cast<MDSVoice*> (instrument.player().getVoice (0));
    ASSERT_TRUE (voice->isStreamingVoice());
    // With sixteenBitSamples at 0, a streaming voice holds float buffers, each streamBufferFrames
    // long.
    EXPECT_TRUE (voice->hasFloatBuffers());
    EXPECT_FALSE (voice->hasShortBuffers());
    EXPECT_EQ (voice->getBufferFrames(), 1000u);

    // A pool of 0 voices is allowed and renders silence; absurd counts are bounded.
    instrument.model().settings.voiceCount = 0;
    instrument.buildVoicePool();
    EXPECT_EQ (instrument.player().getNumVoices(), 0);
    instrument.model().settings.voiceCount = 1 << 30;
    // Streaming is switched off before the huge count, so the clamped pool of maxVoices is built
    // of plain voices.
    instrument.model().settings.streaming = 0;
    instrument.buildVoicePool();
    EXPECT_EQ (instrument.player().getNumVoices(), InstrumentModel::maxVoices);
}

TEST (InstrumentModel, UpdateSettingsDerivedValues)
{
    MInstrument instrument;
    CountingDelegate delegate;
    instrument.model().setDelegate (&delegate);

    struct GainCase { float db; float target; };

    // The target is 10^(dB/20): -6 dB gives 0.501187 and +6 dB gives 1.995262. -119 dB still gives
    // 1.12e-6, while -121 dB and below give exactly 0.
    for (const auto& c : { GainCase { 0.0f, 1.0f }, GainCase { -6.0f, 0.501187f }, GainCase { 6.0f, 1.995262f },
                           GainCase { -119.0f, 1.12202e-6f }, GainCase { -121.0f, 0.0f }, GainCase { -500.0f, 0.0f } })
    {
        instrument.model().settings.gainDb = c.db;
        instrument.player().updateSettings();
        // The tolerance is relative to the target, so for the 0 cases the value must be exactly 0.
        EXPECT_NEAR (instrument.player().getOutputGainTarget(), c.target, c.target * 1e-5f) << c.db;
    }

    EXPECT_EQ (instrument.player().getOutputGainTarget(), 0.0f);
    // Each of the six updateSettings calls must notify at least once.
    EXPECT_GE (delegate.settings.load(), 6);

    struct PanCase { float pan, left, right; };

    // Pan scales only the opposite side linearly. Left pan p < 0 gives a right gain of 1 + p
    // (-0.25 gives 0.75), and right pan p > 0 gives a left gain of 1 - p (0.5 gives 0.5).
    for (const auto& c : { PanCase { 0.0f, 1.0f, 1.0f }, PanCase { -1.0f, 1.0f, 0.0f }, PanCase { 1.0f, 0.0f, 1.0f },
                           PanCase { -0.25f, 1.0f, 0.75f }, PanCase { 0.5f, 0.5f, 1.0f } })
    {
        instrument.model().settings.pan = c.pan;
        instrument.player().updateSettings();
        EXPECT_FLOAT_EQ (instrument.player().getPanGainLeft(), c.left) << c.pan;
        EXPECT_FLOAT_EQ (instrument.player().getPanGainRight(), c.right) << c.pan;
    }

    // The delegate is detached before the local goes out of scope, so the model keeps no pointer
    // to a destroyed object.
    instrument.model().setDelegate (nullptr);
}

// The filter's cutoff is 20 + 19980 x value Hz: a low-pass at 0 passes almost nothing at 1 kHz,
// at 1 it passes 1 kHz unchanged. Checked on the designed coefficients' response.
TEST (InstrumentModel, FilterCutoffRange)
{
    MInstrument instrument;
    instrument.setSampleRate (48000.0f);

    // Evaluates |H| of biquad section 0 at hz, with H = (b0 + b1 z^-1 + b2 z^-2) / (1 + a1 z^-1 +
    // a2 z^-2), where z^-1 = e^(-jw) and w = 2*pi*hz/48000.
    auto magnitudeAt = [&] (double hz)
    {
        const auto& s = instrument.player().getFilterSection (0);
        const double w = 2.0 * M_PI * hz / 48000.0;
        const std::complex<double> z1 = std::polar (1.0, -w), z2 = std::polar (1.0, -2.0 * w);
        return std::abs (((double) s.b0 + (double) s.b1 * z1 + (double) s.b2 * z2)
                         / (1.0 + (double) s.a1 * z1 + (double) s.a2 * z2));
    };

    instrument.model().settings.filterType = 1;
    instrument.model().settings.filterCutoff = 0.0f;
    instrument.player().updateSettings();
    // A Q of 1 peaks slightly above unity at the cutoff itself (20 Hz).
    EXPECT_NEAR (magnitudeAt (20.0), 1.0, 0.05);
    EXPECT_LT (magnitudeAt (1000.0), 0.001);

    instrument.model().settings.filterCutoff = 1.0f;
    instrument.player().updateSettings();
    // At value 1 the cutoff is 20000 Hz, so 1 kHz lies deep in the passband.
    EXPECT_NEAR (magnitudeAt (1000.0), 1.0, 0.001);
    EXPECT_NEAR (magnitudeAt (20000.0), 1.0, 0.05);

    // With the type set back to none the coefficients stay as they were.
    const auto b0 = instrument.player().getFilterSection (0).b0;
    instrument.model().settings.filterType = 0;
    instrument.model().settings.filterCutoff = 0.5f;
    instrument.player().updateSettings();
    EXPECT_EQ (instrument.player().getFilterSection (0).b0, b0);
}

TEST (InstrumentModel, RecomputeZoneValues)
{
    InstrumentModel model;
    model.setModelSampleRate (44100.0f);
    auto& group = *model.createGroup ("Group");
    auto* zone = addZone (model, group, 0, 127, 0, 127);

    // Attack 0 gives coefficient 1; decay 0 with sustain 0 dB holds; release 0 becomes 1 ms.
    EXPECT_EQ (zone->attackCoefficient, 1.0f);
    EXPECT_EQ (zone->decayCoefficient, 0.0f);
    // Times become per-sample coefficients as 1 - exp(-1 / samples). At 44.1 kHz, 1 ms is 44.1
    // samples, giving 1 - exp(-1/44.1).
    EXPECT_NEAR (zone->releaseCoefficient, 1.0f - std::exp (-1.0f / 44.1f), 1e-6f);
    EXPECT_FLOAT_EQ (zone->sustainGain, 1.0f);
    EXPECT_FLOAT_EQ (zone->zoneGain, 1.0f);

    // Decay 0 with sustain below 0 dB becomes 1 ms.
    zone->settings.sustainDb = -6.0f;
    model.recomputeZoneValues (*zone);
    EXPECT_NEAR (zone->decayCoefficient, 1.0f - std::exp (-1.0f / 44.1f), 1e-6f);
    EXPECT_NEAR (zone->sustainGain, 0.501187f, 1e-5f);

    // A one-shot keeps release 0: it stops at once when cut.
    zone->settings.playback = playbackOneShot;
    model.recomputeZoneValues (*zone);
    EXPECT_EQ (zone->releaseCoefficient, 0.0f);

    // Group scales multiply the times; the sustain scale shifts the level by (s - 1) x 30 dB.
    zone->settings.playback = playbackToEnd;
    zone->settings.attack = 10.0f;
    zone->settings.sustainDb = 0.0f;
    group.settings.attackScale = 2.0f;
    group.settings.sustainScale = 0.5f;
    model.recomputeZoneValues (*zone);
    // An attack of 10 ms times a group scale of 2 gives 20 ms, which is 882 samples at 44.1 kHz.
    EXPECT_NEAR (zone->attackCoefficient, 1.0f - std::exp (-1.0f / (20.0f * 44.1f)), 1e-6f);
    // A sustain scale of 0.5 shifts the level by (0.5 - 1) x 30 = -15 dB, which is about 0.178.
    EXPECT_NEAR (zone->sustainGain, std::pow (10.0f, -15.0f / 20.0f), 1e-5f);

    // Gains add in dB; a group at -30 dB or less silences its zones whatever their gain.
    zone->settings.gainDb = 6.0f;
    group.settings.gainDb = -3.0f;
    model.recomputeZoneValues (*zone);
    // Zone +6 dB plus group -3 dB gives +3 dB, about 1.413.
    EXPECT_NEAR (zone->zoneGain, std::pow (10.0f, 3.0f / 20.0f), 1e-5f);
    group.settings.gainDb = -30.0f;
    zone->settings.gainDb = 24.0f;
    model.recomputeZoneValues (*zone);
    EXPECT_EQ (zone->zoneGain, 0.0f);

    // Pans add and clamp.
    zone->settings.pan = 0.75f;
    group.settings.pan = 0.5f;
    // A zone pan of 0.75 plus a group pan of 0.5 gives 1.25, which clamps to 1: left 0, right 1.
    model.recomputeZoneValues (*zone);
    EXPECT_FLOAT_EQ (zone->panGainLeft, 0.0f);
    EXPECT_FLOAT_EQ (zone->panGainRight, 1.0f);

    // The coefficients follow the sample rate.
    zone->settings.attack = 1.0f;
    group.settings.attackScale = 1.0f;
    // Changing the sample rate recomputes existing zones with no explicit recomputeZoneValues
    // call; 1 ms is 96 samples at 96 kHz.
    model.setModelSampleRate (96000.0f);
    EXPECT_NEAR (zone->attackCoefficient, 1.0f - std::exp (-1.0f / 96.0f), 1e-6f);
}

TEST (InstrumentModel, KeyTableListsZonesInZoneOrder)
{
    InstrumentModel model;
    auto& group = *model.createGroup ("Group");
    auto* low = addZone (model, group, 0, 60, 0, 127);
    auto* soft = addZone (model, group, 40, 80, 0, 63);
    auto* loud = addZone (model, group, 40, 80, 64, 127);

    auto lookup = [&] (int note, int velocity)
    {
        int count = 0;
        // zonesFor returns a pointer to a zone array and sets count; lookup copies that range into
        // a vector for comparison.
        auto* zones = group.zonesFor (note, velocity, count);
        return std::vector<MZone*> (zones, zones + count);
    };

    EXPECT_EQ (lookup (30, 100), (std::vector<MZone*> { low }));
    EXPECT_EQ (lookup (50, 10), (std::vector<MZone*> { low, soft }));
    // Bounds are inclusive: note 60 is low's top key, and velocity 64 is loud's bottom.
    EXPECT_EQ (lookup (60, 64), (std::vector<MZone*> { low, loud }));
    EXPECT_EQ (lookup (61, 63), (std::vector<MZone*> { soft }));
    EXPECT_EQ (lookup (81, 100), (std::vector<MZone*> {}));
    // After the three additions, the selection holds only loud, the zone added last.
    EXPECT_EQ (group.selection, (std::vector<MZone*> { loud }));
}

TEST (InstrumentModel, GroupsAndCurrentGroup)
{
    MInstrument instrument;
    CountingDelegate delegate;
    instrument.model().setDelegate (&delegate);

    // Creating a group through the instrument makes it the current group, index 1.
    auto* second = instrument.createGroup ("Second");
    EXPECT_EQ (instrument.model().getCurrentGroup(), second);
    EXPECT_EQ (instrument.model().getCurrentGroupIndex(), 1);
    // An out-of-range index leaves no current group, reported as index -1.
    instrument.model().setCurrentGroup (7);
    EXPECT_EQ (instrument.model().getCurrentGroup(), nullptr);
    EXPECT_EQ (instrument.model().getCurrentGroupIndex(), -1);
    EXPECT_EQ (instrument.model().getGroup (-1), nullptr);

    instrument.player().activateGroup (second);
    // The repeated activation and the null activation do not notify, so only the first call
    // counts.
    instrument.player().activateGroup (second);
    instrument.player().activateGroup (nullptr);
    EXPECT_EQ (delegate.groups.load(), 1);
    // An activated group is appended at the end of the active list.
    EXPECT_EQ (instrument.player().getActiveGroups().back(), second);

    instrument.player().deactivateGroup (instrument.model().getGroup (0));
    EXPECT_EQ (instrument.player().getActiveGroups(), (std::vector<MGroup*> { second }));
    EXPECT_EQ (instrument.model().getGroup (0)->settings.active, 0);
    EXPECT_EQ (delegate.groups.load(), 2);

    // clear removes every group, empties the active list and resets the current group without
    // notifying.
    instrument.clear();
    EXPECT_EQ (instrument.model().getNumGroups(), 0);
    EXPECT_TRUE (instrument.player().getActiveGroups().empty());
    EXPECT_EQ (instrument.model().getCurrentGroup(), nullptr);
    EXPECT_EQ (instrument.model().getCurrentGroupIndex(), -1);
    EXPECT_EQ (delegate.groups.load(), 2);   // clearing does not notify
    instrument.model().setDelegate (nullptr);
}

TEST (InstrumentModel, GroupRequestsApplyAtTheNextBlock)
{
    MInstrument instrument;
    auto* second = instrument.createGroup ("Second");
    float left[8] {}, right[8] {};
    float* channels[] = { left, right };

    // A request is only queued; the active list changes when the next renderBlock applies it.
    ASSERT_TRUE (instrument.player().requestGroupActive (second, true));
    EXPECT_EQ (instrument.player().getActiveGroups().size(), 1u);
    instrument.player().renderBlock (channels, 2, 8);
    EXPECT_EQ (instrument.player().getActiveGroups().size(), 2u);

    // A request made before the groups were replaced is dropped.
    ASSERT_TRUE (instrument.player().requestGroupActive (second, false));
    // The queued deactivation names a group that clear destroys. The render after the rebuild must
    // drop it, and the new groups A and B are not activated by createGroup.
    instrument.clear();
    instrument.createGroup ("A");
    instrument.createGroup ("B");
    instrument.player().renderBlock (channels, 2, 8);
    EXPECT_TRUE (instrument.player().getActiveGroups().empty());

    // A full queue refuses further requests instead of losing them silently.
    auto* b = instrument.model().getGroup (1);
    int accepted = 0;
    // Requests alternate between on and off until the first refusal; the 10000 bound stops the
    // loop if none is ever refused. The queue takes 256.
    while (instrument.player().requestGroupActive (b, accepted % 2 == 0) && accepted < 10000)
        ++accepted;
    EXPECT_EQ (accepted, 256);
    instrument.player().renderBlock (channels, 2, 8);
    // Rendering drains the queue, so requests are accepted again.
    EXPECT_TRUE (instrument.player().requestGroupActive (b, true));
}

TEST (InstrumentModel, TempoChangesAboveOneTenthAreTaken)
{
    InstrumentModel model;
    PlayEngine player (model);

    // 120.05 differs from 120 by only 0.05, so the tempo stays at 120; 120.2 differs by more than
    // 0.1 and is taken.
    player.setTempo (120.05f, 4);
    EXPECT_FLOAT_EQ (player.getTempo(), 120.0f);
    player.setTempo (120.2f, 4);
    EXPECT_FLOAT_EQ (player.getTempo(), 120.2f);
    // A changed denominator with the same tempo is still taken, and both values reach the effects.
    player.setTempo (120.2f, 8);
    EXPECT_EQ (player.getTimeSignatureDenominator(), 8);
    EXPECT_FLOAT_EQ (player.getEffects().getTempo(), 120.2f);
    EXPECT_EQ (player.getEffects().getDenominator(), 8);
}

TEST (InstrumentModel, QueuedEventsAndSilentRender)
{
    MInstrument instrument;

    const std::uint8_t noteOn[] = { 0x92, 60, 100 };
    // Raw bytes keep the channel inside the status byte; the offset is stored as given.
    instrument.player().queueMidiEvent (noteOn, 3, 17);
    // When status and channel are passed apart they are combined, so 0xb0 on channel 1 is stored
    // as 0xb1; offset -1 is stored as 0.
    instrument.player().queueMidiEvent (0xb0, 1, 7, 100, -1);
    instrument.player().queueMidiEvent (noteOn, 0, 3);   // nothing to queue

    const auto pending = instrument.player().getPendingEvents();
    ASSERT_EQ (pending.size(), 2u);
    EXPECT_EQ (pending[0].status, 0x92);
    EXPECT_EQ (pending[0].data1, 60);
    EXPECT_EQ (pending[0].data2, 100);
    EXPECT_EQ (pending[0].offset, 17);
    EXPECT_EQ (pending[1].status, 0xb1);
    EXPECT_EQ (pending[1].offset, 0);

    // Buffers are prefilled with 0.5, so the check proves renderBlock writes zeros into all 32
    // channels rather than leaving them untouched.
    std::vector<std::vector<float>> buffers (32, std::vector<float> (128, 0.5f));
    std::vector<float*> channels;
    for (auto& b : buffers)
        channels.push_back (b.data());

    instrument.player().renderBlock (channels.data(), 32, 128);

    for (auto& b : buffers)
        for (auto s : b)
            ASSERT_EQ (s, 0.0f);

    // Rendering consumes every queued event.
    EXPECT_TRUE (instrument.player().getPendingEvents().empty());
    // The engine clock advances by the 128 rendered frames at the default 44100 Hz, about 2.9025
    // ms.
    EXPECT_NEAR (instrument.model().getEngineMilliseconds(), 128 * 1000.0 / 44100.0, 1e-9);
}

