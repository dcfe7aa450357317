#pragma once

#include "EditorLink.h"
#include "ImportedProgram.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include "MInstrument.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

// The processor's instrument library and loading: the installed instruments, the queue of load
// and state jobs on its own loader thread with their generations, the state a host saving now
// gets while a job is on its way, the search for missing samples and an offline block's wait for
// a load. It owns the model lock: a job holds it for its whole run, with the audio held out
// through its client (the processor), which is all the loader knows of the processor.
//
// Threads: message thread unless said otherwise; the jobs run on the loader thread.
class InstrumentLoader : private lrx::LRXDelegate
{
public:
    // What a loader needs of the processor it loads for.
    class Client
    {
    public:
        virtual ~Client() = default;

        // Loader thread, model held: keeps the audio thread out of the model, and lets it back.
        virtual void holdAudio (bool hold) = 0;

        // Any thread: whether the audio is held out.
        virtual bool isAudioHeld() const noexcept = 0;

        // Loader thread, model and audio held: the rate the host asked for last (0: none).
        virtual double hostSampleRate() const noexcept = 0;

        // Loader thread, model free: applies the host's rate when it changed during a load.
        virtual void applyHostSampleRate() = 0;

        // Loader thread, model and audio held: group parameter values written during the job
        // go to what it produced.
        virtual void takeGroupParameters() noexcept = 0;

        // Any thread, model just taken by tryLockModel or lockModelIfFree: values that waited
        // for the model reach it.
        virtual void modelTaken() noexcept = 0;

        // Message thread, editor open: a load ended with ok; the host is told of the change.
        virtual void instrumentLoaded() = 0;
    };

    // defaultFolder: the instrument folder beside the plug-in's binary or bundle.
    InstrumentLoader (lrx::MInstrument& instrument, Client& client, EditorLink& editor,
                      const juce::String& pluginName, const juce::String& defaultFolder);

    // Pending loads give up and waits end; the queue is emptied before the settings are saved.
    ~InstrumentLoader() override;

    // Scans the remembered or the default instrument folder (see InstrumentLoaderLibrary.cpp).
    void scanStartFolder();

    // Rebuilds the library from a ";"-separated search path; requests its first instrument and
    // returns true when there is one. chosenInEditor: the user picked these folders, and every
    // copy of the plug-in starts from them from now on (see scanStartFolder).
    bool scanInstruments (const juce::String& folders, bool chosenInEditor = false);

    // Asks for an instrument by list index or by path, with a saved state to apply after the
    // load (or to the current instrument when it is the one requested last).
    void requestInstrument (int index, const juce::String& path, const juce::MemoryBlock& stateData,
                            bool applyStateToCurrent);

    // Requests path again although it was the one requested last (a reload).
    void requestAgain (const juce::String& path, const juce::MemoryBlock& stateData);

    // Loader thread: a replacement for a missing sample: the instrument's folder tree and the
    // folder the user chose last are searched (ignoring case) before the user is asked. Empty
    // when nothing was found.
    juce::String findSampleFile (const juce::String& missingPath);

    // The folder the missing-sample search looks in after the instrument's own tree.
    void setMissingSampleFolder (const juce::File& folder);

    // Message thread and host threads: the samples the instrument in memory plays without (each
    // once, by the path where it was looked for). Empty while a load holds the model.
    juce::StringArray getMissingSamples();

    // Any thread: while a load or restore is on its way, writes the state it will produce and
    // returns true; false when none is on its way.
    bool writePendingState (juce::MemoryBlock& destData) const;

    // Message thread and host threads, never the audio thread: the model lock, tried for about
    // a millisecond; unlocked when a load holds the model.
    std::unique_lock<std::mutex> tryLockModel();

    // Any thread, the audio thread included: the model lock when it is free at once. Never waits.
    std::unique_lock<std::mutex> lockModelIfFree();

    // Audio thread, offline blocks only: waits, bounded, for the load in progress.
    void waitForLoadOffline();

    // Any thread: how long an offline block waits at most for the load in progress (30 s unless
    // changed). A load that takes longer costs one such wait; later blocks render without it.
    void setOfflineLoadWait (int milliseconds) noexcept { offlineLoadWaitMs.store (std::max (0, milliseconds)); }

    // Blocks until queued loader and state jobs have run (tests, offline tools).
    bool waitForLoader (int timeoutMs);

