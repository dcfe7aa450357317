#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include "MInstrument.h"

// What the host's parameters see of the processor: the settings fields they write, the
// recomputation after a write, the hand-over of group values and the editor's refresh request.
// Every call may come on any thread, the audio thread included: none allocates or waits.
class ParameterTarget
{
public:
    virtual ~ParameterTarget() = default;

    // The format the host loaded: parameter IDs depend on it (see parameterIdFor).
    virtual juce::AudioProcessor::WrapperType parameterFormat() const noexcept = 0;

    // The instrument's settings fields, written whole by the parameters and read back by hosts.
    virtual lrx::MInstrumentSettings& parameterFields() noexcept = 0;

    // After a write into parameterFields: recomputes what the settings derive.
    virtual void applySettings() noexcept = 0;

    // A host's value for a group parameter; reaches the group now or at the next chance.
    virtual void setGroupParameter (int groupIndex, int controlNumber, float value) noexcept = 0;

    // Asks the open editor, if any, to refresh from the instrument. Only sets a flag.
    virtual void notifyEditor() noexcept = 0;
};
