// The demo instrument's own panel and pictures, drawn for MakePlayerPictures.

#include "PictureParts.h"

#include <cmath>

using juce::Colour;
using juce::ColourGradient;
using juce::Graphics;
using juce::Image;
using juce::Path;
using pictures::pi;

namespace
{
    // Draws a film strip of `frames` knob pictures, each size x size, stacked top to bottom. Frame
    // k shows the value k / (frames - 1), so with 64 frames frame 0 is empty, frame 63 is full and
    // frame 32 is about 0.51. Angles run clockwise from straight up (x uses sin, y uses -cos) over
    // 270 degrees, from -0.75 pi to +0.75 pi, the same sweep that knobScale ticks.
    Image demoKnob (int frames, int size)
    {
        Image image (Image::ARGB, size, size * frames, true);
        Graphics g (image);

        for (int k = 0; k < frames; ++k)
        {
            // Each frame is drawn at its own vertical offset; for size 48, frame 2 starts at y 96
            // and its centre is at (24, 120).
            const auto top = (float) (size * k);
            const auto c = juce::Point<float> ((float) size * 0.5f, top + (float) size * 0.5f);
            // The 2 px margin keeps the 3 px ring stroke inside the frame; for size 48 the ring
            // runs at radius 21 and reaches out to 22.5.
            const auto r = (float) size * 0.5f - 2.0f;
            const auto value = (float) k / (float) (frames - 1);
            const auto start = -0.75f * pi, angle = start + 1.5f * pi * value;

            // The value ring: dim track, amber up to the value.
            Path track, lit;
            track.addCentredArc (c.x, c.y, r - 1.0f, r - 1.0f, 0.0f, start, 0.75f * pi, true);
            g.setColour (Colour (0xff0c0f13));
            g.strokePath (track, juce::PathStrokeType (3.0f));

            // Frame 0 gets only the dim track; every later frame adds an amber arc from the start
            // angle to its value's angle.
            if (value > 0.0f)
            {
                lit.addCentredArc (c.x, c.y, r - 1.0f, r - 1.0f, 0.0f, start, angle, true);
                g.setColour (Colour (0xffe8a33c));
                g.strokePath (lit, juce::PathStrokeType (3.0f));
            }

            // The cap: brushed metal look from a conical sweep of greys.
            const auto cap = r - 6.0f;
            // A translucent black disc 1.5 px lower than the cap, drawn first so the cap covers
            // all but its lower edge, which then reads as a shadow.
            g.setColour (Colour (0x80000000));
            g.fillEllipse (c.x - cap, c.y - cap + 1.5f, cap * 2.0f, cap * 2.0f);
            // A vertical three-stop gradient: light at the cap's top, mid grey at its centre and
            // dark at its bottom.
            ColourGradient metal (Colour (0xffd6dbe1), c.x, c.y - cap, Colour (0xff454c55), c.x, c.y + cap, false);
            metal.addColour (0.5, Colour (0xff8a929c));
            g.setGradientFill (metal);
            g.fillEllipse (c.x - cap, c.y - cap, cap * 2.0f, cap * 2.0f);
            g.setColour (Colour (0xff1c2026));
            g.drawEllipse (c.x - cap, c.y - cap, cap * 2.0f, cap * 2.0f, 1.0f);

            // The pointer runs from 35% to 90% of the cap radius along the frame's angle; size 48
            // gives a cap of 16, so it runs from 5.6 to 14.4 px off centre.
            const auto inner = cap * 0.35f, outer = cap * 0.9f;
            g.setColour (Colour (0xff1a1d22));
            g.drawLine (c.x + std::sin (angle) * inner, c.y - std::cos (angle) * inner,
                        c.x + std::sin (angle) * outer, c.y - std::cos (angle) * outer, 2.5f);
        }

        return image;
    }

    // Draws the button strip that the layout's image buttons use: the left half is the off state
    // and the right half the on state.
    Image demoButton()
    {
        // Two 44 x 22 halves: off (dark, lamp dim) and on (lamp lit amber).
        Image image (Image::ARGB, 88, 22, true);
        Graphics g (image);

        for (int half = 0; half < 2; ++half)
        {
            const auto on = half == 1;
            // Each face is inset 1.5 px within its 44 px half, so half 1 starts at x 45.5 and the
            // 1 px outline stays inside the image.
            const juce::Rectangle<float> r (44.0f * (float) half + 1.5f, 1.5f, 41.0f, 19.0f);
            // The on face takes the darker gradient, so it reads as pushed in.
            g.setGradientFill (ColourGradient (on ? Colour (0xff3b434d) : Colour (0xff58616c), 0, r.getY(),
                                               on ? Colour (0xff262b32) : Colour (0xff30363e), 0, r.getBottom(), false));
            g.fillRoundedRectangle (r, 4.0f);
            g.setColour (Colour (0xff101317));
            g.drawRoundedRectangle (r, 4.0f, 1.0f);
            const juce::Rectangle<float> lamp (r.getCentreX() - 9.0f, r.getCentreY() - 2.0f, 18.0f, 4.0f);

            if (on)
            {
                // A radial halo, drawn before the lamp so the lamp sits on top of it. It fades to
                // transparent 14 px from the lamp's centre, which is the horizontal edge of the
                // lamp rectangle once it is expanded by 5.
                g.setGradientFill (ColourGradient (Colour (0x90ffb040), lamp.getCentreX(), lamp.getCentreY(),
                                                   Colour (0x00ffb040), lamp.getCentreX() + 14.0f, lamp.getCentreY(), true));
                g.fillRoundedRectangle (lamp.expanded (5.0f, 4.0f), 4.0f);
            }

            g.setColour (on ? Colour (0xffffc766) : Colour (0xff4a3520));
            g.fillRoundedRectangle (lamp, 2.0f);
        }

        return image;
    }

