#pragma once

#include "InstrumentModel.h"
#include "SampleSource.h"
#include "SharedFile.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace lrx
{

// Reads an instrument file (docs/file-format.md) into an empty model: texts, picture, settings,
// groups and zones with their samples in memory, and the zones' modulation records. It knows the model only; what plays the model
// (the voice pool, the active groups) is rebuilt by the caller from what was read.
//
// Loader thread, with the audio and engine threads held away from the model.
class InstrumentReader
{
public:
    // Bounds that a file cannot exceed: the stream buffer length, the memory of the voice pool's
    // stream buffers, and the key-table entries of all groups together.
    static constexpr std::uint32_t minStreamBufferFrames = 256;
    static constexpr std::uint32_t maxStreamBufferFrames = 1u << 20;
    static constexpr std::uint64_t maxStreamBufferBytes = 1ull << 29;
    static constexpr std::uint64_t maxKeyTableEntries = 1ull << 25;

    // sampleMemoryBudget: the most sample memory (whole samples or stream heads) the read may
    // allocate; zones beyond it are skipped with a warning. The voice pool's stream buffers are
    // held within it too. Many zones may name one sample, so a small file can ask for far more
    // memory than it holds.
    InstrumentReader (InstrumentModel& target, std::uint64_t budget) noexcept
        : model (target), sampleMemoryBudget (budget) {}

    // Reads the opened file named utf8Path into the model, which the caller has emptied. False
    // when it is not an instrument file or is older than version 200 (the model stays empty), or
    // the delegate cancelled (what was read stays). getError() then says why; getWarnings() lists
    // what the read skipped or bounded (missing samples, values cut to the engine's limits).
    bool read (std::shared_ptr<SharedFile> file, const std::string& utf8Path);

    // Before read: a source asked first for every sample a zone names (null: none). It must
    // outlive the read.
    void setSampleSource (SampleSource* source) noexcept { sampleSource = source; }

    const std::string& getError() const noexcept { return error; }
    std::vector<std::string>& getWarnings() noexcept { return warnings; }

    // The samples the read had to leave out because neither their path nor the delegate's answer
    // opened: each resolved path once, in the order the zones named them.
    std::vector<std::string>& getMissingSamples() noexcept { return missingSamples; }

    // Whether the settings record was read (the voice pool must then follow it), and how many
    // groups were read whole (their key tables built and zone values computed).
    bool hasReadSettings() const noexcept { return settingsRead; }
    int getCompleteGroups() const noexcept { return completeGroups; }

    // Any thread: reads only an instrument file's head. Returns its panelColour and sets text to
    // its vendor (chooseVendor) or name; returns 0 and leaves text alone when the file cannot be
    // opened or is not an instrument file. The version is not checked.
    static std::int32_t readInstrumentInfo (const std::string& utf8Path, bool chooseVendor, std::string& text);

    // Half of the physical memory.
    static std::uint64_t defaultSampleMemoryBudget() noexcept;

private:
    struct ReadState;

    bool readHead (ReadState& state);
    void boundSettings();
    bool readZone (ReadState& state, const std::shared_ptr<SharedFile>& file, MGroup& group, float progress);
    bool openSample (ReadState& state, const std::shared_ptr<SharedFile>& file, MZone& zone,
                     const std::string& sampleName, const std::string& resolved);
    void readModulationBlock (ReadState& state);

    InstrumentModel& model;
    const std::uint64_t sampleMemoryBudget;
    SampleSource* sampleSource = nullptr;
    std::string error;
    std::vector<std::string> warnings;
    std::vector<std::string> missingSamples;
    bool settingsRead = false;
    int completeGroups = 0;
};

} // namespace lrx
