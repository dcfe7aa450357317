#include "dsp/MChorus.h"
#include "dsp/MDelay.h"
#include "dsp/MDriveUnit.h"
#include "dsp/MEffects.h"
#include "MInstrument.h"
#include "model/Settings.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <complex>
#include <random>
#include <thread>
#include <vector>

using namespace lrx;

namespace
{
    constexpr double pi = 3.14159265358979323846;

    std::vector<float> noise (size_t count, unsigned seed, float level = 1.0f)
    {
        std::mt19937 generator (seed);
        std::uniform_real_distribution<float> uniform (-level, level);
        std::vector<float> x (count);

        for (auto& v : x)
            v = uniform (generator);

        return x;
    }

    // Gain in dB of the drive unit's gain stage at hz for a unit rate of rate (it runs at 8x).
    double gainStageDb (const MDriveUnit& unit, double hz, double rate)
    {
        const auto c = unit.getGainStage();
        const auto z1 = std::polar (1.0, -2.0 * pi * hz / (MDriveUnit::oversampling * rate));
        const auto z2 = z1 * z1;
        const auto h = ((double) c.b0 + (double) c.b1 * z1 + (double) c.b2 * z2) / (1.0 + (double) c.a1 * z1 + (double) c.a2 * z2);
        return 20.0 * std::log10 (std::abs (h));
    }

    MInstrumentSettings effectSettings()
    {
        MInstrumentSettings s {};
        initialiseInstrumentSettings (s);
        resetInstrumentSettings (s);
        return s;
    }

    // Centre of the first arrival of an impulse response between from and to.
    double arrival (const std::vector<float>& y, size_t from, size_t to)
    {
        double weighted = 0.0, total = 0.0;

        for (size_t n = from; n < to; ++n)
        {
            weighted += (double) n * y[n];
            total += y[n];
        }

        return weighted / total;
    }
}

//==================================================================================================
TEST (Effects, GainStageResponse)
{
    struct Case { float drive; double dbAt1k; };
    const Case cases[] = { { 0.0f, 6.0 }, { 0.9f, 20.4 }, { 1.0f, 44.8 } };

    for (const auto& c : cases)
    {
        MDriveUnit unit;
        unit.setDrive (c.drive, 44100.0);
        EXPECT_NEAR (gainStageDb (unit, 0.0, 44100.0), 0.0, 0.05) << c.drive;   // float coefficients
        EXPECT_NEAR (gainStageDb (unit, 1000.0, 44100.0), c.dbAt1k, 0.1) << c.drive;
    }

    // The design follows the rate even when the drive stays the same.
    MDriveUnit unit;
    unit.setDrive (0.9f, 44100.0);
    const auto at44 = gainStageDb (unit, 1000.0, 44100.0);
    unit.setDrive (0.9f, 96000.0);
    EXPECT_NEAR (gainStageDb (unit, 1000.0, 96000.0), at44, 0.05);
    EXPECT_GT (std::fabs (unit.getGainStage().b1 - MDriveUnit().getGainStage().b1), 1e-4f);
}

TEST (Effects, ClippingCurveSolvesTheDiodeEquation)
{
    EXPECT_EQ (clippingTableEntry (5000), 0.0f);
    EXPECT_NEAR (clippingTableEntry (6000), 0.11651680f, 2e-8f);
    EXPECT_NEAR (clippingTableEntry (10000), 0.16073039f, 2e-8f);
    EXPECT_NEAR ((clippingTableEntry (5001) - clippingTableEntry (4999)) / 0.002f, 1.0f / (1.0f + 0.02f / 0.026f), 1e-4f);

    for (int k = 0; k <= 10000; k += 37)
    {
        EXPECT_EQ (clippingTableEntry (k), -clippingTableEntry (10000 - k)) << k;
        const double x = -5.0 + k / 1000.0, y = clippingTableEntry (k);
        EXPECT_NEAR (y + 0.02 * std::sinh (y / 0.026), x, 2e-5 * std::max (1.0, std::fabs (x))) << k;
    }

    // Between table points the curve follows the equation; beyond +-4.5 it holds.
    for (double x = -4.4993; x < 4.5; x += 0.0517)
    {
        const double y = clippingCurve ((float) x);
        EXPECT_NEAR (y + 0.02 * std::sinh (y / 0.026), x, 1e-4 * std::max (1.0, std::fabs (x))) << x;
    }

    EXPECT_EQ (clippingCurve (4.5f), clippingTableEntry (9500));
    EXPECT_EQ (clippingCurve (100.0f), clippingTableEntry (9500));
    EXPECT_EQ (clippingCurve (-100.0f), clippingTableEntry (500));
}

