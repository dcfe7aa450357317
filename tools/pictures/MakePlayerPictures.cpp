// Draws the player's five built-in pictures and writes them as PNG files:
//   MakePlayerPictures <folder> [preview.png]
// background.png (593 x 242), button.png (34 x 17: normal | pressed), fader.png (31 x 34, the
// handle), meter.png (2 x 14) and vu.png (100 x 6000: 60 frames of 100 x 100, quiet to 0 dB).
// Everything is drawn with paths and a fixed-seed noise, no fonts, so the output is the same on
// every machine. Run it by hand when the design changes and commit its output. Next to the folder
// it also writes demo/panel.png and demo/layout.xml, the demo instrument's own panel and layout
// (every control kind, with pictures of its own embedded). The optional
// preview is one enlarged sheet of the small pictures and three VU frames, for looking at them.

#include <juce_graphics/juce_graphics.h>

#include <cmath>
#include <cstdio>

namespace
{
    using juce::Colour;
    using juce::ColourGradient;
    using juce::Graphics;
    using juce::Image;
    using juce::Path;

    constexpr float pi = juce::MathConstants<float>::pi;

    // A small fixed-seed generator, so the texture never changes between runs or libraries.
    struct Noise
    {
        juce::uint32 state = 0x2545f491u;

        float next() noexcept
        {
            state ^= state << 13;
            state ^= state >> 17;
            state ^= state << 5;
            return (float) (state & 0xffffff) / (float) 0xffffff;
        }
    };

    void brushedTexture (Image& image, juce::Rectangle<int> area, float strength)
    {
        // Horizontal streaks: each row gets a slow random walk of brightness.
        Noise noise;
        const juce::Image::BitmapData data (image, juce::Image::BitmapData::readWrite);

        for (int y = area.getY(); y < area.getBottom(); ++y)
        {
            float walk = 0.0f;

            for (int x = area.getX(); x < area.getRight(); ++x)
            {
                walk = walk * 0.92f + (noise.next() - 0.5f) * 0.08f;
                const auto delta = walk * strength * 255.0f + (noise.next() - 0.5f) * strength * 40.0f;
                auto c = data.getPixelColour (x, y);
                auto adjust = [&] (juce::uint8 v) { return (juce::uint8) juce::jlimit (0, 255, (int) std::lround (v + delta)); };
                data.setPixelColour (x, y, Colour (adjust (c.getRed()), adjust (c.getGreen()), adjust (c.getBlue()), c.getAlpha()));
            }
        }
    }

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

    // A recess: darker inside, a shadow along the top edge and a highlight along the bottom.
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

    // The ring of ticks around a knob position of the default layout.
    void knobScale (Graphics& g, float cx, float cy, float radius)
    {
        g.setColour (Colour (0x28000000));
        g.fillEllipse (cx - radius + 1.5f, cy - radius + 2.5f, 2 * radius, 2 * radius);
        g.setGradientFill (ColourGradient (Colour (0xff10151b), cx, cy - radius, Colour (0xff262e38), cx, cy + radius, false));
        g.fillEllipse (cx - radius, cy - radius, 2 * radius, 2 * radius);

        for (int i = 0; i <= 10; ++i)
        {
            const auto angle = -0.75f * pi + 1.5f * pi * (float) i / 10.0f;
            const auto inner = radius + 3.0f, outer = radius + (i % 5 == 0 ? 8.0f : 6.0f);
            const auto sx = std::sin (angle), sy = -std::cos (angle);
            g.setColour (i % 5 == 0 ? Colour (0xffe8c27a) : Colour (0xff8c96a3));
            g.drawLine (cx + sx * inner, cy + sy * inner, cx + sx * outer, cy + sy * outer, i % 5 == 0 ? 1.6f : 1.0f);
        }
    }

