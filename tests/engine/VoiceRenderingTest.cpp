#include "VoiceTestKit.h"

#include "model/EngineTables.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

using namespace lrx;
using namespace lrx::test;

namespace
{
    std::vector<float> constant (float value, size_t frames) { return std::vector<float> (frames, value); }

    void noteOn (MInstrument& instrument, int note, int velocity = 127, int offset = 0, int channel = 0)
    {
        instrument.player().queueMidiEvent (0x90, channel, note, velocity, offset);
    }

    void noteOff (MInstrument& instrument, int note, int offset = 0, int channel = 0)
    {
        instrument.player().queueMidiEvent (0x80, channel, note, 0, offset);
    }
}

// The pitch of a 441 Hz sine zone follows key, fine tune, group tune, fixed pitch and the ratio of
// the zone's rate to the instrument's, measured on the rendered output.
TEST (VoiceRendering, PitchFollowsKeyTuningAndSampleRate)
{
    struct Case { const char* name; int note; float fineTune; float groupTune; bool fixedPitch; int zoneRate; float instrumentRate; double expectedHz; };

    const Case cases[] = {
        { "root key",            60,     0.0f,   0.0f, false, 44100, 44100.0f, 441.0 },
        { "octave up",           72,     0.0f,   0.0f, false, 44100, 44100.0f, 882.0 },
        { "octave down",         48,     0.0f,   0.0f, false, 44100, 44100.0f, 220.5 },
        { "fifth up",            67,     0.0f,   0.0f, false, 44100, 44100.0f, 441.0 * std::pow (2.0, 7.0 / 12.0) },
        { "fine tune +1200 ct",  60,  1200.0f,   0.0f, false, 44100, 44100.0f, 882.0 },
        { "fine tune -50 ct",    60,   -50.0f,   0.0f, false, 44100, 44100.0f, 441.0 * std::pow (2.0, -0.5 / 12.0) },
        { "group tune -12",      60,     0.0f, -12.0f, false, 44100, 44100.0f, 220.5 },
        { "fixed pitch",         72,     0.0f,   0.0f, true,  44100, 44100.0f, 441.0 },
        { "zone at 22050 Hz",    60,     0.0f,   0.0f, false, 22050, 44100.0f, 441.0 },
        { "zone at 48000 Hz",    72,     0.0f,   0.0f, false, 48000, 44100.0f, 882.0 },
        { "instrument at 88200", 72,     0.0f,   0.0f, false, 44100, 88200.0f, 882.0 },
    };

    for (const auto& c : cases)
    {
        MInstrument instrument;
        preparePlainVoices (instrument, 4, c.instrumentRate);
        auto& group = *instrument.model().getGroup (0);
        group.settings.tune = c.groupTune;

        ZoneRecipe recipe;
        recipe.left = sineWave (441.0, c.zoneRate, 60000);
        recipe.sampleRate = c.zoneRate;
        auto& zone = addZone (instrument.model(), group, recipe);
        zone.settings.fineTune = c.fineTune;
        zone.settings.fixedPitch = c.fixedPitch ? 1 : 0;

        noteOn (instrument, c.note);
        const auto out = render (instrument.player(), 16384);
        EXPECT_NEAR (measureFrequency (out.left(), c.instrumentRate, 64, 16000) / c.expectedHz, 1.0, 2e-4) << c.name;
    }
}

