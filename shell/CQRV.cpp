#include "CQRV.h"

#include "CQRVParameter.h"
#include "InstrumentLibrary.h"
#include "PluginState.h"
#include "UiFactory.h"

#include "platform/Denormals.h"
#include "platform/ModulePath.h"

#include <algorithm>
#include <chrono>
#include <thread>
#include <cmath>
#include <cstring>
#include <vector>

juce::AudioProcessor::BusesProperties CQRV::sixteenStereoOutputs()
{
    BusesProperties buses;

    for (int i = 1; i <= numOutputBuses; ++i)
        buses = buses.withOutput ("Output " + juce::String (i), juce::AudioChannelSet::stereo(), true);

    return buses;
}

//==================================================================================================
// The player's look-and-feel, one for the whole process and the default of every window while
// any instance lives: closing one instance leaves the others' menus and dialogs as they were.
// Counted by the instances (juce::SharedResourcePointer), so made with the first and dropped with
// the last, on the message thread where hosts make and delete processors.
struct CQRV::SharedLookAndFeel
{
    std::unique_ptr<juce::LookAndFeel> lookAndFeel = createPlayerLookAndFeel();

    SharedLookAndFeel()
    {
        if (lookAndFeel == nullptr)
            return;

        juce::LookAndFeel::setDefaultLookAndFeel (lookAndFeel.get());

        for (int i = juce::Desktop::getInstance().getNumComponents(); --i >= 0;)
            if (auto* c = juce::Desktop::getInstance().getComponent (i))
                c->sendLookAndFeelChange();
    }

    ~SharedLookAndFeel()
    {
        if (lookAndFeel != nullptr && &juce::LookAndFeel::getDefaultLookAndFeel() == lookAndFeel.get())
            juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
    }
};

CQRV::CQRV()
    : CQRV (lrx::platform::pluginModulePath())
{
}

CQRV::CQRV (const std::string& module)
    : juce::AudioProcessor (sixteenStereoOutputs())
{
    settings = std::make_unique<juce::PropertiesFile> (settingsFileOptions());

    for (auto& peak : outputPeaks)
        peak.store (0.0f);

    // The constructing thread keeps flushing denormals from now on.
    lrx::platform::enableFlushDenormals();

    defaultInstrumentFolder = juce::String::fromUTF8 (lrx::platform::findInstrumentFolder (module).c_str());
    instrumentFolder = defaultInstrumentFolder;

    pluginName = "VORNTAL Piano v3";
    vendorName = "Pellmark";

    instrument.model().setDelegate (this);
    loading = false;
    lastLoadOk = true;

    // A library with instruments starts loading its first one at once.
    scanStartFolder();

    createParameters();
}

CQRV::~CQRV()
{
    // A load in progress cancels at its next zone, and waits for the message thread end.
    shuttingDown = true;

    if (settings != nullptr)
        settings->saveIfNeeded();

    loaderPool.removeAllJobs (true, 5000);
    settings.reset();

    // The instrument must not call back into a half-destroyed processor.
    instrument.model().setDelegate (nullptr);
}

juce::String CQRV::instrumentFolderKey()
{
    return "Pellmark:VORNTAL Piano v3.instruments";
}

juce::PropertiesFile::Options CQRV::settingsFileOptions()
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
void CQRV::prepareToPlay (double sampleRate, int)
{
    // A load may be rebuilding the zones right now (some wrappers prepare during instantiation,
    // while the first load runs): the rate then reaches the instrument the load produces.
    hostSampleRate.store (sampleRate);
    applyHostSampleRate();
}

void CQRV::applyHostSampleRate()
{
    if (auto model = tryLockModel())
    {
        const auto rate = (float) hostSampleRate.load();

        if (rate > 0.0f && rate != instrument.model().getSampleRate())
            instrument.setSampleRate (rate);
    }
}

void CQRV::holdAudio (bool hold)
{
    if (! hold)
    {
        audioHeld.store (false, std::memory_order_release);
        return;
    }

    // processBlock raises `rendering` before it looks at the flag, and this raises the flag
    // before it looks at `rendering` (both sequentially consistent): either the block sees the
    // hold, or this sees the block and waits the rest of it out. Every later block sees the hold.
    audioHeld.store (true);

    while (rendering.load())
        std::this_thread::sleep_for (std::chrono::microseconds (100));
}