    Image background()
    {
        const int w = 593, h = 242;
        Image image (Image::ARGB, w, h, true);

        {
            Graphics g (image);
            g.setGradientFill (ColourGradient (Colour (0xff2d3846), 0, 0, Colour (0xff151b23), 0, (float) h, false));
            g.fillAll();
        }

        brushedTexture (image, image.getBounds(), 0.05f);
        Graphics g (image);

        // Top band with a warm accent line.
        g.setGradientFill (ColourGradient (Colour (0x40ffffff), 0, 0, Colour (0x00ffffff), 0, 40, false));
        g.fillRect (0, 0, w, 40);
        g.setGradientFill (ColourGradient (Colour (0x00e8a33c), 20, 0, Colour (0x00e8a33c), w - 20.0f, 0, false));
        auto accent = ColourGradient (Colour (0x00e8a33c), 30, 0, Colour (0x00e8a33c), w - 30.0f, 0, false);
        accent.addColour (0.5, Colour (0xffe8a33c));
        g.setGradientFill (accent);
        g.fillRect (30.0f, 44.0f, w - 60.0f, 1.5f);

        // The display window behind the instrument and group names.
        const juce::Rectangle<float> display (138.0f, 57.0f, 328.0f, 52.0f);
        recess (g, display, 6.0f, Colour (0xff0b1016));
        g.setGradientFill (ColourGradient (Colour (0x3050a0ff), display.getCentreX(), display.getY(),
                                           Colour (0x0050a0ff), display.getCentreX(), display.getBottom(), false));
        g.fillRoundedRectangle (display.reduced (1.0f), 5.0f);

        // Meter slots and the panic button's seat.
        recess (g, { 476.5f, 64.5f, 13.0f, 20.0f }, 2.0f, Colour (0xff07090c));
        recess (g, { 471.0f, 86.0f, 24.0f, 20.0f }, 3.0f, Colour (0xff0d1117));

        // Knob wells of the default layout (knobs of 40 x 40).
        const juce::Point<float> knobs[] { { 95, 143 }, { 168, 144 }, { 242, 143 }, { 329, 144 }, { 413, 144 }, { 497, 144 } };

        for (const auto& k : knobs)
            knobScale (g, k.x, k.y, 21.0f);

        // A thin divider between the envelope knobs and the output knobs.
        g.setColour (Colour (0x40000000));
        g.fillRect (370.0f, 122.0f, 1.0f, 44.0f);
        g.setColour (Colour (0x18ffffff));
        g.fillRect (371.0f, 122.0f, 1.0f, 44.0f);

        // The keyboard's bed.
        recess (g, { 6.0f, 176.0f, 581.0f, 64.0f }, 4.0f, Colour (0xff080a0d));

        // Edge bevel and screws.
        g.setColour (Colour (0x50ffffff));
        g.drawLine (0.0f, 0.5f, (float) w, 0.5f, 1.0f);
        g.setColour (Colour (0x80000000));
        g.drawRect (0, 0, w, h, 1);

        for (const auto& s : { juce::Point<float> (12, 12), { w - 12.0f, 12 }, { 12, 162 }, { w - 12.0f, 162 } })
            screw (g, s.x, s.y);

        return image;
    }

    void buttonFace (Graphics& g, float x, bool pressed)
    {
        const juce::Rectangle<float> r (x + 1.5f, 1.5f, 14.0f, 14.0f);
        g.setColour (Colour (0x60000000));
        g.fillEllipse (r.translated (0.0f, 0.8f));
        const auto top = pressed ? Colour (0xff3a414b) : Colour (0xffc9cfd6);
        const auto bottom = pressed ? Colour (0xff5b636e) : Colour (0xff5e6670);
        g.setGradientFill (ColourGradient (top, r.getX(), r.getY(), bottom, r.getX(), r.getBottom(), false));
        g.fillEllipse (r);
        g.setColour (Colour (0xff15191e));
        g.drawEllipse (r, 0.9f);

        // The lamp in the middle: dark when off, amber with a halo when on.
        const auto lamp = r.withSizeKeepingCentre (5.0f, 5.0f);

        if (pressed)
        {
            g.setGradientFill (ColourGradient (Colour (0xa0ffb040), lamp.getCentreX(), lamp.getCentreY(),
                                               Colour (0x00ffb040), lamp.getCentreX() + 6.0f, lamp.getCentreY(), true));
            g.fillEllipse (lamp.expanded (3.5f));
            g.setColour (Colour (0xffffc766));
        }
        else
        {
            g.setColour (Colour (0xff5a3a1a));
        }

        g.fillEllipse (lamp);
        g.setColour (Colour (0x80ffffff));
        g.fillEllipse (lamp.getX() + 1.0f, lamp.getY() + 0.8f, 1.6f, 1.2f);
    }

