/*
 * The plugin editor. It hosts the player panel, a no-instruments notice, the loading overlay and
 * the missing-samples bar, and it listens to every control of the panel. A 50 ms timer runs
 * pollProcessor, which handles refresh requests, MIDI queued by the audio thread, the load state
 * and the output peaks; a second timer shows the overlay after a delay. Control changes go through
 * ControlTable, keyed by the number and group mask stored on each control. The model is read only
 * while tryLockModel succeeds, and otherwise the work is retried on a later tick.
 */
#include "CQRVGUI.h"

#include "CLookAndFeel.h"
#include "controls/ControlMath.h"
#include "controls/ControlTable.h"

namespace
{
    constexpr int meterTimer = 1;
    constexpr int overlayTimer = 2;

    // The control number of a control: an integer, or (rarely) a text; absent: -1.
    const juce::var& numberOf (const juce::Component& c)
    {
        // A static -1, so that a control without a number can still be returned by reference.
        static const juce::var none (-1);
        const auto* v = c.getProperties().getVarPointer ("2");
        return v != nullptr ? *v : none;
    }

    int controlNumber (const juce::Component& c)
    {
        const auto& v = numberOf (c);
        // A text number, which buttonClicked treats as an address to open, counts as -1 here.
        return v.isString() ? -1 : (int) v;
    }

    juce::String groupMask (const juce::Component& c)
    {
        return c.getProperties().getWithDefault ("9", juce::String()).toString();
    }

    juce::String text (const std::string& s)
    {
        // Model strings are taken as UTF-8 using their explicit length.
        return juce::String::fromUTF8 (s.data(), (int) s.size());
    }
} // namespace

CQRVGUI::CQRVGUI (CQRV& owner)
    : juce::AudioProcessorEditor (owner), player (owner), loader (owner.getLoader())
{
    // This default size holds until instrumentLoaded takes the size of the panel's layout.
    setSize (600, 250);

    panel = std::make_unique<CPlayerGUI> (&player.getInstrument(), this);
    addAndMakeVisible (*panel);

    // With no instrument files found, a notice with a folder button covers the editor. The panel
    // stays hidden until a load succeeds.
    if (loader.getInstrumentFiles().isEmpty())
    {
        noInstrumentsNotice = std::make_unique<juce::Component>();
        noInstrumentsNotice->setBounds (0, 0, 600, 250);
        noticeLabel = std::make_unique<juce::Label> (juce::String(), "Cannot find any instruments.");
        noticeLabel->setJustificationType (juce::Justification::centred);
        // The label leaves the bottom 60 pixels of the 600 x 250 editor free, and the button is
        // centred in the notice.
        noticeLabel->setBounds (0, 0, getWidth(), getHeight() - 60);
        noInstrumentsNotice->addAndMakeVisible (*noticeLabel);
        noticeButton = std::make_unique<juce::TextButton> ("Choose folder...");
        noInstrumentsNotice->addAndMakeVisible (*noticeButton);
        noticeButton->centreWithSize (150, 30);
        noticeButton->onClick = [this] { openFolderDialog(); };
        addAndMakeVisible (*noInstrumentsNotice);
        panel->setVisible (false);
    }

    // The overlay is always created, but it becomes a child only while a load runs.
    loadingOverlay = std::make_unique<CLoadingComponent>();

    // A load already running when the editor opens shows the overlay at once, with no delay. It is
    // also marked announced, so pollProcessor does not start it a second time.
    if (loader.isLoading())
    {
        addAndMakeVisible (*loadingOverlay);
        loadingOverlay->setBounds (getLocalBounds());
        loadAnnounced = true;
        CLookAndFeel::setBusy (*this, true);
    }

    // An instrument that has already loaded builds the panel now.
    if (! loader.isLoading() && loader.getLoadedPath().isNotEmpty())
        instrumentLoaded();

    // After a failed last load, the loader is asked again for the loaded path.
    if (! loader.wasLastLoadOk())
        loader.requestInstrument (-1, loader.getLoadedPath(), {}, false);

    // Samples that a load without the editor could not find are told about now.
    missingSamplesNotice = std::make_unique<CMissingSamplesNotice>();
    missingSamplesNotice->onLocate = [this] { locateMissingSamples(); };
    addChildComponent (*missingSamplesNotice);
    showMissingSamples();

    // The processor reaches the editor only between attachEditor and detachEditor.
    player.attachEditor (this);
    // The processor is polled every 50 ms.
    startTimer (meterTimer, 50);
}