void CQRV::waitForLoadOffline()
{
    // A bounce that starts while the instrument still loads (hosts export right after opening a
    // session) would render silence until the load ends: offline, time is free, so the block
    // waits for the load, bounded. The loader never needs this thread or the wrapper's callback
    // lock, except to ask the user for a missing sample on the message thread with an editor
    // open: a block on that thread does not wait.
    const auto generation = loadGeneration.load();

    if (generation == gaveUpWaitingFor.load()
        || (editorAttached.load() && juce::MessageManager::existsAndIsCurrentThread()))
        return;

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds (offlineLoadWaitMs.load());

    while ((loading.load() || audioHeld.load()) && ! shuttingDown.load())
    {
        if (std::chrono::steady_clock::now() >= deadline)
        {
            gaveUpWaitingFor.store (generation);
            return;
        }

        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }
}

void CQRV::handleVstHostCallbackAvailable (std::function<VstHostCallbackType>&& callback)
{
    vstHost = std::move (callback);
}

void CQRV::followHostProcessLevel() noexcept
{
    // The framework's version-2 wrapper asks the host whether it renders offline only at the
    // first block and at a resume, so a host that starts a bounce later (many switch after the
    // first callback) would be rendered as if live, and a bounce that meets a load would not wait
    // for it. The host answers this from its own state without waiting, so it is asked every
    // block. The interface's numbers: the host opcode getCurrentProcessLevel is 23, and the level
    // offline is 4 (any other answer, unknown included, means real time, as for the wrapper).
    constexpr juce::int32 opcodeGetCurrentProcessLevel = 23;
    constexpr juce::pointer_sized_int processLevelOffline = 4;

    if (vstHost)
        setNonRealtime (vstHost (opcodeGetCurrentProcessLevel, 0, 0, nullptr, 0.0f) == processLevelOffline);
}

void CQRV::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    followHostProcessLevel();
    const bool realtime = ! isNonRealtime();

    // Never in real time: the audio thread does not wait.
    if (! realtime)
        waitForLoadOffline();

    rendering.store (true);

    struct EndOfBlock
    {
        std::atomic<bool>& flag;
        ~EndOfBlock() { flag.store (false, std::memory_order_release); }
    } endOfBlock { rendering };

    // Held out by a load or restore: silence on every channel the wrapper gave us, as it would
    // write for a suspended processor (the framework's LV2 wrapper copies its own, stale buffer
    // over the outputs of a suspended processor, so the processor is never suspended itself).
    if (audioHeld.load())
    {
        buffer.setNotClear();   // written whatever the buffer believes it holds
        buffer.clear();

        // New notes are dropped; the ends of notes wait for the first block after the hold, since
        // a restore of the same instrument keeps its voices.
        const bool toEditor = realtime && editorAttached.load (std::memory_order_acquire);

        for (const auto metadata : midi)
            if (metadata.numBytes <= 3 && heldReleases.keep (metadata.data, metadata.numBytes) && toEditor)
                passMidiToEditor (metadata.data, metadata.numBytes);

        midi.clear();
        return;
    }

    const lrx::platform::ScopedFlushDenormals flushDenormals;

    // Host group parameter values that found the model busy.
    applyGroupParameters();

    // Note ends that came during a hold, before this block's events.
    heldReleases.replay ([this] (int status, int data1, int data2)
    {
        instrument.player().queueMidiEvent (status & 0xf0, status & 0x0f, data1, data2, 0);
    });

    {
        const bool toEditor = realtime && editorAttached.load (std::memory_order_acquire);

        for (const auto metadata : midi)
        {
            // System exclusive and other long messages are not for the engine.
            if (metadata.numBytes < 1 || metadata.numBytes > 3)
                continue;

            const auto* bytes = metadata.data;
            const auto kind = bytes[0] & 0xf0;

            if (toEditor && (kind == 0x80 || kind == 0x90 || kind == 0xb0 || kind == 0xe0))
                passMidiToEditor (bytes, metadata.numBytes);

            instrument.player().queueMidiEvent (bytes[0] & 0xf0, bytes[0] & 0x0f,
                                       metadata.numBytes > 1 ? bytes[1] : 0,
                                       metadata.numBytes > 2 ? bytes[2] : 0,
                                       metadata.samplePosition);
        }
    }

    midi.clear();

    if (auto* head = getPlayHead())
    {
        if (const auto position = head->getPosition())
        {
            const auto bpm = position->getBpm();
            const auto signature = position->getTimeSignature();

            if (bpm.hasValue() || signature.hasValue())
                instrument.player().setTempo (bpm.hasValue() ? (float) *bpm : instrument.player().getTempo(),
                                     signature.hasValue() ? signature->denominator
                                                          : instrument.player().getTimeSignatureDenominator());
        }
    }

    const auto numChannels = buffer.getNumChannels();
    const auto numSamples = buffer.getNumSamples();

    buffer.setNotClear();
    instrument.player().renderBlock (buffer.getArrayOfWritePointers(), numChannels, numSamples);

    // An offline bounce runs faster than real time: the refills it asked for are served before
    // the next block, so streamed notes sound exactly as they do live.
    if (! realtime)
        instrument.serveStreamsNow();

    if (realtime)
    {
        float left = 0.0f, right = 0.0f;

        for (int channel = 0; channel < numChannels; ++channel)
        {
            const auto level = buffer.hasBeenCleared() ? 0.0f : buffer.getMagnitude (channel, 0, numSamples);
            raisePeak (std::min (channel, 31), level);

            if ((channel & 1) == 0)
                left = std::max (left, level);
            else
                right = std::max (right, level);
        }

        raisePeak (32, left);
        raisePeak (33, right);
    }
}

