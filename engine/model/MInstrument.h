#pragma once

#include "LRXDelegate.h"
#include "LRXThreadClient.h"
#include "MGroup.h"
#include "MZone.h"
#include "MidiEventQueue.h"
#include "MidiEventRecord.h"
#include "Settings.h"

#include "../dsp/MEffects.h"
#include "../dsp/MLFO.h"
#include "../dsp/MVoice.h"
#include "../dsp/VoiceLanes.h"
#include "../dsp/MasterFilter.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace lrx
{

// One loaded instrument and its live playing state.
//
// Threads: the audio thread queues events and renders; the message thread writes settings and
// asks for group changes; the loader thread loads while the caller keeps the audio thread out;
// the engine thread refills streaming voices. The settings records have no lock: each field is
// written and read whole (loadField/storeField).
//
// The active-group list belongs to the render side: the audio thread inside renderBlock, or the
// thread that holds the audio thread out (construction, loading). Other threads ask for changes
// with requestGroupActive(); the audio thread applies them at the start of its next block, so it
// never waits for another thread and never sees the list half-changed.
class MInstrument : public LRXThreadClient
{
public:
    static constexpr int engineVersion = 293;
    static constexpr int maxVoices = 1024;

    MInstrument();
    ~MInstrument() override;

    MInstrument (const MInstrument&) = delete;
    MInstrument& operator= (const MInstrument&) = delete;

    //==============================================================================================
    MInstrumentSettings settings {};
    std::string name = "Untitled";
    std::string vendor = "Corvend";
    std::vector<std::uint8_t> backgroundImage;   // encoded picture; empty: the built-in one
    std::string description;                      // third descriptive text, kept but not shown
    std::string layoutText;                       // the player layout XML
    std::vector<std::string> unusedTexts;         // texts of the file that the player does not use

    //==============================================================================================
    // Message thread (also the loader while the audio thread is held out).
    void setDelegate (LRXDelegate* newDelegate) noexcept;
    LRXDelegate* getDelegate() const noexcept { return delegate; }

    // Message thread (prepare): stores the rate, passes it to the effects and the LFO, and
    // recomputes every zone's derived values.
    void setSampleRate (float rate);
    float getSampleRate() const noexcept { return loadField (sampleRate); }

    // Audio thread: ignored when the tempo moved by 0.1 or less and the denominator is the same.
    void setTempo (float bpm, int denominator) noexcept;
    float getTempo() const noexcept { return loadField (tempo); }
    int getTimeSignatureDenominator() const noexcept { return loadField (timeSignatureDenominator); }

    // Any thread, real-time safe: recomputes everything derived from the settings record and
    // tells the delegate.
    void updateSettings() noexcept;

    // Any thread, real-time safe: the derived values of one zone, or of every zone.
    void recomputeZoneValues (MZone& zone) noexcept;
    void recomputeAllZoneValues() noexcept;

    // Any thread: releases every playing voice (with onlySustained, only those held by the pedal;
    // with fast, by the fast release). Does nothing while shutting down.
    void releaseAllVoices (bool onlySustained, bool fast) noexcept;

    //==============================================================================================
    // Groups. Structure changes happen with the audio thread held out.
    MGroup* createGroup (const std::string& groupName);
    int getNumGroups() const noexcept { return (int) groups.size(); }
    MGroup* getGroup (int index) const noexcept;
    MGroup* getCurrentGroup() const noexcept { return currentGroup; }
    void setCurrentGroup (int index) noexcept;
    int getCurrentGroupIndex() const noexcept;

    // Render side only (see the class comment).
    void activateGroup (MGroup* group);
    void deactivateGroup (MGroup* group);
    const std::vector<MGroup*>& getActiveGroups() const noexcept { return activeGroups; }

    // Message thread: asks the audio thread to activate or deactivate a group at its next block.
    // Returns false when the request queue is full (the request is not made; try again later).
    bool requestGroupActive (MGroup* group, bool shouldBeActive) noexcept;

    // Message thread: the group's select mode decides (Controller and Program modes).
    void recheckGroup (MGroup* group) noexcept;

    // Loader thread, audio held out: empties the model before a load.
    void clear();

    // Render side: empties the active list and clears every listed group's active flag, without
    // telling the delegate (a restored state then activates its own groups).
    void clearActiveGroups() noexcept;

    // Loader or message thread, audio held out: rebuilds the voice pool from the settings.
    void buildVoicePool();
    int getNumVoices() const noexcept { return (int) voices.size(); }
    MVoice* getVoice (int index) const noexcept;

    // What voices of this instrument read of it (for voices made outside the pool, in tests).
    const VoiceContext& getVoiceContext() const noexcept { return voiceContext; }

    //==============================================================================================
    // Any thread, real-time safe (no lock, no allocation): queues one MIDI event for the audio
    // thread. offset -1 means "now" (the start of the next block). Returns false when the queue
    // is full: the event is dropped and counted (getDroppedEventCount).
    bool queueMidiEvent (int status, int channel, int data1, int data2, int offset) noexcept;
    bool queueMidiEvent (const std::uint8_t* bytes, int numBytes, int offset) noexcept;

    // Tests only, while no block renders: a copy of the events waiting for the next block.
    std::vector<MidiEventRecord> getPendingEvents() const { return eventQueue.peekAll(); }

    // Any thread: events refused because the queue was full.
    std::uint64_t getDroppedEventCount() const noexcept { return eventQueue.droppedCount(); }

    // Audio thread: renders one block into numChannels buffers of numSamples frames.
    void renderBlock (float* const* channels, int numChannels, int numSamples) noexcept;

    //==============================================================================================
    // Plain reads, any thread.
    int getLastPlayedNote() const noexcept { return loadField (lastPlayedNote); }
    float getCurrentBendRatio() const noexcept { return loadField (bendRatio); }
    bool isBendMoving() const noexcept { return loadField (bendMoving); }
    float getLastBend() const noexcept { return loadField (lastBend); }
    void setLastBend (float value) noexcept { storeField (lastBend, value); }
    float getLfoValue() const noexcept { return loadField (lfoValue); }
    float getLfoPitchAmount() const noexcept { return getLfoValue() * loadField (settings.lfoDepth); }
    float getOutputGain() const noexcept { return loadField (outputGain); }
    float getOutputGainTarget() const noexcept { return loadField (outputGainTarget); }
    float getPanGainLeft() const noexcept { return loadField (panGainLeft); }
    float getPanGainRight() const noexcept { return loadField (panGainRight); }
    bool isShuttingDown() const noexcept { return shuttingDown.load (std::memory_order_acquire); }
    int getEngineVersion() const noexcept { return engineVersion; }

    // The engine's millisecond clock: milliseconds of audio rendered so far. It equals the wall
    // clock when the host plays in real time and keeps offline renders deterministic.
    double getEngineMilliseconds() const noexcept;

    // Engine thread.
    void serviceStreams() override;

    // Offline renders only (a host's offline bounce, the lrx tool), between blocks: serves every
    // pending refill on the calling thread, so a render that runs faster than real time never
    // meets a late buffer. The engine thread is held away from this instrument meanwhile (it
    // waits for a pass in progress). Not for real-time audio: it reads files and may wait.
    void serveStreamsNow();

    //==============================================================================================
    // MIDI event handling and note handling (MInstrumentEvents.cpp, MInstrumentNotes.cpp).

    // Audio thread (controller 121): queues a reset to 0 of every controller except the level,
    // pan, bend-range and sound controllers. The resets take effect in the next block.
    void resetControllers() noexcept;

    // Loader thread at the end of a load, audio held out: the same controller resets, applied at
    // once, so that settings restored or written after the load are not undone by them in the
    // next block. Group selection is left to the first event after the load.
    void applyControllerResets() noexcept;

    // Audio thread, inside renderBlock: the group activation of one event, the note handling, and
    // the voice side of the pedal and the all-off controllers. No allocation, no lock, no wait.
    void selectGroupsForEvent (const MidiEventRecord& event) noexcept;
    void handleNoteOn (int statusAndChannel, int note, int velocity) noexcept;
    void handleNoteOff (int statusAndChannel, int note, int velocity) noexcept;
    void startNoteInGroup (MGroup& group, int note, int velocity) noexcept;
    MZone* pickZone (MGroup& group, int note, int velocity) noexcept;
    MZone* nextStackZone (MGroup& group, int note, int velocity) noexcept;
    MVoice* allocateVoice() noexcept;   // null only with an empty pool
    void cutExclusive (int exclusiveGroup) noexcept;
    MVoice* findVoiceToRelease (int note, int channel) noexcept;
    void applySustainPedal (int value) noexcept;
    void allSoundOff() noexcept;

    // Plain reads for the editor and tests (any thread; values may be a sample old).
    int getControllerValue (int number) const noexcept;
    int getProgram() const noexcept { return loadField (controllers[128]); }
    bool isSustainPedalDown() const noexcept { return loadField (sustainPedal); }
    int getBendRange() const noexcept { return loadField (bendRange); }
    float getBendTarget() const noexcept { return loadField (bendTarget); }
    int getKeyVelocity (int note) const noexcept { return loadField (keyVelocity[(size_t) (note & 127)]); }

    // Audio thread: the engine clock at the sample being rendered.
    double getRenderMilliseconds() const noexcept;

private:
    void handleController (int number, int value) noexcept;
    void setGroupScales (float MGroupSettings::* scale, float value) noexcept;

    // The sample of the current block being rendered, for the engine clock, and the block's length.
    std::int32_t renderSampleIndex = 0;
    std::int32_t blockLength = 0;

    static bool isPitchBend (const MidiEventRecord& event) noexcept { return (event.status & 0xf0) == 0xe0; }

    // Rendering works in runs of samples between MIDI events: the shared per-sample values of a
    // run are computed first, then every voice renders the whole run, then the output pairs are
    // finished sample by sample. Each sample gets exactly what a sample-by-sample loop would give.
    static constexpr int maxRunLength = 256;
    void renderRun (float* const* channels, int numChannels, int start, int count) noexcept;
    int outputChannelFor (const MVoice& voice, int numChannels) const noexcept;

    std::array<float, maxRunLength> runBendRatio {}, runLfoValue {}, runGainLeft {}, runGainRight {};
    std::array<std::uint8_t, maxRunLength> runBendMoving {};
    std::array<float, maxRunLength> voiceLeft {}, voiceRight {};
    VoiceLanes lanes;
    static_assert (maxRunLength <= VoiceLanes::maxRunLength);
public:

    // For the editor and tests.
    const MLFO& getLfo() const noexcept { return lfo; }
    // Tests and benchmarks, while no block renders: voice-samples rendered side by side in lanes.
    std::uint64_t getLaneVoiceSamples() const noexcept { return lanes.getLaneVoiceSamples(); }
    // The coefficients of the design the settings ask for now (history cleared). The audio
    // thread's own sections take the same design at the start of its next run.
    BiquadSection getFilterSection (int channel) const noexcept;
    MEffects& getEffects() noexcept { return effects; }

private:
    struct GroupRequest
    {
        std::uint32_t generation = 0;
        std::int32_t groupIndex = -1;
        bool activate = false;
    };

    void applyGroupRequests() noexcept;
    void dispatchEvents (int sampleIndex, bool flush) noexcept;
    void processEvent (const MidiEventRecord& event) noexcept;
    void stopAllVoices() noexcept;

    std::vector<std::unique_ptr<MGroup>> groups;
    std::vector<std::unique_ptr<MVoice>> voices;

    // Pending events from every thread; the audio thread moves them into its processing list at
    // the start of each block.
    MidiEventQueue eventQueue;
    std::unique_ptr<MidiEventRecord[]> processingEvents;
    std::int32_t processingCount = 0;
    std::vector<MGroup*> activeGroups;

    std::vector<MVoice*> voicePointers;

    std::array<std::uint8_t, 128> keyVelocity {};
    std::array<double, 128> keyOnTime {};
    std::array<std::uint8_t, 129> controllers {};   // 128 controllers, then the program number

    std::int32_t readIndex = 0;
    MGroup* currentGroup = nullptr;
    std::atomic<bool> shuttingDown { false };
    bool sustainPedal = false;
    std::atomic<double> blockEventTime { 0.0 };
    std::int32_t lastPlayedNote = 60;
    LRXDelegate* delegate = nullptr;

    MLFO lfo;
    float lfoValue = 0.0f;
    // The master filter's design, handed to the audio thread whole in one word: the cutoff in Hz
    // (negative for a high-pass) and the sample rate, two floats. updateSettings writes it from
    // any thread; the audio thread redesigns its own sections when it sees a new one.
    std::atomic<std::uint64_t> filterDesign { 0 };
    std::uint64_t appliedFilterDesign = 0;   // audio thread
    std::array<BiquadSection, 2> filter {};   // audio thread
    static void designFromWord (BiquadSection& section, std::uint64_t design) noexcept;
    void takeFilterDesign() noexcept;
    MEffects effects;

    float tempo = 120.0f;
    std::int32_t timeSignatureDenominator = 4;

    float bendRatio = 1.0f, bendTarget = 1.0f;
    bool bendMoving = false;
    float lastBend = 0.0f;
    std::int32_t bendRange = 2;

    float panGainLeft = 1.0f, panGainRight = 1.0f;
    float outputGain = 1.0f, outputGainTarget = 1.0f;
    float sampleRate = 44100.0f;

    // What the voices read of this instrument.
    const VoiceContext voiceContext { &settings, &sampleRate, &lastPlayedNote, &bendRatio, &bendMoving, &lfoValue };

    // Audio frames rendered since construction, for the engine clock.
    std::atomic<std::uint64_t> framesRendered { 0 };

    // Group activation requests from the message thread: single producer, single consumer.
    static constexpr int groupRequestCapacity = 256;
    std::array<GroupRequest, groupRequestCapacity> groupRequests {};
    std::atomic<std::uint32_t> groupRequestWrite { 0 }, groupRequestRead { 0 };
    std::atomic<std::uint32_t> modelGeneration { 0 };

    //==============================================================================================
    // Instrument files (MInstrumentLoader.cpp).
public:
    // Loader thread, audio held out: replaces the whole model from an instrument file. False when
    // the file cannot be opened (the instrument is untouched), is not an instrument file or is
    // older than version 200 (the instrument is left cleared), or the delegate cancelled (what was
    // read stays). getLoadError() then says why; getLoadWarnings() lists what a load skipped or
    // bounded (missing samples, values cut to the engine's limits).
    bool loadInstrument (const std::string& utf8Path);

    // Any thread: reads only an instrument file's head. Returns its panelColour and sets text to
    // its vendor (chooseVendor) or name; returns 0 and leaves text alone when the file cannot be
    // opened or is not an instrument file. The version is not checked.
    static std::int32_t readInstrumentInfo (const std::string& utf8Path, bool chooseVendor, std::string& text);

    const std::string& getLoadError() const noexcept { return loadError; }
    const std::vector<std::string>& getLoadWarnings() const noexcept { return loadWarnings; }

    // Bounds that a file cannot exceed (docs/file-format.md): the stream buffer length, the memory
    // of the voice pool's stream buffers, and the key-table entries of all groups together.
    static constexpr std::uint32_t minStreamBufferFrames = 256;
    static constexpr std::uint32_t maxStreamBufferFrames = 1u << 20;
    static constexpr std::uint64_t maxStreamBufferBytes = 1ull << 29;
    static constexpr std::uint64_t maxKeyTableEntries = 1ull << 25;

    // Loader thread, before a load: the most sample memory (whole samples or stream heads) that a
    // load may allocate; zones beyond it are skipped with a warning. The voice pool's stream
    // buffers are held within it too. Many zones may name one
    // sample, so a small file can ask for far more memory than it holds. Default: half of the
    // physical memory.
    void setSampleMemoryBudget (std::uint64_t bytes) noexcept { sampleMemoryBudget = bytes; }
    std::uint64_t getSampleMemoryBudget() const noexcept { return sampleMemoryBudget; }

private:
    std::uint64_t sampleMemoryBudget = defaultSampleMemoryBudget();
    static std::uint64_t defaultSampleMemoryBudget() noexcept;
    std::string loadError;
    std::vector<std::string> loadWarnings;
};

} // namespace lrx
