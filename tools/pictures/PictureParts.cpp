/*
 * Shared drawing pieces for the pictures. brushedTexture rewrites an image's pixels in place with
 * a seeded noise walk, while screw, recess and knobScale draw onto a Graphics the caller holds. vu
 * builds a vertical strip of VU meter frames, each drawn in a 100 x 100 design space and scaled to
 * the requested size: vuFace paints the fixed dial and vu adds that frame's needle and pivot
 * cover. Noise restarts from the same seed on each brushedTexture call, so the same area and
 * strength always give the same streaks.
 */
#include "PictureParts.h"

#include <cmath>

using juce::Colour;
using juce::ColourGradient;
using juce::Graphics;
using juce::Image;
using juce::Path;

namespace
{
    using pictures::pi;

    // A small fixed-seed generator, so the texture never changes between runs or libraries.
    struct Noise
    {
        // This seed must not be zero: xorshift keeps mapping zero to zero.
        juce::uint32 state = 0x2545f491u;

        // A xorshift32 step; the low 24 bits divided by 0xffffff give a value from 0 to 1
        // inclusive.
        float next() noexcept
        {
            state ^= state << 13;
            state ^= state >> 17;
            state ^= state << 5;
            return (float) (state & 0xffffff) / (float) 0xffffff;
        }
    };

    // Paints the fixed dial of one VU frame whose top edge is at `top`, in 100-unit coordinates;
    // the needle and pivot cover are left to vu.
    void vuFace (Graphics& g, float top)
    {
        const juce::Rectangle<float> frame (0.0f, top, 100.0f, 100.0f);
        g.setGradientFill (ColourGradient (Colour (0xff232a33), 0, top, Colour (0xff0f1318), 0, top + 100.0f, false));
        g.fillRoundedRectangle (frame, 8.0f);

        const auto face = frame.reduced (6.0f);
        g.setGradientFill (ColourGradient (Colour (0xfff8ecc8), face.getCentreX(), face.getY() + 20.0f,
                                           Colour (0xffd9c48e), face.getCentreX(), face.getBottom() + 30.0f, true));
        g.fillRoundedRectangle (face, 5.0f);

        // Scale: an arc around the pivot below the face, red beyond -3 dB.
        const float cx = 50.0f, cy = top + 86.0f, radius = 54.0f;
        // Angles run clockwise from straight up, so the scale spans 90 degrees. The red zone
        // starts at 0.12 pi, which is where vu's last frame points.
        const float start = -0.25f * pi, end = 0.25f * pi, redFrom = 0.12f * pi;
        Path arc;
        arc.addCentredArc (cx, cy, radius, radius, 0.0f, start, redFrom, true);
        g.setColour (Colour (0xff2b2b2b));
        g.strokePath (arc, juce::PathStrokeType (1.2f));
        Path red;
        red.addCentredArc (cx, cy, radius, radius, 0.0f, redFrom, end, true);
        g.setColour (Colour (0xffc8281e));
        g.strokePath (red, juce::PathStrokeType (3.0f));

        // Eleven ticks 0.05 pi apart, with the even ones longer. Tick 7 lies at 0.10 pi, below
        // redFrom, so only ticks 8, 9 and 10 are red; the 0.001 margin keeps a tick lying exactly
        // on redFrom red despite rounding.
        for (int i = 0; i <= 10; ++i)
        {
            const auto a = start + (end - start) * (float) i / 10.0f;
            const auto major = i % 2 == 0;
            const auto r1 = radius + 1.0f, r2 = radius + (major ? 7.0f : 4.5f);
            g.setColour (a >= redFrom - 0.001f ? Colour (0xffc8281e) : Colour (0xff2b2b2b));
            g.drawLine (cx + std::sin (a) * r1, cy - std::cos (a) * r1, cx + std::sin (a) * r2, cy - std::cos (a) * r2, major ? 1.4f : 0.9f);
        }

        // A small "0 dB" mark: a filled triangle above the start of the red zone.
        Path mark;
        const auto ma = redFrom, mr = radius + 10.0f;
        const auto mx = cx + std::sin (ma) * mr, my = cy - std::cos (ma) * mr;
        mark.addTriangle (mx - 2.5f, my - 3.0f, mx + 2.5f, my - 3.0f, mx, my + 1.0f);
        g.setColour (Colour (0xffc8281e));
        g.fillPath (mark);

        // Glass shine.
        g.setGradientFill (ColourGradient (Colour (0x38ffffff), 0, face.getY(), Colour (0x00ffffff), 0, face.getCentreY(), false));
        g.fillRoundedRectangle (face.withHeight (face.getHeight() * 0.5f), 5.0f);
    }
} // namespace

namespace pictures
{
    void brushedTexture (Image& image, juce::Rectangle<int> area, float strength)
    {
        // Horizontal streaks: each row gets a slow random walk of brightness.
        Noise noise;
        const juce::Image::BitmapData data (image, juce::Image::BitmapData::readWrite);

        for (int y = area.getY(); y < area.getBottom(); ++y)
        {
            // The walk restarts at zero on every row, so neighbouring rows drift apart and read as
            // horizontal streaks.
            float walk = 0.0f;

            for (int x = area.getX(); x < area.getRight(); ++x)
            {
                // A leaky average: each step keeps 92% and adds up to +/-0.04, so the walk stays
                // within +/-0.5. With strength 0.05 that is up to about 6.4 levels, plus up to 1
                // level of per-pixel jitter.
                walk = walk * 0.92f + (noise.next() - 0.5f) * 0.08f;
                const auto delta = walk * strength * 255.0f + (noise.next() - 0.5f) * strength * 40.0f;
                auto c = data.getPixelColour (x, y);
                auto adjust = [&] (juce::uint8 v) { return (juce::uint8) juce::jlimit (0, 255, (int) std::lround (v + delta)); };
                // The same delta goes on red, green and blue, each clamped to 0 to 255; alpha is
                // kept.
                data.setPixelColour (x, y, Colour (adjust (c.getRed()), adjust (c.getGreen()), adjust (c.getBlue()), c.getAlpha()));
            }
        }
    }