    bool isLoading() const noexcept { return loading.load(); }
    bool wasLastLoadOk() const noexcept { return lastLoadOk.load(); }

    // Why the last load failed, as the user is told (empty after a load that succeeded).
    juce::String getLastLoadFailure() const;

    // What the loaded program was imported from and what the import could not carry; nothing
    // for an instrument file.
    std::optional<ImportedProgram> getImportedProgram() const;

    // Any thread: the progress of the load in progress, 0 to 1.
    float getLoadProgress() const noexcept { return loadProgressValue.load (std::memory_order_relaxed); }

    // Any thread: the panel colour of the instrument requested last, for the loading overlay of
    // a load that was not requested on the message thread (the editor's timer notices those).
    juce::Colour getRequestedPanelColour() const noexcept { return juce::Colour (requestedPanelColour.load()); }

    // The library, each read under its lock.
    int getNumInstruments() const;
    juce::String getInstrumentName (int index) const;
    int getLoadedIndex() const;
    juce::Array<juce::File> getInstrumentFiles() const;
    juce::String getLoadedPath() const;
    juce::String getRequestedPath() const;
    int getCurrentProgramIndex() const;
    juce::String getInstrumentFolder() const;

    juce::PropertiesFile* getSettings() noexcept { return settings.get(); }

    static juce::PropertiesFile::Options settingsFileOptions();
    static juce::String instrumentFolderKey();
    static juce::String chosenInstrumentFolderKey();

private:
    lrx::MInstrument& instrument;
    Client& client;
    EditorLink& editor;
    const juce::String pluginName;

    juce::String vendorName;
    juce::Array<juce::File> instrumentFiles;
    juce::HashMap<juce::String, juce::String> instrumentNames;
    juce::String loadedPath;
    int currentProgram = -1;
    juce::String requestedPath;
    std::atomic<bool> loading { false };
    std::atomic<bool> lastLoadOk { true };
    juce::String locatedPath;
    juce::String lastLoadFailure;
    std::optional<ImportedProgram> importedProgram;
    std::unique_ptr<juce::PropertiesFile> settings;
    juce::String instrumentFolder;
    const juce::String defaultInstrumentFolder;   // beside this binary or bundle

    // Guards the library and the load bookkeeping, shared by the message and loader threads.
    mutable std::mutex libraryLock;

    // Set first thing in the destructor: pending loads give up and waits end.
    std::atomic<bool> shuttingDown { false };

    // Counts accepted load requests; a loader job knows whether a newer one is waiting.
    std::atomic<std::uint64_t> loadGeneration { 0 };

    std::atomic<float> loadProgressValue { 0.0f };
    std::atomic<juce::uint32> requestedPanelColour { 0 };

    // The load request an offline block stopped waiting for (0: none), so that a load slower
    // than the wait costs one wait, not one per block.
    std::atomic<std::uint64_t> gaveUpWaitingFor { 0 };
    std::atomic<int> offlineLoadWaitMs { 30000 };

    // Held by the loader thread for each load and state restore, and briefly by the host's and
    // the message thread's readers and writers of the model (tryLockModel). Never the audio
    // thread: it is held out of loads by the client's holdAudio.
    std::mutex modelLock;

    // The state a host saving now must get while a load or restore is on its way: the instrument
    // requested and the settings that will be applied to it (empty: its own). Guarded by
    // libraryLock.
    struct PendingState
    {
        bool active = false;
        juce::String path;
        juce::MemoryBlock settings;
    } pendingState;

    // Last, so that it is destroyed first: its thread may still run a job that uses the rest.
    juce::ThreadPool loaderPool { 1 };

    void startLoad (const juce::String& path, int index, const juce::MemoryBlock& stateData);
    void runLoaderJob (const juce::String& path, int index, const juce::MemoryBlock& stateData,
                       std::uint64_t generation);
    void runStateJob (const juce::MemoryBlock& stateData, std::uint64_t generation);
    void endJob (std::uint64_t generation);
    void finishLoad();
    void rememberScannedFolder (const juce::String& folders, bool chosenInEditor);
    const juce::String& getLoadedPathLocked() const noexcept { return loadedPath; }

    // lrx::LRXDelegate
    bool loadProgress (float fraction, const char* groupName, const char* sampleName) override;
    void groupsChanged() override;
    void locateMissingSample (const char* resolvedPath, char* answer) override;
    void settingsChanged() override;

    JUCE_DECLARE_NON_COPYABLE (InstrumentLoader)
};
