/*
 * Turns the player's programs into list rows, one per program, each painted with the program's
 * name; a double click asks the player's loader for that row's instrument.
 */
#include "ProgramListModel.h"

int ProgramListModel::getNumRows()
{
    return player.getNumPrograms();
}

void ProgramListModel::paintListBoxItem (int row, juce::Graphics& g, int width, int height, bool selected)
{
    // The selected colour takes precedence over the even/odd row stripe.
    g.fillAll (juce::Colour (selected ? 0xff3875d7 : ((row & 1) == 0 ? 0xffffffff : 0xffedf3fe)));
    g.setColour (juce::Colour (selected ? 0xffffffff : 0xff000000));
    g.drawText (player.getProgramName (row), 2, 0, width - 4, height, juce::Justification::centredLeft, true);
}

void ProgramListModel::listBoxItemDoubleClicked (int row, const juce::MouseEvent&)
{
    player.getLoader().requestInstrument (row, {}, {}, false);
}