    // A 28 x 16 fader handle; its amber line at y 7 to 9 sits at the handle's vertical centre.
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

    // A 14 x 14 red lamp: a radial gradient centred toward the top left and a small white
    // highlight give it a domed look.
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

    // A 6 x 80 level bar cut into 20 segments of 3 px with 1 px gaps. The gradient spans the full
    // height, so the top segments are red, those near y 16 are amber and those from y 32 down are
    // green.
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

    // Turns the image into PNG bytes and then Base64 text. The Base64 alphabet has no character
    // that XML markup treats specially, so the strips can sit inside the layout's image elements.
    juce::String encoded (const Image& image)
    {
        juce::MemoryOutputStream out;
        juce::PNGImageFormat().writeImageToStream (image, out);
        return out.getMemoryBlock().toBase64Encoding();
    }
} // namespace

namespace pictures
{
    // Where the demo layout puts its controls (see demoLayout below).
    Image demoPanel()
    {
        // 640 x 300 is the same width and height that demoLayout gives its player element.
        const int w = 640, h = 300;
        Image image (Image::ARGB, w, h, true);

        {
            // This Graphics is scoped so that it is gone before brushedTexture reads and rewrites
            // the pixels directly.
            Graphics g (image);
            g.setGradientFill (ColourGradient (Colour (0xff34302c), 0, 0, Colour (0xff17191d), 0, (float) h, false));
            g.fillAll();
        }

        // The texture goes over the gradient but under every recess, scale and screw drawn next.
        brushedTexture (image, image.getBounds(), 0.04f);
        Graphics g (image);

        recess (g, { 124.0f, 14.0f, 342.0f, 58.0f }, 6.0f, Colour (0xff0b0d10));     // name display
        // A 98 px square at (16, 6) leaves 4 px around the 90 x 90 VU that the layout puts at (20,
        // 10).
        recess (g, { 16.0f, 6.0f, 98.0f, 98.0f }, 8.0f, Colour (0xff07090b));         // VU bezel
        // This recess leaves 4 px around the 14 x 14 lamp meter at (480, 24).
        recess (g, { 476.0f, 20.0f, 22.0f, 22.0f }, 11.0f, Colour (0xff07090b));      // lamp
        recess (g, { 501.0f, 10.0f, 24.0f, 88.0f }, 3.0f, Colour (0xff050607));       // meters
        // The slot's centre, x 554, is the centre of the 28 px wide fader at x 540.
        recess (g, { 550.0f, 14.0f, 8.0f, 142.0f }, 3.0f, Colour (0xff050607));       // fader slot

        // Eleven marks spaced 13.4 px apart from y 18 to y 152; marks 0, 5 and 10 are longer and
        // amber.
        for (int i = 0; i <= 10; ++i) // fader scale
        {
            const auto y = 18.0f + 134.0f * (float) i / 10.0f;
            g.setColour (i % 5 == 0 ? Colour (0xffe8a33c) : Colour (0xff7d858f));
            g.fillRect (570.0f, y, i % 5 == 0 ? 10.0f : 6.0f, 1.0f);
        }

        // The centres 44 + 65 i match the five 48 x 48 knobs at x 20, 85, 150, 215 and 280 (each x
        // + 24), and y 134 is 110 + 24. Radius 26 puts the ticks just outside each 24 px knob.
        for (int i = 0; i < 5; ++i)
            knobScale (g, 44.0f + 65.0f * (float) i, 134.0f, 26.0f);

        // Corner 27 is half of 54, so this recess is a circle, centred at (365, 135) like the 40 x
        // 40 knob at (345, 115).
        recess (g, { 338.0f, 108.0f, 54.0f, 54.0f }, 27.0f, Colour (0xff0c0f13));     // plain knob
        recess (g, { 396.0f, 108.0f, 128.0f, 58.0f }, 4.0f, Colour (0xff101317));     // combos
        recess (g, { 14.0f, 171.0f, 178.0f, 30.0f }, 4.0f, Colour (0xff101317));      // toggles and pad
        recess (g, { 396.0f, 171.0f, 214.0f, 30.0f }, 4.0f, Colour (0xff101317));     // navigation
        recess (g, { 6.0f, 206.0f, 628.0f, 88.0f }, 4.0f, Colour (0xff080a0d));       // keyboard bed

        // Transparent amber at both ends and opaque at the middle, spanning x 130 to 460 exactly
        // like the line, so the line fades out at both ends.
        auto accent = ColourGradient (Colour (0x00e8a33c), 130, 0, Colour (0x00e8a33c), 460, 0, false);
        accent.addColour (0.5, Colour (0xffe8a33c));
        g.setGradientFill (accent);
        g.fillRect (130.0f, 80.0f, 330.0f, 1.5f);

        g.setColour (Colour (0x80000000));
        g.drawRect (0, 0, w, h, 1);

        // The screw centres sit 8 px in from the panel's edges.
        for (const auto& s : { juce::Point<float> (8, 200), { w - 8.0f, 200 }, { w - 8.0f, 8 } })
            screw (g, s.x, s.y);

        return image;
    }

    // The demo's layout: every control kind, on the pictures above.
    juce::String demoLayout()
    {
        // Builds the layout XML by hand. Each image is one of the strips drawn above, as Base64
        // PNG, and the strip sizes match their controls: 64 frames of 48 px for the 48 x 48 knobs,
        // and 40 frames of 90 px for the 90 x 90 VU. The arrow buttons' labels are written as &lt;
        // and &gt; because they sit in attribute values.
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
} // namespace pictures
