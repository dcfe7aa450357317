#include "VoiceTestKit.h"

#include "platform/Random.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>

using namespace lrx;
using namespace lrx::test;

namespace
{
    // An instrument of constant zones (each zone its own level, so that the output tells which
    // zones sound), attack 0, linear reads, 0 dB at velocity 127.
    struct Fixture
    {
        MInstrument instrument;

        explicit Fixture (int voices = 4, int playMode = playModePoly)
        {
            preparePlainVoices (instrument, voices);
            instrument.model().settings.interpolation = 0;
            instrument.model().settings.velocityCurve = 2;
            instrument.model().settings.playMode = playMode;
            instrument.model().settings.clipOutput = 0;
        }

        MGroup& group (int index = 0) { return *instrument.model().getGroup (index); }

        MZone& zone (MGroup& g, float level = 0.125f, int lowKey = 0, int highKey = 127)
        {
            ZoneRecipe recipe;
            recipe.left = std::vector<float> (100000, level);
            recipe.lowKey = lowKey;
            recipe.highKey = highKey;
            return addZone (instrument.model(), g, recipe);
        }

        MVoice& voice (int i) { return *instrument.player().getVoice (i); }

        void on (int note, int velocity = 127, int channel = 0) { instrument.player().queueMidiEvent (0x90, channel, note, velocity, 0); }
        void off (int note, int channel = 0) { instrument.player().queueMidiEvent (0x80, channel, note, 0, 0); }
        void cc (int number, int value) { instrument.player().queueMidiEvent (0xb0, 0, number, value, 0); }
        Rendered run (int frames = 64) { return render (instrument.player(), frames, 64); }

        std::vector<int> notesPlaying()
        {
            std::vector<int> notes;
            for (int i = 0; i < instrument.player().getNumVoices(); ++i)
                if (voice (i).isPlaying())
                    notes.push_back (voice (i).getNote());
            return notes;
        }
    };
}

// Poly with every voice busy: the oldest note fades fast and the new one starts on its voice when
// the fade ends; if that voice already waits for a pending note, the waiting note starts at once
// and the new note only retargets it.
TEST (VoiceAllocation, PolyStealsTheOldestVoice)
{
    Fixture f (2);
    auto& z = f.zone (f.group());
    z.settings.release = 1000.0f;
    f.instrument.model().recomputeZoneValues (z);

    f.on (60);
    f.run();
    f.on (62);
    f.run();
    f.on (64);
    f.run (1);
    EXPECT_TRUE (f.voice (0).isStealPending());
    EXPECT_TRUE (f.voice (0).isReleasing());
    EXPECT_EQ (f.voice (0).getNote(), 60);
    EXPECT_EQ (f.voice (1).getNote(), 62);

    f.run (128);   // the fast fade takes about 1 ms
    EXPECT_FALSE (f.voice (0).isStealPending());
    EXPECT_EQ (f.voice (0).getNote(), 64);
    EXPECT_FALSE (f.voice (0).isReleasing());

    // One voice: a second steal starts the waiting note at once; the newest note retargets it.
    Fixture g (1);
    auto& low = g.zone (g.group(), 0.125f, 0, 61);
    auto& high = g.zone (g.group(), 0.25f, 62, 127);
    g.on (60);
    g.run();
    g.on (62);
    g.on (72);
    g.run (1);
    EXPECT_TRUE (g.voice (0).isPlaying());
    EXPECT_FALSE (g.voice (0).isStealPending());
    EXPECT_EQ (g.voice (0).getZone(), &high);
    EXPECT_EQ (g.voice (0).getNote(), 72);
    EXPECT_EQ (g.voice (0).getStep(), std::pow (2.0f, 2.0f / 12.0f));   // no glide in Poly: key 62's pitch
    (void) low;
}

