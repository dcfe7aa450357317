// The picture controls' arithmetic at the points that matter: filmstrip frames, fader mouse
// handling, meter fractions, VU frames and the meters' fall.

#include "ui/controls/ControlMath.h"

#include <gtest/gtest.h>

using namespace lrx::controls;

TEST (ControlMath, FilmstripShapes)
{
    struct Case { int w, h, override; int count, fw, fh; bool vertical; };
    const Case cases[] {
        { 40, 400, 0, 10, 40, 40, true },    // stacked squares
        { 400, 40, 0, 10, 40, 40, false },   // side by side
        { 40, 400, 20, 20, 40, 20, true },   // "11" = 20 on a stacked strip
        { 400, 40, 4, 4, 100, 40, false },
        { 50, 50, 0, 1, 50, 50, true },
        { 0, 0, 0, 0, 0, 0, true },          // no picture
    };

    for (const auto& c : cases)
    {
        const auto f = filmstripOf (c.w, c.h, c.override);
        EXPECT_EQ (f.frameCount, c.count) << c.w << "x" << c.h;
        EXPECT_EQ (f.frameWidth, c.fw) << c.w << "x" << c.h;
        EXPECT_EQ (f.frameHeight, c.fh) << c.w << "x" << c.h;

        if (c.count > 0)
        {
            EXPECT_EQ (f.vertical, c.vertical) << c.w << "x" << c.h;
        }
    }
}

TEST (ControlMath, KnobFrameForValue)
{
    // Ten frames: frame 0 below 0.2, frame k from (k + 1) / 10, the last at the very top only.
    const std::pair<double, int> cases[] { { 0.0, 0 }, { 0.15, 0 }, { 0.19, 0 }, { 0.25, 1 }, { 0.5, 4 },
                                           { 0.95, 8 }, { 0.999, 8 }, { 1.0, 9 } };

    for (const auto& [p, frame] : cases)
        EXPECT_EQ (knobFrame (p, 1.0, 10), frame) << p;

    EXPECT_EQ (knobFrame (0.7, 1.0, 0), 0);
    EXPECT_EQ (knobFrame (std::nan (""), 1.0, 10), 0);
    EXPECT_EQ (knobFrame (1.0, 1.0, 1), 0);
}

TEST (ControlMath, FaderMouse)
{
    // A vertical fader 100 pixels high with a 30-pixel handle: travel 70.
    const int travel = 70;
    EXPECT_EQ (faderHandlePosition (travel, 1.0f, true), 0);
    EXPECT_EQ (faderHandlePosition (travel, 0.0f, true), 70);
    EXPECT_EQ (faderHandlePosition (travel, 0.5f, false), 35);

    // At value 1 the handle spans 0..30: a press at 50 misses; releasing there jumps.
    EXPECT_TRUE (faderPressHitsHandle (0, 0, 30));
    EXPECT_TRUE (faderPressHitsHandle (30, 0, 30));
    EXPECT_FALSE (faderPressHitsHandle (50, 0, 30));
    EXPECT_FLOAT_EQ (faderReleaseValue (50, travel, true), 1.0f - 50.0f / 70.0f);
    EXPECT_FLOAT_EQ (faderReleaseValue (200, travel, true), 0.0f);
    EXPECT_FLOAT_EQ (faderReleaseValue (-5, travel, false), 0.0f);
    EXPECT_FLOAT_EQ (faderReleaseValue (35, travel, false), 0.5f);

    // Dragging the handle down by 35 pixels from the top halves the value.
    EXPECT_FLOAT_EQ (faderDragValue (35, 0, travel, true), 0.5f);
    EXPECT_FLOAT_EQ (faderDragValue (-10, 35, travel, false), 25.0f / 70.0f);

    // A handle as long as the fader leaves no travel: no division by zero.
    EXPECT_TRUE (std::isfinite (faderDragValue (5, 0, 0, true)));
    EXPECT_TRUE (std::isfinite (faderReleaseValue (5, 0, false)));

    // The wheel: a horizontal fader prefers a clear horizontal delta.
    EXPECT_FLOAT_EQ (faderWheelDelta (0.0f, 0.1f, false), 0.1f);
    EXPECT_FLOAT_EQ (faderWheelDelta (0.05f, 0.1f, false), 0.05f);
    EXPECT_FLOAT_EQ (faderWheelDelta (0.05f, 0.1f, true), 0.1f);
    EXPECT_FLOAT_EQ (faderWheelDelta (0.0005f, 0.1f, false), 0.1f);
}

