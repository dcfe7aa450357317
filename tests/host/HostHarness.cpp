/*
 * Loads the built plug-in through the framework's plug-in formats and checks what each format
 * hands the host. One format object and one scanned description per Format are cached in a
 * function-local static that every test shares, so loadPlugin goes describePlugin, then formatFor,
 * then createInstanceFromDescription, and only the first call per format scans. A global test
 * environment empties that cache when the tests end. The remaining functions unwrap the plug-in's
 * own chunk from each format's host state and parse it into a StateChunk. They also render one
 * checked block and build the parameter table the tests compare against.
 */
#include "HostHarness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>

namespace lrxhost
{
    namespace
    {
        // Per-format caches keyed by Format; entries stay until releaseFormats clears them.
        struct LoadedFormats
        {
            std::map<Format, std::unique_ptr<juce::AudioPluginFormat>> formats;
            std::map<Format, juce::PluginDescription> descriptions;
        };

        LoadedFormats& loaded()
        {
            // Built on first use, so no other static's construction order matters.
            static LoadedFormats instance;
            return instance;
        }

        juce::AudioPluginFormat& formatFor (Format format)
        {
            // operator[] inserts an empty slot on the first lookup, so each format object is made
            // once and reused by later calls.
            auto& slot = loaded().formats[format];

            if (slot == nullptr)
            {
                switch (format)
                {
                    case Format::vst2: slot = std::make_unique<juce::VSTPluginFormat>(); break;
                    case Format::vst3: slot = std::make_unique<juce::VST3PluginFormat>(); break;
                    case Format::lv2:
                    {
                        auto lv2 = std::make_unique<juce::LV2PluginFormat>();
                        // Scans the build's LV2 folder once, without recursion, before any URI is
                        // looked up; the returned list is discarded.
                        lv2->searchPathsForPlugins (juce::FileSearchPath (LRX_LV2_FOLDER), false, false);
                        slot = std::move (lv2);
                        break;
                    }
                }
            }

            return *slot;
        }

        // What findAllTypesForFile is given: a file path for the two VST formats, the plug-in's
        // URI for LV2.
        juce::String identifierFor (Format format)
        {
            switch (format)
            {
                case Format::vst2: return vst2Path();
                case Format::vst3: return LRX_VST3_PATH;
                case Format::lv2:  return LRX_LV2_URI;
            }

            // Reached only for a value outside the enumeration.
            return {};
        }
    }

    const char* vst2Path()
    {
        const auto* chosen = std::getenv ("LRX_VST2_UNDER_TEST");
        // An empty LRX_VST2_UNDER_TEST counts as unset and falls back to the build's own library.
        return chosen != nullptr && *chosen != 0 ? chosen : LRX_VST2_PATH;
    }

    std::string formatName (Format format)
    {
        switch (format)
        {
            case Format::vst2: return "VST2";
            case Format::vst3: return "VST3";
            case Format::lv2:  return "LV2";
        }

        return "?";
    }

    juce::PluginDescription describePlugin (Format format)
    {
        auto& descriptions = loaded().descriptions;

        // A cached description is returned as a copy, so the scan runs once per format.
        if (auto found = descriptions.find (format); found != descriptions.end())
            return found->second;

        juce::OwnedArray<juce::PluginDescription> found;
        formatFor (format).findAllTypesForFile (found, identifierFor (format));

        // Zero or several types fail the calling test and return an empty description, which is
        // not cached, so the next call scans again.
        if (found.size() != 1)
        {
            ADD_FAILURE() << formatName (format) << ": expected one plug-in in " << identifierFor (format)
                          << ", found " << found.size();
            return {};
        }

        descriptions[format] = *found[0];
        return *found[0];
    }

    std::unique_ptr<juce::AudioPluginInstance> loadPlugin (Format format, double sampleRate, int blockSize)
    {
        const auto description = describePlugin (format);

        // An empty identifier means describePlugin has already failed and reported it.
        if (description.fileOrIdentifier.isEmpty())
            return {};

        juce::String error;
        auto instance = formatFor (format).createInstanceFromDescription (description, sampleRate, blockSize, error);

        // The format fills error when it cannot create the instance; the null pointer goes back to
        // the test, which asserts on it.
        if (instance == nullptr)
            ADD_FAILURE() << formatName (format) << ": cannot load: " << error;

        return instance;
    }

