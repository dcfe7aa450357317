#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <cstdint>

class ParameterTarget;

// The host's parameters. Each writes its plain value straight into one settings field of the
// engine when the host changes it, recomputes what depends on it, and asks the editor to
// refresh. The flow is one way: editor, MIDI and state changes do not move the parameters.
//
// valueChanged runs on whatever thread the host uses, often the audio thread: it writes whole
// fields, allocates nothing and waits for nothing. A group parameter's value goes through the
// processor's hand-over (GroupParameterSlots), since the groups may be held by another thread.

// The parameter ID a format carries. Most formats keep the control number ("2", "0 100"); LV2
// needs IDs that are valid symbols, so there they get a letter in front and no blank ("p2",
// "p0_100"). Stable for saved sessions of each format.
juce::String parameterIdFor (const juce::String& controlId, juce::AudioProcessor::WrapperType wrapper);

class CQRVParameter : public juce::AudioParameterFloat
{
public:
    CQRVParameter (ParameterTarget& processor, int controlNumber, const juce::String& name, const juce::String& label,
                   float minimum, float maximum, float defaultValue, float* target);

protected:
    void valueChanged (float newValue) override;

private:
    ParameterTarget& owner;
    const int controlNumber;
    float* const target;
};

class CQRVBoolParameter : public juce::AudioParameterBool
{
public:
    CQRVBoolParameter (ParameterTarget& processor, int controlNumber, const juce::String& name, bool defaultValue,
                       std::int32_t* target);

protected:
    void valueChanged (bool newValue) override;

private:
    ParameterTarget& owner;
    std::int32_t* const target;
};

class CQRVGroupParameter : public juce::AudioParameterFloat
{
public:
    CQRVGroupParameter (ParameterTarget& processor, int controlNumber, const juce::String& name, const juce::String& label,
                        float minimum, float maximum, float defaultValue, int groupIndex);

    int getGroupIndex() const noexcept { return groupIndex; }

protected:
    void valueChanged (float newValue) override;

private:
    ParameterTarget& owner;
    const int controlNumber;
    const int groupIndex;
};

// Builds the parameter tree in host-index order (instrument, effects, ten groups) on processor,
// each parameter writing through target.
void createPlayerParameters (juce::AudioProcessor& processor, ParameterTarget& target);