    // A 4.5 px screw head lit from the top left, with its slot drawn as a line through the centre
    // tilted slightly up to the right.
    void screw (Graphics& g, float cx, float cy)
    {
        const float r = 4.5f;
        g.setGradientFill (ColourGradient (Colour (0xffb8bec6), cx - r, cy - r, Colour (0xff4a5058), cx + r, cy + r, false));
        g.fillEllipse (cx - r, cy - r, 2 * r, 2 * r);
        g.setColour (Colour (0xff1a1e24));
        g.drawEllipse (cx - r, cy - r, 2 * r, 2 * r, 0.8f);
        g.setColour (Colour (0xff2a2e34));
        g.drawLine (cx - r * 0.7f, cy + r * 0.25f, cx + r * 0.7f, cy - r * 0.25f, 1.2f);
    }

    // The order matters: first the fill, then a shadow fading over the top 6 px, then a highlight
    // half a pixel below the bottom edge, inset by the corner so it does not cross the rounded
    // ends, and last the dark outline over everything.
    void recess (Graphics& g, juce::Rectangle<float> r, float corner, Colour inside)
    {
        g.setColour (inside);
        g.fillRoundedRectangle (r, corner);
        g.setGradientFill (ColourGradient (Colour (0x90000000), r.getX(), r.getY(), Colour (0x00000000), r.getX(), r.getY() + 6.0f, false));
        g.fillRoundedRectangle (r, corner);
        g.setColour (Colour (0x30ffffff));
        g.drawLine (r.getX() + corner, r.getBottom() + 0.5f, r.getRight() - corner, r.getBottom() + 0.5f, 1.0f);
        g.setColour (Colour (0xc0000000));
        g.drawRoundedRectangle (r, corner, 1.0f);
    }

    void knobScale (Graphics& g, float cx, float cy, float radius)
    {
        g.setColour (Colour (0x28000000));
        // A shadow disc offset 1.5 right and 2.5 down, under the dark dial.
        g.fillEllipse (cx - radius + 1.5f, cy - radius + 2.5f, 2 * radius, 2 * radius);
        g.setGradientFill (ColourGradient (Colour (0xff10151b), cx, cy - radius, Colour (0xff262e38), cx, cy + radius, false));
        g.fillEllipse (cx - radius, cy - radius, 2 * radius, 2 * radius);

        for (int i = 0; i <= 10; ++i)
        {
            // Eleven ticks over 270 degrees, 27 degrees apart. Ticks 0, 5 and 10 (the two ends and
            // the centre) are longer and gold, and all ticks start 3 px outside the radius.
            const auto angle = -0.75f * pi + 1.5f * pi * (float) i / 10.0f;
            const auto inner = radius + 3.0f, outer = radius + (i % 5 == 0 ? 8.0f : 6.0f);
            const auto sx = std::sin (angle), sy = -std::cos (angle);
            g.setColour (i % 5 == 0 ? Colour (0xffe8c27a) : Colour (0xff8c96a3));
            g.drawLine (cx + sx * inner, cy + sy * inner, cx + sx * outer, cy + sy * outer, i % 5 == 0 ? 1.6f : 1.0f);
        }
    }

    Image vu (int frames, int size)
    {
        Image image (Image::ARGB, size, size * frames, true);
        Graphics g (image);
        // Everything below is drawn in 100-unit coordinates; size 90 scales by 0.9, so frame k
        // lands at y 90 k.
        g.addTransform (juce::AffineTransform::scale ((float) size / 100.0f));

        for (int k = 0; k < frames; ++k)
        {
            const auto top = (float) (100 * k);
            // The clip keeps the needle, which reaches 60 units from a pivot 86 units down, from
            // leaking into the next frame; saveState and restoreState undo the clip for each
            // frame.
            g.saveState();
            g.reduceClipRegion (0, 100 * k, 100, 100);
            vuFace (g, top);

            // The needle: from the left stop (quiet) to the 0 dB mark (last frame).
            const float cx = 50.0f, cy = top + 86.0f;
            // The needle sweeps from -0.27 pi, just left of the scale's start, to 0.12 pi on the
            // last frame. With 60 frames, frame 30 sits at about -0.072 pi.
            const auto angle = -0.27f * pi + (0.12f * pi + 0.27f * pi) * (float) k / (float) (frames - 1);
            const auto tipX = cx + std::sin (angle) * 60.0f, tipY = cy - std::cos (angle) * 60.0f;
            g.setColour (Colour (0x50000000));
            g.drawLine (cx + 1.5f, cy + 1.0f, tipX + 1.5f, tipY + 1.0f, 1.4f);
            g.setColour (Colour (0xff1a1a1a));
            g.drawLine (cx, cy, tipX, tipY, 1.3f);

            // The pivot cover at the bottom of the face.
            g.setGradientFill (ColourGradient (Colour (0xff4a525c), 0, cy - 10.0f, Colour (0xff161a1f), 0, cy + 6.0f, false));
            // Drawn after the needle so the cover hides the needle's root.
            g.fillRoundedRectangle (14.0f, top + 82.0f, 72.0f, 12.0f, 3.0f);
            g.restoreState();
        }

        return image;
    }
} // namespace pictures
