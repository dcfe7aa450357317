#include "CQRV.h"

#include "CQRVParameter.h"
#include "InstrumentLibrary.h"
#include "PluginState.h"
#include "UiFactory.h"

#include "platform/Denormals.h"
#include "platform/ModulePath.h"

#include <algorithm>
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
CQRV::CQRV()
    : juce::AudioProcessor (sixteenStereoOutputs())
{
    lookAndFeel = createPlayerLookAndFeel();

    settings = std::make_unique<juce::PropertiesFile> (settingsFileOptions());

    for (auto& peak : outputPeaks)
        peak.store (0.0f);

    // The constructing thread keeps flushing denormals from now on.
    lrx::platform::enableFlushDenormals();

    const auto module = lrx::platform::pluginModulePath();
    instrumentFolder = juce::String::fromUTF8 (lrx::platform::defaultInstrumentFolder (module).c_str());

    pluginName = "VORNTAL Piano v3";
    vendorName = "Pellmark";

    const auto chosenFolder = settings->getValue (instrumentFolderKey());

    if (chosenFolder.isNotEmpty() && juce::File::isAbsolutePath (chosenFolder)
        && juce::File (chosenFolder).isDirectory())
        instrumentFolder = chosenFolder;

    if (auto* desktopLookAndFeel = lookAndFeel.get())
    {
        juce::LookAndFeel::setDefaultLookAndFeel (desktopLookAndFeel);

        for (int i = juce::Desktop::getInstance().getNumComponents(); --i >= 0;)
            if (auto* c = juce::Desktop::getInstance().getComponent (i))
                c->sendLookAndFeelChange();
    }

    instrument.setDelegate (this);
    loading = false;
    lastLoadOk = true;

    // A library with instruments starts loading its first one at once.
    scanInstruments (instrumentFolder);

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
    instrument.setDelegate (nullptr);

    if (&juce::LookAndFeel::getDefaultLookAndFeel() == lookAndFeel.get())
        juce::LookAndFeel::setDefaultLookAndFeel (nullptr);

    lookAndFeel.reset();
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
    instrument.setSampleRate ((float) sampleRate);
}

void CQRV::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    const lrx::platform::ScopedFlushDenormals flushDenormals;

    const bool realtime = ! isNonRealtime();

    {
        // Only what the editor hand-off needs happens under the editor lock.
        std::unique_lock<std::mutex> editorHold (editorLock, std::defer_lock);
        CQRVEditorHooks* editor = nullptr;

        if (realtime && ! midi.isEmpty())
        {
            editorHold.lock();
            editor = openEditor;

            if (editor != nullptr && ! editor->isEditorVisible())
                editor = nullptr;
        }

        for (const auto metadata : midi)
        {
            // System exclusive and other long messages are not for the engine.
            if (metadata.numBytes < 1 || metadata.numBytes > 3)
                continue;

            const auto* bytes = metadata.data;
            const auto kind = bytes[0] & 0xf0;

            if (editor != nullptr && (kind == 0x80 || kind == 0x90 || kind == 0xb0 || kind == 0xe0))
                editor->showHostMidi (metadata.getMessage());

            instrument.queueMidiEvent (bytes[0] & 0xf0, bytes[0] & 0x0f,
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
                instrument.setTempo (bpm.hasValue() ? (float) *bpm : instrument.getTempo(),
                                     signature.hasValue() ? signature->denominator
                                                          : instrument.getTimeSignatureDenominator());
        }
    }

    const auto numChannels = buffer.getNumChannels();
    const auto numSamples = buffer.getNumSamples();

    buffer.setNotClear();
    instrument.renderBlock (buffer.getArrayOfWritePointers(), numChannels, numSamples);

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
    if (! instrument.isShuttingDown())
        instrument.releaseAllVoices (false, false);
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
    return loadedPath;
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
    {
        std::lock_guard<std::mutex> lock (editorLock);

        if (openEditor != nullptr)
            openEditor->setLoadProgress (fraction);
    }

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
}

void CQRV::detachEditor (CQRVEditorHooks* editor)
{
    std::lock_guard<std::mutex> lock (editorLock);

    if (openEditor == editor)
        openEditor = nullptr;
}

void CQRV::notifyEditor()
{
    std::lock_guard<std::mutex> lock (editorLock);

    if (openEditor != nullptr)
        openEditor->triggerRefresh();
}

void CQRV::createParameters()
{
    createPlayerParameters (*this);
}

//==================================================================================================
void CQRV::scanInstruments (const juce::String& folders)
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
        return;

    requestInstrument (0, {}, {}, false);

    // Stored under the key the constructor reads. Keyed by the last file's vendor text, a
    // folder of another vendor's instruments would never be found again.
    if (settings != nullptr)
    {
        settings->setValue (instrumentFolderKey(), folders);
        settings->saveIfNeeded();
    }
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

        if (juce::MessageManager::existsAndIsCurrentThread())
        {
            std::lock_guard<std::mutex> lock (editorLock);

            if (openEditor != nullptr)
                openEditor->loadStarted (juce::Colour (colour));
        }

        // A job that has not started yet is replaced; a running one is given a second to end.
        // Only the newest request's job clears the loading flag, so a job that ends meanwhile
        // does not report the load as over.
        const auto generation = ++loadGeneration;
        loading = true;
        loaderPool.removeAllJobs (false, 1000);

        loaderPool.addJob (std::function<void()> ([this, path, index, stateData, generation]
        {
            runLoaderJob (path, index, stateData, generation);
        }));
    }
    else if (applyStateToCurrent && stateData.getSize() > 0)
    {
        loaderPool.addJob (std::function<void()> ([this, stateData]
        {
            runStateJob (stateData);
        }));
    }
}

void CQRV::runLoaderJob (const juce::String& path, int index, const juce::MemoryBlock& stateData,
                         std::uint64_t generation)
{
    if (shuttingDown)
        return;

    suspendProcessing (true);
    const bool ok = instrument.loadInstrument (path.toStdString());
    lastLoadOk = ok;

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

    suspendProcessing (false);

    if (generation == loadGeneration.load())
        loading = false;

    if (hasOpenEditor())
        callOnMessageThreadAndWait ([this] { finishLoad(); });
}

void CQRV::runStateJob (const juce::MemoryBlock& stateData)
{
    if (shuttingDown)
        return;

    // The audio is held out for the few microseconds the copy takes, so that the active groups
    // are never changed under a render.
    suspendProcessing (true);
    pluginState::apply (instrument, stateData);
    suspendProcessing (false);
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