// Each kernel, read at a table of positions over random data, against its formula evaluated in
// double precision; the plain read in renderSample gives what readInterpolated gives.
TEST (VoiceRendering, InterpolationKernelsFollowTheirFormulas)
{
    auto low = [] (double f, double, double y0, double y1, double) { return y0 + (y1 - y0) * f; };
    auto hermite = [] (double f, double ym1, double y0, double y1, double y2)
    {
        const double c1 = 0.5 * (y1 - ym1);
        const double c2 = ym1 - 2.5 * y0 + 2.0 * y1 - 0.5 * y2;
        const double c3 = 0.5 * (y2 - ym1) + 1.5 * (y0 - y1);
        return ((c3 * f + c2) * f + c1) * f + y0;
    };
    auto optimal = [] (double f, double ym1, double y0, double y1, double y2)
    {
        const double z = f - 0.5, e1 = y1 + y0, o1 = y1 - y0, e2 = y2 + ym1, o2 = y2 - ym1;
        const double c0 = 0.45868972 * e1 + 0.04131402 * e2, c1 = 0.48068026 * o1 + 0.17577925 * o2;
        const double c2 = -0.246185 * e1 + 0.24614027 * e2, c3 = -0.36030924 * o1 + 0.10174986 * o2;
        return ((c3 * z + c2) * z + c1) * z + c0;
    };
    std::function<double (double, double, double, double, double)> kernels[] = { low, hermite, optimal };

    std::mt19937 rng (7);
    std::uniform_real_distribution<float> dist (-1.0f, 1.0f);
    ZoneRecipe recipe;
    for (int i = 0; i < 64; ++i)
    {
        recipe.left.push_back (dist (rng));
        recipe.right.push_back (dist (rng));
    }

    for (bool sixteenBit : { false, true })
    {
        for (int quality = 0; quality < 4; ++quality)
        {
            MInstrument instrument;
            preparePlainVoices (instrument, 1);
            instrument.model().settings.interpolation = quality;
            recipe.sixteenBit = sixteenBit;
            auto& zone = addZone (instrument.model(), *instrument.model().getGroup (0), recipe);

            // The frames as the voice sees them (16-bit data scaled by 1/32768), silent outside
            // the sample.
            auto frame = [&] (int channel, long i) -> double
            {
                if (i < 0 || i > 63)
                    return 0.0;
                return sixteenBit ? zone.shortFrames()[2 * i + channel] / 32768.0 : zone.floatFrames()[2 * i + channel];
            };

            MVoice voice (instrument.player().getVoiceContext());
            ASSERT_TRUE (voice.start (&zone, 60, 127, 0));

            for (double x : { 0.0, 0.25, 0.5, 1.0, 1.125, 7.5, 20.999, 31.0, 61.75, 62.5, 63.0, 63.4, 80.5 })
            {
                float l = 9.0f, r = 9.0f;
                voice.readInterpolated (x, l, r);
                const auto n = (long) x;
                const double f = x - (double) n;

                for (int channel = 0; channel < 2; ++channel)
                {
                    double expected = 0.0;

                    // A quality outside 0..2 is silent, at whole positions too.
                    if (quality < 3)
                        expected = f == 0.0 ? frame (channel, n)
                                            : kernels[quality] (f, frame (channel, n - 1), frame (channel, n), frame (channel, n + 1), frame (channel, n + 2));

                    EXPECT_NEAR (channel == 0 ? l : r, expected, 2e-6) << "quality " << quality << " x " << x << " 16-bit " << sixteenBit;
                }
            }
        }
    }

    // Rendering reads the same values: output = readInterpolated at the voice's position while the
    // gain is 1 (velocity 127 on the Strong curve, attack 0), for every format and kernel.
    for (bool sixteenBit : { false, true })
    {
        for (bool mono : { false, true })
        {
            for (int quality = 0; quality < 3; ++quality)
            {
                MInstrument instrument;
                preparePlainVoices (instrument, 1);
                instrument.model().settings.velocityCurve = 2;
                instrument.model().settings.interpolation = quality;
                ZoneRecipe format = recipe;
                format.sixteenBit = sixteenBit;
                format.sampleRate = 30000;
                if (mono)
                    format.right.clear();
                auto& zone = addZone (instrument.model(), *instrument.model().getGroup (0), format);
                auto& voice = *instrument.player().getVoice (0);
                ASSERT_TRUE (voice.start (&zone, 63, 127, 0));

                while (voice.isPlaying())
                {
                    float expectedL, expectedR, l, r;
                    voice.readInterpolated ((double) (float) voice.getPosition(), expectedL, expectedR);
                    voice.renderSample (l, r);
                    ASSERT_EQ (l, expectedL) << sixteenBit << mono << quality;
                    ASSERT_EQ (r, expectedR) << sixteenBit << mono << quality;
                }
            }
        }
    }
}

