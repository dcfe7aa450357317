/*
 * Builds the plug-in's host parameters and routes each change back into the processor. A plain
 * parameter writes its value through a pointer into the instrument's settings, then asks the
 * player to update and the editor to refresh. A group parameter instead hands its value to the
 * processor's setGroupParameter, which reaches the group when the model allows.
 * createPlayerParameters makes every parameter once and registers them in nested groups. Each ID
 * comes from the control number (and group index) through parameterIdFor, so the same number gives
 * the same ID in every format except LV2.
 */
#include "CQRVParameter.h"

#include "CQRV.h"

namespace
{
    // Control numbers whose ranges are skewed by rangeFor; they must match the numbers passed in
    // createPlayerParameters.
    constexpr int glideTimeControl = 1;
    constexpr int cutoffControl = 10;

    juce::NormalisableRange<float> rangeFor (int controlNumber, float minimum, float maximum)
    {
        // With skew 0.2 the knob spends most of its travel on the low end: normalised 0.5 maps to
        // 0.5^(1/0.2) = 0.03125 of the range, so halfway on the 0 to 1 s glide is about 31 ms.
        // Interval 0 means no snapping.
        const auto skew = (controlNumber == glideTimeControl || controlNumber == cutoffControl) ? 0.2f : 1.0f;
        return { minimum, maximum, 0.0f, skew };
    }

    juce::ParameterID idFor (CQRV& processor, const juce::String& controlId)
    {
        // The parameter's version hint is 1 for every parameter made here.
        return { parameterIdFor (controlId, processor.wrapperType), 1 };
    }
}

// The ID the host sees for a control. Under LV2 it starts with a letter and has no spaces: group
// control "2 100" becomes "p2_100" and control "3" becomes "p3". Other formats keep the control ID
// unchanged.
juce::String parameterIdFor (const juce::String& controlId, juce::AudioProcessor::WrapperType wrapper)
{
    if (wrapper == juce::AudioProcessor::wrapperType_LV2)
        return "p" + controlId.replaceCharacter (' ', '_');

    return controlId;
}

//==================================================================================================
CQRVParameter::CQRVParameter (CQRV& owningProcessor, int number, const juce::String& parameterName, const juce::String& parameterLabel,
                              float minimum, float maximum, float defaultValue, float* targetField)
    : juce::AudioParameterFloat (idFor (owningProcessor, juce::String (number)), parameterName, rangeFor (number, minimum, maximum),
                                 defaultValue, juce::AudioParameterFloatAttributes().withLabel (parameterLabel)),
      owner (owningProcessor), controlNumber (number), target (targetField)
{
}

// Runs whenever the host, the editor or a restore changes the value. The field is written before
// updateSettings, so the player reads the new value.
void CQRVParameter::valueChanged (float newValue)
{
    // Glide time is shown in seconds and kept in milliseconds.
    lrx::storeField (*target, controlNumber == glideTimeControl ? newValue * 1000.0f : newValue);
    owner.getInstrument().player().updateSettings();
    owner.notifyEditor();
}

//==================================================================================================
CQRVBoolParameter::CQRVBoolParameter (CQRV& owningProcessor, int number, const juce::String& parameterName, bool defaultValue,
                                      std::int32_t* targetField)
    : juce::AudioParameterBool (idFor (owningProcessor, juce::String (number)), parameterName, defaultValue),
      owner (owningProcessor), target (targetField)
{
}

void CQRVBoolParameter::valueChanged (bool newValue)
{
    // The settings keep switches as 32-bit integers, 1 for on and 0 for off.
    lrx::storeField (*target, newValue ? 1 : 0);
    owner.getInstrument().player().updateSettings();
    owner.notifyEditor();
}

//==================================================================================================
CQRVGroupParameter::CQRVGroupParameter (CQRV& owningProcessor, int number, const juce::String& parameterName, const juce::String& parameterLabel,
                                        float minimum, float maximum, float defaultValue, int index)
    : juce::AudioParameterFloat (idFor (owningProcessor, juce::String (index) + " " + juce::String (number)), parameterName,
                                 rangeFor (number, minimum, maximum), defaultValue,
                                 juce::AudioParameterFloatAttributes().withLabel (parameterLabel)),
      owner (owningProcessor), controlNumber (number), groupIndex (index)
{
}

