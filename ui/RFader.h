#pragma once

#include "RFaderDelegate.h"

#include <juce_gui_basics/juce_gui_basics.h>

// A fader that draws only its handle picture over the panel. Value 0..1; 1 is the top of a
// vertical fader and the right end of a horizontal one. Travel = length - handle length.
class RFader : public juce::Component,
               public juce::SettableTooltipClient
{
public:
    RFader() = default;

    void setValue (float v, bool isFinal, bool notify);
    float getValue() const noexcept { return value; }

    void setImage (const juce::Image& handle);
    void setVertical (bool shouldBeVertical);
    bool isVertical() const noexcept { return vertical; }
    void setDefaultValue (float v) noexcept { defaultValue = v; }
    void setDelegate (RFaderDelegate* d) noexcept { delegate = d; }

    // The handle's position along the axis, in whole pixels.
    int handlePosition() const noexcept;
    int travel() const noexcept;

    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void mouseDoubleClick (const juce::MouseEvent&) override;
    void mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails&) override;
    void paint (juce::Graphics&) override;

private:
    juce::Image handleImage;
    float value = 1.0f;
    int grabOffset = 0;
    bool dragging = false;
    bool vertical = true;
    float defaultValue = 1.0f;
    RFaderDelegate* delegate = nullptr;

    int handleLength() const noexcept;
    void changeTo (float v);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (RFader)
};
