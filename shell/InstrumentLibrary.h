#pragma once

#include <juce_core/juce_core.h>

// Finding installed instruments: the ".lrx" files under one or more folders.
namespace instrumentLibrary
{
    // Every file named *.lrx (any case) in the folders of a ";"-separated search path and all
    // their sub-folders, sorted by the natural order of their upper-cased full paths, so that
    // "Piano 2" comes before "piano 3" and "Piano 10".
    juce::Array<juce::File> findInstrumentFiles (const juce::String& folders);

    struct Entry
    {
        juce::File file;
        juce::String name;
    };

    // The instruments among the files: those whose header gives a vendor text. lastVendor is the
    // vendor text of the last file examined (empty when that one was refused).
    juce::Array<Entry> readInstruments (const juce::Array<juce::File>& files, juce::String& lastVendor);

    // Searches a folder and its sub-folders for a file of the given name, ignoring case; the
    // first hit in directory order, or an empty path.
    juce::File findFileInTree (const juce::File& folder, const juce::String& fileName);
}
