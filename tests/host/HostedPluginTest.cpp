// The built plug-in as a host sees it, in each binary format: identity, buses, parameters,
// parameter writes reaching the engine, the state chunk and rendering.
#include "HostHarness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>

using lrxhost::Format;

namespace
{
    class HostedPlugin : public ::testing::TestWithParam<Format>
    {
    protected:
        void SetUp() override
        {
            plugin = lrxhost::loadPlugin (GetParam());
            ASSERT_NE (plugin, nullptr);
        }

        // By the parameter's place in the plug-in's table, wherever the format lists it.
        juce::AudioProcessorParameter* parameter (int index) const
        {
            return lrxhost::parametersInTableOrder (GetParam(), *plugin)[(size_t) index];
        }

        // Moves a parameter the way a host does, then runs one block so that formats which
        // deliver changes with the audio (VST3, LV2) deliver it. The plug-in must be prepared:
        // an LV2 host makes a new instance at every prepareToPlay and hands it the saved state.
        void setThroughHost (int index, float normalised)
        {
            auto* p = parameter (index);
            ASSERT_NE (p, nullptr);
            p->beginChangeGesture();
            p->setValueNotifyingHost (normalised);
            p->endChangeGesture();
            EXPECT_TRUE (lrxhost::renderBlock (*plugin, 512, false));
        }

        lrxhost::StateChunk chunk() const
        {
            return lrxhost::parseChunk (lrxhost::pluginChunk (GetParam(), *plugin));
        }

        std::unique_ptr<juce::AudioPluginInstance> plugin;
    };

    float normalisedFor (const lrxhost::ParameterRow& row, float value)
    {
        return juce::NormalisableRange<float> (row.minimum, row.maximum, 0.0f, row.skew).convertTo0to1 (value);
    }

    // Offsets of the instrument record's fields.
    constexpr size_t glideTimeOffset = 44;
    constexpr size_t filterCutoffOffset = 96;
    constexpr size_t delayFeedbackOffset = 148;
    constexpr size_t delayMixOffset = 152;
    constexpr size_t reverbEnableOffset = 172;
}

TEST_P (HostedPlugin, ReportsIdentityKindAndConnections)
{
    const auto format = GetParam();
    const auto description = lrxhost::describePlugin (format);

    // The version-2 host names the plug-in after its file and shows the effect name beside it.
    EXPECT_EQ (description.descriptiveName, "VORNTAL Piano v3");
    EXPECT_EQ (description.name, format == Format::vst2 ? "VORNTAL_Piano_v3" : "VORNTAL Piano v3");
    EXPECT_EQ (description.manufacturerName, "Pellmark");

    // Version 2 carries the number 0x020903, shown in four parts; LV2 bundles carry no version
    // that the host reads.
    const char* version = format == Format::vst2 ? "2.9.3.0" : format == Format::vst3 ? "2.9.3" : "";
    EXPECT_EQ (description.version, version);

    EXPECT_TRUE (description.isInstrument);
    EXPECT_EQ (description.numInputChannels, 0);
    EXPECT_EQ (description.numOutputChannels, 32);

    EXPECT_TRUE (plugin->acceptsMidi());
    EXPECT_FALSE (plugin->producesMidi());
    EXPECT_FALSE (plugin->supportsDoublePrecisionProcessing());
    EXPECT_TRUE (plugin->hasEditor());
    EXPECT_EQ (plugin->getLatencySamples(), 0);
    EXPECT_EQ (plugin->getTailLengthSeconds(), 0.0);

    EXPECT_EQ (plugin->getTotalNumInputChannels(), 0);
    EXPECT_EQ (plugin->getTotalNumOutputChannels(), 32);
    EXPECT_EQ (plugin->getBusCount (true), 0);
    ASSERT_EQ (plugin->getBusCount (false), 16);

    for (int i = 0; i < 16; ++i)
    {
        // A version-2 host names each bus after the label of its first pin.
        const auto* bus = plugin->getBus (false, i);
        const auto name = "Output " + juce::String (i + 1);
        EXPECT_EQ (bus->getName(), format == Format::vst2 ? name + " L" : name);
        EXPECT_EQ (bus->getCurrentLayout(), juce::AudioChannelSet::stereo()) << "bus " << i;
    }
}

