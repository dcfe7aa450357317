#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// The player's look-and-feel, made the desktop default by the processor.
class CLookAndFeel : public juce::LookAndFeel_V3
{
public:
    CLookAndFeel();
};
