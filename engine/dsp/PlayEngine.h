#pragma once

#include "../model/InstrumentModel.h"
#include "../model/MidiEventQueue.h"
#include "../model/MidiEventRecord.h"

#include "MEffects.h"
#include "MLFO.h"
#include "MVoice.h"
#include "MasterFilter.h"
#include "VoiceContext.h"
#include "VoiceLanes.h"
#include "VoiceMix.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

namespace lrx
{

// Plays an instrument model: the MIDI event queue, group activation, the fixed voice pool and
// voice allocation, the render loop with its voice lanes, and the master chain (filter, effects,
// clip). It reads the model (groups, zones, settings) and writes only what events change in the
// settings record (controllers set the level, the pan, the cutoff...). Its voices know it only
// through the VoiceContext.
//
// Threads: the audio thread queues events and renders; the message thread writes settings and
// asks for group changes; the loader thread rebuilds the pool while the caller keeps the audio
// thread out; the engine thread refills streaming voices (serviceStreams).
//
// The active-group list belongs to the render side: the audio thread inside renderBlock, or the
// thread that holds the audio thread out (construction, loading). Other threads ask for changes
// with requestGroupActive(); the audio thread applies them at the start of its next block, so it
// never waits for another thread and never sees the list half-changed.
class PlayEngine
{
public:
    explicit PlayEngine (InstrumentModel& model);
    ~PlayEngine();

    PlayEngine (const PlayEngine&) = delete;
    PlayEngine& operator= (const PlayEngine&) = delete;

    //==============================================================================================
    // Message thread (prepare), after the model took the rate: passes it to the effects and the LFO,
    // then derives again everything that depends on it (updateSettings: the LFO step, the filter,
    // drive, delay and chorus designs).
    void sampleRateChanged (float rate);

    // Audio thread: ignored when the tempo moved by 0.1 or less and the denominator is the same.
    void setTempo (float bpm, int denominator) noexcept;
    float getTempo() const noexcept { return loadField (tempo); }
    int getTimeSignatureDenominator() const noexcept { return loadField (timeSignatureDenominator); }

    // Any thread, real-time safe: recomputes everything derived from the settings record and
    // tells the delegate.
    void updateSettings() noexcept;

    // Any thread: releases every playing voice (with onlySustained, only those held by the pedal;
    // with fast, by the fast release). Does nothing while shutting down.
    void releaseAllVoices (bool onlySustained, bool fast) noexcept;

    // Any thread, once, before the owner goes: from then on nothing renders or is served.
    void beginShutdown() noexcept { shuttingDown.store (true, std::memory_order_release); }
    bool isShuttingDown() const noexcept { return shuttingDown.load (std::memory_order_acquire); }

    //==============================================================================================
    // Group activation. Render side only (see the class comment).
    void activateGroup (MGroup* group);
    void deactivateGroup (MGroup* group);
    const std::vector<MGroup*>& getActiveGroups() const noexcept { return activeGroups; }

    // Render side: empties the active list and clears every listed group's active flag, without
    // telling the delegate (a restored state then activates its own groups).
    void clearActiveGroups() noexcept;

    // With the audio held out, after groups were added: lets the active list hold every group
    // without allocating on the audio thread.
    void reserveGroups();

    // Message thread: asks the audio thread to activate or deactivate a group at its next block.
    // Returns false when the request queue is full (the request is not made; try again later).
    bool requestGroupActive (MGroup* group, bool shouldBeActive) noexcept;

    // Message thread: the group's select mode decides (Controller and Program modes).
    void recheckGroup (MGroup* group) noexcept;

    // With the audio held out, before the model's groups are replaced: stops every voice and
    // empties the active list.
    void stopForModelChange() noexcept;

    //==============================================================================================
    // Loader or message thread, audio and engine thread held out: rebuilds the voice pool from
    // the settings.
    void buildVoicePool();
    int getNumVoices() const noexcept { return (int) voices.size(); }
    MVoice* getVoice (int index) const noexcept;
    const VoiceContext& getVoiceContext() const noexcept { return voiceContext; }