void CQRVGroupParameter::valueChanged (float newValue)
{
    // Hosts call this on any thread, the audio thread too, often while the model is held by the
    // editor, a save or a load: the value is handed over without a lock and reaches the group
    // now when the model is free, else at the next block, the next holder of the model or the end
    // of the load (the instrument that load produces gets it).
    owner.setGroupParameter (groupIndex, controlNumber, newValue);
    // Only sets a flag that the editor's timer takes, so this call may come from the audio thread
    // as well.
    owner.notifyEditor();
}

//==================================================================================================
void createPlayerParameters (CQRV& processor)
{
    // The parameters keep raw pointers to fields of these settings, so the settings must stay at
    // the same address for as long as the parameters exist.
    auto& s = processor.getInstrument().model().settings;
    auto& p = processor;

    // Parameters appear to the host in the order they are added, not in control-number order; the
    // chorus adds 409 before 408.
    auto instrument = std::make_unique<juce::AudioProcessorParameterGroup> ("instrument", "Instrument Parameters", "-");
    instrument->addChild (std::make_unique<CQRVParameter> (p, 2, "Gain", "dB", -60.0f, 6.0f, 0.0f, &s.gainDb));
    instrument->addChild (std::make_unique<CQRVParameter> (p, 3, "Pan", "", -1.0f, 1.0f, 0.0f, &s.pan));
    // The range is in seconds; valueChanged stores the field in milliseconds.
    instrument->addChild (std::make_unique<CQRVParameter> (p, 1, "Glide Time", "s", 0.0f, 1.0f, 0.0f, &s.glideTime));
    instrument->addChild (std::make_unique<CQRVParameter> (p, 10, "Filter Cutoff Frequency", "", 0.0f, 1.0f, 1.0f, &s.filterCutoff));
    instrument->addChild (std::make_unique<CQRVParameter> (p, 4, "LFO Rate", "hz", 0.001f, 20.0f, 1.0f, &s.lfoRate));
    instrument->addChild (std::make_unique<CQRVParameter> (p, 5, "LFO Depth", "", 0.0f, 1.0f, 1.0f, &s.lfoDepth));

    auto dist = std::make_unique<juce::AudioProcessorParameterGroup> ("dist", "Distortion Parameters", "-");
    // The switches use control numbers 200 to 203 and the effect amounts 400 to 414, all distinct
    // from the instrument controls 1 to 10.
    dist->addChild (std::make_unique<CQRVBoolParameter> (p, 200, "Distortion Enable", false, &s.distortionEnable));
    dist->addChild (std::make_unique<CQRVParameter> (p, 400, "Distortion Drive", "", 0.0f, 1.0f, 0.0f, &s.distortionDrive));
    dist->addChild (std::make_unique<CQRVParameter> (p, 401, "Distortion Gain", "", 0.0f, 1.0f, 0.0f, &s.distortionGain));
    dist->addChild (std::make_unique<CQRVParameter> (p, 402, "Distortion Mix", "", 0.0f, 1.0f, 0.0f, &s.distortionMix));

    auto delay = std::make_unique<juce::AudioProcessorParameterGroup> ("delay", "Delay Parameters", "-");
    delay->addChild (std::make_unique<CQRVBoolParameter> (p, 201, "Delay Enable", false, &s.delayEnable));
    delay->addChild (std::make_unique<CQRVParameter> (p, 405, "Delay Time", "s", 0.0f, 8.0f, 0.0f, &s.delayTime));
    delay->addChild (std::make_unique<CQRVParameter> (p, 406, "Delay Feedback", "", 0.0f, 1.0f, 0.0f, &s.delayFeedback));
    delay->addChild (std::make_unique<CQRVParameter> (p, 407, "Delay Mix", "", 0.0f, 1.0f, 0.0f, &s.delayMix));

    auto chorus = std::make_unique<juce::AudioProcessorParameterGroup> ("chorus", "Chorus Parameters", "-");
    chorus->addChild (std::make_unique<CQRVBoolParameter> (p, 202, "Chorus Enable", false, &s.chorusEnable));
    chorus->addChild (std::make_unique<CQRVParameter> (p, 409, "Chorus Mod", "", 0.0f, 1.0f, 0.0f, &s.chorusMod));
    chorus->addChild (std::make_unique<CQRVParameter> (p, 408, "Chorus Frequency", "", 0.0f, 1.0f, 0.0f, &s.chorusFrequency));
    chorus->addChild (std::make_unique<CQRVParameter> (p, 410, "Chorus Mix", "", 0.0f, 1.0f, 0.0f, &s.chorusMix));

    auto reverb = std::make_unique<juce::AudioProcessorParameterGroup> ("reverb", "Reverb Parameters", "-");
    reverb->addChild (std::make_unique<CQRVBoolParameter> (p, 203, "Reverb Enable", false, &s.reverbEnable));
    reverb->addChild (std::make_unique<CQRVParameter> (p, 411, "Reverb Size", "", 0.0f, 1.0f, 0.0f, &s.reverbSize));
    reverb->addChild (std::make_unique<CQRVParameter> (p, 412, "Reverb Damping", "", 0.0f, 1.0f, 0.0f, &s.reverbDamping));
    reverb->addChild (std::make_unique<CQRVParameter> (p, 413, "Reverb Width", "", 0.0f, 1.0f, 0.0f, &s.reverbWidth));
    reverb->addChild (std::make_unique<CQRVParameter> (p, 414, "Reverb Mix", "", 0.0f, 1.0f, 0.0f, &s.reverbMix));

    auto effects = std::make_unique<juce::AudioProcessorParameterGroup> ("fxs", "Effect Parameters", "-");
    effects->addChild (std::move (dist));
    effects->addChild (std::move (delay));
    effects->addChild (std::move (chorus));
    effects->addChild (std::move (reverb));

    auto groups = std::make_unique<juce::AudioProcessorParameterGroup> ("groups", "Group Parameters", "-");

    // Ten groups, indexed 0 to 9 while their names count from 1. For example, the gain of "Group
    // 3" has index 2 and the ID "2 100".
    for (int j = 0; j < 10; ++j)
    {
        const auto prefix = "Group " + juce::String (j + 1) + " ";
        auto group = std::make_unique<juce::AudioProcessorParameterGroup> (prefix, prefix + " Parameters", "-");
        // Group control numbers 100 to 107 combine with the index, so each group's parameters get
        // IDs of their own.
        group->addChild (std::make_unique<CQRVGroupParameter> (p, 100, prefix + "Gain", "dB", -60.0f, 6.0f, 0.0f, j));
        group->addChild (std::make_unique<CQRVGroupParameter> (p, 106, prefix + "Pan", "", -1.0f, 1.0f, 0.0f, j));
        group->addChild (std::make_unique<CQRVGroupParameter> (p, 107, prefix + "Tune", "semitone", -12.0f, 12.0f, 0.0f, j));
        group->addChild (std::make_unique<CQRVGroupParameter> (p, 101, prefix + "Attack", "", 0.0f, 2.0f, 1.0f, j));
        group->addChild (std::make_unique<CQRVGroupParameter> (p, 102, prefix + "Decay", "", 0.0f, 2.0f, 1.0f, j));
        group->addChild (std::make_unique<CQRVGroupParameter> (p, 103, prefix + "Sustain", "", 0.0f, 2.0f, 1.0f, j));
        group->addChild (std::make_unique<CQRVGroupParameter> (p, 104, prefix + "Release", "", 0.0f, 2.0f, 1.0f, j));
        groups->addChild (std::move (group));
    }

    // The three top-level groups reach the host in this order. A group ID always holds a space or
    // underscore and a plain ID never does, so the two kinds cannot collide.
    p.addParameterGroup (std::move (instrument));
    p.addParameterGroup (std::move (effects));
    p.addParameterGroup (std::move (groups));
}