    void releaseFormats()
    {
        // Both maps are emptied, so a later call rebuilds the formats and rescans from scratch.
        loaded().descriptions.clear();
        loaded().formats.clear();
    }

    namespace
    {
        // The loaded formats hold plug-in libraries that must go before the framework shuts down
        // (at the end of the shared test main).
        class FormatsEnvironment : public ::testing::Environment
        {
        public:
            void TearDown() override { releaseFormats(); }
        };

        // Registered during static initialisation; googletest owns the environment and runs its
        // TearDown after every test, inside RUN_ALL_TESTS.
        [[maybe_unused]] const auto* const formatsEnvironment = ::testing::AddGlobalTestEnvironment (new FormatsEnvironment());
    }

    juce::MemoryBlock pluginChunkFromHostState (Format format, const juce::MemoryBlock& hostState)
    {
        switch (format)
        {
            case Format::vst2:
            {
                // The host keeps the plug-in's bank chunk in a bank file: big-endian header,
                // "CcnK", size, "FBCh", version, plug-in ID, plug-in version, programs, current
                // program, reserved bytes, the chunk's size at 156 and the chunk from 160.
                const auto* bytes = static_cast<const char*> (hostState.getData());

                // Both magic tags are checked, and the 160-byte header must be present before the
                // size at offset 156 is read.
                if (hostState.getSize() < 160 || std::memcmp (bytes, "CcnK", 4) != 0 || std::memcmp (bytes + 8, "FBCh", 4) != 0)
                    return {};

                // For example, bytes 00 00 01 00 at offset 156 give 256, so the chunk spans bytes
                // 160 to 415 and the state must hold at least 416 bytes.
                const auto size = (size_t) juce::ByteOrder::bigEndianInt (bytes + 156);

                // A declared size that runs past the end gives an empty block rather than a short
                // read.
                if (160 + size > hostState.getSize())
                    return {};

                return juce::MemoryBlock (bytes + 160, size);
            }

            case Format::vst3:
            {
                // Null when the state is not the framework's binary-wrapped XML.
                const auto xml = juce::AudioProcessor::getXmlFromBinary (hostState.getData(), (int) hostState.getSize());

                if (xml == nullptr)
                    return {};

                juce::MemoryBlock component;

                // A missing IComponent child leaves the block empty; the decode result is not
                // checked.
                if (auto* child = xml->getChildByName ("IComponent"))
                    component.fromBase64Encoding (child->getAllSubText());

                return component;
            }

            case Format::lv2:
            {
                // The saved state is Turtle text; the plug-in keeps its chunk in one string
                // property, base-64 encoded by the framework.
                const auto text = hostState.toString();
                // The first occurrence of the property name under any prefix; the index points at
                // its start.
                const auto property = text.indexOf (":StateString>");

                if (property < 0)
                    return {};

                // The next quote opens the literal and the one after closes it, without regard to
                // escapes: lrx:StateString> "QUJD" yields QUJD.
                const auto open = text.indexOfChar (property, '"');
                const auto close = open < 0 ? -1 : text.indexOfChar (open + 1, '"');

                if (close < 0)
                    return {};

                juce::MemoryBlock chunk;
                chunk.fromBase64Encoding (text.substring (open + 1, close));
                return chunk;
            }
        }

        // Reached only for a value outside the enumeration.
        return {};
    }

    juce::MemoryBlock pluginChunk (Format format, juce::AudioPluginInstance& instance)
    {
        juce::MemoryBlock hostState;
        // Takes the full host state, then unwraps it as the format stores it.
        instance.getStateInformation (hostState);
        return pluginChunkFromHostState (format, hostState);
    }