    Image button()
    {
        Image image (Image::ARGB, 34, 17, true);
        Graphics g (image);
        buttonFace (g, 0.0f, false);
        buttonFace (g, 17.0f, true);
        return image;
    }

    Image fader()
    {
        Image image (Image::ARGB, 31, 34, true);
        Graphics g (image);
        const juce::Rectangle<float> body (1.5f, 1.5f, 28.0f, 31.0f);
        g.setColour (Colour (0x70000000));
        g.fillRoundedRectangle (body.translated (0.0f, 1.0f), 3.5f);
        ColourGradient grad (Colour (0xff59616c), 0, body.getY(), Colour (0xff1b2027), 0, body.getBottom(), false);
        grad.addColour (0.45, Colour (0xff3a414b));
        grad.addColour (0.55, Colour (0xff2a3038));
        g.setGradientFill (grad);
        g.fillRoundedRectangle (body, 3.5f);

        // Grip ridges and the bright centre line that marks the value.
        for (int i = 0; i < 3; ++i)
        {
            const auto y = 7.5f + (float) i * 3.0f;
            g.setColour (Colour (0x40ffffff));
            g.fillRect (5.0f, y, 21.0f, 1.0f);
            g.setColour (Colour (0x60000000));
            g.fillRect (5.0f, y + 1.0f, 21.0f, 1.0f);
            g.setColour (Colour (0x40ffffff));
            g.fillRect (5.0f, 34.0f - y - 1.0f, 21.0f, 1.0f);
            g.setColour (Colour (0x60000000));
            g.fillRect (5.0f, 34.0f - y, 21.0f, 1.0f);
        }

        g.setColour (Colour (0xffe8a33c));
        g.fillRect (3.0f, 16.0f, 25.0f, 2.0f);
        g.setColour (Colour (0xff0d1014));
        g.drawRoundedRectangle (body, 3.5f, 1.0f);
        return image;
    }

    Image meter()
    {
        // A vertical bar: red at the top, amber, then green for most of its height.
        Image image (Image::ARGB, 2, 14, true);
        Graphics g (image);
        ColourGradient grad (Colour (0xffff4a3a), 0, 0, Colour (0xff3ad46a), 0, 14, false);
        grad.addColour (0.22, Colour (0xffffc233));
        grad.addColour (0.45, Colour (0xff7ee05a));
        g.setGradientFill (grad);
        g.fillRect (0, 0, 2, 14);
        return image;
    }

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
        const float start = -0.25f * pi, end = 0.25f * pi, redFrom = 0.12f * pi;
        Path arc;
        arc.addCentredArc (cx, cy, radius, radius, 0.0f, start, redFrom, true);
        g.setColour (Colour (0xff2b2b2b));
        g.strokePath (arc, juce::PathStrokeType (1.2f));
        Path red;
        red.addCentredArc (cx, cy, radius, radius, 0.0f, redFrom, end, true);
        g.setColour (Colour (0xffc8281e));
        g.strokePath (red, juce::PathStrokeType (3.0f));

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

    Image vu (int frames = 60, int size = 100)
    {
        Image image (Image::ARGB, size, size * frames, true);
        Graphics g (image);
        g.addTransform (juce::AffineTransform::scale ((float) size / 100.0f));

        for (int k = 0; k < frames; ++k)
        {
            const auto top = (float) (100 * k);
            g.saveState();
            g.reduceClipRegion (0, 100 * k, 100, 100);
            vuFace (g, top);

            // The needle: from the left stop (quiet) to the 0 dB mark (last frame).
            const float cx = 50.0f, cy = top + 86.0f;
            const auto angle = -0.27f * pi + (0.12f * pi + 0.27f * pi) * (float) k / (float) (frames - 1);
            const auto tipX = cx + std::sin (angle) * 60.0f, tipY = cy - std::cos (angle) * 60.0f;
            g.setColour (Colour (0x50000000));
            g.drawLine (cx + 1.5f, cy + 1.0f, tipX + 1.5f, tipY + 1.0f, 1.4f);
            g.setColour (Colour (0xff1a1a1a));
            g.drawLine (cx, cy, tipX, tipY, 1.3f);

            // The pivot cover at the bottom of the face.
            g.setGradientFill (ColourGradient (Colour (0xff4a525c), 0, cy - 10.0f, Colour (0xff161a1f), 0, cy + 6.0f, false));
            g.fillRoundedRectangle (14.0f, top + 82.0f, 72.0f, 12.0f, 3.0f);
            g.restoreState();
        }

        return image;
    }


