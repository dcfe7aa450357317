#pragma once

#include "CLoadingComponent.h"
#include "CMissingSamplesNotice.h"
#include "CPlayerGUI.h"
#include "shell/CQRV.h"

#include <juce_audio_utils/juce_audio_utils.h>

#include <array>
#include <atomic>
#include <functional>

// The editor window: the instrument's player panel, the loading overlay and the notice shown when
// no instrument was found. It is the single listener of every panel control and turns what the
// user does into settings of the instrument, MIDI for the engine, load requests, menus and dialogs;
// a 50 ms timer refreshes the controls after the processor's change reports, mirrors the host
// MIDI that the processor queued on keys, note buttons and knobs, and drives the meters. Every
// menu and dialog is asynchronous. Message thread.
class CQRVGUI : public juce::AudioProcessorEditor,
                public CQRVEditorHooks,
                public CPlayerGUI::Listener,
                private juce::MultiTimer
{
public:
    explicit CQRVGUI (CQRV& processor);
    ~CQRVGUI() override;

    //==============================================================================================
    // CQRVEditorHooks
    void loadStarted (juce::Colour panelColour) override;
    void loadFinished (bool ok) override;
    void showLoadFailure (const juce::String& title, const juce::String& message) override;
    void askForSampleFolder (const juce::String& fileName, const juce::String& lastFolder,
                             std::function<void (const juce::String&)> answer) override;

    //==============================================================================================
    void instrumentLoaded();
    void refreshControls();
    void scheduleLoadingOverlay (int delayMs);
    void hideLoadingOverlay();
    void setLoadingColour (juce::Colour colour);
    void setLoadingProgress (float fraction);
    void updateMeters();
    void selectGroup (int index);

    // The timer's work: host MIDI, change reports, load progress and meters.
    void pollProcessor();

    // Mirrors a note, controller or pitch bend on note buttons and knobs.
    void reflectMidi (const juce::MidiMessage& message);

    juce::PopupMenu buildInstrumentMenu() const;
    juce::PopupMenu buildGroupMenu() const;
    void instrumentMenuChosen (int result);
    void groupMenuChosen (int result);
    void showInstrumentMenu();
    void showGroupMenu();
    void showInfoBox();

    // What the info box says: vendor, versions, the samples the instrument plays without, where an
    // imported program came from with what its import could not carry, and why the last load failed.
    juce::String infoText();

    // Shows or hides the missing-samples notice for the instrument in memory.
    void showMissingSamples();

    // The notice's "Locate...": asks for the samples' folder, then the processor loads the
    // instrument again, looking there too.
    void locateMissingSamples();

    // Asks the user for a folder and hands it to the callback (an empty file when cancelled);
    // a folder chooser unless replaced (tests).
    std::function<void (std::function<void (const juce::File&)>)> chooseSampleFolder =
        [this] (std::function<void (const juce::File&)> done) { openSampleFolderDialog (std::move (done)); };

    // Only http and https addresses are opened; anything else a layout supplies is ignored.
    static bool isWebAddress (const juce::String& text);
    std::function<void (const juce::URL&)> openWebAddress = [] (const juce::URL& url) { url.launchInDefaultBrowser(); };

    CPlayerGUI* getPanel() const noexcept { return panel.get(); }
    CLoadingComponent& getLoadingOverlay() noexcept { return *loadingOverlay; }
    juce::Component* getNoInstrumentsNotice() const noexcept { return noInstrumentsNotice.get(); }
    juce::AlertWindow* getInfoBox() const noexcept { return infoBox.getComponent(); }
    CMissingSamplesNotice& getMissingSamplesNotice() noexcept { return *missingSamplesNotice; }
    const juce::String& getLastLayoutProblem() const noexcept { return lastLayoutProblem; }

    void paint (juce::Graphics&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseDoubleClick (const juce::MouseEvent&) override;

private:
    // CPlayerGUI::Listener
    void sliderValueChanged (juce::Slider*) override;
    void sliderDragStarted (juce::Slider*) override {}
    void sliderDragEnded (juce::Slider*) override {}
    void buttonClicked (juce::Button*) override;
    void buttonStateChanged (juce::Button*) override;
    void comboBoxChanged (juce::ComboBox*) override;
    void handleNoteOn (juce::MidiKeyboardState*, int channel, int note, float velocity) override;
    void handleNoteOff (juce::MidiKeyboardState*, int channel, int note, float velocity) override;
    void faderValueChanged (RFader*, bool isFinal) override;
    juce::MouseListener* labelMouseListener() override { return this; }
    void showLayoutProblem (const juce::String& title, const juce::String& message) override;

    void timerCallback (int timerId) override;

    void openLoadDialog();
    void openOpenDialog();
    void openFolderDialog();
    void openSampleFolderDialog (std::function<void (const juce::File&)> done);
    void openIfWebAddress (const juce::String& text);
    lrx::MInstrument& instrument() { return player.getInstrument(); }

    CQRV& player;
    InstrumentLoader& loader;
    std::unique_ptr<CPlayerGUI> panel;
    std::unique_ptr<CLoadingComponent> loadingOverlay;
    std::unique_ptr<juce::Component> noInstrumentsNotice;
    std::unique_ptr<juce::Label> noticeLabel;
    std::unique_ptr<juce::TextButton> noticeButton;
    std::unique_ptr<CMissingSamplesNotice> missingSamplesNotice;
    std::unique_ptr<juce::FileChooser> chooser;
    juce::Component::SafePointer<juce::AlertWindow> infoBox;
    juce::String lastLayoutProblem;
    bool metersRunning = false;
    bool feedingKeyboard = false;
    bool refreshPending = false; // a refresh that could not read the model yet
    bool loadAnnounced = false;  // the overlay knows of the load in progress

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CQRVGUI)
};