void CQRV::raisePeak (int slot, float level) noexcept
{
    auto& peak = outputPeaks[(size_t) slot];
    auto current = peak.load (std::memory_order_relaxed);

    // A non-finite level would stick in the meters; they show what is finite.
    if (! std::isfinite (level))
        return;

    while (level > current && ! peak.compare_exchange_weak (current, level, std::memory_order_relaxed)) {}
}

float CQRV::getOutputPeak (int slot) const noexcept
{
    return slot >= 0 && slot < numPeakSlots ? outputPeaks[(size_t) slot].load (std::memory_order_relaxed) : 0.0f;
}

void CQRV::clearOutputPeaks() noexcept
{
    for (auto& peak : outputPeaks)
        peak.store (0.0f, std::memory_order_relaxed);
}

void CQRV::reset()
{
    // Hosts reset from their audio thread too (a DAW does so around every export), and may do it
    // while the background load rebuilds the voice pool: the voices are then left to the load,
    // which replaces them anyway. Never waits.
    if (const auto model = lockModelIfFree(); model.owns_lock() && ! instrument.player().isShuttingDown())
        instrument.player().releaseAllVoices (false, false);
}

bool CQRV::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    if (! layouts.inputBuses.isEmpty() || layouts.outputBuses.isEmpty())
        return false;

    if (layouts.outputBuses.getReference (0) != juce::AudioChannelSet::stereo())
        return false;

    // Every further bus is stereo or switched off: a bus with more channels would make the
    // wrapper hand us more channels than the outputs we render.
    for (int i = 1; i < layouts.outputBuses.size(); ++i)
    {
        const auto& bus = layouts.outputBuses.getReference (i);

        if (! bus.isDisabled() && bus != juce::AudioChannelSet::stereo())
            return false;
    }

    return true;
}

juce::AudioProcessorEditor* CQRV::createEditor()
{
    return createPlayerEditor (*this);
}

//==================================================================================================
int CQRV::getNumPrograms()
{
    std::lock_guard<std::mutex> lock (libraryLock);
    return instrumentFiles.size();
}

int CQRV::getCurrentProgram()
{
    std::lock_guard<std::mutex> lock (libraryLock);

    for (int i = 0; i < instrumentFiles.size(); ++i)
        if (instrumentFiles.getReference (i).getFullPathName() == loadedPath)
            return i;

    return 0;
}

void CQRV::setCurrentProgram (int index)
{
    requestInstrument (index, {}, {}, false);
}

const juce::String CQRV::getProgramName (int index)
{
    std::lock_guard<std::mutex> lock (libraryLock);

    if (! juce::isPositiveAndBelow (index, instrumentFiles.size()))
        return {};

    const auto path = instrumentFiles.getReference (index).getFullPathName();
    return instrumentNames.contains (path) ? instrumentNames[path] : juce::String();
}

juce::Array<juce::File> CQRV::getInstrumentFiles() const
{
    std::lock_guard<std::mutex> lock (libraryLock);
    return instrumentFiles;
}

juce::String CQRV::getLoadedPath() const
{
    std::lock_guard<std::mutex> lock (libraryLock);
    return getLoadedPathLocked();
}

juce::String CQRV::getRequestedPath() const
{
    std::lock_guard<std::mutex> lock (libraryLock);
    return requestedPath;
}

int CQRV::getCurrentProgramIndex() const
{
    std::lock_guard<std::mutex> lock (libraryLock);
    return currentProgram;
}

