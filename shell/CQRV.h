#pragma once

#include "CQRVEditorHooks.h"
#include "GroupParameterSlots.h"
#include "HeldMidiReleases.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_audio_utils/juce_audio_utils.h>

#include "MInstrument.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <memory>
#include <functional>
#include <mutex>

// The audio processor the host talks to: owns the instrument, feeds it the host's MIDI and tempo,
// renders every block into sixteen stereo outputs and keeps the peaks for the meters.
class CQRV : public juce::AudioProcessor,
             public juce::ListBoxModel,
             public lrx::LRXDelegate,
             public juce::VSTCallbackHandler
{
public:
    static constexpr int numOutputBuses = 16;
    static constexpr int numPeakSlots = 34;

    CQRV();

    // A processor of the plug-in module (binary or bundle) at modulePath, whose own instrument
    // folder lies beside it. The default is the module that holds this code; tests give others.
    explicit CQRV (const std::string& modulePath);
    ~CQRV() override;

    //==============================================================================================
    const juce::String getName() const override { return pluginName; }
    void prepareToPlay (double sampleRate, int maximumBlockSize) override;
    void releaseResources() override {}
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    using juce::AudioProcessor::processBlock;
    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return true; }
    bool producesMidi() const override { return false; }
    void reset() override;
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override { return true; }

    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram (int index) override;
    const juce::String getProgramName (int index) override;
    void changeProgramName (int, const juce::String&) override {}

    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;

    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    //==============================================================================================
    // juce::VSTCallbackHandler (the version-2 build only). The wrapper hands over its host
    // callback right after construction, before any block; every block then asks the host for
    // its process level (see followHostProcessLevel).
    juce::pointer_sized_int handleVstManufacturerSpecific (juce::int32, juce::pointer_sized_int, void*, float) override { return 0; }
    void handleVstHostCallbackAvailable (std::function<VstHostCallbackType>&& callback) override;

    //==============================================================================================
    // juce::ListBoxModel: the installed instruments.
    int getNumRows() override;
    void paintListBoxItem (int row, juce::Graphics&, int width, int height, bool selected) override;
    void listBoxItemDoubleClicked (int row, const juce::MouseEvent&) override;

    //==============================================================================================
    // lrx::LRXDelegate
    bool loadProgress (float fraction, const char* groupName, const char* sampleName) override;
    void groupsChanged() override;
    void locateMissingSample (const char* resolvedPath, char* answer) override;
    void settingsChanged() override;

    //==============================================================================================
    // The open editor registers itself while it exists. Message thread.
    void attachEditor (CQRVEditorHooks* editor);
    void detachEditor (CQRVEditorHooks* editor);

    // Any thread, real-time safe: asks the open editor, if any, to refresh from the instrument.
    // Only sets a flag; the editor's timer takes it with takeEditorRefresh.
    void notifyEditor() noexcept;

    // Message thread (the editor's timer): true once after any number of notifyEditor calls.
    bool takeEditorRefresh() noexcept;

    // Message thread (the editor's timer): the next host note, controller or bend that the audio
    // thread passed on while an editor was attached; false when there is none. The hand-over is
    // a bounded single-producer queue; what does not fit is dropped (the keys only show less).
    bool popEditorMidi (juce::MidiMessage& message);

    // Any thread: the progress of the load in progress, 0 to 1.
    float getLoadProgress() const noexcept { return loadProgressValue.load (std::memory_order_relaxed); }

    // Any thread: the panel colour of the instrument requested last, for the loading overlay of
    // a load that was not requested on the message thread (the editor's timer notices those).
    juce::Colour getRequestedPanelColour() const noexcept { return juce::Colour (requestedPanelColour.load()); }

    // Message thread and host threads, never the audio thread: the model (groups, zones, texts,
    // current group) may be read or changed while the returned lock is held. A load or a state
    // restore holds it for its whole run, so this never waits for one: it tries for about a
    // millisecond and returns an unlocked lock when a load holds the model.
    std::unique_lock<std::mutex> tryLockModel();

    // Any thread, the audio thread included: the model lock when it is free at once, else an
    // unlocked lock. Never waits.
    std::unique_lock<std::mutex> lockModelIfFree();

    // Any thread, real-time safe: a host's value for a group parameter. It reaches the group at
    // once when the model is free; otherwise the next block, the next holder of the model lock or
    // the end of the load in progress (onto the instrument it produces) applies the newest value.
    void setGroupParameter (int groupIndex, int controlNumber, float value) noexcept;

    // Message thread: peaks since the last clear, slots 0..31 per channel, 32 left, 33 right.
    float getOutputPeak (int slot) const noexcept;
    void clearOutputPeaks() noexcept;

    lrx::MInstrument& getInstrument() noexcept { return instrument; }
    juce::PropertiesFile* getSettings() noexcept { return settings.get(); }
    const juce::String& getInstrumentFolder() const noexcept { return instrumentFolder; }
    bool isLoading() const noexcept { return loading.load(); }
    bool isAudioHeld() const noexcept { return audioHeld.load(); }

    // Loader thread (and tests): keeps processBlock out of the model, which renders silence on
    // every channel meanwhile, and returns once a block in progress has ended. Used instead of
    // suspendProcessing: the framework's LV2 wrapper writes a stale buffer of its own to the
    // outputs of a suspended processor. Takes no lock the wrappers hold around processBlock, so
    // an offline block may wait for a load while holding them.
    void holdAudio (bool hold);

    // Any thread: how long an offline block waits at most for the load in progress (30 s unless
    // changed). A load that takes longer costs one such wait; later blocks render without it.
    void setOfflineLoadWait (int milliseconds) noexcept { offlineLoadWaitMs.store (std::max (0, milliseconds)); }
    bool wasLastLoadOk() const noexcept { return lastLoadOk.load(); }

    static juce::PropertiesFile::Options settingsFileOptions();
    static juce::String instrumentFolderKey();
    static juce::String chosenInstrumentFolderKey();

    //==============================================================================================
    // The instrument library and loading. Message thread unless said otherwise.

    // Rebuilds the library from a ";"-separated search path; requests its first instrument and
    // returns true when there is one. chosenInEditor: the user picked these folders, and every
    // copy of the plug-in starts from them from now on (see scanStartFolder).
    bool scanInstruments (const juce::String& folders, bool chosenInEditor = false);

    // Asks for an instrument by list index or by path, with a saved state to apply after the
    // load (or to the current instrument when it is the one requested last).
    void requestInstrument (int index, const juce::String& path, const juce::MemoryBlock& stateData,
                            bool applyStateToCurrent);

    // Loader thread: a replacement for a missing sample: the instrument's folder tree and the
    // folder the user chose last are searched (ignoring case) before the user is asked. Empty
    // when nothing was found.
    juce::String findSampleFile (const juce::String& missingPath);

    // Message thread and host threads: the samples the instrument in memory plays without (each
    // once, by the path where it was looked for). Empty while a load holds the model.
    juce::StringArray getMissingSamples();

    // Message thread: the user found the missing samples' folder. It becomes the folder the
    // missing-sample search looks in, and the instrument is loaded again (reloadInstrument).
    void locateMissingSamplesIn (const juce::File& folder);

    // Message thread: loads the current instrument again from its file, keeping its edited
    // settings, as a restored state would.
    void reloadInstrument();

    juce::Array<juce::File> getInstrumentFiles() const;
    juce::String getLoadedPath() const;
    juce::String getRequestedPath() const;
    int getCurrentProgramIndex() const;

    // Blocks until queued loader and state jobs have run (tests, offline tools).
    bool waitForLoader (int timeoutMs);

