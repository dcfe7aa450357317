#pragma once

#include "RLevelMeter.h"

// A VU meter drawn from a stacked filmstrip: frame 0 the quietest, the last frame 0 dB. Its
// lower end is -20 dB.
class RVUMeter : public RLevelMeter
{
public:
    explicit RVUMeter (const juce::Image& picture);

    // n < 2 does nothing; otherwise the frame count and the meter's height follow.
    void setFrameCount (int n);
    int getFrameCount() const noexcept { return frameCount; }

    int currentFrame() const noexcept;

    void paint (juce::Graphics&) override;

private:
    int frameCount = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (RVUMeter)
};