    //==============================================================================================
    // Any thread, real-time safe (no lock, no allocation): queues one MIDI event for the audio
    // thread. offset -1 means "now" (the start of the next block). Returns false when the queue
    // is full: the event is dropped and counted (getDroppedEventCount).
    bool queueMidiEvent (int status, int channel, int data1, int data2, int offset) noexcept;
    bool queueMidiEvent (const std::uint8_t* bytes, int numBytes, int offset) noexcept;

    // Any thread, real-time safe: an event from the player's own panel (its bend knob, its "All
    // off" button), taken at the start of the next block. It acts as the same MIDI event does but
    // skips group selection: the panel's controls never change which groups play. False when the
    // queue is full, as above.
    bool queuePanelEvent (int status, int channel, int data1, int data2) noexcept;

    // Tests only, while no block renders: a copy of the events waiting for the next block.
    std::vector<MidiEventRecord> getPendingEvents() const { return eventQueue.peekAll(); }
    std::uint64_t getDroppedEventCount() const noexcept { return eventQueue.droppedCount(); }

    // Audio thread: renders one block into numChannels buffers of numSamples frames.
    void renderBlock (float* const* channels, int numChannels, int numSamples) noexcept;

    // Engine thread (or an offline render between blocks, with the engine thread held away):
    // fills the streaming voices' buffers that wait.
    void serviceStreams();
    bool hasPendingFills() const noexcept;

    //==============================================================================================
    // Audio thread (controller 121): queues a reset to 0 of every controller except the level,
    // pan, bend-range and sound controllers. The resets take effect in the next block.
    void resetControllers() noexcept;

    // Loader thread at the end of a load, audio held out: the same controller resets, applied at
    // once, so that settings restored or written after the load are not undone by them in the
    // next block. Group selection is left to the first event after the load.
    void applyControllerResets() noexcept;

    // Audio thread, inside renderBlock (public for tests that drive notes without the queue).
    void handleNoteOn (int statusAndChannel, int note, int velocity) noexcept;
    void handleNoteOff (int statusAndChannel, int note, int velocity) noexcept;

    //==============================================================================================
    // Plain reads, any thread (values may be a sample old).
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
    int getControllerValue (int number) const noexcept;
    int getProgram() const noexcept { return loadField (controllers[128]); }
    bool isSustainPedalDown() const noexcept { return loadField (sustainPedal); }
    int getBendRange() const noexcept { return loadField (bendRange); }
    float getBendTarget() const noexcept { return loadField (bendTarget); }
    int getKeyVelocity (int note) const noexcept { return loadField (keyVelocity[(size_t) (note & 127)]); }

    // Audio thread: the engine clock at the sample being rendered.
    double getRenderMilliseconds() const noexcept;

    // For the editor and tests.
    const MLFO& getLfo() const noexcept { return lfo; }
    // Tests and benchmarks, while no block renders: voice-samples rendered side by side in lanes.
    std::uint64_t getLaneVoiceSamples() const noexcept { return lanes.getLaneVoiceSamples(); }
    // The coefficients of the design the settings ask for now (history cleared). The audio
    // thread's own sections take the same design at the start of its next run.
    BiquadSection getFilterSection (int channel) const noexcept;
    MEffects& getEffects() noexcept { return effects; }

private:
    InstrumentModel& model;
    MInstrumentSettings& settings;   // the model's record

    //==============================================================================================
    // Events (PlayEngineEvents.cpp) and notes (PlayEngineNotes.cpp).
    void dispatchEvents (int sampleIndex, bool flush) noexcept;
    void processEvent (const MidiEventRecord& event) noexcept;
    void selectGroupsForEvent (const MidiEventRecord& event) noexcept;
    void handleController (int number, int value) noexcept;
    void setGroupScales (float MGroupSettings::* scale, float value) noexcept;
    // othersHeld: another key of the note's channel is held (zones that trigger on the first
    // note or on legato notes only look at it).
    void startNoteInGroup (MGroup& group, int note, int velocity, bool othersHeld) noexcept;
    bool otherKeysHeld (int channel, int note) const noexcept;
    MZone* pickZone (MGroup& group, int note, int velocity) noexcept;
    MZone* nextStackZone (MGroup& group, int note, int velocity) noexcept;
    MVoice* allocateVoice() noexcept;   // null only with an empty pool
    void cutExclusive (int exclusiveGroup) noexcept;
    MVoice* findVoiceToRelease (int note, int channel) noexcept;
    void applySustainPedal (int value) noexcept;
    void allSoundOff() noexcept;
    void stopAllVoices() noexcept;

