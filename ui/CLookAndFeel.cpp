#include "CLookAndFeel.h"

#include "shell/UiFactory.h"

CLookAndFeel::CLookAndFeel()
{
    setColour (0x1000100, juce::Colour (0xfffffafa));
    setColour (0x1000400, juce::Colour (0xffd3d3d3));
    setColour (0x1001900, juce::Colour (0xff00ffff));
    setColour (0x1001a00, juce::Colour (0xff87ceeb));
}

std::unique_ptr<juce::LookAndFeel> createPlayerLookAndFeel()
{
    return std::make_unique<CLookAndFeel>();
}