    StateChunk parseChunk (const juce::MemoryBlock& chunk)
    {
        StateChunk result;
        const auto* bytes = static_cast<const unsigned char*> (chunk.getData());
        const auto size = chunk.getSize();

        // The path ends at the first NUL; without one, every field keeps its default and
        // wellFormed stays false.
        const auto* nul = static_cast<const unsigned char*> (std::memchr (bytes, 0, size));

        if (nul == nullptr)
            return result;

        const auto pathBytes = (size_t) (nul - bytes);
        const auto recordStart = pathBytes + 1;

        // The record and the two 4-byte counts must fit: with an empty path the NUL sits at 0, so
        // at least 1 + 592 + 8 = 601 bytes.
        if (size < recordStart + instrumentRecordBytes + 8)
            return result;

        result.path.assign (reinterpret_cast<const char*> (bytes), pathBytes);
        result.record.assign (bytes + recordStart, bytes + recordStart + instrumentRecordBytes);
        // Copied in native byte order, which avoids any alignment need.
        std::memcpy (&result.groupCount, bytes + recordStart + instrumentRecordBytes, 4);
        std::memcpy (&result.currentGroup, bytes + recordStart + instrumentRecordBytes + 4, 4);

        // A negative count or short group data leaves path, record and counts filled but
        // wellFormed false; two groups with an empty path need 601 + 1160 = 1761 bytes.
        if (result.groupCount < 0 || size < recordStart + instrumentRecordBytes + 8 + (size_t) result.groupCount * groupRecordBytes)
            return result;

        // bytes counts what was consumed; anything after it is ignored.
        result.bytes = recordStart + instrumentRecordBytes + 8 + (size_t) result.groupCount * groupRecordBytes;
        result.wellFormed = true;
        return result;
    }

    std::vector<juce::AudioProcessorParameter*> parametersInTableOrder (Format format, juce::AudioPluginInstance& instance)
    {
        const auto& all = instance.getParameters();
        std::vector<juce::AudioProcessorParameter*> result;

        // One entry per table row, null where nothing matches, so the result always has the
        // table's size.
        for (size_t i = 0; i < expectedParameters().size(); ++i)
        {
            juce::AudioProcessorParameter* found = nullptr;

            if (format != Format::lv2)
            {
                // An index past the host's list gives null; the wrapper's own parameters beyond
                // the table are never reached.
                found = juce::isPositiveAndBelow ((int) i, all.size()) ? all[(int) i] : nullptr;
            }
            else
            {
                // LV2 hosts list parameters by their URIs, not in the plug-in's order.
                const auto suffix = ":" + juce::String (parameterIdForLv2 (expectedParameters()[i].id));

                // The colon in the suffix keeps ":p2" from matching an ID ending in ":p12"; if
                // several match, the last wins.
                for (auto* candidate : all)
                    if (auto* hosted = dynamic_cast<juce::HostedAudioProcessorParameter*> (candidate))
                        if (hosted->getParameterID().endsWith (suffix))
                            found = candidate;
            }

            result.push_back (found);
        }

        return result;
    }

    std::string parameterIdForLv2 (const std::string& id)
    {
        // For example "3 104" becomes "p3_104" and "405" becomes "p405".
        auto result = "p" + id;
        std::replace (result.begin(), result.end(), ' ', '_');
        return result;
    }

    bool renderBlock (juce::AudioPluginInstance& instance, int numSamples, bool withNote, float* peak)
    {
        // The buffer serves both inputs and outputs: 0 inputs and 32 outputs give 32 channels.
        const auto channels = juce::jmax (instance.getTotalNumInputChannels(), instance.getTotalNumOutputChannels());
        juce::AudioBuffer<float> buffer (channels, numSamples);

        // Garbage in the buffer: a plug-in that leaves outputs unwritten shows it.
        for (int c = 0; c < channels; ++c)
            juce::FloatVectorOperations::fill (buffer.getWritePointer (c), 0.25f, numSamples);

        juce::MidiBuffer midi;

        if (withNote)
            midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 0);

        instance.processBlock (buffer, midi);

        bool finite = true;
        float largest = 0.0f;

        for (int c = 0; c < channels; ++c)
        {
            const auto* samples = buffer.getReadPointer (c);

            for (int i = 0; i < numSamples; ++i)
            {
                // Once a sample is not finite the result stays false, but the scan continues so
                // the peak covers every sample.
                finite = finite && std::isfinite (samples[i]);
                largest = juce::jmax (largest, std::abs (samples[i]));
            }
        }

        // An output left unwritten shows as a peak of 0.25, so a peak of 0 means every sample was
        // written as silence.
        if (peak != nullptr)
            *peak = largest;

