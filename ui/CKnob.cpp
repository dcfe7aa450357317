/*
 * Draws a rotary juce::Slider from a filmstrip image, one frame per knob position. setImage takes
 * the frame layout from lrx::controls::filmstripOf and sizes the knob to one frame, setFrameCount
 * overrides the count, and paint draws the frame that knobFrame picks for the value.
 */
#include "CKnob.h"

#include "ui/controls/ControlMath.h"

CKnob::CKnob()
    : juce::Slider (juce::Slider::RotaryVerticalDrag, juce::Slider::NoTextBox)
{
    // A continuous 0 to 1 range; an interval of 0 means no snapping.
    setRange (0.0, 1.0, 0.0);
}

void CKnob::setImage (const juce::Image& picture)
{
    filmstrip = picture;
    const auto strip = lrx::controls::filmstripOf (picture.getWidth(), picture.getHeight());
    frameCount = strip.frameCount;
    frameWidth = strip.frameWidth;
    frameHeight = strip.frameHeight;
    verticalStrip = strip.vertical;

    // With no valid image the size is left unchanged.
    if (filmstrip.isValid())
        setSize (frameWidth, frameHeight);

    repaint();
}

void CKnob::setFrameCount (int n)
{
    // Ignored without a valid image or with a non-positive count.
    if (n <= 0 || ! filmstrip.isValid())
        return;

    const auto strip = lrx::controls::filmstripOf (filmstrip.getWidth(), filmstrip.getHeight(), n);
    frameCount = strip.frameCount;
    frameWidth = strip.frameWidth;
    frameHeight = strip.frameHeight;
    setSize (frameWidth, frameHeight);
    repaint();
}

int CKnob::currentFrame()
{
    return lrx::controls::knobFrame (valueToProportionOfLength (getValue()), getMaximum(), frameCount);
}

void CKnob::paint (juce::Graphics& g)
{
    // Without a usable strip the knob is filled with plain light grey.
    if (! filmstrip.isValid() || frameCount <= 0)
    {
        g.fillAll (juce::Colour (0xffd3d3d3));
        return;
    }

    const auto i = currentFrame();
    // Frames sit side by side or stacked; frame 3 of a horizontal strip of 40-pixel frames is read
    // from x 120.
    const auto sx = verticalStrip ? 0 : frameWidth * i;
    const auto sy = verticalStrip ? frameHeight * i : 0;
    g.drawImage (filmstrip, 0, 0, frameWidth, frameHeight, sx, sy, frameWidth, frameHeight);
}
