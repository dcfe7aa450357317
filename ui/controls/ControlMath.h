#pragma once

#include <algorithm>
#include <cmath>

// The arithmetic of the picture controls and meters, apart from any component so that it can be
// checked on its own. Positions are pixels along the control's axis; levels are decibels.
namespace lrx::controls
{

//==================================================================================================
// Filmstrip knobs

struct Filmstrip
{
    int frameCount = 0;
    int frameWidth = 0, frameHeight = 0;
    bool vertical = true; // frames one below the other
};

// The frames of a picture: side by side when it is wider than high, else stacked; square unless
// `countOverride` (> 0) says how many frames the strip holds.
inline Filmstrip filmstripOf (int imageWidth, int imageHeight, int countOverride = 0) noexcept
{
    Filmstrip f;

    if (imageWidth <= 0 || imageHeight <= 0)
        return f;

    f.vertical = ! (imageHeight < imageWidth);

    if (f.vertical)
    {
        f.frameCount = imageHeight / imageWidth;
        f.frameWidth = f.frameHeight = imageWidth;
    }
    else
    {
        f.frameCount = imageWidth / imageHeight;
        f.frameWidth = f.frameHeight = imageHeight;
    }

    if (countOverride > 0)
    {
        f.frameCount = countOverride;

        if (f.vertical)
            f.frameHeight = imageHeight / countOverride;
        else
            f.frameWidth = imageWidth / countOverride;
    }

    return f;
}

// The frame shown for a value at `proportion` of the knob's travel. Frame 0 serves proportions
// below 2/N; frame k from (k + 1)/N; the last frame only the very top.
inline int knobFrame (double proportion, double rangeEnd, int frameCount) noexcept
{
    if (frameCount <= 0 || ! (rangeEnd > 0.0) || ! std::isfinite (proportion))
        return 0;

    const auto step = rangeEnd / frameCount;
    auto i = (int) std::clamp (proportion / step, 0.0, (double) frameCount);

    if (i > 0)
        --i;

    return std::min (i, frameCount - 1);
}

//==================================================================================================
// Faders. Travel = the fader's length minus the handle's; a vertical fader's value 1 is the top.

inline int faderHandlePosition (int travel, float value, bool vertical) noexcept
{
    return (int) ((float) travel * (vertical ? 1.0f - value : value));
}

inline bool faderPressHitsHandle (int along, int handlePosition, int handleLength) noexcept
{
    return along >= handlePosition && along <= handlePosition + handleLength;
}

// A drag of `distance` pixels from a press that grabbed the handle at `grabOffset`.
inline float faderDragValue (int distance, int grabOffset, int travel, bool vertical) noexcept
{
    if (travel <= 0)
        return vertical ? 0.0f : 1.0f;

    const auto moved = (float) (distance + grabOffset) / (float) travel;
    return vertical ? 1.0f - moved : moved;
}

// A release that did not start on the handle: the value jumps to the release point.
inline float faderReleaseValue (int along, int travel, bool vertical) noexcept
{
    if (travel <= 0)
        return vertical ? 0.0f : 1.0f;

    const auto at = (float) along / (float) travel;
    return std::clamp (vertical ? 1.0f - at : at, 0.0f, 1.0f);
}

// The wheel moves a fader by the vertical delta; a horizontal fader by the horizontal one when
// that is clearly non-zero.
inline float faderWheelDelta (float deltaX, float deltaY, bool vertical) noexcept
{
    if (! vertical && std::abs (deltaX) > 0.001f)
        return deltaX;

    return deltaY;
}

//==================================================================================================
// Meters. The absolute values are deliberate: a level past either end still draws something
// bounded, never a negative size.

inline float limitFraction (float f) noexcept
{
    return std::isnan (f) ? 1.0f : std::min (1.0f, f);
}

inline float lampOpacity (float levelDb, float minDb) noexcept
{
    return 1.0f - limitFraction (std::abs (levelDb / minDb));
}

// A horizontal bar: the shown fraction of its picture, from the left.
inline float barShownFraction (float levelDb, float minDb, float maxDb) noexcept
{
    return limitFraction (std::abs ((minDb - levelDb) / (minDb - maxDb)));
}

// A vertical bar: the hidden fraction of its picture, from the top.
inline float barHiddenFraction (float levelDb, float minDb, float maxDb) noexcept
{
    return limitFraction (std::abs (levelDb / (minDb - maxDb)));
}

// The VU frame for a level: frame 0 is the quietest, the last one 0 dB.
inline int vuFrame (float levelDb, float minDb, float maxDb, int imageHeight, int frameCount) noexcept
{
    if (frameCount <= 0 || imageHeight <= 0)
        return 0;

    const auto frameHeight = imageHeight / frameCount;

    if (frameHeight <= 0)
        return 0;

    const auto e = barHiddenFraction (levelDb, minDb, maxDb);
    const auto k = (int) ((float) (imageHeight - frameHeight) * (1.0f - e) / (float) frameHeight);
    return std::clamp (k, 0, frameCount - 1);
}

// Decibels of a linear peak, at least -100.
inline float linearToDb (float x) noexcept
{
    if (! (x > 0.0f))
        return -100.0f;

    return std::max (-100.0f, 20.0f * std::log10 (x));
}

// One 50 ms step of a meter's fall: 1 dB while the level is at or above the meter's lower end.
inline float meterReleaseStep (float levelDb, float minDb) noexcept
{
    return levelDb >= minDb ? levelDb - 1.0f : levelDb;
}

} // namespace lrx::controls
