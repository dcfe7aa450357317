#pragma once

#include "compat/clap/clap_abi.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

namespace lrxclap
{
    // The one plug-in of the module.
    extern const clap_plugin_descriptor_t descriptor;

    // CLAP parameter ids are numbers: the control number the other formats use as their ID
    // ("2" is 2); for the per-group parameters ("<group> <control>", counting groups from 0) a
    // thousand times the group's number counted from 1, plus the control number: "3 104" is
    // 4104. Stable across versions like the other formats' IDs; 0 for an ID that is neither.
    clap_id parameterIdFromString (const juce::String& id);

    // Creates the plug-in object for a host. Main thread.
    const clap_plugin_t* createPlugin (const clap_host_t* host);

    // Module-wide framework set-up, counted: the entry's init and deinit.
    bool initialiseModule();
    void shutdownModule();
}
