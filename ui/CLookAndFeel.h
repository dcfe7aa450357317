#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// The player's look-and-feel, made the desktop default by the processor: the framework's third
// generation with four colours changed, a 15-point menu font, a plain light-grey menu bar, combo
// boxes in the earlier glass style and no toolbar background.
class CLookAndFeel : public juce::LookAndFeel_V3
{
public:
    CLookAndFeel();

    juce::Font getPopupMenuFont() override;
    void drawMenuBarBackground (juce::Graphics&, int width, int height, bool isMouseOverBar, juce::MenuBarComponent&) override;
    void drawComboBox (juce::Graphics&, int width, int height, bool isButtonDown, int buttonX, int buttonY,
                       int buttonW, int buttonH, juce::ComboBox&) override;
    void paintToolbarBackground (juce::Graphics&, int width, int height, juce::Toolbar&) override;

    // The wait cursor over a component marked busy and over everything inside it, whatever
    // cursor a control has of its own (the editor while an instrument loads). Message thread.
    static void setBusy (juce::Component& component, bool busy);
    static bool isBusy (const juce::Component& component);
    juce::MouseCursor getMouseCursorFor (juce::Component& component) override;
};