TEST (ControlMath, MeterFractions)
{
    // Range -30..0 dB.
    EXPECT_FLOAT_EQ (barShownFraction (-15.0f, -30.0f, 0.0f), 0.5f);
    EXPECT_FLOAT_EQ (barHiddenFraction (-15.0f, -30.0f, 0.0f), 0.5f);
    EXPECT_FLOAT_EQ (barShownFraction (0.0f, -30.0f, 0.0f), 1.0f);
    EXPECT_FLOAT_EQ (barHiddenFraction (0.0f, -30.0f, 0.0f), 0.0f);
    EXPECT_FLOAT_EQ (barShownFraction (-30.0f, -30.0f, 0.0f), 0.0f);
    EXPECT_FLOAT_EQ (barShownFraction (-31.0f, -30.0f, 0.0f), 1.0f / 30.0f); // past the end: shows a sliver
    EXPECT_FLOAT_EQ (barHiddenFraction (6.0f, -30.0f, 0.0f), 0.2f);          // above 0 dB shortens a bar
    EXPECT_FLOAT_EQ (barShownFraction (-100.0f, -30.0f, 0.0f), 1.0f);

    EXPECT_FLOAT_EQ (lampOpacity (0.0f, -30.0f), 1.0f);
    EXPECT_FLOAT_EQ (lampOpacity (-15.0f, -30.0f), 0.5f);
    EXPECT_FLOAT_EQ (lampOpacity (-30.0f, -30.0f), 0.0f);
    EXPECT_FLOAT_EQ (lampOpacity (-90.0f, -30.0f), 0.0f);

    // An empty range never gives a fraction outside 0..1.
    EXPECT_FLOAT_EQ (barHiddenFraction (0.0f, 0.0f, 0.0f), 1.0f);
    EXPECT_FLOAT_EQ (barShownFraction (-5.0f, 0.0f, 0.0f), 1.0f);
}

TEST (ControlMath, VuFrames)
{
    // 60 frames of 100 x 100 over -20..0 dB.
    EXPECT_EQ (vuFrame (0.0f, -20.0f, 0.0f, 6000, 60), 59);
    EXPECT_EQ (vuFrame (-20.0f, -20.0f, 0.0f, 6000, 60), 0);
    EXPECT_EQ (vuFrame (-40.0f, -20.0f, 0.0f, 6000, 60), 0);
    EXPECT_EQ (vuFrame (-10.0f, -20.0f, 0.0f, 6000, 60), 29);
    EXPECT_EQ (vuFrame (0.0f, -20.0f, 0.0f, 6000, 0), 0);
    EXPECT_EQ (vuFrame (0.0f, -20.0f, 0.0f, 50, 60), 0); // frames thinner than a pixel
}

TEST (ControlMath, MetersFallOneDbPerStep)
{
    // A bar meter at -15 dB (-30..0) is empty after 15 steps and stops one step later.
    float level = -15.0f;
    int steps = 0;

    for (; steps < 100; ++steps)
    {
        const auto next = meterReleaseStep (level, -30.0f);

        if (next == level)
            break;

        level = next;
    }

    EXPECT_EQ (steps, 16);
    EXPECT_FLOAT_EQ (level, -31.0f);

    // From full: 30 steps of 50 ms to empty, so 1.5 s; a VU meter (-20) needs 1 s.
    level = 0.0f;

    for (int i = 0; i < 30; ++i)
        level = meterReleaseStep (level, -30.0f);

    EXPECT_FLOAT_EQ (barShownFraction (level, -30.0f, 0.0f), 0.0f);

    EXPECT_FLOAT_EQ (linearToDb (1.0f), 0.0f);
    EXPECT_NEAR (linearToDb (0.5f), -6.0206f, 1e-4);
    EXPECT_FLOAT_EQ (linearToDb (0.0f), -100.0f);
    EXPECT_FLOAT_EQ (linearToDb (-1.0f), -100.0f);
    EXPECT_FLOAT_EQ (linearToDb (1e-9f), -100.0f);
    EXPECT_FLOAT_EQ (linearToDb (std::nanf ("")), -100.0f);
}