// Ring-mode reads wrap the frame index by the ring size, take the frame before index 0 from the
// previous store (0 after a start) and the frames after the last one from the next store.
TEST (VoiceRendering, RingModeReadsWrapAroundTheStore)
{
    MInstrument instrument;
    preparePlainVoices (instrument, 1);
    storeField (instrument.model().settings.streaming, 1);   // the plain voice then reads in ring mode; the engine thread reads the flag
    instrument.model().settings.streamBufferFrames = 4;
    instrument.model().settings.interpolation = 0;

    ZoneRecipe recipe;
    recipe.left = { 0.1f, 0.2f, 0.3f, 0.4f };
    auto& zone = addZone (instrument.model(), *instrument.model().getGroup (0), recipe);

    MVoice voice (instrument.player().getVoiceContext());
    ASSERT_TRUE (voice.start (&zone, 60, 127, 0));

    struct Case { double x; float expected; };
    // Linear: frame 3 then frame 0 of the next store; 5.5 reads frames 1 and 2 of this one.
    for (const auto& c : { Case { 3.5, 0.25f }, Case { 5.5, 0.25f }, Case { 7.0, 0.4f }, Case { 8.0, 0.1f } })
    {
        float l, r;
        voice.readInterpolated (c.x, l, r);
        EXPECT_NEAR (l, c.expected, 1e-6f) << c.x;
        EXPECT_EQ (l, r);
    }

    // High at n = 0 uses the previous store's last frame, which is 0 after a start; at n = 2 the
    // fourth frame is frame 0 of the next store.
    instrument.model().settings.interpolation = 2;
    voice.stop();
    ASSERT_TRUE (voice.start (&zone, 60, 127, 0));

    auto optimal = [] (double f, double ym1, double y0, double y1, double y2)
    {
        const double z = f - 0.5, e1 = y1 + y0, o1 = y1 - y0, e2 = y2 + ym1, o2 = y2 - ym1;
        return (((-0.36030924 * o1 + 0.10174986 * o2) * z + (-0.246185 * e1 + 0.24614027 * e2)) * z
                + (0.48068026 * o1 + 0.17577925 * o2)) * z + 0.45868972 * e1 + 0.04131402 * e2;
    };

    float l, r;
    voice.readInterpolated (4.5, l, r);
    EXPECT_NEAR (l, optimal (0.5, 0.0, 0.1, 0.2, 0.3), 1e-6);
    voice.readInterpolated (2.25, l, r);
    EXPECT_NEAR (l, optimal (0.25, 0.2, 0.3, 0.4, 0.1), 1e-6);
    voice.readInterpolated (3.75, l, r);
    EXPECT_NEAR (l, optimal (0.75, 0.3, 0.4, 0.1, 0.2), 1e-6);
}

