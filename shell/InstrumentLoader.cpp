#include "InstrumentLoader.h"

#include "InstrumentLibrary.h"
#include "PluginState.h"

#include <chrono>
#include <thread>

InstrumentLoader::InstrumentLoader (lrx::MInstrument& instrumentToLoad, Client& loaderClient, EditorLink& editorLink,
                                    const juce::String& name, const juce::String& defaultFolder)
    : instrument (instrumentToLoad), client (loaderClient), editor (editorLink), pluginName (name),
      vendorName ("Pellmark"), instrumentFolder (defaultFolder), defaultInstrumentFolder (defaultFolder)
{
    settings = std::make_unique<juce::PropertiesFile> (settingsFileOptions());
    instrument.model().setDelegate (this);
}

InstrumentLoader::~InstrumentLoader()
{
    // A load in progress cancels at its next zone, and waits for the message thread end.
    shuttingDown = true;

    if (settings != nullptr)
        settings->saveIfNeeded();

    loaderPool.removeAllJobs (true, 5000);
    settings.reset();

    // The instrument must not call back into a half-destroyed loader.
    instrument.model().setDelegate (nullptr);
}

juce::String InstrumentLoader::instrumentFolderKey()
{
    return "Pellmark:VORNTAL Piano v3.instruments";
}

juce::PropertiesFile::Options InstrumentLoader::settingsFileOptions()
{
    juce::PropertiesFile::Options options;
    options.applicationName = "pluginsettings";
    options.filenameSuffix = "dat";
    options.folderName = "Tessaly";
    options.osxLibrarySubFolder = "Application Support";
    options.commonToAllUsers = false;
    options.ignoreCaseOfKeyNames = true;
    options.doNotSave = false;
    options.millisecondsBeforeSaving = 3000;
    options.storageFormat = juce::PropertiesFile::storeAsBinary;
    options.processLock = nullptr;
    return options;
}

//==================================================================================================
int InstrumentLoader::getNumInstruments() const
{
    std::lock_guard<std::mutex> lock (libraryLock);
    return instrumentFiles.size();
}

juce::String InstrumentLoader::getInstrumentName (int index) const
{
    std::lock_guard<std::mutex> lock (libraryLock);

    if (! juce::isPositiveAndBelow (index, instrumentFiles.size()))
        return {};

    const auto path = instrumentFiles.getReference (index).getFullPathName();
    return instrumentNames.contains (path) ? instrumentNames[path] : juce::String();
}

int InstrumentLoader::getLoadedIndex() const
{
    std::lock_guard<std::mutex> lock (libraryLock);

    for (int i = 0; i < instrumentFiles.size(); ++i)
        if (instrumentFiles.getReference (i).getFullPathName() == loadedPath)
            return i;

    return 0;
}

juce::Array<juce::File> InstrumentLoader::getInstrumentFiles() const
{
    std::lock_guard<std::mutex> lock (libraryLock);
    return instrumentFiles;
}

juce::String InstrumentLoader::getLoadedPath() const
{
    std::lock_guard<std::mutex> lock (libraryLock);
    return getLoadedPathLocked();
}

juce::String InstrumentLoader::getRequestedPath() const
{
    std::lock_guard<std::mutex> lock (libraryLock);
    return requestedPath;
}

int InstrumentLoader::getCurrentProgramIndex() const
{
    std::lock_guard<std::mutex> lock (libraryLock);
    return currentProgram;
}

juce::String InstrumentLoader::getLastLoadFailure() const
{
    std::lock_guard<std::mutex> lock (libraryLock);
    return lastLoadFailure;
}

std::optional<ImportedProgram> InstrumentLoader::getImportedProgram() const
{
    std::lock_guard<std::mutex> lock (libraryLock);
    return importedProgram;
}

juce::String InstrumentLoader::getInstrumentFolder() const
{
    std::lock_guard<std::mutex> lock (libraryLock);
    return instrumentFolder;
}

bool InstrumentLoader::writePendingState (juce::MemoryBlock& destData) const
{
    std::lock_guard<std::mutex> lock (libraryLock);

    if (! pendingState.active)
        return false;

    pluginState::writePending (pendingState.path, pendingState.settings, destData);
    return true;
}