    //==============================================================================================
    // The demo instrument's own panel and pictures.

    Image demoKnob (int frames, int size)
    {
        Image image (Image::ARGB, size, size * frames, true);
        Graphics g (image);

        for (int k = 0; k < frames; ++k)
        {
            const auto top = (float) (size * k);
            const auto c = juce::Point<float> ((float) size * 0.5f, top + (float) size * 0.5f);
            const auto r = (float) size * 0.5f - 2.0f;
            const auto value = (float) k / (float) (frames - 1);
            const auto start = -0.75f * pi, angle = start + 1.5f * pi * value;

            // The value ring: dim track, amber up to the value.
            Path track, lit;
            track.addCentredArc (c.x, c.y, r - 1.0f, r - 1.0f, 0.0f, start, 0.75f * pi, true);
            g.setColour (Colour (0xff0c0f13));
            g.strokePath (track, juce::PathStrokeType (3.0f));

            if (value > 0.0f)
            {
                lit.addCentredArc (c.x, c.y, r - 1.0f, r - 1.0f, 0.0f, start, angle, true);
                g.setColour (Colour (0xffe8a33c));
                g.strokePath (lit, juce::PathStrokeType (3.0f));
            }

            // The cap: brushed metal look from a conical sweep of greys.
            const auto cap = r - 6.0f;
            g.setColour (Colour (0x80000000));
            g.fillEllipse (c.x - cap, c.y - cap + 1.5f, cap * 2.0f, cap * 2.0f);
            ColourGradient metal (Colour (0xffd6dbe1), c.x, c.y - cap, Colour (0xff454c55), c.x, c.y + cap, false);
            metal.addColour (0.5, Colour (0xff8a929c));
            g.setGradientFill (metal);
            g.fillEllipse (c.x - cap, c.y - cap, cap * 2.0f, cap * 2.0f);
            g.setColour (Colour (0xff1c2026));
            g.drawEllipse (c.x - cap, c.y - cap, cap * 2.0f, cap * 2.0f, 1.0f);

            const auto inner = cap * 0.35f, outer = cap * 0.9f;
            g.setColour (Colour (0xff1a1d22));
            g.drawLine (c.x + std::sin (angle) * inner, c.y - std::cos (angle) * inner,
                        c.x + std::sin (angle) * outer, c.y - std::cos (angle) * outer, 2.5f);
        }

        return image;
    }

    Image demoButton()
    {
        // Two 44 x 22 halves: off (dark, lamp dim) and on (lamp lit amber).
        Image image (Image::ARGB, 88, 22, true);
        Graphics g (image);

        for (int half = 0; half < 2; ++half)
        {
            const auto on = half == 1;
            const juce::Rectangle<float> r (44.0f * (float) half + 1.5f, 1.5f, 41.0f, 19.0f);
            g.setGradientFill (ColourGradient (on ? Colour (0xff3b434d) : Colour (0xff58616c), 0, r.getY(),
                                               on ? Colour (0xff262b32) : Colour (0xff30363e), 0, r.getBottom(), false));
            g.fillRoundedRectangle (r, 4.0f);
            g.setColour (Colour (0xff101317));
            g.drawRoundedRectangle (r, 4.0f, 1.0f);
            const juce::Rectangle<float> lamp (r.getCentreX() - 9.0f, r.getCentreY() - 2.0f, 18.0f, 4.0f);

            if (on)
            {
                g.setGradientFill (ColourGradient (Colour (0x90ffb040), lamp.getCentreX(), lamp.getCentreY(),
                                                   Colour (0x00ffb040), lamp.getCentreX() + 14.0f, lamp.getCentreY(), true));
                g.fillRoundedRectangle (lamp.expanded (5.0f, 4.0f), 4.0f);
            }

            g.setColour (on ? Colour (0xffffc766) : Colour (0xff4a3520));
            g.fillRoundedRectangle (lamp, 2.0f);
        }

        return image;
    }