TEST (Effects, DistortionIsBoundedAndMixZeroIsDry)
{
    const auto input = noise (20000, 1, 4.0f);
    MDriveUnit wet, dryThenWet;
    wet.setDrive (1.0f, 44100.0);
    dryThenWet.setDrive (1.0f, 44100.0);
    dryThenWet.setMix (0.0f);

    // The clipper bounds the wet path: its largest output times the output level and wet level.
    const float bound = clippingTableEntry (9500) * MDriveUnit::outputLevel * 0.38f * 1.0001f;

    for (size_t n = 0; n < input.size(); ++n)
    {
        const auto a = wet.processDistortion (input[n]);
        ASSERT_LE (std::fabs (a), bound) << n;

        if (n == 10000)
            dryThenWet.setMix (1.0f);

        const auto b = dryThenWet.processDistortion (input[n]);

        if (n >= 441 && n < 10000)
        {
            ASSERT_EQ (b, input[n]) << n;
        }

        // The gain stage ran all along, so once the mix is back the two units agree.
        if (n >= 10000 + 441)
        {
            ASSERT_EQ (a, b) << n;
        }
    }
}

//==================================================================================================
TEST (Effects, DelayLengthsAndSync)
{
    MDelay delay;

    // Free time on both sides.
    delay.applySettings (0, 0, 0.5f, 0.0f, 1.0f, 120.0f, 4, 44100.0);
    EXPECT_EQ (delay.getLength (0), 22050);
    EXPECT_EQ (delay.getLength (1), 22050);

    // "1/4" on the left at 120 BPM in 4: 0.5 s; the right follows its own index ("1/8 T" = 1/24).
    delay.applySettings (3, 10, 0.25f, 0.0f, 1.0f, 120.0f, 4, 48000.0);
    EXPECT_FLOAT_EQ (delay.getTime (0), 0.5f);
    EXPECT_EQ (delay.getLength (0), 24000);
    EXPECT_FLOAT_EQ (delay.getTime (1), 4.0f * 60.0f / 120.0f / 12.0f);

    // "1/1" at 20 BPM in 4 is 12 s: the left keeps its length; the right still follows.
    delay.applySettings (1, 0, 0.25f, 0.0f, 1.0f, 20.0f, 4, 48000.0);
    EXPECT_EQ (delay.getLength (0), 24000);
    EXPECT_EQ (delay.getLength (1), 12000);

    // No tempo: the synchronised sides use the free time.
    delay.applySettings (1, 13, 0.1f, 0.0f, 1.0f, 0.0f, 4, 48000.0);
    EXPECT_EQ (delay.getLength (0), 4800);
    EXPECT_EQ (delay.getLength (1), 4800);

    // 8 s at 384 kHz does not fit the line: limited to it. Bad times leave the sides alone.
    delay.applySettings (0, 0, 8.0f, 0.0f, 1.0f, 120.0f, 4, 384000.0);
    EXPECT_EQ (delay.getLength (0), MDelay::lineLength);
    delay.applySettings (0, 0, -1.0f, 0.0f, 1.0f, 120.0f, 4, 48000.0);
    delay.applySettings (0, 0, std::nanf (""), 0.0f, 1.0f, 120.0f, 4, 48000.0);
    EXPECT_EQ (delay.getLength (0), MDelay::lineLength);
}

TEST (Effects, DelayEchoesAtItsLength)
{
    MDelay delay;
    delay.setSampleRate (48000.0);
    delay.applySettings (0, 0, 0.01f, 0.5f, 1.0f, 120.0f, 4, 48000.0);
    delay.setSampleRate (48000.0);   // the mix jumps to its target

    std::vector<float> left (2000, 0.0f), right (2000, 0.0f);
    left[0] = 1.0f;
    right[0] = -1.0f;

    for (size_t n = 0; n < left.size(); ++n)
        delay.process (left[n], right[n]);

    for (size_t n = 0; n < 480; ++n)
    {
        ASSERT_EQ (left[n], 0.0f) << n;
        ASSERT_EQ (right[n], 0.0f) << n;
    }

    EXPECT_GT (left[480], 0.0f);
    EXPECT_EQ (right[480], -left[480]);
    EXPECT_NEAR (left[960], 0.5f * left[480] + 0.0f, std::fabs (left[480]) * 0.05f);
    EXPECT_EQ (delay.getLength (0), 480);
}

