#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// A level meter drawn from one picture: a bar that shows part of it (growing to the right when
// the picture is wider than high, else upward) or a lamp whose opacity follows the level. The
// attack is instant (setLevelIfHigher); the shared driver lowers the level 1 dB every 50 ms.
class RLevelMeter : public juce::Component
{
public:
    explicit RLevelMeter (const juce::Image& picture);
    ~RLevelMeter() override;

    void setImage (const juce::Image& picture);
    void setLevelIfHigher (float db);
    void setLinearLevelIfHigher (float x);
    void setMinimumDb (float db);
    void setMaximumDb (float db); // only while the current upper end is above the lower end
    void setLampStyle (bool lamp);

    float getLevelDb() const noexcept { return levelDb; }
    float getMinimumDb() const noexcept { return minDb; }
    float getMaximumDb() const noexcept { return maxDb; }
    bool isLampStyle() const noexcept { return lampStyle; }
    bool isHorizontal() const noexcept { return horizontal; }

    // One step of the fall (the driver's timer); returns whether the level changed.
    bool releaseStep();

    void paint (juce::Graphics&) override;

protected:
    juce::Image image;
    bool lampStyle = false;
    float minDb = -30.0f;
    float maxDb = 0.0f;
    float levelDb = -30.0f;
    bool horizontal = false;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (RLevelMeter)
};