TEST_P (HostedPlugin, ShowsTheParametersInHostOrderWithNamesRangesAndDefaults)
{
    const auto format = GetParam();
    const auto& expected = lrxhost::expectedParameters();
    ASSERT_EQ (expected.size(), 93u);
    const auto inOrder = lrxhost::parametersInTableOrder (format, *plugin);
    EXPECT_EQ (std::set<juce::AudioProcessorParameter*> (inOrder.begin(), inOrder.end()).size(), expected.size());

    for (size_t i = 0; i < expected.size(); ++i)
    {
        const auto& row = expected[i];
        auto* p = inOrder[i];
        SCOPED_TRACE (juce::String ("index ") + juce::String ((int) i) + " " + row.name);
        ASSERT_NE (p, nullptr);

        EXPECT_EQ (p->getName (100), row.name);
        EXPECT_TRUE (p->isAutomatable());

        // Version 2 has no defaults: a fresh instance shows its parameters at them.
        const auto defaultValue = format == Format::vst2 ? p->getValue() : p->getDefaultValue();
        EXPECT_NEAR (defaultValue, normalisedFor (row, row.defaultValue), 1.0e-4f);

        // LV2 ports carry no unit label from the plug-in.
        if (format != Format::lv2)
        {
            EXPECT_EQ (p->getLabel(), row.label);
        }

        // VST3 carries the parameter ID as a number derived from it; version 2 by index.
        if (auto* hosted = dynamic_cast<juce::HostedAudioProcessorParameter*> (p))
        {
            if (format == Format::vst3)
            {
                EXPECT_EQ (hosted->getParameterID(), juce::String ((juce::uint32) juce::String (row.id).hashCode() & 0x7fffffffu));
            }
            else if (format == Format::vst2)
            {
                EXPECT_EQ (hosted->getParameterID(), juce::String ((int) i));
            }
        }

        // The plain ends of the range, as the plug-in prints them for the host.
        if (row.isBool)
        {
            p->setValue (1.0f);
            EXPECT_EQ (p->getCurrentValueAsText(), "On");
            p->setValue (0.0f);
            EXPECT_EQ (p->getCurrentValueAsText(), "Off");
        }
        else
        {
            p->setValue (0.0f);
            EXPECT_NEAR (p->getCurrentValueAsText().getDoubleValue(), row.minimum, 1.0e-3);
            p->setValue (1.0f);
            EXPECT_NEAR (p->getCurrentValueAsText().getDoubleValue(), row.maximum, 1.0e-3);
        }
    }

    // Whatever else a format lists is the wrapper's own: its bypass switch and, in VST3, the
    // controllers it maps to parameters.
    for (auto* p : plugin->getParameters())
    {
        if (std::find (inOrder.begin(), inOrder.end(), p) == inOrder.end())
        {
            EXPECT_TRUE (p->getName (100) == "Bypass" || p->getName (100).startsWith ("MIDI CC ")) << p->getName (100);
        }
    }

    const auto extra = plugin->getParameters().size() - 93;
    EXPECT_EQ (extra, format == Format::vst2 ? 0 : format == Format::lv2 ? 1 : 1 + 16 * 130);
}

TEST_P (HostedPlugin, GroupsTheParametersAsTheFormatCarriesGroups)
{
    const auto format = GetParam();
    const auto inOrder = lrxhost::parametersInTableOrder (format, *plugin);

    for (size_t i = 0; i < inOrder.size(); ++i)
    {
        ASSERT_NE (inOrder[i], nullptr);

        // The group path of the plug-in's tree.
        juce::StringArray path;

        if (i < 6)
            path = { "Instrument Parameters" };
        else if (i < 23)
            path = { "Effect Parameters", i < 10 ? "Distortion Parameters" : i < 14 ? "Delay Parameters"
                                                 : i < 18 ? "Chorus Parameters" : "Reverb Parameters" };
        else
            path = { "Group Parameters", "Group " + juce::String ((int) (i - 23) / 7 + 1) + "  Parameters" };

        // Version 2 has no groups; LV2 keeps only the innermost group of each parameter.
        if (format == Format::vst2)
            path.clear();
        else if (format == Format::lv2)
            path.removeRange (0, path.size() - 1);

        juce::StringArray shown;

        for (const auto* group : plugin->getParameterTree().getGroupsForParameter (inOrder[i]))
            shown.add (group->getName());

        EXPECT_EQ (shown, path) << "index " << i;
    }
}