TEST (Effects, ChorusDepthZeroGivesFixedDelays)
{
    MChorus chorus;
    chorus.setSampleRate (44100.0);
    chorus.setDepth (0.0f);
    chorus.setMix (1.0f);

    float l = 0.0f, r = 0.0f;

    for (int n = 0; n < 441; ++n)
        chorus.process (l, r);

    EXPECT_NEAR (chorus.getDelay (0), 100.002, 1e-9);
    EXPECT_NEAR (chorus.getDelay (1), 110.0015, 1e-9);

    // Measured: an impulse on the left comes back after 100.002 samples, and crosses to the right
    // through the feedback 110.0015 samples later at 0.45 of its level.
    std::vector<float> left (600, 0.0f), right (600, 0.0f);
    left[0] = 1.0f;

    for (size_t n = 0; n < left.size(); ++n)
        chorus.process (left[n], right[n]);

    EXPECT_NEAR (arrival (left, 90, 120), 100.002, 1e-4);
    EXPECT_NEAR (arrival (right, 200, 230), 100.002 + 110.0015, 1e-4);

    double level = 0.0;

    for (size_t n = 200; n < 230; ++n)
        level += right[n];

    EXPECT_NEAR (level, 0.45, 1e-5);
}

//==================================================================================================
TEST (Effects, ReverbMixZeroIsDry)
{
    MEffects effects;
    effects.setEffectsSampleRate (44100.0f, 120.0f, 4);
    auto s = effectSettings();
    s.reverbEnable = 1;
    s.reverbMix = 0.0f;
    effects.applyEffectSettings (s);

    const auto requested = effects.getRequestedReverbSettings();
    EXPECT_EQ (requested.dryLevel, 1.0f);
    EXPECT_EQ (requested.wetLevel, 0.0f);

    // After the reverb's own 10 ms ramp, no wet signal remains: the output is the input at the
    // reverb's fixed dry scale.
    const auto input = noise (5000, 3);

    for (size_t n = 0; n < input.size(); ++n)
    {
        float l = input[n], r = -input[n];
        effects.processSample (s, l, r);

        if (n >= 441)
        {
            ASSERT_EQ (l, 2.0f * input[n]) << n;
            ASSERT_EQ (r, -2.0f * input[n]) << n;
        }
    }
}

TEST (Effects, DisabledEffectsPassAndKeepTheirSettings)
{
    MEffects effects;
    effects.setEffectsSampleRate (44100.0f, 120.0f, 4);
    auto s = effectSettings();
    s.delayTime = 0.5f;
    effects.applyEffectSettings (s);
    EXPECT_EQ (effects.getDelay().getLength (0), 0);

    const auto input = noise (1000, 4);

    for (auto x : input)
    {
        float l = x, r = x;
        effects.processSample (s, l, r);
        ASSERT_EQ (l, x);
        ASSERT_EQ (r, x);
    }

    s.delayEnable = 1;
    effects.applyEffectSettings (s);
    EXPECT_EQ (effects.getDelay().getLength (0), 22050);

    // A tempo change moves the synchronised delay when the settings are applied again.
    s.delaySyncLeft = 3;
    effects.setTempo (60.0f, 4);
    effects.applyEffectSettings (s);
    EXPECT_EQ (effects.getDelay().getLength (0), 44100);
}

// The chain runs distortion, convolution, delay, chorus and reverb in that order: the same
// effects built separately and run in that order give the same output.
TEST (Effects, ChainRunsInOrder)
{
    constexpr float rate = 48000.0f;
    MEffects effects;
    effects.setEffectsSampleRate (rate, 120.0f, 4);

    auto s = effectSettings();
    s.distortionEnable = s.convolutionEnable = s.delayEnable = s.chorusEnable = s.reverbEnable = 1;
    s.delayTime = 0.003f;
    s.delayFeedback = 0.3f;
    effects.applyEffectSettings (s);

    std::array<MDriveUnit, 2> drive, convolution;
    MDelay delay;
    MChorus chorus;
    juce::Reverb reverb;

    for (auto* units : { &drive, &convolution })
    {
        for (auto& unit : *units)
        {
            unit.setUnitSampleRate (rate);
            unit.setDrive (s.distortionDrive, rate);
            unit.setPreGain (s.distortionGain);
            unit.setMix (s.distortionMix);
        }
    }

    delay.setSampleRate (rate);
    delay.applySettings (0, 0, s.delayTime, s.delayFeedback, s.delayMix, 120.0f, 4, rate);
    chorus.setSampleRate (rate);
    chorus.setFrequency (s.chorusFrequency);
    chorus.setDepth (s.chorusMod);
    chorus.setMix (s.chorusMix);
    reverb.setSampleRate (rate);
    juce::Reverb::Parameters p;
    p.roomSize = s.reverbSize;
    p.damping = s.reverbDamping;
    p.wetLevel = s.reverbMix;
    p.dryLevel = 1.0f - s.reverbMix;
    p.width = s.reverbWidth;
    p.freezeMode = 0.0f;
    reverb.setParameters (p);

    const auto input = noise (6000, 6, 0.5f);

    for (size_t n = 0; n < input.size(); ++n)
    {
        float l = input[n], r = 0.5f * input[n];
        effects.processSample (s, l, r);

        float el = input[n], er = 0.5f * input[n];
        el = drive[0].processDistortion (el);
        er = drive[1].processDistortion (er);
        el = convolution[0].processConvolution (el);
        er = convolution[1].processConvolution (er);
        delay.process (el, er);
        chorus.process (el, er);
        reverb.processStereo (&el, &er, 1);

        ASSERT_EQ (l, el) << n;
        ASSERT_EQ (r, er) << n;
    }
}