    Image demoFaderHandle()
    {
        Image image (Image::ARGB, 28, 16, true);
        Graphics g (image);
        const juce::Rectangle<float> body (1.0f, 1.0f, 26.0f, 14.0f);
        g.setGradientFill (ColourGradient (Colour (0xff66707c), 0, 1, Colour (0xff20252c), 0, 15, false));
        g.fillRoundedRectangle (body, 2.5f);
        g.setColour (Colour (0xffe8a33c));
        g.fillRect (3.0f, 7.0f, 22.0f, 2.0f);
        g.setColour (Colour (0xff0d1014));
        g.drawRoundedRectangle (body, 2.5f, 1.0f);
        return image;
    }

    Image demoLamp()
    {
        Image image (Image::ARGB, 14, 14, true);
        Graphics g (image);
        g.setGradientFill (ColourGradient (Colour (0xffff6a50), 6, 5, Colour (0xffb01808), 10, 12, true));
        g.fillEllipse (1.0f, 1.0f, 12.0f, 12.0f);
        g.setColour (Colour (0xa0ffffff));
        g.fillEllipse (4.0f, 3.5f, 3.0f, 2.5f);
        return image;
    }

    Image demoBar()
    {
        Image image (Image::ARGB, 6, 80, true);
        Graphics g (image);
        ColourGradient grad (Colour (0xffff4a3a), 0, 0, Colour (0xff2fb85a), 0, 80, false);
        grad.addColour (0.2, Colour (0xffffc233));
        grad.addColour (0.4, Colour (0xff8be05a));
        g.setGradientFill (grad);

        for (int y = 0; y < 80; y += 4) // segmented like an LED bar
            g.fillRect (0, y, 6, 3);

        return image;
    }

    // Where the demo layout puts its controls (see demoLayout below).
    Image demoPanel()
    {
        const int w = 640, h = 300;
        Image image (Image::ARGB, w, h, true);

        {
            Graphics g (image);
            g.setGradientFill (ColourGradient (Colour (0xff34302c), 0, 0, Colour (0xff17191d), 0, (float) h, false));
            g.fillAll();
        }

        brushedTexture (image, image.getBounds(), 0.04f);
        Graphics g (image);

        recess (g, { 124.0f, 14.0f, 342.0f, 58.0f }, 6.0f, Colour (0xff0b0d10));     // name display
        recess (g, { 16.0f, 6.0f, 98.0f, 98.0f }, 8.0f, Colour (0xff07090b));         // VU bezel
        recess (g, { 476.0f, 20.0f, 22.0f, 22.0f }, 11.0f, Colour (0xff07090b));      // lamp
        recess (g, { 501.0f, 10.0f, 24.0f, 88.0f }, 3.0f, Colour (0xff050607));       // meters
        recess (g, { 550.0f, 14.0f, 8.0f, 142.0f }, 3.0f, Colour (0xff050607));       // fader slot

        for (int i = 0; i <= 10; ++i) // fader scale
        {
            const auto y = 18.0f + 134.0f * (float) i / 10.0f;
            g.setColour (i % 5 == 0 ? Colour (0xffe8a33c) : Colour (0xff7d858f));
            g.fillRect (570.0f, y, i % 5 == 0 ? 10.0f : 6.0f, 1.0f);
        }

        for (int i = 0; i < 5; ++i)
            knobScale (g, 44.0f + 65.0f * (float) i, 134.0f, 26.0f);

        recess (g, { 338.0f, 108.0f, 54.0f, 54.0f }, 27.0f, Colour (0xff0c0f13));     // plain knob
        recess (g, { 396.0f, 108.0f, 128.0f, 58.0f }, 4.0f, Colour (0xff101317));     // combos
        recess (g, { 14.0f, 171.0f, 178.0f, 30.0f }, 4.0f, Colour (0xff101317));      // toggles and pad
        recess (g, { 396.0f, 171.0f, 214.0f, 30.0f }, 4.0f, Colour (0xff101317));     // navigation
        recess (g, { 6.0f, 206.0f, 628.0f, 88.0f }, 4.0f, Colour (0xff080a0d));       // keyboard bed

        auto accent = ColourGradient (Colour (0x00e8a33c), 130, 0, Colour (0x00e8a33c), 460, 0, false);
        accent.addColour (0.5, Colour (0xffe8a33c));
        g.setGradientFill (accent);
        g.fillRect (130.0f, 80.0f, 330.0f, 1.5f);

        g.setColour (Colour (0x80000000));
        g.drawRect (0, 0, w, h, 1);

        for (const auto& s : { juce::Point<float> (8, 200), { w - 8.0f, 200 }, { w - 8.0f, 8 } })
            screw (g, s.x, s.y);

        return image;
    }

