// Draws the player's five built-in pictures and writes them as PNG files:
//   MakePlayerPictures <folder> [preview.png]
// background.png (593 x 242), button.png (34 x 17: normal | pressed), fader.png (31 x 34, the
// handle), meter.png (2 x 14) and vu.png (100 x 6000: 60 frames of 100 x 100, quiet to 0 dB).
// Everything is drawn with paths and a fixed-seed noise, no fonts, so the output is the same on
// every machine. Run it by hand when the design changes and commit its output. Next to the folder
// it also writes demo/panel.png and demo/layout.xml, the demo instrument's own panel and layout
// (every control kind, with pictures of its own embedded). The optional
// preview is one enlarged sheet of the small pictures and three VU frames, for looking at them.

#include "PictureParts.h"

#include <cmath>
#include <cstdio>

namespace
{
    using juce::Colour;
    using juce::ColourGradient;
    using juce::Graphics;
    using juce::Image;
    using juce::Path;
    using namespace pictures;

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
