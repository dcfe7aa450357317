#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

// A bar across the top of the editor that says how many samples the instrument plays without,
// with "Locate..." (asks for their folder and loads the instrument again) and "Dismiss" (hides
// the bar until the next load). It hides itself when nothing is missing.
class CMissingSamplesNotice : public juce::Component
{
public:
    static constexpr int height = 30;

    CMissingSamplesNotice();

    void setMissingCount (int count);

    // The list for the info box: a heading with the count, then one path a line; a long list
    // ends after maxLines paths with how many more there are.
    static juce::String describe (const juce::StringArray& missing, int maxLines = 12);

    std::function<void()> onLocate;

    juce::Label& getMessage() noexcept { return message; }
    juce::TextButton& getLocateButton() noexcept { return locateButton; }
    juce::TextButton& getDismissButton() noexcept { return dismissButton; }

    void paint (juce::Graphics&) override;
    void resized() override;

private:
    juce::Label message;
    juce::TextButton locateButton { "Locate..." };
    juce::TextButton dismissButton { "Dismiss" };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CMissingSamplesNotice)
};
