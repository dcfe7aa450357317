/*
 * Checks the engine's pitch and gain lookup tables, and the conversions built on them, against
 * closed-form values. The entry values show the index scales: a pitch entry is 2^((i − 2400) /
 * 1200), one cent per step, and a gain entry is 10^((i − 6000) / 2000), a hundredth of a dB per
 * step. Inside the tables the tests pick truncated indices. Outside them they compare against
 * std::pow.
 */
#include "model/EngineTables.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace lrx;

TEST (EngineTables, EntriesFollowTheirFormulas)
{
    // Index 2400 is unison, so 3600 is 1200 cents up (an octave, ratio 2) and 0 is two octaves
    // down (0.25).
    EXPECT_FLOAT_EQ (pitchTableEntry (2400), 1.0f);
    EXPECT_FLOAT_EQ (pitchTableEntry (0), 0.25f);
    EXPECT_FLOAT_EQ (pitchTableEntry (4800), 4.0f);
    EXPECT_FLOAT_EQ (pitchTableEntry (3600), 2.0f);
    // Index 6000 is 0 dB; 4800 is 1200 hundredths below it, −12 dB, and index 0 is −60 dB, 0.001.
    EXPECT_FLOAT_EQ (gainTableEntry (6000), 1.0f);
    EXPECT_FLOAT_EQ (gainTableEntry (0), 0.001f);
    EXPECT_NEAR (gainTableEntry (4800), std::pow (10.0f, -12.0f / 20.0f), 1e-7f);
}

// Inside the tables the argument is truncated toward zero to the table's resolution; at and past
// the edges the lookups agree with the power functions.
TEST (EngineTables, LookupsInsideAtAndOutsideTheEdges)
{
    struct Case { float x; float expectedGain; };

    const Case gains[] = {
        { 0.0f, 1.0f },
        { -6.0f, gainTableEntry (6000 - 600) },
        { -6.005f, gainTableEntry (6000 - 600) },     // 600.5 truncates to 600
        { -60.0f, 0.001f },
        { -60.5f, std::pow (10.0f, -60.5f / 20.0f) },
        { 3.0f, std::pow (10.0f, 3.0f / 20.0f) },
        { -120.0f, 1.0e-6f },
    };

    for (const auto& c : gains)
        EXPECT_NEAR (dbToGain (c.x), c.expectedGain, c.expectedGain * 1e-5f) << c.x;

    struct PitchCase { float semitones; float ratio; };

    const PitchCase pitches[] = {
        { 0.0f, 1.0f },
        { 12.0f, 2.0f },
        { -12.0f, 0.5f },
        { 24.0f, 4.0f },
        { -24.0f, 0.25f },
        { 0.015f, pitchTableEntry (2401) },   // 1.5 cents truncate to 1 cent
        { -0.015f, pitchTableEntry (2399) },
        { 36.0f, 8.0f },
        { -48.0f, 1.0f / 16.0f },
    };

    for (const auto& c : pitches)
        EXPECT_NEAR (semitonesToRatio (c.semitones), c.ratio, c.ratio * 1e-6f) << c.semitones;
}

TEST (EngineTables, VelocityCurves)
{
    for (int curve : { 0, 1, 2, 7, -1 })
        EXPECT_FLOAT_EQ (velocityCurveValue (curve, 127), 1.0f) << curve;

    EXPECT_FLOAT_EQ (velocityCurveValue (1, 0), 0.0f);
    EXPECT_FLOAT_EQ (velocityCurveValue (0, 0), 0.01f);
    EXPECT_FLOAT_EQ (velocityCurveValue (0, 1), 0.0233334f);
    // 0.503937 is 64 / 127, so curve 2 scales velocity 64 linearly.
    EXPECT_FLOAT_EQ (velocityCurveValue (2, 64), 0.503937f);
    EXPECT_NEAR (velocityCurveValue (1, 63), 1.0 - std::sqrt (1.0 - 0.25), 1e-6);
    // Unknown curve indices use Weak.
    EXPECT_FLOAT_EQ (velocityCurveValue (5, 63), velocityCurveValue (1, 63));
}