    juce::String encoded (const Image& image)
    {
        juce::MemoryOutputStream out;
        juce::PNGImageFormat().writeImageToStream (image, out);
        return out.getMemoryBlock().toBase64Encoding();
    }

    // The demo's layout: every control kind, on the pictures above.
    juce::String demoLayout()
    {
        juce::String x;
        x << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
          << "<player width=\"640\" height=\"300\">\n  <images>\n"
          << "    <1>" << encoded (demoKnob (64, 48)) << "</1>\n"
          << "    <2>" << encoded (demoButton()) << "</2>\n"
          << "    <3>" << encoded (demoFaderHandle()) << "</3>\n"
          << "    <4>" << encoded (demoBar()) << "</4>\n"
          << "    <5>" << encoded (demoLamp()) << "</5>\n"
          << "    <6>" << encoded (vu (40, 90)) << "</6>\n"
          << "  </images>\n"
          << "  <vu x=\"20\" y=\"10\" width=\"90\" height=\"90\" 1=\"6\" 2=\"33\"/>\n"
          << "  <label x=\"130\" y=\"18\" width=\"330\" height=\"28\" 2=\"1\" 5=\"36\" 7=\"20\" 16777957=\"fff2e6cc\"/>\n"
          << "  <label x=\"130\" y=\"46\" width=\"330\" height=\"22\" 2=\"2\" 5=\"36\" 7=\"15\" 16777957=\"ffe8a33c\"/>\n"
          << "  <meter x=\"480\" y=\"24\" width=\"14\" height=\"14\" 1=\"5\" 2=\"34\" 3=\"true\"/>\n"
          << "  <meter x=\"505\" y=\"14\" width=\"6\" height=\"80\" 1=\"4\" 2=\"1\"/>\n"
          << "  <meter x=\"515\" y=\"14\" width=\"6\" height=\"80\" 1=\"4\" 2=\"2\"/>\n"
          << "  <fader x=\"540\" y=\"10\" width=\"28\" height=\"150\" 1=\"3\" 2=\"100\" 9=\"1\"/>\n"
          << "  <knob x=\"20\" y=\"110\" width=\"48\" height=\"48\" 1=\"1\" 2=\"2\"/>\n"
          << "  <knob x=\"85\" y=\"110\" width=\"48\" height=\"48\" 1=\"1\" 2=\"3\"/>\n"
          << "  <knob x=\"150\" y=\"110\" width=\"48\" height=\"48\" 1=\"1\" 2=\"10\"/>\n"
          << "  <knob x=\"215\" y=\"110\" width=\"48\" height=\"48\" 1=\"1\" 2=\"414\"/>\n"
          << "  <knob x=\"280\" y=\"110\" width=\"48\" height=\"48\" 1=\"1\" 2=\"104\" 9=\"1\"/>\n"
          << "  <knob x=\"345\" y=\"115\" width=\"40\" height=\"40\" 2=\"1\" 16782198=\"ff2a2f36\" 16782197=\"ffe8a33c\"/>\n"
          << "  <combo x=\"400\" y=\"112\" width=\"120\" height=\"22\" 2=\"3\" 16780132=\"ff1b1f25\" 16779876=\"fff2e6cc\" 16780388=\"ff3a414b\" 16780644=\"ff3a414b\" 16780900=\"ffe8a33c\"/>\n"
          << "  <combo x=\"400\" y=\"140\" width=\"120\" height=\"22\" 2=\"2\" 16780132=\"ff1b1f25\" 16779876=\"fff2e6cc\" 16780388=\"ff3a414b\" 16780644=\"ff3a414b\" 16780900=\"ffe8a33c\"/>\n"
          << "  <button x=\"20\" y=\"175\" width=\"44\" height=\"22\" 1=\"2\" 2=\"203\" 3=\"true\"/>\n"
          << "  <button x=\"70\" y=\"175\" width=\"60\" height=\"22\" 2=\"201\" 3=\"true\" 8=\"Delay\" 16777572=\"ff3a414b\" 16777573=\"ffe8a33c\"/>\n"
          << "  <button x=\"140\" y=\"175\" width=\"44\" height=\"22\" 1=\"2\" 2=\"10\" 10=\"28\"/>\n"
          << "  <button x=\"400\" y=\"175\" width=\"30\" height=\"22\" 2=\"6\" 8=\"&lt;\"/>\n"
          << "  <button x=\"435\" y=\"175\" width=\"30\" height=\"22\" 2=\"7\" 8=\"&gt;\"/>\n"
          << "  <button x=\"470\" y=\"175\" width=\"60\" height=\"22\" 2=\"8\" 8=\"Info\"/>\n"
          << "  <button x=\"535\" y=\"175\" width=\"70\" height=\"22\" 2=\"9\" 8=\"All off\"/>\n"
          << "  <keyboard x=\"10\" y=\"210\" width=\"620\" height=\"80\" 4=\"36,96\" 3=\"true\"/>\n"
          << "</player>\n";
        return x;
    }