    static bool isPitchBend (const MidiEventRecord& event) noexcept { return (event.status & 0xf0) == 0xe0; }

    //==============================================================================================
    // Rendering works in runs of samples between MIDI events: the shared per-sample values of a
    // run are computed first, then every voice renders the whole run, then the output pairs are
    // finished sample by sample. Each sample gets exactly what a sample-by-sample loop would give.
    static constexpr int maxRunLength = 256;
    void renderRun (float* const* channels, int numChannels, int start, int count) noexcept;
    void stepSharedValues (int start, int count) noexcept;
    void renderVoices (float* const* channels, int numChannels, int start, int count) noexcept;
    bool queueWholeLaneRun (float* const* channels, int numChannels, int start, int count, int b, const VoiceLanes::Output& lane) noexcept;
    void mixQueuedLaneRuns (float* const* channels, int numChannels, int start, int count, size_t pair) noexcept;
    void mixQueuedLaneRuns (float* const* channels, int numChannels, int start, int count) noexcept;
    void finishOutputs (float* const* channels, int numChannels, int start, int count) noexcept;
    int outputChannelFor (const MVoice& voice, int numChannels) const noexcept;

    // The sample of the current block being rendered, for the engine clock, and the block's length.
    std::int32_t renderSampleIndex = 0;
    std::int32_t blockLength = 0;

    std::array<float, maxRunLength> runBendRatio {}, runLfoValue {}, runGainLeft {}, runGainRight {};
    std::array<std::uint8_t, maxRunLength> runBendMoving {};
    std::array<float, maxRunLength> voiceLeft {}, voiceRight {};
    VoiceLanes lanes;
    static_assert (maxRunLength <= VoiceLanes::maxRunLength);

    // Per output pair: the whole-run lane outputs waiting for the pair's next pass, in pool order.
    struct QueuedMix
    {
        std::array<const float*, voiceMix::maxVoicesPerPass> left {}, right {};
        int count = 0;
    };

    std::array<QueuedMix, 16> queuedMix {};
    std::uint32_t queuedPairs = 0;   // bit p: pair p has voices waiting

    //==============================================================================================
    struct GroupRequest
    {
        std::uint32_t generation = 0;
        std::int32_t groupIndex = -1;
        bool activate = false;
    };

    void applyGroupRequests() noexcept;

    // Zeros in the streaming voices' buffer format, read by a voice whose buffer is late. Made
    // with the pool and declared before it, so that it outlives every voice that points at it.
    std::unique_ptr<float[]> silentFloatStore;
    std::unique_ptr<std::int16_t[]> silentShortStore;

    std::vector<std::unique_ptr<MVoice>> voices;
    std::vector<MVoice*> voicePointers;

    // Pending events from every thread; the audio thread moves them into its processing list at
    // the start of each block.
    MidiEventQueue eventQueue;
    std::unique_ptr<MidiEventRecord[]> processingEvents;
    std::int32_t processingCount = 0;
    std::int32_t readIndex = 0;
    std::vector<MGroup*> activeGroups;

    std::array<std::uint8_t, 128> keyVelocity {};
    std::array<double, 128> keyOnTime {};
    std::array<std::array<std::uint64_t, 2>, 16> heldKeys {};   // per channel, a bit per key
    std::array<std::uint8_t, 129> controllers {};   // 128 controllers, then the program number

    std::atomic<bool> shuttingDown { false };
    bool sustainPedal = false;
    std::atomic<double> blockEventTime { 0.0 };
    std::int32_t lastPlayedNote = 60;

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

    // Audio thread: the voices posted fill requests during this block (see VoiceContext).
    bool streamWakePending = false;

    // What the voices read of the instrument.
    const VoiceContext voiceContext;

    // Group activation requests from the message thread: single producer, single consumer.
    static constexpr int groupRequestCapacity = 256;
    std::array<GroupRequest, groupRequestCapacity> groupRequests {};
    std::atomic<std::uint32_t> groupRequestWrite { 0 }, groupRequestRead { 0 };
};

} // namespace lrx