// Mono: a new note fast-releases the sounding voice, starts on a free one, and glides from the
// last played note's pitch over the glide time.
TEST (VoiceAllocation, MonoGlidesFromTheLastNote)
{
    Fixture f (4, playModeMono);
    f.instrument.model().settings.glideTime = 100.0f;
    f.zone (f.group());

    f.on (60);
    f.run (4410);
    EXPECT_NEAR (f.voice (0).getStep(), 1.0, 1e-6);   // nothing to glide from: last note was 60

    f.on (72);
    f.run (1);
    EXPECT_TRUE (f.voice (0).isKilled());
    EXPECT_EQ (f.voice (1).getNote(), 72);
    EXPECT_NEAR (f.voice (1).getStep(), 1.0, 0.01);   // starts at key 60's pitch

    f.run (2205);
    EXPECT_NEAR (f.voice (1).getStep(), 1.5, 0.01);   // half-way
    f.run (2300);
    EXPECT_EQ (f.voice (1).getStep(), 2.0);           // arrived, exactly
    EXPECT_EQ (f.notesPlaying(), (std::vector<int> { 72 }));

    // Poly ignores the glide time.
    f.instrument.model().settings.playMode = playModePoly;
    f.on (84);
    f.run (1);
    EXPECT_EQ (f.voice (0).getStep(), 4.0);
}

// Legato: a note played while another sounds takes the sounding voice over without a new attack
// and glides to the new key; the voice then answers to the new key only. A releasing voice is
// stolen instead.
TEST (VoiceAllocation, LegatoTakesTheSoundingVoiceOver)
{
    Fixture f (4, playModeLegato);
    auto& z = f.zone (f.group());
    z.settings.attack = 50.0f;
    z.settings.release = 500.0f;
    f.instrument.model().recomputeZoneValues (z);

    f.on (60);
    f.run (4410);
    const auto level = f.voice (0).getEnvelopeLevel();
    EXPECT_EQ (level, 1.0f);

    f.on (67);
    f.run (1);
    EXPECT_EQ (f.notesPlaying(), (std::vector<int> { 67 }));
    EXPECT_EQ (f.voice (0).getZone(), &z);
    EXPECT_EQ (f.voice (0).getEnvelopeLevel(), 1.0f);   // no new attack
    EXPECT_NEAR (f.voice (0).getStep(), std::pow (2.0, 7.0 / 12.0), 1e-4);

    f.off (60);
    f.run();
    EXPECT_FALSE (f.voice (0).isReleasing());
    f.off (67);
    f.run (1);
    EXPECT_TRUE (f.voice (0).isReleasing());

    // Now releasing: the next note steals it and starts afresh after the fast fade.
    f.on (72);
    f.run (1);
    EXPECT_TRUE (f.voice (0).isStealPending());
    f.run (128);
    EXPECT_EQ (f.notesPlaying(), (std::vector<int> { 72 }));
    EXPECT_LT (f.voice (0).getEnvelopeLevel(), 1.0f);   // a new attack
    EXPECT_NEAR (f.voice (0).getStep(), 2.0, 1e-6);
}

// Zone choice in a cell of three zones.
TEST (VoiceAllocation, ZoneSelectionModes)
{
    platform::random::seed (12345);

    struct Case { int mode; int notes; };

    for (const auto& c : { Case { 0, 1 }, Case { 1, 6 }, Case { 2, 300 }, Case { 3, 300 } })
    {
        Fixture f (8);
        auto& g = f.group();
        g.settings.zoneSelection = c.mode;
        MZone* zones[] = { &f.zone (g, 0.1f), &f.zone (g, 0.2f), &f.zone (g, 0.3f) };

        std::vector<int> picked;

        for (int n = 0; n < c.notes; ++n)
        {
            f.on (60);
            f.run (1);
            std::vector<int> started;
            for (int i = 0; i < 8; ++i)
                for (int k = 0; k < 3; ++k)
                    if (f.voice (i).isPlaying() && ! f.voice (i).isReleasing() && f.voice (i).getZone() == zones[k])
                        started.push_back (k);

            if (c.mode == 0)
            {
                EXPECT_EQ (started, (std::vector<int> { 0, 1, 2 })) << "stack starts every zone, in order";
            }
            else
            {
                ASSERT_EQ (started.size(), 1u) << c.mode;
                picked.push_back (started[0]);
            }

            f.off (60);
            f.run (256);
        }

        if (c.mode == 1)
        {
            EXPECT_EQ (picked, (std::vector<int> { 1, 2, 0, 1, 2, 0 }));
        }

        if (c.mode == 2)
        {
            for (size_t i = 1; i < picked.size(); ++i)
                ASSERT_NE (picked[i], picked[i - 1]) << "random robin repeated at note " << i;
        }

        if (c.mode >= 2)
        {
            EXPECT_EQ (std::set<int> (picked.begin(), picked.end()).size(), 3u);
            bool repeats = false;
            for (size_t i = 1; i < picked.size(); ++i)
                repeats |= picked[i] == picked[i - 1];
            EXPECT_EQ (repeats, c.mode == 3);
        }

        EXPECT_EQ (g.stackCursor, 0);
    }

    // A cell of one zone plays it in every mode.
    for (int mode : { 0, 1, 2, 3 })
    {
        Fixture f (2);
        f.group().settings.zoneSelection = mode;
        f.zone (f.group());
        for (int n = 0; n < 3; ++n)
        {
            f.on (60);
            f.run (1);
            EXPECT_EQ (f.notesPlaying().size(), 1u) << mode;
            f.off (60);
            f.run (256);
        }
    }
}