void CQRV::getStateInformation (juce::MemoryBlock& destData)
{
    auto writePending = [this, &destData]
    {
        std::lock_guard<std::mutex> lock (libraryLock);

        if (! pendingState.active)
            return false;

        pluginState::writePending (pendingState.path, pendingState.settings, destData);
        return true;
    };

    // While a load or restore is on its way the host gets what it will produce, without waiting.
    if (writePending())
        return;

    auto model = tryLockModel();

    if (! model.owns_lock())
    {
        if (writePending())
            return;

        // Held by a short writer for longer than the tries: this time, wait for it.
        model.lock();
    }

    const auto path = getLoadedPath();
    pluginState::write (instrument, path.isEmpty() ? juce::String() : juce::File (path).getFullPathName(), destData);
}

void CQRV::setStateInformation (const void* data, int sizeInBytes)
{
    // A state that is not well formed is ignored as a whole.
    const auto parsed = pluginState::parse (data, sizeInBytes > 0 ? (size_t) sizeInBytes : 0);

    if (! parsed.has_value() || parsed->path.isEmpty())
        return;

    requestInstrument (-1, parsed->path, parsed->settings, true);
}

//==================================================================================================
int CQRV::getNumRows()
{
    return instrumentFiles.size();
}

void CQRV::paintListBoxItem (int row, juce::Graphics& g, int width, int height, bool selected)
{
    g.fillAll (juce::Colour (selected ? 0xff3875d7 : ((row & 1) == 0 ? 0xffffffff : 0xffedf3fe)));
    g.setColour (juce::Colour (selected ? 0xffffffff : 0xff000000));
    g.drawText (getProgramName (row), 2, 0, width - 4, height, juce::Justification::centredLeft, true);
}

void CQRV::listBoxItemDoubleClicked (int row, const juce::MouseEvent&)
{
    requestInstrument (row, {}, {}, false);
}

//==================================================================================================
bool CQRV::loadProgress (float fraction, const char*, const char*)
{
    loadProgressValue.store (fraction, std::memory_order_relaxed);

    // Only a processor that is going away cancels its load.
    return ! shuttingDown.load();
}

void CQRV::groupsChanged()
{
    notifyEditor();
}

void CQRV::locateMissingSample (const char* resolvedPath, char* answer)
{
    constexpr size_t answerBytes = 512;
    const auto missing = juce::String::fromUTF8 (resolvedPath);

    {
        std::lock_guard<std::mutex> lock (libraryLock);
        locatedPath = missing;
    }

    const auto found = findSampleFile (missing);

    {
        std::lock_guard<std::mutex> lock (libraryLock);
        locatedPath = found;
    }

    // A path that does not fit the engine's buffer whole is refused: a shortened one would name
    // another file.
    if (found.isNotEmpty() && found.getNumBytesAsUTF8() < answerBytes)
        found.copyToUTF8 (answer, answerBytes);
}

void CQRV::settingsChanged()
{
    notifyEditor();
}

void CQRV::attachEditor (CQRVEditorHooks* editor)
{
    std::lock_guard<std::mutex> lock (editorLock);
    openEditor = editor;

    // What was left for an earlier editor is stale; the queue's consumer may drop it.
    juce::MidiMessage stale;
    while (popEditorMidi (stale)) {}

    editorAttached.store (editor != nullptr, std::memory_order_release);
}

void CQRV::detachEditor (CQRVEditorHooks* editor)
{
    std::lock_guard<std::mutex> lock (editorLock);

    if (openEditor == editor)
    {
        openEditor = nullptr;
        editorAttached.store (false, std::memory_order_release);
    }
}

void CQRV::notifyEditor() noexcept
{
    editorRefreshPending.store (true, std::memory_order_release);
}

bool CQRV::takeEditorRefresh() noexcept
{
    return editorRefreshPending.exchange (false, std::memory_order_acq_rel);
}

void CQRV::passMidiToEditor (const juce::uint8* bytes, int numBytes) noexcept
{
    const auto scope = editorMidiFifo.write (1);

    if (scope.blockSize1 < 1)
        return;

    std::uint32_t packed = (std::uint32_t) numBytes << 24;

    for (int i = 0; i < numBytes; ++i)
        packed |= (std::uint32_t) bytes[i] << (16 - 8 * i);

    editorMidi[(size_t) scope.startIndex1] = packed;
}