TEST_P (HostedPlugin, ParameterWritesReachTheEngineFields)
{
    const auto& rows = lrxhost::expectedParameters();
    plugin->prepareToPlay (44100.0, 512);
    const auto before = chunk();
    ASSERT_TRUE (before.wellFormed);

    // LV2 ports carry plain values on a linear scale: the skew of Glide Time and Filter Cutoff
    // Frequency does not reach an LV2 host, which sets the plain value itself.
    const bool linearHost = GetParam() == Format::lv2;
    const auto hostNormalised = [&] (const lrxhost::ParameterRow& row, float plain)
    {
        return linearHost ? (plain - row.minimum) / (row.maximum - row.minimum) : normalisedFor (row, plain);
    };

    setThroughHost (2, hostNormalised (rows[2], 0.25f));                 // Glide Time, seconds
    setThroughHost (3, linearHost ? hostNormalised (rows[3], 0.03125f)   // Filter Cutoff Frequency
                                  : 0.5f);                               // at its skewed midpoint
    setThroughHost (18, 1.0f);                             // Reverb Enable
    setThroughHost (12, 0.75f);                            // Delay Feedback

    const auto after = chunk();
    ASSERT_TRUE (after.wellFormed);
    EXPECT_NEAR (after.field<float> (glideTimeOffset), 250.0f, 0.01f);
    EXPECT_NEAR (after.field<float> (filterCutoffOffset), 0.03125f, 1.0e-5f);
    EXPECT_EQ (after.field<std::int32_t> (reverbEnableOffset), 1);
    EXPECT_FLOAT_EQ (after.field<float> (delayFeedbackOffset), 0.75f);
    EXPECT_EQ (after.field<std::uint32_t> (delayMixOffset), before.field<std::uint32_t> (delayMixOffset));

    // Every other byte of the record is untouched.
    for (size_t offset = 0; offset < lrxhost::instrumentRecordBytes; offset += 4)
        if (offset != glideTimeOffset && offset != filterCutoffOffset && offset != reverbEnableOffset
            && offset != delayFeedbackOffset)
        {
            EXPECT_EQ (after.field<std::uint32_t> (offset), before.field<std::uint32_t> (offset)) << "offset " << offset;
        }
}

TEST_P (HostedPlugin, StateChunkSurvivesTheHostAndRestoringItIsSafe)
{
    // Without an instrument the chunk starts with an empty path.
    const auto fresh = chunk();
    ASSERT_TRUE (fresh.wellFormed);
    EXPECT_EQ (fresh.path, "");
    EXPECT_GE (fresh.currentGroup, -1);
    EXPECT_LT (fresh.currentGroup, fresh.groupCount);

    plugin->prepareToPlay (44100.0, 512);
    setThroughHost (12, 0.75f);
    juce::MemoryBlock saved;
    plugin->getStateInformation (saved);
    EXPECT_FLOAT_EQ (lrxhost::parseChunk (lrxhost::pluginChunkFromHostState (GetParam(), saved)).field<float> (delayFeedbackOffset), 0.75f);

    // The host hands the same bytes back: the instance keeps its chunk unchanged.
    plugin->setStateInformation (saved.getData(), (int) saved.getSize());
    EXPECT_EQ (lrxhost::pluginChunk (GetParam(), *plugin), lrxhost::pluginChunkFromHostState (GetParam(), saved));

    // A state that names no instrument restores nothing into another instance.
    auto other = lrxhost::loadPlugin (GetParam());
    ASSERT_NE (other, nullptr);
    const auto otherBefore = lrxhost::pluginChunk (GetParam(), *other);
    other->setStateInformation (saved.getData(), (int) saved.getSize());
    EXPECT_EQ (lrxhost::pluginChunk (GetParam(), *other), otherBefore);

    // Damaged states are refused without harm.
    for (const auto size : { (size_t) 0, (size_t) 1, (size_t) 7, saved.getSize() / 2 })
    {
        juce::MemoryBlock cut (saved.getData(), size);
        other->setStateInformation (cut.getData(), (int) cut.getSize());
    }

    juce::MemoryBlock noise (4096);
    juce::Random random (42);
    random.fillBitsRandomly (noise.getData(), noise.getSize());
    other->setStateInformation (noise.getData(), (int) noise.getSize());
    EXPECT_TRUE (lrxhost::parseChunk (lrxhost::pluginChunk (GetParam(), *other)).wellFormed);
}

TEST_P (HostedPlugin, RendersSilenceWithoutAnInstrument)
{
    plugin->prepareToPlay (48000.0, 256);

    for (int block = 0; block < 8; ++block)
    {
        float peak = 1.0f;
        ASSERT_TRUE (lrxhost::renderBlock (*plugin, 256, block == 0, &peak));
        EXPECT_EQ (peak, 0.0f) << "block " << block;
    }

    plugin->releaseResources();
}

TEST_P (HostedPlugin, OffersOneProgramWithoutInstrumentsWhereTheFormatHasPrograms)
{
    // Version 2 always shows at least one program; VST3 and LV2 show programs only as a
    // program list or presets, and without instruments there are none.
    EXPECT_EQ (plugin->getNumPrograms(), GetParam() == Format::vst2 ? 1 : 0);

    if (GetParam() == Format::vst2)
    {
        EXPECT_EQ (plugin->getProgramName (0), "");
        plugin->setCurrentProgram (0);
        EXPECT_EQ (plugin->getNumPrograms(), 1);
    }
}

INSTANTIATE_TEST_SUITE_P (Formats, HostedPlugin,
                          ::testing::Values (Format::vst2, Format::vst3, Format::lv2),
                          [] (const auto& test) { return lrxhost::formatName (test.param); });