        return finite;
    }

    const std::vector<ParameterRow>& expectedParameters()
    {
        // The lambda runs once, and static initialisation makes that first call safe across
        // threads.
        static const std::vector<ParameterRow> rows = []
        {
            // Fields in order: id, name, label, minimum, maximum, default, isBool, skew; the two
            // rows with skew 0.2 are the only skewed ones.
            std::vector<ParameterRow> table {
                { "2", "Gain", "dB", -60.0f, 6.0f, 0.0f, false, 1.0f },
                { "3", "Pan", "", -1.0f, 1.0f, 0.0f, false, 1.0f },
                { "1", "Glide Time", "s", 0.0f, 1.0f, 0.0f, false, 0.2f },
                { "10", "Filter Cutoff Frequency", "", 0.0f, 1.0f, 1.0f, false, 0.2f },
                { "4", "LFO Rate", "hz", 0.001f, 20.0f, 1.0f, false, 1.0f },
                { "5", "LFO Depth", "", 0.0f, 1.0f, 1.0f, false, 1.0f },
                { "200", "Distortion Enable", "", 0.0f, 1.0f, 0.0f, true, 1.0f },
                { "400", "Distortion Drive", "", 0.0f, 1.0f, 0.0f, false, 1.0f },
                { "401", "Distortion Gain", "", 0.0f, 1.0f, 0.0f, false, 1.0f },
                { "402", "Distortion Mix", "", 0.0f, 1.0f, 0.0f, false, 1.0f },
                { "201", "Delay Enable", "", 0.0f, 1.0f, 0.0f, true, 1.0f },
                { "405", "Delay Time", "s", 0.0f, 8.0f, 0.0f, false, 1.0f },
                { "406", "Delay Feedback", "", 0.0f, 1.0f, 0.0f, false, 1.0f },
                { "407", "Delay Mix", "", 0.0f, 1.0f, 0.0f, false, 1.0f },
                { "202", "Chorus Enable", "", 0.0f, 1.0f, 0.0f, true, 1.0f },
                { "409", "Chorus Mod", "", 0.0f, 1.0f, 0.0f, false, 1.0f },
                { "408", "Chorus Frequency", "", 0.0f, 1.0f, 0.0f, false, 1.0f },
                { "410", "Chorus Mix", "", 0.0f, 1.0f, 0.0f, false, 1.0f },
                { "203", "Reverb Enable", "", 0.0f, 1.0f, 0.0f, true, 1.0f },
                { "411", "Reverb Size", "", 0.0f, 1.0f, 0.0f, false, 1.0f },
                { "412", "Reverb Damping", "", 0.0f, 1.0f, 0.0f, false, 1.0f },
                { "413", "Reverb Width", "", 0.0f, 1.0f, 0.0f, false, 1.0f },
                { "414", "Reverb Mix", "", 0.0f, 1.0f, 0.0f, false, 1.0f },
            };

            // One template row per group parameter, repeated for each of the ten groups.
            struct GroupRow { const char* number; const char* name; const char* label; float minimum, maximum, defaultValue; };
            static const GroupRow groupRows[] {
                { "100", "Gain", "dB", -60.0f, 6.0f, 0.0f },
                { "106", "Pan", "", -1.0f, 1.0f, 0.0f },
                { "107", "Tune", "semitone", -12.0f, 12.0f, 0.0f },
                { "101", "Attack", "", 0.0f, 2.0f, 1.0f },
                { "102", "Decay", "", 0.0f, 2.0f, 1.0f },
                { "103", "Sustain", "", 0.0f, 2.0f, 1.0f },
                { "104", "Release", "", 0.0f, 2.0f, 1.0f },
            };

            // The strings live as long as the table.
            static std::vector<std::string> texts;
            // Reserving all 140 strings keeps the vector from reallocating, since a move could
            // relocate short strings' inline characters and leave the saved c_str pointers
            // dangling.
            texts.reserve (10 * 7 * 2);

            // Ten groups of seven rows add 70 rows to the 23 above, 93 in all; for j 0 and row 100
            // the id is "0 100" and the name "Group 1 Gain".
            for (int j = 0; j < 10; ++j)
            {
                for (const auto& row : groupRows)
                {
                    texts.push_back (std::to_string (j) + " " + row.number);
                    const auto* id = texts.back().c_str();
                    texts.push_back ("Group " + std::to_string (j + 1) + " " + row.name);
                    const auto* name = texts.back().c_str();
                    table.push_back ({ id, name, row.label, row.minimum, row.maximum, row.defaultValue, false, 1.0f });
                }
            }

            // The ids and names in the group rows point into texts, which lives as long as the
            // program.
            return table;
        }();

        return rows;
    }
}
