#pragma once

#include "CSpinner.h"

#include <juce_gui_basics/juce_gui_basics.h>

// The overlay shown over the editor while an instrument loads for more than a second: the
// loading instrument's colour, a spinner, "Please wait..." and a progress bar.
class CLoadingComponent : public juce::Component
{
public:
    CLoadingComponent();
    ~CLoadingComponent() override;

    void setOverlayColour (juce::Colour c);
    void setProgress (double fraction) { progress = fraction; }

    double getProgress() const noexcept { return progress; }
    juce::Colour getOverlayColour() const noexcept { return overlayColour; }
    juce::ProgressBar& getProgressBar() noexcept { return *progressBar; }
    juce::Label& getHintLabel() noexcept { return *hintLabel; }
    CSpinner& getSpinner() noexcept { return *spinner; }

    void paint (juce::Graphics&) override;
    void resized() override;

private:
    double progress = -1.0;
    std::unique_ptr<juce::ProgressBar> progressBar;
    std::unique_ptr<juce::Label> hintLabel;
    std::unique_ptr<CSpinner> spinner;
    juce::Colour overlayColour { 0xffd3d3d3 };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CLoadingComponent)
};