    bool write (const Image& image, const juce::File& file)
    {
        file.deleteFile();
        juce::FileOutputStream out (file);
        juce::PNGImageFormat png;
        return out.openedOk() && png.writeImageToStream (image, out);
    }
    Image previewSheet (const Image& buttonImage, const Image& faderImage, const Image& meterImage, const Image& vuImage)
    {
        Image sheet (Image::ARGB, 760, 240, true);
        Graphics g (sheet);
        g.fillAll (Colour (0xff808890));
        g.setImageResamplingQuality (Graphics::lowResamplingQuality);
        g.drawImage (buttonImage, 10, 10, 272, 136, 0, 0, 34, 17);
        g.drawImage (faderImage, 300, 10, 124, 136, 0, 0, 31, 34);
        g.drawImage (meterImage, 440, 10, 20, 140, 0, 0, 2, 14);

        for (int i = 0; i < 3; ++i)
        {
            const int frame = i == 0 ? 0 : (i == 1 ? 30 : 59);
            g.drawImage (vuImage, 470 + i * 95, 10, 90, 90, 0, frame * 100, 100, 100);
        }

        return sheet;
    }
} // namespace

int main (int argc, char** argv)
{
    if (argc != 2 && argc != 3)
    {
        std::fprintf (stderr, "usage: MakePlayerPictures <folder> [preview.png]\n");
        return 2;
    }

    const juce::File folder = juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]);
    folder.createDirectory();

    const std::pair<const char*, Image> pictures[] { { "background.png", background() }, { "button.png", button() },
                                                     { "fader.png", fader() }, { "meter.png", meter() }, { "vu.png", vu() } };

    for (const auto& [name, image] : pictures)
    {
        if (! write (image, folder.getChildFile (name)))
        {
            std::fprintf (stderr, "cannot write %s\n", name);
            return 1;
        }
    }

    // The demo instrument's panel and layout (compiled into the demo generator).
    const auto demoFolder = folder.getSiblingFile ("demo");
    demoFolder.createDirectory();

    if (! write (demoPanel(), demoFolder.getChildFile ("panel.png"))
        || ! demoFolder.getChildFile ("layout.xml").replaceWithText (demoLayout()))
    {
        std::fprintf (stderr, "cannot write the demo's panel\n");
        return 1;
    }

    if (argc == 3)
        write (previewSheet (pictures[1].second, pictures[2].second, pictures[3].second, pictures[4].second),
               juce::File::getCurrentWorkingDirectory().getChildFile (argv[2]));

    return 0;
}