TEST (Effects, SampleRateChangeClearsTheDelayLines)
{
    MEffects effects;
    effects.setEffectsSampleRate (44100.0f, 120.0f, 4);
    auto s = effectSettings();
    s.delayEnable = 1;
    s.delayTime = 0.01f;
    s.delayMix = 1.0f;
    effects.applyEffectSettings (s);

    for (int n = 0; n < 300; ++n)
    {
        float l = 1.0f, r = 1.0f;
        effects.processSample (s, l, r);
    }

    effects.setEffectsSampleRate (44100.0f, 120.0f, 4);

    for (int n = 0; n < 441; ++n)
    {
        float l = 0.0f, r = 0.0f;
        effects.processSample (s, l, r);
        ASSERT_EQ (l, 0.0f) << n;
        ASSERT_EQ (r, 0.0f) << n;
    }
}

// A rate change runs while a load holds the audio: it clears what the delay wrote since the last
// clear, not the whole 8 s lines, and no echo of what it cleared comes back.
TEST (Effects, SampleRateChangeClearsOnlyWhatTheDelayWrote)
{
    MDelay delay;
    delay.setSampleRate (48000.0);
    EXPECT_EQ (delay.getLastClearedFrames (0), 0);
    EXPECT_EQ (delay.getLastClearedFrames (1), 0);

    delay.applySettings (0, 0, 0.01f, 0.9f, 1.0f, 120.0f, 4, 48000.0);   // 480 frames

    auto play = [&delay] (int frames, float input)
    {
        float peak = 0.0f;

        for (int n = 0; n < frames; ++n)
        {
            float l = n == 0 ? input : 0.0f, r = -l;
            delay.process (l, r);
            peak = std::max ({ peak, std::fabs (l), std::fabs (r) });
        }

        return peak;
    };

    struct Case { int frames; int cleared; };

    for (const auto c : { Case { 300, 300 }, Case { 2000, 480 }, Case { 1, 1 } })
    {
        play (c.frames, 1.0f);
        delay.setSampleRate (48000.0);
        EXPECT_EQ (delay.getLastClearedFrames (0), c.cleared) << c.frames;
        EXPECT_EQ (delay.getLastClearedFrames (1), c.cleared) << c.frames;
        EXPECT_LT (play (3000, 0.0f), 0.01f) << c.frames;   // the filters' ringing; an echo is above 0.1
        delay.setSampleRate (48000.0);
    }

    delay.setSampleRate (48000.0);
    EXPECT_EQ (delay.getLastClearedFrames (0), 0);
}

TEST (Effects, UnusableSampleRatesAreKeptInRange)
{
    MEffects effects;
    auto s = effectSettings();
    s.distortionEnable = s.convolutionEnable = s.delayEnable = s.chorusEnable = s.reverbEnable = 1;

    for (float rate : { 0.0f, -5.0f, 1.0f, 100.0f, 1.0e9f, std::nanf ("") })
    {
        effects.setEffectsSampleRate (rate, 120.0f, 4);
        effects.applyEffectSettings (s);
        EXPECT_GE (effects.getSampleRate(), 8000.0f) << rate;
        EXPECT_LE (effects.getSampleRate(), 768000.0f) << rate;

        for (int n = 0; n < 2000; ++n)
        {
            float l = n == 0 ? 1.0f : 0.0f, r = l;
            effects.processSample (s, l, r);
            ASSERT_TRUE (std::isfinite (l) && std::isfinite (r)) << rate;
        }
    }
}
