/*
 * A singleton that holds raw pointers to the living meters and lowers each one on its 50 ms timer.
 * The timer starts with the first meter added and stops when the list empties, and removal drops
 * every copy of a pointer.
 */
#include "RLevelMeterDriver.h"

#include "RLevelMeter.h"

JUCE_IMPLEMENT_SINGLETON (RLevelMeterDriver)

RLevelMeterDriver::~RLevelMeterDriver()
{
    stopTimer();
    clearSingletonInstance();
}

void RLevelMeterDriver::addMeter (RLevelMeter* meter)
{
    const juce::ScopedLock sl (lock);

    if (meters.isEmpty())
        startTimer (50);

    meters.add (meter);
}

void RLevelMeterDriver::removeMeter (RLevelMeter* meter)
{
    const juce::ScopedLock sl (lock);
    meters.removeAllInstancesOf (meter);

    if (meters.isEmpty())
        stopTimer();
}

int RLevelMeterDriver::getNumMeters() const
{
    const juce::ScopedLock sl (lock);
    return meters.size();
}

void RLevelMeterDriver::step()
{
    for (int i = 0;; ++i)
    {
        RLevelMeter* meter = nullptr;

        {
            const juce::ScopedLock sl (lock);

            // The lock is held only while one entry is fetched, and the size is checked again on
            // each pass, so releaseStep and repaint run unlocked.
            if (i >= meters.size())
                break;

            meter = meters.getUnchecked (i);
        }

        if (meter->releaseStep())
            meter->repaint();
    }
}