// Notes outside the group's key or velocity range, or on an empty cell, start nothing; a pool of
// no voices starts nothing either.
TEST (VoiceAllocation, NothingToStart)
{
    for (int mode : { 0, 1 })
    {
        Fixture f (2);
        auto& g = f.group();
        g.settings.zoneSelection = mode;
        g.settings.lowKey = 40;
        g.settings.highKey = 80;
        g.settings.lowVelocity = 10;
        f.zone (g, 0.125f, 50, 127);

        for (auto [note, velocity] : { std::pair { 30, 100 }, std::pair { 90, 100 }, std::pair { 60, 5 }, std::pair { 45, 100 } })
        {
            f.on (note, velocity);
            f.run (1);
            EXPECT_TRUE (f.notesPlaying().empty()) << note << " " << velocity;
        }
        EXPECT_EQ (f.instrument.player().getLastPlayedNote(), 60);
    }

    Fixture empty (0);
    empty.zone (empty.group());
    empty.on (60);
    const auto out = empty.run();
    EXPECT_EQ (firstNonZero (out.left()), -1);
    EXPECT_EQ (empty.instrument.player().getLastPlayedNote(), 60);
}

// Which voices a note-off releases: MIDI channels, one-shots, the pedal, pending notes.
TEST (VoiceAllocation, NoteOffFindsTheVoicesToRelease)
{
    // A group in mode Channel (channel 1) and an ordinary group: a note-off on channel 2 releases
    // only the ordinary group's voice.
    {
        Fixture f (4);
        auto& byChannel = f.group();
        byChannel.settings.selectMode = selectChannel;
        byChannel.settings.selectChannel = 0;
        auto& any = *f.instrument.createGroup ("Any");
        f.instrument.player().activateGroup (&any);
        f.zone (byChannel);
        f.zone (any);
        f.on (60, 127, 0);
        f.run (1);
        ASSERT_EQ (f.notesPlaying().size(), 2u);
        EXPECT_EQ (f.voice (0).getChannel(), 1);
        EXPECT_EQ (f.voice (1).getChannel(), 0);

        f.instrument.player().handleNoteOff (0x81, 60, 0);
        EXPECT_FALSE (f.voice (0).isReleasing());
        EXPECT_TRUE (f.voice (1).isReleasing());
        f.instrument.player().handleNoteOff (0x80, 60, 0);
        EXPECT_TRUE (f.voice (0).isReleasing());
    }

    // The pedal holds released notes until it comes up; one-shots ignore note-offs.
    {
        Fixture f (4);
        auto& held = f.zone (f.group(), 0.125f, 0, 70);
        auto& shot = f.zone (f.group(), 0.25f, 71, 127);
        shot.settings.playback = playbackOneShot;
        f.instrument.model().recomputeZoneValues (shot);
        (void) held;

        f.on (60);
        f.on (72);
        f.cc (64, 127);
        f.off (60);
        f.off (72);
        f.run (1);
        EXPECT_TRUE (f.voice (0).isHeldByPedal());
        EXPECT_FALSE (f.voice (0).isReleasing());
        EXPECT_FALSE (f.voice (1).isHeldByPedal());

        f.cc (64, 0);
        f.run (1);
        EXPECT_TRUE (f.voice (0).isReleasing());
        EXPECT_FALSE (f.voice (1).isReleasing());
        f.run (256);
        EXPECT_EQ (f.notesPlaying(), (std::vector<int> { 72 }));
    }

    // A note-off during the fast fade of a stolen voice drops the note waiting for it.
    {
        Fixture f (1);
        auto& z = f.zone (f.group());
        z.settings.release = 1000.0f;
        f.instrument.model().recomputeZoneValues (z);
        f.on (60);
        f.run();
        f.on (62);
        f.run (1);
        ASSERT_NE (f.voice (0).getPendingZone(), nullptr);
        f.off (62);
        f.run (1);
        EXPECT_EQ (f.voice (0).getPendingZone(), nullptr);
        EXPECT_FALSE (f.voice (0).isStealPending());
        EXPECT_EQ (f.voice (0).getNote(), 60);   // the fade goes on (now at the zone's release)
        EXPECT_TRUE (f.voice (0).isReleasing());
    }
}

