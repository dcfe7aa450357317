/*
 * Keeps a 0..1 value and turns presses, drags, releases, double clicks and wheel moves into new
 * values through ControlMath's pixel arithmetic, then repaints and tells the delegate. Drags
 * report with isFinal false, and the other paths go through changeTo, which reports final.
 */
#include "RFader.h"

#include "ui/controls/ControlMath.h"

using namespace lrx::controls;

void RFader::setValue (float v, bool isFinal, bool notify)
{
    if (v == value)
        return;

    value = juce::jlimit (0.0f, 1.0f, v);
    repaint();

    if (notify && delegate != nullptr)
        delegate->faderValueChanged (this, isFinal);
}

void RFader::setImage (const juce::Image& handle)
{
    handleImage = handle;
    repaint();
}

void RFader::setVertical (bool shouldBeVertical)
{
    vertical = shouldBeVertical;
    repaint();
}

int RFader::handleLength() const noexcept
{
    if (! handleImage.isValid())
        return 0;

    return vertical ? handleImage.getHeight() : handleImage.getWidth();
}

int RFader::travel() const noexcept
{
    return (vertical ? getHeight() : getWidth()) - handleLength();
}

// A 200 px vertical fader with a 40 px handle has a travel of 160, and value 0.75 puts the handle
// at (int) (160 * 0.25) = 40.
int RFader::handlePosition() const noexcept
{
    return faderHandlePosition (travel(), value, vertical);
}

void RFader::changeTo (float v)
{
    v = juce::jlimit (0.0f, 1.0f, v);

    if (v == value)
        return;

    value = v;
    repaint();

    if (delegate != nullptr)
        delegate->faderValueChanged (this, true);
}

void RFader::mouseDown (const juce::MouseEvent& e)
{
    const auto h = handlePosition();

    // A press on the handle, ends included, records the handle's position so that later drags move
    // relative to it. A press anywhere else leaves dragging false.
    if (faderPressHitsHandle (vertical ? e.y : e.x, h, handleLength()))
    {
        grabOffset = h;
        dragging = true;
    }
}

void RFader::mouseDrag (const juce::MouseEvent& e)
{
    if (! dragging)
        return;

    const auto distance = vertical ? e.getDistanceFromDragStartY() : e.getDistanceFromDragStartX();
    // With the handle grabbed at 40 and a drag of 20 px downward, (20 + 40) / 160 = 0.375, so the
    // vertical value becomes 0.625. setValue clamps any overshoot.
    setValue (faderDragValue (distance, grabOffset, travel(), vertical), false, true);
}

void RFader::mouseUp (const juce::MouseEvent& e)
{
    // Only a release with no handle press before it moves the value, jumping to the release point.
    // After a drag, the release just clears the flag.
    if (! dragging)
        changeTo (faderReleaseValue (vertical ? e.y : e.x, travel(), vertical));

    dragging = false;
}

void RFader::mouseDoubleClick (const juce::MouseEvent&)
{
    changeTo (defaultValue);
}

void RFader::mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails& wheel)
{
    changeTo (value + faderWheelDelta (wheel.deltaX, wheel.deltaY, vertical));
}

void RFader::paint (juce::Graphics& g)
{
    if (! handleImage.isValid() || ! isEnabled())
        return;

    const auto offset = handlePosition();
    g.drawImageAt (handleImage, vertical ? 0 : offset, vertical ? offset : 0);
}
