#pragma once

#include "shell/CQRV.h"

#include <juce_gui_basics/juce_gui_basics.h>

// The installed instruments as the rows of a list box: each row shows the program's name, and a
// double click loads it. Message thread.
class ProgramListModel : public juce::ListBoxModel
{
public:
    explicit ProgramListModel (CQRV& processor) : player (processor) {}

    int getNumRows() override;
    void paintListBoxItem (int row, juce::Graphics&, int width, int height, bool selected) override;
    void listBoxItemDoubleClicked (int row, const juce::MouseEvent&) override;

private:
    CQRV& player;
};