// Envelope times measured on the voice's level: attack 0 is at 1 on the first sample, a release of
// 0 fades in about 1 ms, decay reaches the sustain gain, a stolen voice fades by the fast release.
TEST (VoiceRendering, EnvelopeReachesItsLevelsInTheStatedTimes)
{
    MInstrument instrument;
    preparePlainVoices (instrument, 2);
    instrument.model().settings.velocityCurve = 2;   // velocity 127: 0 dB
    ZoneRecipe recipe;
    recipe.left = constant (0.5f, 200000);
    auto& zone = addZone (instrument.model(), *instrument.model().getGroup (0), recipe);
    auto& voice = *instrument.player().getVoice (0);

    auto samplesUntil = [&] (auto condition)
    {
        float l, r;
        for (int n = 1; n < 100000; ++n)
        {
            voice.renderSample (l, r);
            if (condition (l))
                return n;
        }
        return -1;
    };

    // Attack 0: full level on the very first sample.
    ASSERT_TRUE (voice.start (&zone, 60, 127, 0));
    float l, r;
    voice.renderSample (l, r);
    EXPECT_EQ (l, 0.5f);
    EXPECT_EQ (voice.getEnvelopeLevel(), 1.0f);

    // Release 0 becomes 1 ms: about 44 samples at 44.1 kHz.
    voice.startRelease();
    const auto releaseSamples = samplesUntil ([&] (float) { return ! voice.isPlaying(); });
    EXPECT_GE (releaseSamples, 40);
    EXPECT_LE (releaseSamples, 48);

    // Attack 10 ms reaches 1 after about 441 samples.
    zone.settings.attack = 10.0f;
    zone.settings.decay = 20.0f;
    zone.settings.sustainDb = -12.0f;
    zone.settings.release = 100.0f;
    instrument.model().recomputeZoneValues (zone);
    ASSERT_TRUE (voice.start (&zone, 60, 127, 0));
    const auto attackSamples = samplesUntil ([&] (float) { return voice.getEnvelopeLevel() == 1.0f; });
    EXPECT_NEAR (attackSamples, 441, 8);

    // The decay settles at the sustain gain (-12 dB).
    samplesUntil ([&] (float) { return false; });
    EXPECT_NEAR (toDb (voice.getEnvelopeLevel()), -12.0, 0.01);

    // Released normally, a release of 100 ms from the sustain level 0.251 takes
    // ln ((0.251 + 0.587) / 0.587) x 4410 = 1570 samples ...
    voice.startRelease();
    EXPECT_NEAR (samplesUntil ([&] (float) { return ! voice.isPlaying(); }), 1570, 20);

    // ... stolen, the fast release ends it in about 1 ms whatever the zone's release.
    ASSERT_TRUE (voice.start (&zone, 60, 127, 0));
    samplesUntil ([&] (float) { return voice.getEnvelopeLevel() == 1.0f; });
    voice.steal();
    EXPECT_TRUE (voice.isReleasing());
    const auto stolenSamples = samplesUntil ([&] (float) { return ! voice.isPlaying(); });
    EXPECT_GE (stolenSamples, 30);
    EXPECT_LE (stolenSamples, 48);

    // A one-shot zone keeps release 0 and stops at once when cut.
    zone.settings.playback = playbackOneShot;
    zone.settings.release = 0.0f;
    instrument.model().recomputeZoneValues (zone);
    ASSERT_TRUE (voice.start (&zone, 60, 127, 0));
    voice.renderSample (l, r);
    voice.kill();
    EXPECT_EQ (samplesUntil ([&] (float) { return ! voice.isPlaying(); }), 1);
}

// Levels from velocity in dB, measured on a constant zone. The notes go through the group's note
// start, so that velocity 0 (a release-trigger note) and the fixed velocity are covered.
TEST (VoiceRendering, VelocityLevelsInDecibels)
{
    struct Case { const char* name; int curve; int velocity; int floorDb; int spanDb; int fixedVelocity; bool ignored; double expectedDb; };

    const Case cases[] = {
        { "weak, velocity 0",           1,   0, -48,   0,   0, false, -48.0 },
        { "normal, velocity 0",         0,   0, -48,   0,   0, false, -48.0 + 0.01 * 48.0 },
        { "normal, velocity 127",       0, 127, -48,   0,   0, false,   0.0 },
        { "weak, velocity 127",         1, 127, -48,   0,   0, false,   0.0 },
        { "strong, velocity 127",       2, 127, -48,   0,   0, false,   0.0 },
        { "strong, velocity 64",        2,  64, -48,   0,   0, false, -48.0 + 64.0 / 127.0 * 48.0 },
        { "floor -30, span -20",        2, 127, -30, -20,   0, false,  20.0 },
        { "fixed velocity 127",         2,   1, -48,   0, 127, false,   0.0 },
        { "fixed velocity 100",         2,   1, -48,   0, 100, false, -48.0 + 100.0 / 127.0 * 48.0 },
        { "fixed velocity 200 ignored", 2, 127, -48,   0, 200, false,   0.0 },
        { "velocity ignored",           2,   1, -48,   0,   0, true,    0.0 },
        // Fields far outside any sane range (a damaged file or state): their sum must not overflow.
        { "extreme floor and span",     2,   0, std::numeric_limits<int>::min(), std::numeric_limits<int>::min(), 0, true, 0.0 },
    };

    for (const auto& c : cases)
    {
        MInstrument instrument;
        preparePlainVoices (instrument, 2);
        instrument.model().settings.velocityCurve = c.curve;
        instrument.model().settings.velocityFloorDb = c.floorDb;
        instrument.model().settings.velocitySpanDb = c.spanDb;
        instrument.model().settings.fixedVelocity = c.fixedVelocity;
        instrument.model().settings.clipOutput = 0;
        instrument.model().settings.interpolation = 0;
        ZoneRecipe recipe;
        recipe.left = constant (0.01f, 20000);
        auto& zone = addZone (instrument.model(), *instrument.model().getGroup (0), recipe);
        zone.settings.velocityIgnored = c.ignored ? 1 : 0;

        instrument.player().handleNoteOn (0x90, 60, c.velocity);
        const auto out = render (instrument.player(), 1024);
        // Table resolution is 0.01 dB; the ignored case reaches 0 dB by the gain smoothing.
        EXPECT_NEAR (toDb (out.left()[1000] / 0.01), c.expectedDb, 0.02) << c.name;
        if (! c.ignored)
        {
            EXPECT_NEAR (toDb (out.left()[0] / 0.01), c.expectedDb, 0.02) << c.name << ": starts at its gain";
        }
    }
}

