#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

// A headless host for the built plug-in in each of its binary formats, with what the tests need
// to read the plug-in's own state chunk back out of what each format hands the host.
namespace lrxhost
{
    enum class Format { vst2, vst3, lv2 };

    std::string formatName (Format format);

    // The version-2 library under test: the build's own, or the one LRX_VST2_UNDER_TEST names
    // (for instance a sanitizer build of the plug-in, loaded with its runtime preloaded).
    const char* vst2Path();

    // Message thread. Loads a fresh instance; fails the calling test when it cannot.
    std::unique_ptr<juce::AudioPluginInstance> loadPlugin (Format format, double sampleRate = 44100.0, int blockSize = 512);

    // Message thread. The description the format's scan gives the host.
    juce::PluginDescription describePlugin (Format format);

    // Message thread: releases the formats (and the libraries they hold) before the framework shuts down.
    void releaseFormats();

    // The plug-in's own state chunk inside what the format hands the host: the chunk itself for
    // version 2, the component state (with the framework's private trailer) for VST3, the
    // base-64 state property of the saved state for LV2.
    juce::MemoryBlock pluginChunkFromHostState (Format format, const juce::MemoryBlock& hostState);

    juce::MemoryBlock pluginChunk (Format format, juce::AudioPluginInstance& instance);

    // The state chunk: path and NUL, the 592-byte instrument record, group count, current group,
    // 580-byte group records.
    struct StateChunk
    {
        bool wellFormed = false;
        std::string path;
        std::vector<unsigned char> record;
        std::int32_t groupCount = 0;
        std::int32_t currentGroup = 0;
        size_t bytes = 0;

        template <typename T>
        T field (size_t offset) const
        {
            T value {};

            if (offset + sizeof (T) <= record.size())
                std::memcpy (&value, record.data() + offset, sizeof (T));

            return value;
        }
    };

    constexpr size_t instrumentRecordBytes = 592;
    constexpr size_t groupRecordBytes = 580;

    // Reads the plug-in's chunk; trailing bytes (the VST3 wrapper's own data) are ignored.
    StateChunk parseChunk (const juce::MemoryBlock& chunk);

    // One block of audio with an optional note at its start; true when every sample is finite.
    // peak receives the largest magnitude seen.
    bool renderBlock (juce::AudioPluginInstance& instance, int numSamples, bool withNote, float* peak = nullptr);

    // The plug-in's parameter table as the host should see it.
    struct ParameterRow
    {
        const char* id;
        const char* name;
        const char* label;
        float minimum, maximum, defaultValue;
        bool isBool;
        float skew;
    };

    const std::vector<ParameterRow>& expectedParameters();

    // The LV2 symbol of a parameter: a letter in front and no blank, "p2", "p0_100".
    std::string parameterIdForLv2 (const std::string& id);

    // The hosted parameters in the table's order: by index where the format keeps the plug-in's
    // order, by ID where it does not (LV2). Null where a parameter is missing.
    std::vector<juce::AudioProcessorParameter*> parametersInTableOrder (Format format, juce::AudioPluginInstance& instance);
}