// Release triggers play on note-off with the note-on velocity, falling linearly to 0 over the
// decay time; nothing with the pedal down. Levels are measured (Strong curve, floor -48 dB).
TEST (VoiceAllocation, ReleaseTriggerVelocityFallsWithTime)
{
    struct Case { int heldFrames; bool pedal; double expectedDb; };

    // Held one sample (0.0227 ms): trunc (0.99977 x 100) = 99; held 50 ms: trunc (0.5 x 100) = 50.
    const Case cases[] = {
        { 1, false, -48.0 + 99.0 / 127.0 * 48.0 },
        { 2205, false, -48.0 + 50.0 / 127.0 * 48.0 },
        { 6000, false, -48.0 },
        { 2205, true, -999.0 },
    };

    for (const auto& c : cases)
    {
        Fixture f (4);
        auto& g = f.group();
        g.settings.releaseTrigger = 1;
        g.settings.releaseDecayTime = 100.0f;
        f.zone (g, 0.125f);

        f.instrument.player().queueMidiEvent (0x90, 0, 60, 100, 0);
        if (c.pedal)
            f.cc (64, 127);
        f.run (1);
        EXPECT_TRUE (f.notesPlaying().empty()) << "a release-trigger group plays nothing on note-on";
        if (c.heldFrames > 1)
            f.run (c.heldFrames - 1);

        f.instrument.player().queueMidiEvent (0x80, 0, 60, 0, 0);
        const auto out = f.run (64);

        if (c.expectedDb < -100.0)
        {
            EXPECT_EQ (firstNonZero (out.left()), -1);
            continue;
        }
        EXPECT_NEAR (toDb (out.left()[10] / 0.125), c.expectedDb, 0.02) << c.heldFrames;
    }
}

// A new note in an exclusive group cuts every sounding voice of that group, its own zone's
// earlier note included; other exclusive numbers and 0 are left alone.
TEST (VoiceAllocation, ExclusiveGroupsCutEachOther)
{
    Fixture f (8);
    auto& hatOpen = f.zone (f.group(), 0.1f, 0, 41);
    auto& hatClosed = f.zone (f.group(), 0.1f, 42, 42);
    auto& other = f.zone (f.group(), 0.1f, 43, 127);
    hatOpen.settings.exclusiveGroup = 1;
    hatClosed.settings.exclusiveGroup = 1;
    other.settings.exclusiveGroup = 2;

    f.on (40);
    f.on (50);
    f.run (1);
    f.on (42);
    f.run (1);
    EXPECT_TRUE (f.voice (0).isKilled());
    EXPECT_FALSE (f.voice (1).isReleasing());

    f.on (42);
    f.run (1);
    EXPECT_TRUE (f.voice (2).isKilled());
    f.run (256);
    EXPECT_EQ (f.notesPlaying(), (std::vector<int> { 50, 42 }));
}

// With the Velocity depth source every note-on that reaches an active, non-release-trigger group
// sets the LFO depth, even when the group starts no zone.
TEST (VoiceAllocation, VelocitySetsTheLfoDepth)
{
    Fixture f (2);
    f.instrument.model().settings.lfoDepthSource = 3;
    f.zone (f.group(), 0.1f, 0, 50);
    f.on (100, 127);
    f.run (1);
    EXPECT_TRUE (f.notesPlaying().empty());
    EXPECT_EQ (f.instrument.model().settings.lfoDepth, 1.0f);
    f.on (40, 1);
    f.run (1);
    EXPECT_NEAR (f.instrument.model().settings.lfoDepth, 1.0f / 127.0f, 1e-6f);
}