bool CQRV::popEditorMidi (juce::MidiMessage& message)
{
    const auto scope = editorMidiFifo.read (1);

    if (scope.blockSize1 < 1)
        return false;

    const auto packed = editorMidi[(size_t) scope.startIndex1];
    const auto numBytes = (int) (packed >> 24);
    const juce::uint8 bytes[] = { (juce::uint8) (packed >> 16), (juce::uint8) (packed >> 8), (juce::uint8) packed };
    message = juce::MidiMessage (bytes, juce::jlimit (1, 3, numBytes));
    return true;
}

std::unique_lock<std::mutex> CQRV::tryLockModel()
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
        applyGroupParameters();

    return lock;
}

std::unique_lock<std::mutex> CQRV::lockModelIfFree()
{
    std::unique_lock<std::mutex> lock (modelLock, std::try_to_lock);

    if (lock.owns_lock())
        applyGroupParameters();

    return lock;
}

void CQRV::setGroupParameter (int groupIndex, int controlNumber, float value) noexcept
{
    if (groupParameters.publish (groupIndex, controlNumber, value))
        lockModelIfFree();
}

void CQRV::applyGroupParameters() noexcept
{
    // While a load is on its way the values wait for the instrument it produces: its loader
    // applies them before the audio comes back.
    if (loading.load())
        return;

    if (groupParameters.applyPending (instrument))
        notifyEditor();
}

void CQRV::createParameters()
{
    createPlayerParameters (*this);
}

//==================================================================================================
bool CQRV::scanInstruments (const juce::String& folders, bool chosenInEditor)
{
    const auto files = instrumentLibrary::findInstrumentFiles (folders);
    juce::String lastVendor = vendorName;
    const auto found = instrumentLibrary::readInstruments (files, lastVendor);

    {
        std::lock_guard<std::mutex> lock (libraryLock);
        instrumentFiles.clear();
        instrumentNames.clear();
        currentProgram = -1;
        instrumentFolder = folders;

        if (! files.isEmpty())
            vendorName = lastVendor;

        for (const auto& entry : found)
        {
            instrumentFiles.add (entry.file);
            instrumentNames.set (entry.file.getFullPathName(), entry.name);
        }
    }

    if (found.isEmpty())
        return false;

    requestInstrument (0, {}, {}, false);
    rememberScannedFolder (folders, chosenInEditor);
    return true;
}

