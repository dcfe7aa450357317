#pragma once

#include "CQRVEditorHooks.h"
#include "EditorLink.h"
#include "GroupParameterSlots.h"
#include "HeldMidiReleases.h"
#include "InstrumentLoader.h"
#include "ParameterTarget.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include "MInstrument.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <memory>
#include <functional>
#include <mutex>

// The audio processor the host talks to: owns the instrument, feeds it the host's MIDI and tempo,
// renders every block into sixteen stereo outputs and keeps the peaks for the meters. Its
// InstrumentLoader finds and loads instruments on a thread of its own; its EditorLink is all it
// knows of an open editor; the parameters see it as their ParameterTarget.
class CQRV : public juce::AudioProcessor,
             public juce::VSTCallbackHandler,
             public ParameterTarget,
             private InstrumentLoader::Client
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

    // The programs are the library's instruments; choosing one requests its load.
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
    // The open editor registers itself while it exists. Message thread.
    void attachEditor (CQRVEditorHooks* editor) { editorLink.attach (editor); }
    void detachEditor (CQRVEditorHooks* editor) { editorLink.detach (editor); }

    // Any thread, real-time safe: asks the open editor, if any, to refresh from the instrument.
    // Only sets a flag; the editor's timer takes it with takeEditorRefresh.
    void notifyEditor() noexcept override { editorLink.notify(); }

    // Message thread (the editor's timer): true once after any number of notifyEditor calls.
    bool takeEditorRefresh() noexcept { return editorLink.takeRefresh(); }

    // Message thread (the editor's timer): the next host note, controller or bend that the audio
    // thread passed on while an editor was attached; false when there is none. The hand-over is
    // a bounded single-producer queue; what does not fit is dropped (the keys only show less).
    bool popEditorMidi (juce::MidiMessage& message) { return editorLink.popMidi (message); }

    // Message thread and host threads, never the audio thread: the model (groups, zones, texts,
    // current group) may be read or changed while the returned lock is held. A load or a state
    // restore holds it for its whole run, so this never waits for one: it tries for about a
    // millisecond and returns an unlocked lock when a load holds the model.
    std::unique_lock<std::mutex> tryLockModel() { return loader.tryLockModel(); }

    // Any thread, the audio thread included: the model lock when it is free at once, else an
    // unlocked lock. Never waits.
    std::unique_lock<std::mutex> lockModelIfFree() { return loader.lockModelIfFree(); }

    // Any thread, real-time safe: a host's value for a group parameter. It reaches the group at
    // once when the model is free; otherwise the next block, the next holder of the model lock or
    // the end of the load in progress (onto the instrument it produces) applies the newest value.
    void setGroupParameter (int groupIndex, int controlNumber, float value) noexcept override;

    // Message thread: peaks since the last clear, slots 0..31 per channel, 32 left, 33 right.
    float getOutputPeak (int slot) const noexcept;
    void clearOutputPeaks() noexcept;

    lrx::MInstrument& getInstrument() noexcept { return instrument; }
    InstrumentLoader& getLoader() noexcept { return loader; }
    juce::PropertiesFile* getSettings() noexcept { return loader.getSettings(); }
    bool isAudioHeld() const noexcept override { return audioHeld.load(); }

    // Loader thread (and tests): keeps processBlock out of the model, which renders silence on
    // every channel meanwhile, and returns once a block in progress has ended. Used instead of
    // suspendProcessing: the framework's LV2 wrapper writes a stale buffer of its own to the
    // outputs of a suspended processor. Takes no lock the wrappers hold around processBlock, so
    // an offline block may wait for a load while holding them.
    void holdAudio (bool hold) override;

    // Message thread: the user found the missing samples' folder. It becomes the folder the
    // missing-sample search looks in, and the instrument is loaded again (reloadInstrument).
    void locateMissingSamplesIn (const juce::File& folder);

    // Message thread: loads the current instrument again from its file, keeping its edited
    // settings, as a restored state would.
    void reloadInstrument();

private:
    lrx::MInstrument instrument;
    const juce::String pluginName { "VORNTAL Piano v3" };
    EditorLink editorLink;
    // The process's one player look-and-feel, counted by the instances (see EditorFactory).
    std::shared_ptr<void> lookAndFeel;
    std::array<std::atomic<float>, numPeakSlots> outputPeaks;

    std::atomic<bool> audioHeld { false };
    // The ends of notes that came while the audio was held (audio thread only).
    HeldMidiReleases heldReleases;
    // Set by processBlock while it renders; holdAudio waits for it to clear.
    std::atomic<bool> rendering { false };

    // The version-2 host's callback; empty in the other formats. Set before the first block and
    // not changed afterwards.
    std::function<VstHostCallbackType> vstHost;
    void followHostProcessLevel() noexcept;

    // Group parameter values on their way to the groups; applyGroupParameters writes them where
    // the caller may touch the groups (see GroupParameterSlots).
    GroupParameterSlots groupParameters;
    void applyGroupParameters() noexcept;

    // The sample rate the host asked for last. prepareToPlay applies it when the model is free;
    // otherwise the load in progress applies it to the instrument it produces.
    std::atomic<double> requestedSampleRate { 44100.0 };

    // Last, so that it goes first: its thread's jobs use the members above.
    InstrumentLoader loader;

    static BusesProperties sixteenStereoOutputs();
    void queueBlockMidi (juce::MidiBuffer& midi, bool realtime);
    void followHostTempo();
    void measurePeaks (const juce::AudioBuffer<float>& buffer);
    void raisePeak (int slot, float level) noexcept;

    // ParameterTarget
    juce::AudioProcessor::WrapperType parameterFormat() const noexcept override { return wrapperType; }
    lrx::MInstrumentSettings& parameterFields() noexcept override { return instrument.model().settings; }
    void applySettings() noexcept override { instrument.player().updateSettings(); }

    // InstrumentLoader::Client
    double hostSampleRate() const noexcept override { return requestedSampleRate.load(); }
    void applyHostSampleRate() override;
    void takeGroupParameters() noexcept override { groupParameters.applyPending (instrument); }
    void modelTaken() noexcept override { applyGroupParameters(); }
    void instrumentLoaded() override;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CQRV)
};