CQRVGUI::~CQRVGUI()
{
    // After this the processor no longer reaches the editor.
    player.detachEditor (this);
    stopTimer (meterTimer);
    stopTimer (overlayTimer);

    // The info box is deleted here only if it still exists.
    if (infoBox != nullptr)
        delete infoBox.getComponent();

    // The chooser and overlay go first. The children are then detached before the notice and the
    // panel are destroyed.
    chooser.reset();
    loadingOverlay.reset();
    removeAllChildren();
    noInstrumentsNotice.reset();
    panel.reset();
}

//==================================================================================================
void CQRVGUI::loadStarted (juce::Colour panelColour)
{
    // Marks the load as announced, so pollProcessor does not start it again.
    loadAnnounced = true;
    CLookAndFeel::setBusy (*this, true);
    setLoadingColour (panelColour);
    setLoadingProgress (0.0f);
    // The overlay appears only if the load still runs after one second, so quick loads never show
    // it.
    scheduleLoadingOverlay (1000);
}

void CQRVGUI::loadFinished (bool ok)
{
    loadAnnounced = false;
    // Busy stays on if another load is already running.
    CLookAndFeel::setBusy (*this, loader.isLoading());
    hideLoadingOverlay();

    if (ok)
        instrumentLoaded();

    // This runs after success and after failure alike, so the bar always follows the loader's
    // current list.
    showMissingSamples();
}

//==================================================================================================
void CQRVGUI::instrumentLoaded()
{
    if (panel == nullptr)
        return;

    {
        // The layout and pictures belong to the model; a load that holds it rebuilds us later.
        const auto model = player.tryLockModel();

        if (! model.owns_lock())
            return;

        panel->loadLayout();
    }

    setSize (panel->getWidth(), panel->getHeight());
    refreshControls();
    setResizable (false, false);
    // Meters are updated only once a layout has loaded.
    metersRunning = true;
    panel->setVisible (true);

    if (noInstrumentsNotice != nullptr)
        noInstrumentsNotice->setVisible (false);
}

void CQRVGUI::showMissingSamples()
{
    // The bar spans the editor's current width, and toFront keeps it above the panel. A count of
    // zero hides it.
    missingSamplesNotice->setBounds (0, 0, getWidth(), CMissingSamplesNotice::height);
    missingSamplesNotice->setMissingCount (loader.getMissingSamples().size());
    missingSamplesNotice->toFront (false);
}

void CQRVGUI::locateMissingSamples()
{
    if (! chooseSampleFolder)
        return;

    // The chooser may call back after the editor is gone. The SafePointer is null then, and the
    // callback does nothing.
    juce::Component::SafePointer<CQRVGUI> self (this);
    chooseSampleFolder ([self] (const juce::File& folder) {
        if (self != nullptr && folder.isDirectory())
            self->player.locateMissingSamplesIn (folder);
    });
}

