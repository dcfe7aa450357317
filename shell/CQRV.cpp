#include "CQRV.h"

#include "CQRVParameter.h"
#include "PluginState.h"

#include "platform/Denormals.h"
#include "platform/ModulePath.h"

#include <algorithm>
#include <chrono>
#include <thread>
#include <cmath>
#include <cstring>
#include <vector>

namespace
{
    std::atomic<EditorFactory*> editorFactory { nullptr };
}

EditorFactory* EditorFactory::get() noexcept { return editorFactory.load(); }
void EditorFactory::set (EditorFactory* factory) noexcept { editorFactory.store (factory); }

juce::AudioProcessor::BusesProperties CQRV::sixteenStereoOutputs()
{
    BusesProperties buses;

    for (int i = 1; i <= numOutputBuses; ++i)
        buses = buses.withOutput ("Output " + juce::String (i), juce::AudioChannelSet::stereo(), true);

    return buses;
}

CQRV::CQRV()
    : CQRV (lrx::platform::pluginModulePath())
{
}

CQRV::CQRV (const std::string& module)
    : juce::AudioProcessor (sixteenStereoOutputs()),
      lookAndFeel (EditorFactory::get() != nullptr ? EditorFactory::get()->holdLookAndFeel() : nullptr),
      loader (instrument, *this, editorLink, pluginName,
              juce::String::fromUTF8 (lrx::platform::findInstrumentFolder (module).c_str()))
{
    for (auto& peak : outputPeaks)
        peak.store (0.0f);

    // The constructing thread keeps flushing denormals from now on.
    lrx::platform::enableFlushDenormals();

    // A library with instruments starts loading its first one at once.
    loader.scanStartFolder();

    createPlayerParameters (*this, *this);
}

CQRV::~CQRV() = default;

//==================================================================================================
void CQRV::prepareToPlay (double sampleRate, int)
{
    // A load may be rebuilding the zones right now (some wrappers prepare during instantiation,
    // while the first load runs): the rate then reaches the instrument the load produces.
    requestedSampleRate.store (sampleRate);
    applyHostSampleRate();
}

void CQRV::applyHostSampleRate()
{
    if (auto model = tryLockModel())
    {
        const auto rate = (float) requestedSampleRate.load();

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
        loader.waitForLoadOffline();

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
        const bool toEditor = realtime && editorLink.isAttached();

        for (const auto metadata : midi)
            if (metadata.numBytes <= 3 && heldReleases.keep (metadata.data, metadata.numBytes) && toEditor)
                editorLink.passMidi (metadata.data, metadata.numBytes);

        midi.clear();
        return;
    }

    const lrx::platform::ScopedFlushDenormals flushDenormals;

    // Host group parameter values that found the model busy.
    applyGroupParameters();

    queueBlockMidi (midi, realtime);
    followHostTempo();

    const auto numChannels = buffer.getNumChannels();
    const auto numSamples = buffer.getNumSamples();

    buffer.setNotClear();
    instrument.player().renderBlock (buffer.getArrayOfWritePointers(), numChannels, numSamples);

    // An offline bounce runs faster than real time: the refills it asked for are served before
    // the next block, so streamed notes sound exactly as they do live.
    if (! realtime)
        instrument.serveStreamsNow();

    if (realtime)
        measurePeaks (buffer);
}

void CQRV::queueBlockMidi (juce::MidiBuffer& midi, bool realtime)
{
    // Note ends that came during a hold, before this block's events.
    heldReleases.replay ([this] (int status, int data1, int data2)
    {
        instrument.player().queueMidiEvent (status & 0xf0, status & 0x0f, data1, data2, 0);
    });

    {
        const bool toEditor = realtime && editorLink.isAttached();

        for (const auto metadata : midi)
        {
            // System exclusive and other long messages are not for the engine.
            if (metadata.numBytes < 1 || metadata.numBytes > 3)
                continue;

            const auto* bytes = metadata.data;
            const auto kind = bytes[0] & 0xf0;

            if (toEditor && (kind == 0x80 || kind == 0x90 || kind == 0xb0 || kind == 0xe0))
                editorLink.passMidi (bytes, metadata.numBytes);

            instrument.player().queueMidiEvent (bytes[0] & 0xf0, bytes[0] & 0x0f,
                                       metadata.numBytes > 1 ? bytes[1] : 0,
                                       metadata.numBytes > 2 ? bytes[2] : 0,
                                       metadata.samplePosition);
        }
    }

    midi.clear();
}

void CQRV::followHostTempo()
{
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
}

void CQRV::measurePeaks (const juce::AudioBuffer<float>& buffer)
{
    const auto numChannels = buffer.getNumChannels();
    const auto numSamples = buffer.getNumSamples();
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
    auto* factory = EditorFactory::get();
    return factory != nullptr ? factory->createEditor (*this) : nullptr;
}

//==================================================================================================
int CQRV::getNumPrograms()
{
    return loader.getNumInstruments();
}

int CQRV::getCurrentProgram()
{
    return loader.getLoadedIndex();
}

void CQRV::setCurrentProgram (int index)
{
    loader.requestInstrument (index, {}, {}, false);
}

const juce::String CQRV::getProgramName (int index)
{
    return loader.getInstrumentName (index);
}

void CQRV::getStateInformation (juce::MemoryBlock& destData)
{
    // While a load or restore is on its way the host gets what it will produce, without waiting.
    if (loader.writePendingState (destData))
        return;

    auto model = tryLockModel();

    if (! model.owns_lock())
    {
        if (loader.writePendingState (destData))
            return;

        // Held by a short writer for longer than the tries: this time, wait for it.
        model.lock();
    }

    const auto path = loader.getLoadedPath();
    pluginState::write (instrument, path.isEmpty() ? juce::String() : juce::File (path).getFullPathName(), destData);
}

void CQRV::setStateInformation (const void* data, int sizeInBytes)
{
    // A state that is not well formed is ignored as a whole.
    const auto parsed = pluginState::parse (data, sizeInBytes > 0 ? (size_t) sizeInBytes : 0);

    if (! parsed.has_value() || parsed->path.isEmpty())
        return;

    loader.requestInstrument (-1, parsed->path, parsed->settings, true);
}

void CQRV::locateMissingSamplesIn (const juce::File& folder)
{
    if (! folder.isDirectory())
        return;

    loader.setMissingSampleFolder (folder);
    reloadInstrument();
}

void CQRV::reloadInstrument()
{
    // The state a host would save now: the instrument's path and its edited settings, which the
    // load applies again.
    juce::MemoryBlock state;
    getStateInformation (state);
    const auto parsed = pluginState::parse (state.getData(), state.getSize());

    if (! parsed.has_value() || parsed->path.isEmpty())
        return;

    loader.requestAgain (parsed->path, parsed->settings);
}

//==================================================================================================
void CQRV::setGroupParameter (int groupIndex, int controlNumber, float value) noexcept
{
    if (groupParameters.publish (groupIndex, controlNumber, value))
        lockModelIfFree();
}

void CQRV::applyGroupParameters() noexcept
{
    // While a load is on its way the values wait for the instrument it produces: its loader
    // applies them before the audio comes back.
    if (loader.isLoading())
        return;

    if (groupParameters.applyPending (instrument))
        notifyEditor();
}

void CQRV::instrumentLoaded()
{
    updateHostDisplay (ChangeDetails().withLatencyChanged (true)
                                      .withParameterInfoChanged (true)
                                      .withProgramChanged (true));
}
