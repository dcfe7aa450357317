#include "CQRV.h"

#include "CQRVParameter.h"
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

    const auto chosenFolder = settings->getValue (vendorName + ":" + pluginName + ".instruments");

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

    // The scan of the instrument folder, which may request the first instrument, goes here.

    createParameters();
}

CQRV::~CQRV()
{
    // The instrument must not call back into a half-destroyed processor.
    instrument.setDelegate (nullptr);

    if (settings != nullptr)
        settings->saveIfNeeded();

    settings.reset();
    loaderPool.removeAllJobs (true, 5000);

    if (&juce::LookAndFeel::getDefaultLookAndFeel() == lookAndFeel.get())
        juce::LookAndFeel::setDefaultLookAndFeel (nullptr);

    lookAndFeel.reset();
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
    return instrumentFiles.size();
}

int CQRV::getCurrentProgram()
{
    return currentProgram;
}

void CQRV::setCurrentProgram (int index)
{
    (void) index;
}

const juce::String CQRV::getProgramName (int index)
{
    if (! juce::isPositiveAndBelow (index, instrumentFiles.size()))
        return {};

    const auto path = instrumentFiles.getReference (index).getFullPathName();
    return instrumentNames.contains (path) ? instrumentNames[path] : juce::String();
}

void CQRV::getStateInformation (juce::MemoryBlock& destData)
{
    const auto path = loadedPath.isEmpty() ? juce::String() : juce::File (loadedPath).getFullPathName();
    pluginState::write (instrument, path, destData);
}

void CQRV::setStateInformation (const void* data, int sizeInBytes)
{
    (void) data; (void) sizeInBytes;
}

//==================================================================================================
int CQRV::getNumRows()
{
    return instrumentFiles.size();
}

void CQRV::paintListBoxItem (int row, juce::Graphics& g, int width, int height, bool selected)
{
    if (selected)
        g.fillAll (juce::Colours::lightblue);

    g.setColour (juce::Colours::black);
    g.drawText (getProgramName (row), 4, 0, width - 8, height, juce::Justification::centredLeft, true);
}

void CQRV::listBoxItemDoubleClicked (int row, const juce::MouseEvent&)
{
    setCurrentProgram (row);
}

//==================================================================================================
bool CQRV::loadProgress (float fraction, const char*, const char*)
{
    std::lock_guard<std::mutex> lock (editorLock);

    if (openEditor != nullptr)
        openEditor->setLoadProgress (fraction);

    return true;
}

void CQRV::groupsChanged()
{
    notifyEditor();
}

void CQRV::locateMissingSample (const char* resolvedPath, char* answer)
{
    locatedPath = juce::String::fromUTF8 (resolvedPath);
    (void) answer;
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