void CQRVGUI::refreshControls()
{
    if (panel == nullptr)
        return;

    // Groups and texts are read only while no load holds the model; otherwise the next tick tries.
    const auto model = player.tryLockModel();

    if (! model.owns_lock())
    {
        // pollProcessor sees refreshPending and tries again on a later tick.
        refreshPending = true;
        return;
    }

    refreshPending = false;
    auto& inst = instrument();

    for (auto* knob : panel->getKnobs())
    {
        const auto n = controlNumber (*knob);
        // Only the first selected group is read. Writes in sliderValueChanged go to every selected
        // group.
        const auto groups = ControlTable::selectedGroups (inst, groupMask (*knob));

        if (ControlTable::isSkewed (n))
            knob->setSkewFactor (0.2);

        knob->setValue (ControlTable::getControlValue (inst, groups.empty() ? nullptr : groups.front(), n), juce::dontSendNotification);
        const auto reset = ControlTable::doubleClickValue (n);
        // A negative double-click value turns the reset off. Otherwise the knob resets to that
        // value: 0.5 resets to 0.5, while -1 disables the reset.
        knob->setDoubleClickReturnValue (reset >= 0.0, std::max (reset, 0.0));
    }

    for (auto* fader : panel->getFaders())
    {
        const auto groups = ControlTable::selectedGroups (inst, groupMask (*fader));
        // Faders take values clamped to the range 0 to 1.
        const auto v = (float) juce::jlimit (0.0, 1.0, ControlTable::getControlValue (inst, groups.empty() ? nullptr : groups.front(), controlNumber (*fader)));
        fader->setValue (v, true, false);
    }

    for (auto* combo : panel->getComboBoxes())
    {
        const auto groups = ControlTable::selectedGroups (inst, groupMask (*combo));
        const auto index = ControlTable::getComboIndex (inst, groups.empty() ? nullptr : groups.front(), controlNumber (*combo));

        // An index outside the items clears the selection, which is id 0.
        if (juce::isPositiveAndBelow (index, combo->getNumItems()))
            combo->setSelectedItemIndex (index, juce::dontSendNotification);
        else
            combo->setSelectedId (0, juce::dontSendNotification);
    }

    for (auto* button : panel->getButtons())
    {
        const auto groups = ControlTable::selectedGroups (inst, groupMask (*button));

        // An empty result from getToggle leaves the button's state as it is.
        if (const auto on = ControlTable::getToggle (inst, groups.empty() ? nullptr : groups.front(), controlNumber (*button)))
            button->setToggleState (*on, juce::dontSendNotification);
    }

    // An imported program's display names its source too: it has no picture of its own.
    auto title = text (inst.model().name);

    if (loader.getImportedProgram().has_value() && ! inst.model().vendor.empty())
        title = text (inst.model().vendor) + ": " + title;

    // Labels numbered 1 show the title, 2 the current group and 3 the active groups.
    for (auto* label : panel->getLabels())
        if (controlNumber (*label) == 1)
            label->setText (title, juce::dontSendNotification);

    for (auto* label : panel->getLabels())
    {
        const auto n = controlNumber (*label);

        if (n == 2)
        {
            // With no current group, the refresh makes the first group current in the model.
            if (inst.model().getCurrentGroup() == nullptr && inst.model().getNumGroups() > 0)
                inst.model().setCurrentGroup (0);

            if (const auto* group = inst.model().getCurrentGroup())
                label->setText (text (group->name), juce::dontSendNotification);
        }
        else if (n == 3)
        {
            juce::String names;

            // Each active group's name is followed by a space, as in "Strings Pads ".
            for (int i = 0; i < inst.model().getNumGroups(); ++i)
                if (const auto* group = inst.model().getGroup (i); lrx::loadField (group->settings.active) != 0)
                    names << text (group->name) << " ";

            label->setText (names, juce::dontSendNotification);
        }
    }
}

void CQRVGUI::scheduleLoadingOverlay (int delayMs)
{
    // A nonzero delay restarts the overlay timer. A zero delay, which timerCallback uses, shows
    // the overlay at once, but only while the load still runs.
    if (delayMs != 0)
    {
        stopTimer (overlayTimer);
        startTimer (overlayTimer, delayMs);
    }
    else if (loader.isLoading())
    {
        addAndMakeVisible (*loadingOverlay);
        // toFront keeps the overlay above the panel and the missing-samples bar.
        loadingOverlay->toFront (false);
        loadingOverlay->setBounds (getLocalBounds());
    }
}

void CQRVGUI::hideLoadingOverlay()
{
    loadingOverlay->setVisible (false);
    // The overlay is removed as a child, so scheduleLoadingOverlay adds it again for the next
    // load.
    removeChildComponent (loadingOverlay.get());
    stopTimer (overlayTimer);
}

