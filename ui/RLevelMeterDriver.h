#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

class RLevelMeter;

// The one timer that lets every living meter fall back, 1 dB every 50 ms. It runs only while a
// meter exists. Message thread.
class RLevelMeterDriver : private juce::Timer,
                          public juce::DeletedAtShutdown
{
public:
    ~RLevelMeterDriver() override;

    void addMeter (RLevelMeter* meter);
    void removeMeter (RLevelMeter* meter);

    int getNumMeters() const;
    bool isRunning() const noexcept { return isTimerRunning(); }

    // One step of every meter's fall (the timer's work, callable by tests).
    void step();

    JUCE_DECLARE_SINGLETON (RLevelMeterDriver, false)

private:
    RLevelMeterDriver() = default;
    void timerCallback() override { step(); }

    juce::CriticalSection lock;
    juce::Array<RLevelMeter*> meters;
};