//==================================================================================================
std::unique_lock<std::mutex> InstrumentLoader::tryLockModel()
{
    std::unique_lock<std::mutex> lock (modelLock, std::defer_lock);

    // Other holders than a load (an editor refresh, a parameter write) hold it for microseconds.
    for (int attempt = 0; attempt < 20 && ! lock.try_lock(); ++attempt)
    {
        if (loading.load())
            break;

        std::this_thread::sleep_for (std::chrono::microseconds (50));
    }

    if (lock.owns_lock())
        client.modelTaken();

    return lock;
}

std::unique_lock<std::mutex> InstrumentLoader::lockModelIfFree()
{
    std::unique_lock<std::mutex> lock (modelLock, std::try_to_lock);

    if (lock.owns_lock())
        client.modelTaken();

    return lock;
}

void InstrumentLoader::waitForLoadOffline()
{
    // A bounce that starts while the instrument still loads (hosts export right after opening a
    // session) would render silence until the load ends: offline, time is free, so the block
    // waits for the load, bounded. The loader never needs this thread or the wrapper's callback
    // lock, except to ask the user for a missing sample on the message thread with an editor
    // open: a block on that thread does not wait.
    const auto generation = loadGeneration.load();

    if (generation == gaveUpWaitingFor.load()
        || (editor.isAttached() && juce::MessageManager::existsAndIsCurrentThread()))
        return;

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds (offlineLoadWaitMs.load());

    while ((loading.load() || client.isAudioHeld()) && ! shuttingDown.load())
    {
        if (std::chrono::steady_clock::now() >= deadline)
        {
            gaveUpWaitingFor.store (generation);
            return;
        }

        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }
}

//==================================================================================================
void InstrumentLoader::requestInstrument (int index, const juce::String& requested, const juce::MemoryBlock& stateData,
                                          bool applyStateToCurrent)
{
    // A font chosen as a file plays its first preset.
    juce::String path = ImportedProgram::withFirstPreset (requested);
    bool load = false;

    {
        std::lock_guard<std::mutex> lock (libraryLock);

        if (path.isNotEmpty() || ! juce::isPositiveAndBelow (index, instrumentFiles.size()))
        {
            for (int i = 0; i < instrumentFiles.size(); ++i)
            {
                if (instrumentFiles.getReference (i).getFullPathName() == path)
                {
                    index = i;
                    break;
                }
            }
        }
        else
        {
            path = instrumentFiles.getReference (index).getFullPathName();
        }

        if (path.isNotEmpty() && path != requestedPath)
        {
            load = true;
            requestedPath = path;
        }
    }

    if (load)
    {
        startLoad (path, index, stateData);
    }
    else if (applyStateToCurrent && stateData.getSize() > 0)
    {
        std::uint64_t generation;

        {
            std::lock_guard<std::mutex> lock (libraryLock);
            generation = ++loadGeneration;

            // A restore of the instrument being loaded replaces the settings its load will apply.
            pendingState = { true, pendingState.active ? pendingState.path : getLoadedPathLocked(), stateData };
        }

        loaderPool.addJob (std::function<void()> ([this, stateData, generation]
        {
            runStateJob (stateData, generation);
        }));
    }
}

void InstrumentLoader::requestAgain (const juce::String& path, const juce::MemoryBlock& stateData)
{
    {
        // A request for the path requested last is otherwise taken for one already served.
        std::lock_guard<std::mutex> lock (libraryLock);
        requestedPath.clear();
    }

    requestInstrument (-1, path, stateData, false);
}

void InstrumentLoader::startLoad (const juce::String& path, int index, const juce::MemoryBlock& stateData)
{
    std::string ignored;
    const auto colour = ImportedProgram::isImported (path)
                            ? 0u
                            : (juce::uint32) lrx::MInstrument::readInstrumentInfo (path.toStdString(), false, ignored);

    // Before `loading` is raised: an editor that sees the load sees its colour and no
    // progress of the load before.
    requestedPanelColour.store (colour);
    loadProgressValue.store (0.0f, std::memory_order_relaxed);

    if (juce::MessageManager::existsAndIsCurrentThread())
        editor.loadStarted (juce::Colour (colour));

    // A job that has not started yet is replaced; a running one is given a second to end.
    std::uint64_t generation;

    {
        std::lock_guard<std::mutex> lock (libraryLock);
        generation = ++loadGeneration;
        loading = true;
        pendingState = { true, path, stateData };
    }

    loaderPool.removeAllJobs (false, 1000);

    loaderPool.addJob (std::function<void()> ([this, path, index, stateData, generation]
    {
        runLoaderJob (path, index, stateData, generation);
    }));
}