void CQRVGUI::setLoadingColour (juce::Colour colour)
{
    loadingOverlay->setOverlayColour (colour);
}

void CQRVGUI::setLoadingProgress (float fraction)
{
    loadingOverlay->setProgress (fraction);
}

void CQRVGUI::updateMeters()
{
    if (panel == nullptr)
        return;

    for (auto* meter : panel->getMeters())
    {
        const auto n = controlNumber (*meter);
        // Meter numbers are 1-based slots, so meter 1 reads slot 0. Numbers outside
        // 1..numPeakSlots read a peak of 0.
        const auto peak = (n >= 1 && n <= CQRV::numPeakSlots) ? player.getOutputPeak (n - 1) : 0.0f;
        // The level only rises here. The peaks are cleared after each pass, so each tick shows the
        // peaks since the last one.
        meter->setLevelIfHigher (lrx::controls::linearToDb (peak));
    }

    player.clearOutputPeaks();
}

void CQRVGUI::timerCallback (int timerId)
{
    if (timerId == meterTimer)
    {
        pollProcessor();
    }
    else if (timerId == overlayTimer)
    {
        // The overlay timer fires once: it is stopped before the overlay is shown.
        stopTimer (overlayTimer);
        scheduleLoadingOverlay (0);
    }
}

void CQRVGUI::pollProcessor()
{
    // A change report first, so that host MIDI of the same tick shows on top of the refresh.
    if ((player.takeEditorRefresh() || refreshPending) && ! loader.isLoading())
        refreshControls();

    // Host MIDI that the audio thread queued: keys light, note buttons and knobs follow. The
    // keyboard's listener (this editor) must not send these notes back to the engine.
    juce::MidiMessage message;

    while (player.popEditorMidi (message))
    {
        // Hosts often stop with All Notes Off (123) or All Sound Off (120) and no note-offs: those
        // must not leave keys lit.
        if (panel != nullptr && message.isNoteOnOrOff())
        {
            // Notes pushed here are marked, so handleNoteOn and handleNoteOff ignore them. The
            // setter restores the flag when the block ends.
            const juce::ScopedValueSetter<bool> feeding (feedingKeyboard, true);
            panel->keyboardState.processNextMidiEvent (message);
        }
        else if (panel != nullptr && (message.isAllNotesOff() || message.isAllSoundOff()))
        {
            // The engine ends every voice on either, whatever the channel: so do the keys.
            const juce::ScopedValueSetter<bool> feeding (feedingKeyboard, true);
            // Channel 0 clears the keys on every channel.
            panel->keyboardState.allNotesOff (0);
        }

        reflectMidi (message);
    }

    // A load the host asked for on another thread (a program change, a restore) was not announced
    // by the processor: the loading flag tells, and it shows as any other load.
    const bool loading = loader.isLoading();

    // A load that was not announced starts the same way as an announced one, with the colour the
    // loader was asked for.
    if (loading && ! loadAnnounced)
        loadStarted (loader.getRequestedPanelColour());

    // This runs every tick. setBusy returns early when nothing has changed.
    CLookAndFeel::setBusy (*this, loading);

    if (loading)
        setLoadingProgress (loader.getLoadProgress());

    if (metersRunning)
        updateMeters();
}