void CQRV::requestInstrument (int index, const juce::String& requested, const juce::MemoryBlock& stateData,
                              bool applyStateToCurrent)
{
    juce::String path = requested;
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
        std::string ignored;
        const auto colour = (juce::uint32) lrx::MInstrument::readInstrumentInfo (path.toStdString(), false, ignored);

        // Before `loading` is raised: an editor that sees the load sees its colour and no
        // progress of the load before.
        requestedPanelColour.store (colour);
        loadProgressValue.store (0.0f, std::memory_order_relaxed);

        if (juce::MessageManager::existsAndIsCurrentThread())
        {
            std::lock_guard<std::mutex> lock (editorLock);

            if (openEditor != nullptr)
                openEditor->loadStarted (juce::Colour (colour));
        }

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

void CQRV::runLoaderJob (const juce::String& path, int index, const juce::MemoryBlock& stateData,
                         std::uint64_t generation)
{
    if (shuttingDown)
    {
        endJob (generation);
        return;
    }

    bool ok = false;

    {
        std::lock_guard<std::mutex> model (modelLock);
        holdAudio (true);
        loadProgressValue.store (0.0f, std::memory_order_relaxed);
        ok = instrument.loadInstrument (path.toStdString());
        lastLoadOk = ok;

        // A rate the host set during the load reaches the new zones before the audio does.
        if (const auto rate = (float) hostSampleRate.load(); rate > 0.0f && rate != instrument.model().getSampleRate())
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
        groupParameters.applyPending (instrument);
        holdAudio (false);
    }

    // prepareToPlay may have come between the rate check and the unlock.
    applyHostSampleRate();
    endJob (generation);

    if (hasOpenEditor())
        callOnMessageThreadAndWait ([this] { finishLoad(); });
}

void CQRV::runStateJob (const juce::MemoryBlock& stateData, std::uint64_t generation)
{
    if (! shuttingDown)
    {
        // The audio is held out for the few microseconds the copy takes, so that the active
        // groups are never changed under a render.
        std::lock_guard<std::mutex> model (modelLock);
        holdAudio (true);
        pluginState::apply (instrument, stateData);
        groupParameters.applyPending (instrument);
        holdAudio (false);
    }

    endJob (generation);
}

void CQRV::endJob (std::uint64_t generation)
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

void CQRV::finishLoad()
{
    const bool ok = lastLoadOk;

    {
        std::lock_guard<std::mutex> lock (editorLock);

        if (openEditor != nullptr)
            openEditor->loadFinished (ok);
    }

    if (ok)
    {
        updateHostDisplay (ChangeDetails().withLatencyChanged (true)
                                          .withParameterInfoChanged (true)
                                          .withProgramChanged (true));
        return;
    }

    juce::AlertWindow::showMessageBoxAsync (juce::MessageBoxIconType::InfoIcon, pluginName,
                                            "Unable to load this instrument: " + getRequestedPath(), "OK");
}

bool CQRV::hasOpenEditor()
{
    std::lock_guard<std::mutex> lock (editorLock);
    return openEditor != nullptr;
}

bool CQRV::callOnMessageThreadAndWait (std::function<void()> fn)
{
    if (juce::MessageManager::existsAndIsCurrentThread())
    {
        fn();
        return true;
    }

    auto* manager = juce::MessageManager::getInstanceWithoutCreating();

    if (manager == nullptr)
        return false;

    struct Call
    {
        std::function<void()> fn;
        juce::WaitableEvent done;
        std::atomic<bool> abandoned { false };
    };

    auto call = std::make_shared<Call>();
    call->fn = std::move (fn);

    if (! juce::MessageManager::callAsync ([call]
          {
              if (! call->abandoned)
                  call->fn();

              call->done.signal();
          }))
        return false;

    // Short waits, so that a processor being destroyed or an editor being closed ends the wait
    // even when no message loop runs.
    while (! call->done.wait (50))
    {
        if (shuttingDown || ! hasOpenEditor())
        {
            call->abandoned = true;
            return false;
        }
    }

    return true;
}

juce::String CQRV::findSampleFile (const juce::String& missingPath)
{
    const auto unified = missingPath.replaceCharacter ('\\', '/');
    const auto fileName = unified.fromLastOccurrenceOf ("/", false, false);
    const auto lastFolder = settings != nullptr ? settings->getValue ("missing folder") : juce::String();

    auto searchIn = [&fileName] (const juce::String& folder) -> juce::File
    {
        if (folder.isEmpty() || ! juce::File::isAbsolutePath (folder))
            return {};

        return instrumentLibrary::findFileInTree (juce::File (folder), fileName);
    };

    // Where the sample was expected, the instrument's own folder tree, the folder used last.
    const auto expectedFolder = unified.upToLastOccurrenceOf ("/", false, false);

    for (const auto& folder : { expectedFolder, juce::File (getRequestedPath()).getParentDirectory().getFullPathName(), lastFolder })
        if (const auto hit = searchIn (folder); hit != juce::File())
            return hit.getFullPathName();

    const auto chosen = askForSampleFolder (fileName, lastFolder);

    if (chosen.isEmpty())
        return {};

    if (settings != nullptr)
        settings->setValue ("missing folder", chosen);

    const auto hit = searchIn (chosen);
    return hit != juce::File() ? hit.getFullPathName() : juce::String();
}

juce::String CQRV::askForSampleFolder (const juce::String& fileName, const juce::String& lastFolder)
{
    // Without an editor there is nobody to ask (headless hosts, offline renders).
    if (! hasOpenEditor())
        return {};

    struct Answer
    {
        std::mutex lock;
        juce::String folder;
        std::unique_ptr<juce::FileChooser> chooser;
    };

    auto answer = std::make_shared<Answer>();
    auto answered = std::make_shared<juce::WaitableEvent>();

    const bool shown = callOnMessageThreadAndWait ([answer, answered, fileName, lastFolder]
    {
        answer->chooser = std::make_unique<juce::FileChooser> ("Locate Sample Folder for " + fileName,
                                                               juce::File::isAbsolutePath (lastFolder) ? juce::File (lastFolder) : juce::File(),
                                                               "*");
        answer->chooser->launchAsync (juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectDirectories,
                                      [answer, answered] (const juce::FileChooser& chooser)
                                      {
                                          {
                                              std::lock_guard<std::mutex> lock (answer->lock);
                                              answer->folder = chooser.getResult().getFullPathName();
                                          }
                                          answered->signal();
                                      });
    });

    if (! shown)
        return {};

    while (! answered->wait (50))
        if (shuttingDown || ! hasOpenEditor())
            return {};

    std::lock_guard<std::mutex> lock (answer->lock);
    return answer->folder;
}

bool CQRV::waitForLoader (int timeoutMs)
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