// A sustain loop continues at loopStart plus the overshoot; the frame at loopEnd is never the
// integer read position. The data is a ramp (value = frame / 1000), read linearly at a step of 0.75.
TEST (VoiceRendering, SustainLoopWrapsWithOvershoot)
{
    MInstrument instrument;
    preparePlainVoices (instrument, 1);
    instrument.model().settings.interpolation = 0;
    instrument.model().settings.velocityCurve = 2;

    ZoneRecipe recipe;
    for (int i = 0; i < 1000; ++i)
        recipe.left.push_back ((float) i / 1000.0f);
    recipe.sampleRate = 33075;   // step 0.75 at 44.1 kHz
    auto& zone = addZone (instrument.model(), *instrument.model().getGroup (0), recipe);
    zone.settings.playback = playbackSustainLoop;
    zone.settings.loopStart = 100;
    zone.settings.loopEnd = 200;

    noteOn (instrument, 60);
    const auto out = render (instrument.player(), 2000);

    double position = 0.0;
    for (int i = 0; i < 2000; ++i)
    {
        ASSERT_NEAR (out.left()[(size_t) i], position / 1000.0, 1e-6) << i;
        ASSERT_LT (position, 200.0);
        position += 0.75;
        if (position >= 200.0)
            position -= 100.0;
    }

    // Without the loop the voice stops at sampleEnd.
    noteOff (instrument, 60);
    render (instrument.player(), 200);
    ASSERT_EQ (countPlaying (instrument.player()), 0);
    zone.settings.playback = playbackToEnd;
    zone.settings.sampleEnd = 300;
    noteOn (instrument, 60);
    const auto once = render (instrument.player(), 600);
    EXPECT_EQ (countPlaying (instrument.player()), 0);
    // The step that reaches sampleEnd (399 x 0.75 + 0.75 = 300) stops the voice, and a voice that
    // stops during its sample contributes nothing to it.
    EXPECT_NEAR (once.left()[398], 0.2985f, 1e-6f);
    EXPECT_EQ (once.left()[399], 0.0f);
}