void CQRVGUI::reflectMidi (const juce::MidiMessage& m)
{
    if (panel == nullptr || m.getRawDataSize() < 2)
        return;

    const auto* raw = m.getRawData();
    // d2 is 0 for a two-byte message.
    const int s = raw[0], d1 = raw[1], d2 = m.getRawDataSize() > 2 ? raw[2] : 0;

    // Note-off and note-on on any channel. A button numbered 10 whose "10" property equals the
    // note goes down on a note-on with nonzero velocity and up otherwise.
    if (s >= 0x80 && s <= 0x9f)
    {
        for (auto* button : panel->getButtons())
        {
            if (controlNumber (*button) == 10 && (int) button->getProperties().getWithDefault ("10", -1) == d1)
            {
                // The temporary name lets buttonStateChanged tell this state change from a press.
                button->setName ("reflecting");
                button->setState ((s >= 0x90 && d2 != 0) ? juce::Button::buttonDown : juce::Button::buttonNormal);
                button->setName ({});
            }
        }
    }

    for (auto* knob : panel->getKnobs())
    {
        const auto k = controlNumber (*knob);

        // Knobs numbered 200 and above follow controller (number - 200). For example, knob 207
        // follows controller 7, and a value of 127 sets it to 1.0.
        if (k >= 200)
        {
            if (s >= 0xb0 && s <= 0xbf && k == d1 + 200)
                knob->setValue (d2 / 127.0, juce::dontSendNotification);
        }
        else if (s >= 0xe0 && s <= 0xef && k == 9)
        {
            // Pitch bend as 14 bits: d1 0 with d2 64 gives 8192 / 16383, about 0.5. Only knobs
            // numbered 9 follow it.
            knob->setValue ((d2 * 128 + d1) / 16383.0, juce::dontSendNotification);
        }
    }
}

//==================================================================================================
void CQRVGUI::sliderValueChanged (juce::Slider* slider)
{
    // The new value is written to every selected group.
    ControlTable::setControlValue (instrument(), ControlTable::selectedGroups (instrument(), groupMask (*slider)),
                                   controlNumber (*slider), slider->getValue());
}

void CQRVGUI::faderValueChanged (RFader* fader, bool)
{
    ControlTable::setControlValue (instrument(), ControlTable::selectedGroups (instrument(), groupMask (*fader)),
                                   controlNumber (*fader), fader->getValue());
}

void CQRVGUI::comboBoxChanged (juce::ComboBox* combo)
{
    ControlTable::setComboIndex (instrument(), ControlTable::selectedGroups (instrument(), groupMask (*combo)),
                                 controlNumber (*combo), combo->getSelectedItemIndex());
}

void CQRVGUI::buttonClicked (juce::Button* button)
{
    const auto& number = numberOf (*button);

    // A text number is an address to open, not a command.
    if (number.isString())
    {
        openIfWebAddress (number.toString());
        return;
    }

    auto& inst = instrument();
    const auto n = (int) number;
    const auto groups = ControlTable::selectedGroups (inst, groupMask (*button));
    const auto on = button->getToggleState();

    switch (n)
    {
        case 1: showInstrumentMenu(); break;
        case 2: showGroupMenu(); break;
        case 3: openLoadDialog(); break;
        // These request the program one before or one after the current program index.
        case 4: loader.requestInstrument (loader.getCurrentProgramIndex() - 1, {}, {}, false); break;
        case 5: loader.requestInstrument (loader.getCurrentProgramIndex() + 1, {}, {}, false); break;
        // selectGroup ignores indices outside the groups, so stepping past either end does
        // nothing.
        case 6: selectGroup (inst.model().getCurrentGroupIndex() - 1); break;
        case 7: selectGroup (inst.model().getCurrentGroupIndex() + 1); break;
        case 8: showInfoBox(); break;
        case 9:
            // The voices belong to the audio thread: it ends them all at its next block, as it
            // does for controller 120.
            inst.player().queuePanelEvent (0xb0, 0, 120, 0);

            if (panel != nullptr)
            {
                const juce::ScopedValueSetter<bool> feeding (feedingKeyboard, true);
                panel->keyboardState.allNotesOff (0);
            }
            break;
        case 10:
            // Only toggling note buttons send a note here. Momentary ones are handled in
            // buttonStateChanged.
            if (button->getClickingTogglesState())
            {
                const auto note = (int) button->getProperties().getWithDefault ("10", 0);

                // Notes outside 1..127 are ignored. The note goes out on channel 0 with velocity
                // 100 on and 0 off.
                if (note >= 1 && note <= 127)
                    inst.player().queueMidiEvent (on ? 0x90 : 0x80, 0, note, on ? 100 : 0, -1);
            }
            break;
        case 11:
            if (panel != nullptr)
                openIfWebAddress (panel->getWebsite());
            break;
        case 100: case 101: case 102:
            ControlTable::setToggle (inst, groups, n, on);
            break;
        default:
            break;
    }

    // For numbers 200 to 204, only toggling buttons write their state.
    if (n >= 200 && n <= 204 && button->getClickingTogglesState())
        ControlTable::setToggle (inst, groups, n, on);
}

