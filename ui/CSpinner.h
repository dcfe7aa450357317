#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// A ring of faint petals with one bright petal walking round it every 75 ms; each bright petal
// fades out over 500 ms behind the next. The timer runs while the spinner is visible.
class CSpinner : public juce::Component,
                 private juce::Timer
{
public:
    CSpinner();
    ~CSpinner() override;

    void visibilityChanged() override;
    void paint (juce::Graphics&) override;

    int getCurrentPetal() const noexcept { return currentPetal; }
    const juce::Array<float>& getAngles() const noexcept { return angles; }

    // One step of the animation (the timer's work, callable by tests).
    void step();

    // The bright petal: a copy of the ring's petal shape turned to its place.
    class ProgressPetal : public juce::Component
    {
    public:
        ProgressPetal (const juce::Path& shape, const juce::AffineTransform& placement);
        void paint (juce::Graphics&) override;

    private:
        juce::AffineTransform transform;
        juce::Path path;
    };

private:
    float petalWidth = 0.0f, petalHeight = 0.0f, petalX = 0.0f, petalY = 0.0f;
    juce::Path petalPath;
    int currentPetal = 0;
    juce::Array<float> angles;

    void timerCallback() override { step(); }
    juce::AffineTransform rotationFor (float fractionOfTurn) const;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CSpinner)
};
