#include "CQRVParameter.h"

#include "GroupParameterSlots.h"
#include "ParameterTarget.h"

#include "model/Controls.h"

namespace
{
    // Every parameter has its row in lrx::controlRows; host control numbers are unique.
    const lrx::ControlRow& rowFor (int controlNumber)
    {
        return *lrx::findHostControl (controlNumber);
    }

    juce::NormalisableRange<float> rangeFor (int controlNumber, float minimum, float maximum)
    {
        return { minimum, maximum, 0.0f, rowFor (controlNumber).host.skew };
    }

    juce::ParameterID idFor (ParameterTarget& processor, const juce::String& controlId)
    {
        return { parameterIdFor (controlId, processor.parameterFormat()), 1 };
    }
}

juce::String parameterIdFor (const juce::String& controlId, juce::AudioProcessor::WrapperType wrapper)
{
    if (wrapper == juce::AudioProcessor::wrapperType_LV2)
        return "p" + controlId.replaceCharacter (' ', '_');

    return controlId;
}

//==================================================================================================
CQRVParameter::CQRVParameter (ParameterTarget& owningProcessor, int number, const juce::String& parameterName, const juce::String& parameterLabel,
                              float minimum, float maximum, float defaultValue, float* targetField)
    : juce::AudioParameterFloat (idFor (owningProcessor, juce::String (number)), parameterName, rangeFor (number, minimum, maximum),
                                 defaultValue, juce::AudioParameterFloatAttributes().withLabel (parameterLabel)),
      owner (owningProcessor), controlNumber (number), target (targetField)
{
}

void CQRVParameter::valueChanged (float newValue)
{
    // In the field's unit (glide time is shown in seconds and kept in milliseconds).
    lrx::storeField (*target, lrx::hostToField (rowFor (controlNumber), newValue));
    owner.applySettings();
    owner.notifyEditor();
}

//==================================================================================================
CQRVBoolParameter::CQRVBoolParameter (ParameterTarget& owningProcessor, int number, const juce::String& parameterName, bool defaultValue,
                                      std::int32_t* targetField)
    : juce::AudioParameterBool (idFor (owningProcessor, juce::String (number)), parameterName, defaultValue),
      owner (owningProcessor), target (targetField)
{
}

void CQRVBoolParameter::valueChanged (bool newValue)
{
    lrx::storeField (*target, newValue ? 1 : 0);
    owner.applySettings();
    owner.notifyEditor();
}

//==================================================================================================
CQRVGroupParameter::CQRVGroupParameter (ParameterTarget& owningProcessor, int number, const juce::String& parameterName, const juce::String& parameterLabel,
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
    owner.notifyEditor();
}

//==================================================================================================
namespace
{
    struct HostTreeSection
    {
        lrx::HostSection section;
        const char* id;
        const char* name;
    };

    constexpr HostTreeSection effectSections[] = {
        { lrx::HostSection::distortion, "dist", "Distortion Parameters" },
        { lrx::HostSection::delay, "delay", "Delay Parameters" },
        { lrx::HostSection::chorus, "chorus", "Chorus Parameters" },
        { lrx::HostSection::reverb, "reverb", "Reverb Parameters" },
    };

    // The instrument-wide parameters of one section, in table order.
    void addMasterParameters (juce::AudioProcessorParameterGroup& to, ParameterTarget& p, lrx::HostSection section)
    {
        auto& s = p.parameterFields();

        for (const auto& row : lrx::controlRows)
        {
            if (row.host.section != section)
                continue;

            const auto& h = row.host;

            if (row.kind == lrx::ControlKind::toggle)
                to.addChild (std::make_unique<CQRVBoolParameter> (p, row.number, row.name, h.defaultValue != 0.0f, &(s.*row.field.masterWhole)));
            else
                to.addChild (std::make_unique<CQRVParameter> (p, row.number, row.name, h.label, h.minimum, h.maximum, h.defaultValue,
                                                              &(s.*row.field.masterFloat)));
        }
    }
}

void createPlayerParameters (juce::AudioProcessor& processor, ParameterTarget& target)
{
    auto& p = target;

    auto instrument = std::make_unique<juce::AudioProcessorParameterGroup> ("instrument", "Instrument Parameters", "-");
    addMasterParameters (*instrument, p, lrx::HostSection::instrument);

    auto effects = std::make_unique<juce::AudioProcessorParameterGroup> ("fxs", "Effect Parameters", "-");

    for (const auto& section : effectSections)
    {
        auto effect = std::make_unique<juce::AudioProcessorParameterGroup> (section.id, section.name, "-");
        addMasterParameters (*effect, p, section.section);
        effects->addChild (std::move (effect));
    }

    auto groups = std::make_unique<juce::AudioProcessorParameterGroup> ("groups", "Group Parameters", "-");

    for (int j = 0; j < GroupParameterSlots::numGroups; ++j)
    {
        const auto prefix = "Group " + juce::String (j + 1) + " ";
        auto group = std::make_unique<juce::AudioProcessorParameterGroup> (prefix, prefix + " Parameters", "-");

        for (const auto* row : lrx::groupHostControls)
        {
            const auto& h = row->host;
            group->addChild (std::make_unique<CQRVGroupParameter> (p, row->number, prefix + row->name, h.label,
                                                                   h.minimum, h.maximum, h.defaultValue, j));
        }

        groups->addChild (std::move (group));
    }

    processor.addParameterGroup (std::move (instrument));
    processor.addParameterGroup (std::move (effects));
    processor.addParameterGroup (std::move (groups));
}