void CQRVGUI::buttonStateChanged (juce::Button* button)
{
    // Momentary note buttons: the note goes to the engine once and lights the keyboards. A state
    // set by reflectMidi (name "reflecting") is not a press.
    if (controlNumber (*button) != 10 || button->getClickingTogglesState() || button->getName() == "reflecting")
        return;

    const auto note = (int) button->getProperties().getWithDefault ("10", 0);

    if (note < 1 || note > 127)
        return;

    // Each button remembers its last state, so only changes between up and down send a note.
    const bool wasDown = (bool) button->getProperties().getWithDefault ("wasDown", false);
    const bool down = button->getState() == juce::Button::buttonDown;

    if (down == wasDown)
        return;

    button->getProperties().set ("wasDown", down);
    instrument().player().queueMidiEvent (down ? 0x90 : 0x80, 0, note, down ? 100 : 0, -1);
    // The framework's channel 1 is the channel 0 used for the engine.
    const auto message = down ? juce::MidiMessage::noteOn (1, note, (juce::uint8) 100) : juce::MidiMessage::noteOff (1, note, (juce::uint8) 0);

    if (panel != nullptr)
    {
        const juce::ScopedValueSetter<bool> feeding (feedingKeyboard, true);
        panel->keyboardState.processNextMidiEvent (message);
    }

    reflectMidi (message);
}

void CQRVGUI::handleNoteOn (juce::MidiKeyboardState*, int channel, int note, float velocity)
{
    // Notes the editor fed in itself are ignored, and so are calls off the message thread.
    if (feedingKeyboard || ! juce::MessageManager::existsAndIsCurrentThread())
        return;

    // Framework channels 1 to 16 become 0 to 15, and velocity is scaled to 0..127: 0.5 gives 63.
    instrument().player().queueMidiEvent (0x90, channel - 1, note, (int) (velocity * 127.0f), -1);
}

void CQRVGUI::handleNoteOff (juce::MidiKeyboardState*, int channel, int note, float)
{
    if (feedingKeyboard || ! juce::MessageManager::existsAndIsCurrentThread())
        return;

    instrument().player().queueMidiEvent (0x80, channel - 1, note, 0, -1);
}

void CQRVGUI::mouseDown (const juce::MouseEvent& e)
{
    // Label mouse events arrive here. Events on the editor itself are ignored.
    if (e.eventComponent == nullptr || e.eventComponent == this)
        return;

    const auto n = controlNumber (*e.eventComponent);

    if (n == 1)
        showInstrumentMenu();
    else if (n == 2)
        showGroupMenu();
}

void CQRVGUI::mouseDoubleClick (const juce::MouseEvent& e)
{
    if (e.eventComponent != nullptr && e.eventComponent != this && controlNumber (*e.eventComponent) == 1)
        openOpenDialog();
}

void CQRVGUI::selectGroup (int index)
{
    // Without the model lock, selecting a group does nothing.
    const auto model = player.tryLockModel();

    if (! model.owns_lock())
        return;

    auto& inst = instrument();

    if (! juce::isPositiveAndBelow (index, inst.model().getNumGroups()))
        return;

    // Activation is the audio thread's: the requests take effect at its next block, in order.
    for (int i = 0; i < inst.model().getNumGroups(); ++i)
        if (i != index && lrx::loadField (inst.model().getGroup (i)->settings.active) != 0)
            inst.player().requestGroupActive (inst.model().getGroup (i), false);

    inst.player().requestGroupActive (inst.model().getGroup (index), true);
    inst.model().setCurrentGroup (index);
    // The labels pick up the new group on the next tick.
    refreshPending = true;
}

//==================================================================================================
void CQRVGUI::paint (juce::Graphics& g)
{
    // This light grey shows wherever the panel does not cover the editor.
    g.fillAll (juce::Colour (0xffd3d3d3));
}
