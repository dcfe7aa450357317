#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// A rotary knob drawn from a filmstrip: one frame of the picture per position. Mouse handling,
// value, skew and double-click reset are the slider's own.
class CKnob : public juce::Slider
{
public:
    CKnob();

    // The knob takes the size of one frame (its position stays). A null picture leaves no frames.
    void setImage (const juce::Image& picture);

    // Overrides the number of frames derived from the picture's shape; n <= 0 does nothing.
    void setFrameCount (int n);

    int getFrameCount() const noexcept { return frameCount; }
    int getFrameWidth() const noexcept { return frameWidth; }
    int getFrameHeight() const noexcept { return frameHeight; }
    bool isVerticalStrip() const noexcept { return verticalStrip; }

    // The frame that paint draws for the current value.
    int currentFrame();

    void paint (juce::Graphics&) override;

private:
    juce::Image filmstrip;
    int frameCount = 0;
    int frameWidth = 0, frameHeight = 0;
    bool verticalStrip = true;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CKnob)
};
