#pragma once

#include "model/InstrumentModel.h"
#include "model/InstrumentReader.h"
#include "model/LRXDelegate.h"
#include "model/LRXThreadClient.h"
#include "model/MidiEventRecord.h"

#include "dsp/PlayEngine.h"

#include <cstdint>
#include <string>
#include <vector>

namespace lrx
{

// One loaded instrument, as the shell, the tools and the tests see it: a face over its two parts,
// the instrument model (groups, zones, settings, texts) and the play engine that plays it, with the
// reader that loads it. Code that works with one part asks for it (model(), player()); the few
// operations that span both (a load, a new rate, a new group, the voice pool) live here and keep
// their order. It holds no state of its own beyond the load's report.
//
// Threads: see InstrumentModel and PlayEngine. The engine thread serves this instrument's streams
// (serviceStreams) and is held away from it while a load or a pool build replaces what it reads.
class MInstrument : public LRXThreadClient
{
public:
    static constexpr int engineVersion = 293;

    MInstrument();
    ~MInstrument() override;

    MInstrument (const MInstrument&) = delete;
    MInstrument& operator= (const MInstrument&) = delete;

    // The parts. Structure changes that the other part must follow go through the operations
    // below (createGroup, clear, setSampleRate, buildVoicePool, loadInstrument).
    InstrumentModel& model() noexcept { return instrumentModel; }
    const InstrumentModel& model() const noexcept { return instrumentModel; }
    PlayEngine& player() noexcept { return playEngine; }
    const PlayEngine& player() const noexcept { return playEngine; }

    //==============================================================================================
    // Message thread (prepare): stores the rate, passes it to the effects and the LFO, and
    // recomputes every zone's derived values and everything the settings derive at that rate.
    void setSampleRate (float rate);

    // Loader or message thread, audio held out: a new group, which becomes the current one.
    MGroup* createGroup (const std::string& groupName);

    // Loader thread, audio held out: stops every voice and empties the model before a load.
    void clear();

    // Loader or message thread, audio held out: rebuilds the voice pool from the settings.
    void buildVoicePool();

    // Loader thread, audio held out: replaces the whole model from an instrument file. False when
    // the file cannot be opened (the instrument is untouched), is not an instrument file or is
    // older than version 200 (the instrument is left cleared), or the delegate cancelled (what was
    // read stays). getLoadError() then says why; getLoadWarnings() lists what a load skipped or
    // bounded (missing samples, values cut to the engine's limits).
    bool loadInstrument (const std::string& utf8Path);

    // The same from an instrument file already opened (bytes in memory among them): utf8Path is
    // where its sample names resolve from; samples, when not null, is asked first for each sample
    // during the read (what it opens then belongs to the zones).
    bool loadInstrument (std::shared_ptr<SharedFile> file, const std::string& utf8Path, SampleSource* samples);

    static std::int32_t readInstrumentInfo (const std::string& utf8Path, bool chooseVendor, std::string& text)
    {
        return InstrumentReader::readInstrumentInfo (utf8Path, chooseVendor, text);
    }

    const std::string& getLoadError() const noexcept { return loadError; }
    const std::vector<std::string>& getLoadWarnings() const noexcept { return loadWarnings; }

    // The samples the instrument in memory plays without: each one that neither its path nor the
    // delegate's answer opened, by its resolved path, once. Loader thread, or any thread while
    // no load runs; emptied with the model.
    const std::vector<std::string>& getMissingSamples() const noexcept { return missingSamples; }

    static constexpr auto minStreamBufferFrames = InstrumentReader::minStreamBufferFrames;
    static constexpr auto maxStreamBufferFrames = InstrumentReader::maxStreamBufferFrames;
    static constexpr auto maxStreamBufferBytes = InstrumentReader::maxStreamBufferBytes;
    static constexpr auto maxKeyTableEntries = InstrumentReader::maxKeyTableEntries;

    // Loader thread, before a load: the most sample memory a load may allocate (see
    // InstrumentReader). Default: half of the physical memory.
    void setSampleMemoryBudget (std::uint64_t bytes) noexcept { sampleMemoryBudget = bytes; }
    std::uint64_t getSampleMemoryBudget() const noexcept { return sampleMemoryBudget; }

    // Engine thread.
    void serviceStreams() override { playEngine.serviceStreams(); }

    // Offline renders only (a host's offline bounce, the lrx tool), between blocks: serves every
    // pending refill on the calling thread, so a render that runs faster than real time never
    // meets a late buffer. The engine thread is held away from this instrument meanwhile (it
    // waits for a pass in progress). Not for real-time audio: it reads files and may wait.
    void serveStreamsNow();

    int getEngineVersion() const noexcept { return engineVersion; }

private:
    InstrumentModel instrumentModel;
    PlayEngine playEngine { instrumentModel };

    std::uint64_t sampleMemoryBudget = InstrumentReader::defaultSampleMemoryBudget();
    std::string loadError;
    std::vector<std::string> loadWarnings;
    std::vector<std::string> missingSamples;
};

} // namespace lrx
