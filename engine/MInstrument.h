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

// One loaded instrument, as the shell, the tools and the tests see it: the instrument model
// (groups, zones, settings, texts) that it is, the play engine that plays it, and the reader that
// loads it. It holds no state of its own beyond the load's report; every operation goes to the
// part that owns it, and the few that span two parts (a load, a new rate, a group, the voice pool)
// keep their order here.
//
// Threads: see InstrumentModel and PlayEngine. The engine thread serves this instrument's streams
// (serviceStreams) and is held away from it while a load or a pool build replaces what it reads.
class MInstrument : public InstrumentModel,
                    public LRXThreadClient
{
public:
    static constexpr int engineVersion = 293;

    MInstrument();
    ~MInstrument() override;

    // The parts, for code that works with one of them.
    PlayEngine& getPlayEngine() noexcept { return player; }
    const PlayEngine& getPlayEngine() const noexcept { return player; }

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
    void serviceStreams() override { player.serviceStreams(); }

    // Offline renders only (a host's offline bounce, the lrx tool), between blocks: serves every
    // pending refill on the calling thread, so a render that runs faster than real time never
    // meets a late buffer. The engine thread is held away from this instrument meanwhile (it
    // waits for a pass in progress). Not for real-time audio: it reads files and may wait.
    void serveStreamsNow();

    int getEngineVersion() const noexcept { return engineVersion; }

    //==============================================================================================
    // The play engine's operations (see PlayEngine for threads and meaning).
    void setTempo (float bpm, int denominator) noexcept { player.setTempo (bpm, denominator); }
    float getTempo() const noexcept { return player.getTempo(); }
    int getTimeSignatureDenominator() const noexcept { return player.getTimeSignatureDenominator(); }
    void updateSettings() noexcept { player.updateSettings(); }
    void releaseAllVoices (bool onlySustained, bool fast) noexcept { player.releaseAllVoices (onlySustained, fast); }
    bool isShuttingDown() const noexcept { return player.isShuttingDown(); }

    void activateGroup (MGroup* group) { player.activateGroup (group); }
    void deactivateGroup (MGroup* group) { player.deactivateGroup (group); }
    const std::vector<MGroup*>& getActiveGroups() const noexcept { return player.getActiveGroups(); }
    void clearActiveGroups() noexcept { player.clearActiveGroups(); }
    bool requestGroupActive (MGroup* group, bool shouldBeActive) noexcept { return player.requestGroupActive (group, shouldBeActive); }
    void recheckGroup (MGroup* group) noexcept { player.recheckGroup (group); }

    int getNumVoices() const noexcept { return player.getNumVoices(); }
    MVoice* getVoice (int index) const noexcept { return player.getVoice (index); }
    const VoiceContext& getVoiceContext() const noexcept { return player.getVoiceContext(); }

    bool queueMidiEvent (int status, int channel, int data1, int data2, int offset) noexcept { return player.queueMidiEvent (status, channel, data1, data2, offset); }
    bool queueMidiEvent (const std::uint8_t* bytes, int numBytes, int offset) noexcept { return player.queueMidiEvent (bytes, numBytes, offset); }
    bool queuePanelEvent (int status, int channel, int data1, int data2) noexcept { return player.queuePanelEvent (status, channel, data1, data2); }
    std::vector<MidiEventRecord> getPendingEvents() const { return player.getPendingEvents(); }
    std::uint64_t getDroppedEventCount() const noexcept { return player.getDroppedEventCount(); }
    void renderBlock (float* const* channels, int numChannels, int numSamples) noexcept { player.renderBlock (channels, numChannels, numSamples); }

    void resetControllers() noexcept { player.resetControllers(); }
    void applyControllerResets() noexcept { player.applyControllerResets(); }
    void handleNoteOn (int statusAndChannel, int note, int velocity) noexcept { player.handleNoteOn (statusAndChannel, note, velocity); }
    void handleNoteOff (int statusAndChannel, int note, int velocity) noexcept { player.handleNoteOff (statusAndChannel, note, velocity); }

    int getLastPlayedNote() const noexcept { return player.getLastPlayedNote(); }
    float getCurrentBendRatio() const noexcept { return player.getCurrentBendRatio(); }
    bool isBendMoving() const noexcept { return player.isBendMoving(); }
    float getLastBend() const noexcept { return player.getLastBend(); }
    void setLastBend (float value) noexcept { player.setLastBend (value); }
    float getLfoValue() const noexcept { return player.getLfoValue(); }
    float getLfoPitchAmount() const noexcept { return player.getLfoPitchAmount(); }
    float getOutputGain() const noexcept { return player.getOutputGain(); }
    float getOutputGainTarget() const noexcept { return player.getOutputGainTarget(); }
    float getPanGainLeft() const noexcept { return player.getPanGainLeft(); }
    float getPanGainRight() const noexcept { return player.getPanGainRight(); }
    int getControllerValue (int number) const noexcept { return player.getControllerValue (number); }
    int getProgram() const noexcept { return player.getProgram(); }
    bool isSustainPedalDown() const noexcept { return player.isSustainPedalDown(); }
    int getBendRange() const noexcept { return player.getBendRange(); }
    float getBendTarget() const noexcept { return player.getBendTarget(); }
    int getKeyVelocity (int note) const noexcept { return player.getKeyVelocity (note); }
    double getRenderMilliseconds() const noexcept { return player.getRenderMilliseconds(); }

    const MLFO& getLfo() const noexcept { return player.getLfo(); }
    std::uint64_t getLaneVoiceSamples() const noexcept { return player.getLaneVoiceSamples(); }
    BiquadSection getFilterSection (int channel) const noexcept { return player.getFilterSection (channel); }
    MEffects& getEffects() noexcept { return player.getEffects(); }

private:
    PlayEngine player { *this };

    std::uint64_t sampleMemoryBudget = InstrumentReader::defaultSampleMemoryBudget();
    std::string loadError;
    std::vector<std::string> loadWarnings;
    std::vector<std::string> missingSamples;
};

} // namespace lrx