private:
    lrx::MInstrument instrument;
    juce::String vendorName;
    juce::String pluginName;
    juce::Array<juce::File> instrumentFiles;
    juce::HashMap<juce::String, juce::String> instrumentNames;
    juce::String loadedPath;
    int currentProgram = -1;
    juce::String requestedPath;
    std::atomic<bool> loading { false };
    std::atomic<bool> lastLoadOk { true };
    juce::String locatedPath;
    std::unique_ptr<juce::PropertiesFile> settings;
    // The process's one player look-and-feel, counted by the instances (see CQRV.cpp).
    struct SharedLookAndFeel;
    juce::SharedResourcePointer<SharedLookAndFeel> lookAndFeel;
    juce::String instrumentFolder;
    juce::String defaultInstrumentFolder;   // beside this binary or bundle
    std::array<std::atomic<float>, numPeakSlots> outputPeaks;
    // Guards the library and the load bookkeeping, shared by the message and loader threads.
    mutable std::mutex libraryLock;

    // Set first thing in the destructor: pending loads give up and waits end.
    std::atomic<bool> shuttingDown { false };

    // Counts accepted load requests; a loader job knows whether a newer one is waiting.
    std::atomic<std::uint64_t> loadGeneration { 0 };

    juce::ThreadPool loaderPool { 1 };

    // Guards openEditor on the message and loader threads; the audio thread never takes it.
    std::mutex editorLock;
    CQRVEditorHooks* openEditor = nullptr;

    // What the audio thread has for the editor.
    std::atomic<bool> editorAttached { false };
    std::atomic<bool> editorRefreshPending { false };
    static constexpr int editorMidiCapacity = 1024;
    juce::AbstractFifo editorMidiFifo { editorMidiCapacity };
    std::array<std::uint32_t, editorMidiCapacity> editorMidi {};
    void passMidiToEditor (const juce::uint8* bytes, int numBytes) noexcept;

    std::atomic<float> loadProgressValue { 0.0f };
    std::atomic<juce::uint32> requestedPanelColour { 0 };

    std::atomic<bool> audioHeld { false };
    // The ends of notes that came while the audio was held (audio thread only).
    HeldMidiReleases heldReleases;
    // Set by processBlock while it renders; holdAudio waits for it to clear.
    std::atomic<bool> rendering { false };

    // The version-2 host's callback; empty in the other formats. Set before the first block and
    // not changed afterwards.
    std::function<VstHostCallbackType> vstHost;
    void followHostProcessLevel() noexcept;
    // The load request an offline block stopped waiting for (0: none), so that a load slower
    // than the wait costs one wait, not one per block.
    std::atomic<std::uint64_t> gaveUpWaitingFor { 0 };
    std::atomic<int> offlineLoadWaitMs { 30000 };
    void waitForLoadOffline();

    // Held by the loader thread for each load and state restore, and briefly by the host's and
    // the message thread's readers and writers of the model (tryLockModel). Never the audio
    // thread: it is held out of loads by holdAudio.
    std::mutex modelLock;

    // Group parameter values on their way to the groups; applyGroupParameters writes them where
    // the caller may touch the groups (see GroupParameterSlots).
    GroupParameterSlots groupParameters;
    void applyGroupParameters() noexcept;

    // The sample rate the host asked for last. prepareToPlay applies it when the model is free;
    // otherwise the load in progress applies it to the instrument it produces.
    std::atomic<double> hostSampleRate { 44100.0 };
    void applyHostSampleRate();

    // The state a host saving now must get while a load or restore is on its way: the instrument
    // requested and the settings that will be applied to it (empty: its own). Guarded by
    // libraryLock.
    struct PendingState
    {
        bool active = false;
        juce::String path;
        juce::MemoryBlock settings;
    } pendingState;

    static BusesProperties sixteenStereoOutputs();
    void raisePeak (int slot, float level) noexcept;
    void runLoaderJob (const juce::String& path, int index, const juce::MemoryBlock& stateData,
                       std::uint64_t generation);
    void scanStartFolder();
    void rememberScannedFolder (const juce::String& folders, bool chosenInEditor);
    void runStateJob (const juce::MemoryBlock& stateData, std::uint64_t generation);
    void endJob (std::uint64_t generation);
    const juce::String& getLoadedPathLocked() const noexcept { return loadedPath; }
    void finishLoad();
    juce::String askForSampleFolder (const juce::String& fileName, const juce::String& lastFolder);

    // Runs fn on the message thread and waits for it, unless the processor is being destroyed or
    // no editor is open any more; returns whether it ran. Never waits on the message thread itself.
    bool callOnMessageThreadAndWait (std::function<void()> fn);
    bool hasOpenEditor();
    void createParameters();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CQRV)
};
