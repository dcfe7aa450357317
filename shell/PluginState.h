#pragma once

#include <juce_core/juce_core.h>

#include "MInstrument.h"

#include <optional>

// The plug-in state that hosts keep in their projects:
//
//   path (UTF-8) NUL | instrument record (592) | group count G (i32) | current group (i32) | G x group record (580)
//
// The path names the instrument file; the rest carries its edited settings. A state of the path
// alone (saved while its instrument was still loading) loads the instrument with its own settings.
namespace pluginState
{
    constexpr size_t maxPathBytes = 4096;

    struct Parsed
    {
        juce::String path;
        juce::MemoryBlock settings;   // everything after the path's NUL
    };

    // Writes the state of an instrument loaded from path (empty before any load). Any thread:
    // the records are read one whole field at a time.
    void write (const lrx::MInstrument& instrument, const juce::String& path, juce::MemoryBlock& destination);

    // Writes the state of a load or restore still on its way: the path, then the settings that
    // will be applied (nothing when the instrument keeps its own).
    void writePending (const juce::String& path, const juce::MemoryBlock& settings, juce::MemoryBlock& destination);

    // Splits a state into its path and settings. A state without a NUL in its first 4096 bytes,
    // or whose settings part is shorter than its counts require, is refused as a whole.
    std::optional<Parsed> parse (const void* data, size_t size);

    // Applies the settings part to the loaded instrument: the playing fields of the instrument
    // record, then, when the group count matches, every group record, the active groups and the
    // current group. Runs with the audio thread held out of group changes (the loader thread).
    // Returns false (and changes nothing) for settings too short for their counts.
    bool apply (lrx::MInstrument& instrument, const juce::MemoryBlock& settings);
}