// Groups route their voices to their output pair; a pair the host does not provide falls back to
// pair 0; the clip acts on every pair.
TEST (VoiceRendering, OutputPairsFallbackAndClip)
{
    MInstrument instrument;
    preparePlainVoices (instrument, 4);
    instrument.model().settings.velocityCurve = 2;
    auto& first = *instrument.model().getGroup (0);
    auto& second = *instrument.createGroup ("Second");
    instrument.player().activateGroup (&second);
    second.settings.outputPair = 1;

    ZoneRecipe low, high;
    low.left = constant (0.25f, 10000);
    low.highKey = 59;
    high.left = constant (0.5f, 10000);
    high.lowKey = 60;
    addZone (instrument.model(), first, low);
    auto& loud = addZone (instrument.model(), second, high);

    noteOn (instrument, 40);
    noteOn (instrument, 70);
    auto four = render (instrument.player(), 256, 64, 4);
    EXPECT_NEAR (four.channels[0][100], 0.25f, 1e-5f);
    EXPECT_NEAR (four.channels[1][100], 0.25f, 1e-5f);
    EXPECT_NEAR (four.channels[2][100], 0.5f, 1e-5f);
    EXPECT_NEAR (four.channels[3][100], 0.5f, 1e-5f);

    // Only one pair: both groups on pair 0.
    const auto two = render (instrument.player(), 256, 64, 2);
    EXPECT_NEAR (two.channels[0][100], 0.75f, 1e-5f);

    // Pair 5 does not exist with four channels.
    second.settings.outputPair = 5;
    four = render (instrument.player(), 256, 64, 4);
    EXPECT_NEAR (four.channels[0][100], 0.75f, 1e-5f);
    EXPECT_EQ (four.channels[2][100], 0.0f);

    // +12 dB on pair 1: clipped to 1 when clipOutput is set, not otherwise.
    second.settings.outputPair = 1;
    loud.settings.gainDb = 12.0f;
    instrument.model().recomputeZoneValues (loud);
    four = render (instrument.player(), 256, 64, 4);
    EXPECT_EQ (four.channels[2][100], 1.0f);
    instrument.model().settings.clipOutput = 0;
    four = render (instrument.player(), 256, 64, 4);
    EXPECT_NEAR (four.channels[2][100], 0.5f * std::pow (10.0f, 0.6f), 1e-4f);
}

// Bending moves the pitch of a sounding voice; the range controller widens it.
TEST (VoiceRendering, PitchBendMovesSoundingVoices)
{
    MInstrument instrument;
    preparePlainVoices (instrument, 2);
    ZoneRecipe recipe;
    recipe.left = sineWave (441.0, 44100.0, 200000);
    addZone (instrument.model(), *instrument.model().getGroup (0), recipe);

    noteOn (instrument, 60);
    instrument.player().queueMidiEvent (0xe0, 0, 0x7f, 0x7f, 0);   // full up: +2 semitones
    auto out = render (instrument.player(), 16384);
    EXPECT_NEAR (measureFrequency (out.left(), 44100.0, 1000) / (441.0 * std::pow (2.0, 2.0 / 12.0)), 1.0, 2e-3);

    instrument.player().queueMidiEvent (0xb0, 0, 6, 12, 0);        // range 12 semitones
    instrument.player().queueMidiEvent (0xe0, 0, 0, 0, 0);         // full down: -12
    out = render (instrument.player(), 16384);
    EXPECT_NEAR (measureFrequency (out.left(), 44100.0, 1000) / 220.5, 1.0, 2e-3);
}

// Broken zones never read outside their memory and never sound forever: no data, a block of fewer
// channels than the zone claims and an end far beyond it, a NaN tuning, a sample rate of 0.
TEST (VoiceRendering, BrokenZonesStaySafe)
{
    MInstrument instrument;
    preparePlainVoices (instrument, 4);
    auto& group = *instrument.model().getGroup (0);

    ZoneRecipe recipe;
    recipe.left = constant (0.25f, 64);
    auto& empty = addZone (instrument.model(), group, recipe);
    empty.setSampleMemory (nullptr);
    auto& overclaimed = addZone (instrument.model(), group, recipe);
    overclaimed.mono = false;   // 64 mono frames read as stereo: 32 frames, never 64
    overclaimed.settings.sampleEnd = 1 << 20;
    auto& nanTuned = addZone (instrument.model(), group, recipe);
    nanTuned.settings.fineTune = std::nanf ("");
    recipe.sixteenBit = true;
    auto& noRate = addZone (instrument.model(), group, recipe);
    noRate.soundFile = std::make_unique<InMemorySoundFile> (1, 0, 64);

    instrument.player().queueMidiEvent (0x90, 0, 72, 127, 0);
    const auto out = render (instrument.player(), 44100);

    for (auto x : out.left())
        ASSERT_TRUE (std::isfinite (x) && std::fabs (x) <= 1.0f);

    EXPECT_LE (countPlaying (instrument.player()), 2);   // the NaN-tuned note ends at once
}