void InstrumentLoader::runLoaderJob (const juce::String& path, int index, const juce::MemoryBlock& stateData,
                                     std::uint64_t generation)
{
    if (shuttingDown)
    {
        endJob (generation);
        return;
    }

    bool ok = false;
    const bool imported = ImportedProgram::isImported (path);
    const auto libraryFolders = getInstrumentFolder();

    {
        std::lock_guard<std::mutex> model (modelLock);
        client.holdAudio (true);
        loadProgressValue.store (0.0f, std::memory_order_relaxed);
        ImportedProgram program;
        juce::String failure;
        ok = imported ? ImportedProgram::load (instrument, path, libraryFolders, program, failure)
                      : instrument.loadInstrument (path.toStdString());

        {
            std::lock_guard<std::mutex> lock (libraryLock);
            lastLoadFailure = ok ? juce::String() : failure.isNotEmpty() ? failure : "Unable to load this instrument: " + path;

            if (ok)
                importedProgram = imported ? std::make_optional (std::move (program)) : std::nullopt;
        }

        lastLoadOk = ok;

        // A rate the host set during the load reaches the new zones before the audio does.
        if (const auto rate = (float) client.hostSampleRate(); rate > 0.0f && rate != instrument.model().getSampleRate())
            instrument.setSampleRate (rate);

        if (ok)
        {
            {
                std::lock_guard<std::mutex> lock (libraryLock);
                loadedPath = path;
                currentProgram = index;
            }

            // Applied while the audio is still held out, so the group changes never meet a render.
            pluginState::apply (instrument, stateData);
        }

        // Group parameter values the host wrote during the load go to what it produced.
        client.takeGroupParameters();
        client.holdAudio (false);
    }

    // prepareToPlay may have come between the rate check and the unlock.
    client.applyHostSampleRate();
    endJob (generation);

    if (editor.hasOpenEditor())
        editor.callOnMessageThreadAndWait ([this] { finishLoad(); }, shuttingDown);
}

void InstrumentLoader::runStateJob (const juce::MemoryBlock& stateData, std::uint64_t generation)
{
    if (! shuttingDown)
    {
        // The audio is held out for the few microseconds the copy takes, so that the active
        // groups are never changed under a render.
        std::lock_guard<std::mutex> model (modelLock);
        client.holdAudio (true);
        pluginState::apply (instrument, stateData);
        client.takeGroupParameters();
        client.holdAudio (false);
    }

    endJob (generation);
}

void InstrumentLoader::endJob (std::uint64_t generation)
{
    // Only the newest request's job ends the loading state and the pending state, so a job that
    // ends meanwhile does not report the load as over.
    {
        std::lock_guard<std::mutex> lock (libraryLock);

        if (generation == loadGeneration.load())
        {
            loading = false;
            pendingState = {};
        }
    }

    // A group parameter value written between the job's own hand-over and now needs no block.
    lockModelIfFree();
}

void InstrumentLoader::finishLoad()
{
    const bool ok = lastLoadOk;
    editor.loadFinished (ok, pluginName, getLastLoadFailure());

    if (ok)
        client.instrumentLoaded();
}

bool InstrumentLoader::waitForLoader (int timeoutMs)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;

    while (loaderPool.getNumJobs() > 0)
    {
        if (juce::Time::getMillisecondCounter() > end)
            return false;

        juce::Thread::sleep (5);
    }

    return true;
}

//==================================================================================================
bool InstrumentLoader::loadProgress (float fraction, const char*, const char*)
{
    loadProgressValue.store (fraction, std::memory_order_relaxed);

    // Only a processor that is going away cancels its load.
    return ! shuttingDown.load();
}

void InstrumentLoader::groupsChanged()
{
    editor.notify();
}

void InstrumentLoader::settingsChanged()
{
    editor.notify();
}
