// The editor on real instruments made by the writer: the default panel and a layout with every
// control kind, what their controls change, host MIDI on keys, buttons and knobs, meters, the
// loading overlay and the no-instruments notice. Screenshots are saved and checked by the colours
// of pixels at known places.

#include "ui/CQRVGUI.h"
#include "ui/RLevelMeterDriver.h"

#include "VoiceTestKit.h"

#include "writer/InstrumentWriter.h"
#include "writer/Sf2Writer.h"
#include "writer/WavWriter.h"
#include "demo/Demo.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <fstream>
#include <sstream>
#include <thread>

using namespace lrx;

namespace juce
{
    bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages); // the framework's own loop step
}

namespace
{
    // Runs the message loop for a while, as a host does between calls.
    void pump (int ms)
    {
        const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) ms;

        while (juce::Time::getMillisecondCounter() < end)
            if (! juce::dispatchNextMessageOnSystemQueue (true))
                juce::Thread::sleep (2);
    }

    struct Library
    {
        juce::File root = juce::File::createTempFile ("lrx-ui-library");

        Library()
        {
            root.createDirectory();
            writer::WavRecipe wav;
            wav.samples = writer::sine (440.0, 44100.0, 4410, 1);
            wav.rootKey = 69;
            EXPECT_TRUE (writer::writeWav (root.getChildFile ("tone.wav").getFullPathName().toStdString(), wav));
        }

        ~Library() { root.deleteRecursively(); }

        juce::File instrument (const juce::String& fileName, const std::string& layout, int groups = 1,
                               std::uint32_t panelColour = 0xff203040, std::vector<std::uint8_t> background = {})
        {
            auto recipe = writer::defaultInstrument();
            recipe.name = "Test " + fileName.toStdString();
            recipe.vendor = "Pellmark";
            recipe.settings.panelColour = panelColour;
            recipe.settings.voiceCount = recipe.settings.voiceCountStored = 8;
            recipe.layout = layout;
            recipe.image = std::move (background);

            for (int g = 0; g < groups; ++g)
            {
                writer::GroupRecipe group;
                group.name = "Group " + std::to_string (g + 1);
                group.settings = writer::defaultGroupSettings();
                group.settings.active = g == 0 ? 1 : 0;
                group.zones.push_back ({ "tone.wav", {}, writer::defaultZoneSettings (69), {} });
                recipe.groups.push_back (group);
            }

            const auto file = root.getChildFile (fileName);
            std::string error;
            EXPECT_TRUE (writer::writeInstrument (recipe, file.getFullPathName().toStdString(), error)) << error;
            return file;
        }
    };

    std::string defaultLayout()
    {
        std::ifstream file (LRX_RESOURCES_DIR "/default-layout.xml");
        std::stringstream text;
        text << file.rdbuf();
        return text.str();
    }

    std::unique_ptr<CQRV> processorFor (const Library& lib)
    {
        auto p = std::make_unique<CQRV>();
        p->setRateAndBufferSizeDetails (44100.0, 256);
        p->prepareToPlay (44100.0, 256);
        p->getLoader().scanInstruments (lib.root.getFullPathName());
        EXPECT_TRUE (p->getLoader().waitForLoader (10000));
        pump (100); // the load's finishing step
        EXPECT_FALSE (p->getLoader().isLoading());
        return p;
    }

    // Host MIDI as the audio thread gets it: one block with these messages at its start.
    void playFromHost (CQRV& p, std::initializer_list<juce::MidiMessage> messages)
    {
        juce::AudioBuffer<float> buffer (32, 256);
        juce::MidiBuffer midi;

        for (const auto& m : messages)
            midi.addEvent (m, 0);

        p.processBlock (buffer, midi);
    }

    std::unique_ptr<CQRVGUI> editorFor (CQRV& p)
    {
        return std::unique_ptr<CQRVGUI> (dynamic_cast<CQRVGUI*> (p.createEditor()));
    }

    juce::Image screenshot (juce::Component& c, const char* name)
    {
        auto image = c.createComponentSnapshot (c.getLocalBounds(), true, 1.0f);
        const juce::File folder (LRX_SCREENSHOT_DIR);
        folder.createDirectory();
        const auto file = folder.getChildFile (name);
        file.deleteFile();
        juce::FileOutputStream out (file);
        juce::PNGImageFormat().writeImageToStream (image, out);
        return image;
    }

    bool near (juce::Colour a, juce::Colour b, int tolerance = 6)
    {
        return std::abs (a.getRed() - b.getRed()) <= tolerance && std::abs (a.getGreen() - b.getGreen()) <= tolerance
            && std::abs (a.getBlue() - b.getBlue()) <= tolerance;
    }

    // A picture with solid frames, frame k in colour (10 + 20k, 200 - 15k, 40), stacked.
    juce::Image strip (int frameWidth, int frameHeight, int frames)
    {
        juce::Image image (juce::Image::ARGB, frameWidth, frameHeight * frames, true);
        juce::Graphics g (image);

        for (int k = 0; k < frames; ++k)
        {
            g.setColour (juce::Colour ((juce::uint8) (10 + 20 * k), (juce::uint8) (200 - 15 * k), (juce::uint8) 40));
            g.fillRect (0, k * frameHeight, frameWidth, frameHeight);
        }

        return image;
    }

    juce::Colour frameColour (int k) { return juce::Colour ((juce::uint8) (10 + 20 * k), (juce::uint8) (200 - 15 * k), (juce::uint8) 40); }

    std::string encoded (const juce::Image& image)
    {
        juce::MemoryOutputStream out;
        juce::PNGImageFormat().writeImageToStream (image, out);
        return out.getMemoryBlock().toBase64Encoding().toStdString();
    }

    template <typename List>
    auto* withNumber (const List& list, int number)
    {
        for (auto* c : list)
            if ((int) c->getProperties().getWithDefault ("2", -1) == number)
                return c;

        return static_cast<decltype (list.getFirst())> (nullptr);
    }

    // Every control kind, with pictures of its own.
    std::string everyKindLayout()
    {
        return "<player width='500' height='300' website='https://example.org/'><images>"
               "<5>" + encoded (strip (40, 40, 10)) + "</5>"
               "<6>" + encoded (strip (50, 50, 4)) + "</6>"
               "<7>" + encoded (strip (20, 20, 2).rescaled (40, 20)) + "</7>"
               "<8>" + encoded (strip (10, 40, 1)) + "</8>"
               "<9>" + encoded (strip (30, 10, 1)) + "</9>"
               "</images>"
               "<label x='10' y='5' width='200' height='20' 2='1' 16777957='ff0000ff'/>"
               "<knob x='10' y='40' 1='5' 2='2'/>"
               "<knob x='60' y='40' width='40' height='40' 2='274'/>"
               "<knob x='110' y='40' 1='5' 2='9'/>"
               "<combo x='160' y='40' width='100' height='20' 2='3'/>"
               "<button x='270' y='40' 1='7' 2='10' 10='64'/>"
               "<button x='300' y='40' width='60' height='20' 2='201' 3='1' 8='Delay'/>"
               "<fader x='370' y='30' width='30' height='100' 1='9' 2='100'/>"
               "<meter x='410' y='30' width='10' height='40' 1='8' 2='1'/>"
               "<vu x='430' y='30' 1='6' 2='2'/>"
               "<keyboard x='0' y='200' width='500' height='100' 4='48,72' 3='1'/>"
               "</player>";
    }
}

TEST (Editor, DefaultPanelShowsTheBuiltInPicturesAndLightsHostNotes)
{
    Library lib;
    lib.instrument ("Default.lrx", defaultLayout());
    auto p = processorFor (lib);
    auto editor = editorFor (*p);
    ASSERT_NE (editor, nullptr);
    auto* panel = editor->getPanel();
    ASSERT_NE (panel, nullptr);

    EXPECT_EQ (editor->getWidth(), 593);
    EXPECT_EQ (editor->getHeight(), 242);
    EXPECT_EQ (panel->getControls().size(), 12);
    EXPECT_EQ (panel->getKnobs().size(), 6);
    EXPECT_EQ (panel->getMeters().size(), 2);
    EXPECT_EQ (editor->getNoInstrumentsNotice(), nullptr);
    EXPECT_EQ (editor->getLastLayoutProblem(), "");
    EXPECT_TRUE (panel->getImages().isEmpty());
    EXPECT_EQ (withNumber (panel->getLabels(), 1)->getText(), "Test Default.lrx");

    // New meters start full.
    const auto background = CPlayerGUI::builtInBackground();
    const auto meterPicture = CPlayerGUI::builtInMeter();
    const auto before = screenshot (*editor, "default-panel.png");
    EXPECT_TRUE (near (before.getPixelAt (300, 20), background.getPixelAt (300, 20)));
    EXPECT_TRUE (near (before.getPixelAt (480, 80), meterPicture.getPixelAt (1, 13)));
    EXPECT_TRUE (near (before.getPixelAt (480, 68), meterPicture.getPixelAt (1, 1)));

    // The release button shows the left half of the built-in button picture, centred.
    EXPECT_TRUE (near (before.getPixelAt (471 + 12, 82 + 11), CPlayerGUI::builtInButton().getPixelAt (8, 8), 12));

    // A host note lights its key; the editor does not send it back to the engine.
    auto* keyboard = panel->getKeyboards().getFirst();
    const auto key = keyboard->getRectangleForKey (60).getCentre().toInt() + keyboard->getPosition() + juce::Point<int> (0, 15);
    const auto unlit = before.getPixelAt (key.x, key.y);
    playFromHost (*p, { juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100) });
    const auto queued = p->getInstrument().player().getPendingEvents().size();
    editor->pollProcessor();
    EXPECT_TRUE (panel->keyboardState.isNoteOn (1, 60));
    EXPECT_EQ (p->getInstrument().player().getPendingEvents().size(), queued);
    const auto lit = screenshot (*editor, "default-panel-key-60.png").getPixelAt (key.x, key.y);
    EXPECT_FALSE (near (lit, unlit, 10)) << unlit.toString() << " " << lit.toString();

    // Meters fall 1 dB per step to the bottom of their range and stay empty without peaks.
    for (int i = 0; i < 40; ++i)
        RLevelMeterDriver::getInstance()->step();

    EXPECT_TRUE (near (screenshot (*editor, "default-panel-meters-empty.png").getPixelAt (480, 68), background.getPixelAt (480, 68)));
}

TEST (Editor, KnobsWriteTheInstrumentAndRefreshShowsIt)
{
    Library lib;
    lib.instrument ("Default.lrx", defaultLayout());
    auto p = processorFor (lib);
    auto editor = editorFor (*p);
    auto* gain = withNumber (editor->getPanel()->getKnobs(), 2);
    ASSERT_NE (gain, nullptr);

    gain->setValue (0.5, juce::sendNotificationSync);
    EXPECT_FLOAT_EQ (loadField (p->getInstrument().model().settings.gainDb), -12.0f);

    gain->setValue (0.9, juce::dontSendNotification);
    editor->refreshControls();
    EXPECT_NEAR (gain->getValue(), 0.5, 1e-6);
    EXPECT_NEAR (gain->getDoubleClickReturnValue(), 1.0 - 6.0 / 36.0, 1e-9);

    // A change report from another thread refreshes at the next timer tick.
    storeField (p->getInstrument().model().settings.gainDb, 6.0f);
    p->notifyEditor();
    editor->pollProcessor();
    EXPECT_NEAR (gain->getValue(), 1.0, 1e-6);
}

TEST (Editor, EveryControlKindFromALayout)
{
    Library lib;
    lib.instrument ("Kinds.lrx", everyKindLayout(), 3, 0xff102a50);
    auto p = processorFor (lib);
    auto editor = editorFor (*p);
    auto* panel = editor->getPanel();
    auto& inst = p->getInstrument();
    EXPECT_EQ (editor->getLastLayoutProblem(), "");
    ASSERT_EQ (panel->getControls().size(), 11);
    EXPECT_EQ (editor->getWidth(), 500);

    // Filmstrip knob: value 0.5 shows frame 4 (of 10).
    auto* gain = withNumber (panel->getKnobs(), 2);
    gain->setValue (0.5, juce::sendNotificationSync);
    auto image = screenshot (*editor, "every-kind.png");
    EXPECT_TRUE (near (image.getPixelAt (30, 60), frameColour (4)));

    // The VU meter starts at 0 dB: its last frame; the bar meter is full; the fader handle sits at
    // the group gain's place (0 dB, value 0.833 of the 90-pixel travel).
    EXPECT_TRUE (near (image.getPixelAt (455, 55), frameColour (3)));
    EXPECT_TRUE (near (image.getPixelAt (415, 35), frameColour (0)));
    const auto handleTop = (int) (90.0f * (1.0f - (float) (1.0 - 6.0 / 36.0)));
    EXPECT_TRUE (near (image.getPixelAt (385, 30 + handleTop + 5), frameColour (0)));
    EXPECT_FALSE (near (image.getPixelAt (385, 30 + handleTop + 15), frameColour (0)));

    // The label takes its colour key; images only the label would name are not kept.
    EXPECT_EQ (withNumber (panel->getLabels(), 1)->findColour (juce::Label::textColourId), juce::Colour (0xff0000ff));
    EXPECT_EQ (panel->getImages().size(), 5);

    // A momentary note button sends its note once, lights the key and is released once.
    auto* note = withNumber (panel->getButtons(), 10);
    ASSERT_NE (note, nullptr);
    const auto queued = inst.player().getPendingEvents().size(); // the load's controller resets
    note->setState (juce::Button::buttonDown);
    EXPECT_TRUE (panel->keyboardState.isNoteOn (1, 64));
    auto events = inst.player().getPendingEvents();
    ASSERT_EQ (events.size(), queued + 1);
    EXPECT_EQ (events.back().status, 0x90);
    EXPECT_EQ (events.back().data1, 64);
    EXPECT_EQ (events.back().data2, 100);
    note->setState (juce::Button::buttonNormal);
    events = inst.player().getPendingEvents();
    ASSERT_EQ (events.size(), queued + 2);
    EXPECT_EQ (events.back().status, 0x80);
    EXPECT_FALSE (panel->keyboardState.isNoteOn (1, 64));

    // Host MIDI moves controller and bend knobs and presses note buttons.
    playFromHost (*p, { juce::MidiMessage::controllerEvent (1, 74, 127), juce::MidiMessage::pitchWheel (1, 8192),
                        juce::MidiMessage::noteOn (1, 64, (juce::uint8) 90) });
    const auto afterHost = inst.player().getPendingEvents().size();
    editor->pollProcessor();
    EXPECT_DOUBLE_EQ (withNumber (panel->getKnobs(), 274)->getValue(), 1.0);
    EXPECT_NEAR (withNumber (panel->getKnobs(), 9)->getValue(), 0.5, 1e-4);
    EXPECT_EQ (note->getState(), juce::Button::buttonDown);
    EXPECT_EQ (inst.player().getPendingEvents().size(), afterHost); // reflected, not played again

    // The toggle with 201 switches the delay.
    auto* delay = withNumber (panel->getButtons(), 201);
    delay->triggerClick();
    pump (50);
    EXPECT_EQ (loadField (inst.model().settings.delayEnable), 1);

    // Combo 3 holds the play mode.
    auto* mode = withNumber (panel->getComboBoxes(), 3);
    EXPECT_EQ (mode->getNumItems(), 3);
    mode->setSelectedItemIndex (2, juce::sendNotificationSync);
    EXPECT_EQ (loadField (inst.model().settings.playMode), 2);

    // The group menu lists the three groups with the current one ticked.
    const auto menu = editor->buildGroupMenu();
    juce::PopupMenu::MenuItemIterator it (menu);
    int items = 0, ticked = 0;

    while (it.next())
    {
        ++items;
        ticked += it.getItem().isTicked ? 1 : 0;
    }

    EXPECT_EQ (items, 3);
    EXPECT_EQ (ticked, 1);
    editor->groupMenuChosen (2);
    EXPECT_EQ (inst.model().getCurrentGroupIndex(), 1);
    editor->refreshControls();
}

// "All off" only asks: the audio thread ends the voices at its next block (they are its own), and
// the keys go dark with them.
TEST (Editor, AllOffEndsEveryVoiceOnTheAudioThread)
{
    Library lib;
    lib.instrument ("Default.lrx", defaultLayout());
    auto p = processorFor (lib);
    auto editor = editorFor (*p);
    auto& inst = p->getInstrument();
    auto* panel = editor->getPanel();
    auto* allOff = withNumber (panel->getButtons(), 9);
    ASSERT_NE (allOff, nullptr);

    playFromHost (*p, { juce::MidiMessage::noteOn (1, 69, (juce::uint8) 100), juce::MidiMessage::noteOn (2, 72, (juce::uint8) 100) });
    editor->pollProcessor();
    ASSERT_EQ (test::countPlaying (inst.player()), 2);
    ASSERT_TRUE (panel->keyboardState.isNoteOn (2, 72));
    ASSERT_TRUE (inst.player().getPendingEvents().empty());

    allOff->triggerClick();
    pump (50);

    const auto events = inst.player().getPendingEvents();
    ASSERT_EQ (events.size(), 1u) << "handed to the audio thread";
    EXPECT_EQ (events[0].status, 0xb0);
    EXPECT_EQ (events[0].data1, 120);
    EXPECT_EQ (events[0].fromPanel, 1);
    EXPECT_FALSE (panel->keyboardState.isNoteOn (1, 69));
    EXPECT_FALSE (panel->keyboardState.isNoteOn (2, 72));

    for (int block = 0; block < 20; ++block)
        playFromHost (*p, {});

    EXPECT_EQ (test::countPlaying (inst.player()), 0);
    EXPECT_TRUE (inst.player().getPendingEvents().empty()) << "the keys going dark sent nothing to the engine";
}

// A note button without a note plays nothing, whether it toggles or not; "10" = "0" still names
// note 60.
TEST (Editor, NoteButtonsWithoutANotePlayNothing)
{
    Library lib;
    lib.instrument ("Buttons.lrx", "<player width='300' height='100'>"
                                   "<button x='10' y='10' width='40' height='20' 2='10' 3='1' 8='T'/>"
                                   "<button x='60' y='10' width='40' height='20' 2='10' 8='M'/>"
                                   "<button x='110' y='10' width='40' height='20' 2='10' 3='1' 10='0' 8='60'/>"
                                   "</player>");
    auto p = processorFor (lib);
    auto editor = editorFor (*p);
    auto& inst = p->getInstrument();
    const auto& buttons = editor->getPanel()->getButtons();
    ASSERT_EQ (buttons.size(), 3);
    playFromHost (*p, {});   // takes the load's events
    ASSERT_TRUE (inst.player().getPendingEvents().empty());

    buttons[0]->triggerClick();
    pump (50);
    EXPECT_TRUE (buttons[0]->getToggleState());
    EXPECT_TRUE (inst.player().getPendingEvents().empty()) << "toggle without a note";

    buttons[1]->setState (juce::Button::buttonDown);
    buttons[1]->setState (juce::Button::buttonNormal);
    EXPECT_TRUE (inst.player().getPendingEvents().empty()) << "momentary without a note";

    buttons[2]->triggerClick();
    pump (50);
    const auto events = inst.player().getPendingEvents();
    ASSERT_EQ (events.size(), 1u);
    EXPECT_EQ (events[0].status, 0x90);
    EXPECT_EQ (events[0].data1, 60);
}

// Hosts stop with All Notes Off or All Sound Off and no note-offs: no key stays lit, on any channel.
TEST (Editor, HostAllNotesOffAndAllSoundOffClearTheKeys)
{
    Library lib;
    lib.instrument ("Default.lrx", defaultLayout());
    auto p = processorFor (lib);
    auto editor = editorFor (*p);
    auto& keys = editor->getPanel()->keyboardState;

    for (const int controller : { 123, 120 })
    {
        playFromHost (*p, { juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), juce::MidiMessage::noteOn (2, 64, (juce::uint8) 100) });
        editor->pollProcessor();
        ASSERT_TRUE (keys.isNoteOn (1, 60));
        ASSERT_TRUE (keys.isNoteOn (2, 64));

        playFromHost (*p, { juce::MidiMessage::controllerEvent (1, controller, 0) });
        editor->pollProcessor();
        EXPECT_FALSE (keys.isNoteOnForChannels (0xffff, 60)) << controller;
        EXPECT_FALSE (keys.isNoteOnForChannels (0xffff, 64)) << controller;
        EXPECT_TRUE (p->getInstrument().player().getPendingEvents().empty()) << "the keys going dark sent nothing to the engine";
    }
}

TEST (Editor, OnlyWebAddressesOpen)
{
    const std::pair<const char*, bool> cases[] {
        { "https://example.org/", true }, { "http://example.org", true }, { " HTTPS://example.org/x?y=1 ", true },
        { "file:///etc/passwd", false }, { "javascript:alert(1)", false }, { "/usr/bin/xterm", false },
        { "xterm -e sh", false }, { "https://", false }, { "https://exa mple.org", false }, { "", false },
    };

    for (const auto& [address, ok] : cases)
        EXPECT_EQ (CQRVGUI::isWebAddress (address), ok) << address;
}

TEST (Editor, LoadingOverlayAndNotice)
{
    // No instruments at all: the notice.
    CQRV empty;
    empty.getLoader().scanInstruments (juce::File::createTempFile ("nothing").getFullPathName());
    empty.getLoader().waitForLoader (5000);
    pump (50);
    auto editor = editorFor (empty);
    ASSERT_NE (editor->getNoInstrumentsNotice(), nullptr);
    EXPECT_TRUE (editor->getNoInstrumentsNotice()->isVisible());
    EXPECT_FALSE (editor->getPanel()->isVisible());
    const auto notice = screenshot (*editor, "no-instruments.png");
    EXPECT_GT (notice.getPixelAt (300, 125).getBrightness(), 0.85f); // the "Choose folder..." button
    EXPECT_TRUE (near (notice.getPixelAt (20, 20), juce::Colour (0xffd3d3d3)));

    // The overlay in a dark colour: 600 x 250 layout, white text and a bar at half.
    auto& overlay = editor->getLoadingOverlay();
    overlay.setBounds (0, 0, 600, 250);
    overlay.setOverlayColour (juce::Colour (0xff101840));
    overlay.setProgress (0.5);
    EXPECT_EQ (overlay.getSpinner().getBounds(), juce::Rectangle<int> (275, 62, 50, 50));
    EXPECT_EQ (overlay.getHintLabel().getBounds(), juce::Rectangle<int> (0, 122, 600, 50));
    EXPECT_EQ (overlay.getProgressBar().getBounds(), juce::Rectangle<int> (50, 182, 500, 25));
    pump (100); // the bar follows on its timer
    const auto shot = screenshot (overlay, "loading-overlay.png");
    EXPECT_TRUE (near (shot.getPixelAt (10, 10), juce::Colour (0xff101840)));
    EXPECT_GT (shot.getPixelAt (60, 194).getBrightness(), shot.getPixelAt (540, 194).getBrightness() + 0.1f);
    EXPECT_EQ (overlay.getSpinner().getAngles().size(), 13);
}

// A session opened without the editor left a sample out: the editor, opened later, says so and
// lists it; "Locate..." asks for the folder (the chooser is replaced here), the instrument loads
// again and the note that was silent sounds.
TEST (Editor, MissingSamplesNoticeLocatesTheFolderAndReloads)
{
    Library lib;

    // Outside the instrument's folder tree, which the search looks in by itself.
    struct Moved
    {
        juce::File folder = juce::File::createTempFile ("lrx-ui-moved");
        Moved() { folder.createDirectory(); }
        ~Moved() { folder.deleteRecursively(); }
    } movedSamples;
    const auto moved = movedSamples.folder;
    writer::WavRecipe wav;
    wav.samples = writer::sine (440.0, 44100.0, 4410, 1);
    ASSERT_TRUE (writer::writeWav (moved.getChildFile ("gone.wav").getFullPathName().toStdString(), wav));

    auto recipe = writer::defaultInstrument();
    recipe.name = "Partial";
    recipe.vendor = "Pellmark";
    recipe.layout = defaultLayout();
    writer::GroupRecipe group;
    group.settings = writer::defaultGroupSettings();
    group.zones.push_back ({ "tone.wav", {}, writer::defaultZoneSettings (48, 0, 59), {} });
    group.zones.push_back ({ "gone.wav", {}, writer::defaultZoneSettings (69, 60, 127), {} });
    recipe.groups.push_back (group);
    const auto file = lib.root.getChildFile ("Partial.lrx");
    std::string error;
    ASSERT_TRUE (writer::writeInstrument (recipe, file.getFullPathName().toStdString(), error)) << error;

    auto p = std::make_unique<CQRV>();
    p->setRateAndBufferSizeDetails (44100.0, 256);
    p->prepareToPlay (44100.0, 256);
    p->getSettings()->removeValue ("missing folder");
    p->getLoader().requestInstrument (-1, file.getFullPathName(), {}, false);
    ASSERT_TRUE (p->getLoader().waitForLoader (10000));
    pump (50);

    auto peakDb = [&p] (int note)
    {
        juce::AudioBuffer<float> buffer (32, 2048);
        juce::MidiBuffer midi;
        midi.addEvent (juce::MidiMessage::noteOn (1, note, (juce::uint8) 127), 0);
        p->processBlock (buffer, midi);
        const auto peak = buffer.getMagnitude (0, 0, 2048);

        // The note ends and dies away before the next one.
        for (int block = 0; block < 10; ++block)
        {
            juce::MidiBuffer off;
            off.addEvent (juce::MidiMessage::noteOff (1, note), 0);
            p->processBlock (buffer, off);
        }

        return 20.0 * std::log10 (std::max (peak, 1.0e-9f));
    };

    EXPECT_LT (peakDb (69), -120.0);

    auto editor = editorFor (*p);
    auto& notice = editor->getMissingSamplesNotice();
    EXPECT_TRUE (notice.isVisible());
    EXPECT_EQ (notice.getMessage().getText(), "1 sample missing");
    EXPECT_EQ (notice.getBounds(), juce::Rectangle<int> (0, 0, editor->getWidth(), CMissingSamplesNotice::height));
    EXPECT_TRUE (editor->infoText().contains ("Missing samples (1):\n" + lib.root.getChildFile ("gone.wav").getFullPathName()))
        << editor->infoText();
    const auto shot = screenshot (*editor, "missing-samples.png");
    EXPECT_TRUE (near (shot.getPixelAt (2, 2), juce::Colour (0xffffd866), 12));

    int asked = 0;
    editor->chooseSampleFolder = [&] (std::function<void (const juce::File&)> done)
    {
        ++asked;
        done (moved);
    };

    notice.getLocateButton().triggerClick();

    // The reload's finishing step runs on this (the message) thread.
    for (int i = 0; i < 500 && (asked == 0 || p->getLoader().isLoading() || ! p->getLoader().getMissingSamples().isEmpty()); ++i)
        pump (20);

    pump (100);
    EXPECT_EQ (asked, 1);
    EXPECT_TRUE (p->getLoader().getMissingSamples().isEmpty());
    EXPECT_FALSE (notice.isVisible());
    EXPECT_FALSE (editor->infoText().contains ("Missing"));
    const auto presentDb = peakDb (48);
    EXPECT_NEAR (peakDb (69), presentDb, 0.5);
    EXPECT_GT (peakDb (69), -20.0);
}

// A font's preset played from the library: the default panel names the font and the preset, the
// group menu lists the groups the import made, and the info box says where the program came from
// and what its import could not carry.
TEST (Editor, AnImportedPresetShowsItsSourceAndReport)
{
    Library lib;
    writer::Sf2Recipe font;
    font.name = "General";
    writer::Sf2SampleRecipe sample;
    sample.name = "A440";
    sample.frames.assign (4410, 0);
    for (size_t i = 0; i < sample.frames.size(); ++i)
        sample.frames[i] = (std::int16_t) std::lround (16000.0 * std::sin (2.0 * M_PI * 440.0 * (double) i / 44100.0));
    sample.originalPitch = 69;
    sample.loopStart = 100;
    sample.loopEnd = 9000;      // past the sample's end: cut, with a warning
    font.samples.push_back (sample);
    font.instruments.push_back ({ "Sine", { { { { 54, 1 }, { 15, 200 } }, 0 } } });   // looped, with a chorus send
    font.presets.push_back ({ "Nylon", 0, 24, { { {}, 0 } } });
    ASSERT_TRUE (writer::writeSf2 (lib.root.getChildFile ("GM.sf2").getFullPathName().toStdString(), font));

    auto p = processorFor (lib);
    ASSERT_TRUE (p->getLoader().wasLastLoadOk()) << p->getLoader().getLastLoadFailure();
    auto editor = editorFor (*p);
    ASSERT_NE (editor, nullptr);

    // The default panel: the built-in pictures, the source and preset in the display.
    EXPECT_EQ (editor->getWidth(), 593);
    EXPECT_TRUE (editor->getPanel()->getImages().isEmpty());
    EXPECT_EQ (withNumber (editor->getPanel()->getLabels(), 1)->getText(), "General: Nylon");
    EXPECT_EQ (editor->buildGroupMenu().getNumItems(), p->getInstrument().model().getNumGroups());
    EXPECT_GT (p->getInstrument().model().getNumGroups(), 0);

    const auto lines = juce::StringArray::fromLines (editor->infoText());
    const auto from = lines.indexOf ("Imported from: GM.sf2");
    ASSERT_GE (from, 0) << editor->infoText();
    EXPECT_GT (from, lines.indexOf ("Player Version: 2.9.3"));
    EXPECT_EQ (lines[from + 1], "Preset: 0-24 Nylon");
    EXPECT_TRUE (lines[from + 2].startsWith ("Not carried: ")) << lines[from + 2];
    EXPECT_TRUE (lines[from + 2].contains ("chorus and reverb sends")) << lines[from + 2];
    EXPECT_TRUE (lines[from + 3].contains ("loop")) << editor->infoText();
}

// The info box's list stays a few lines long whatever an instrument names.
TEST (Editor, MissingSamplesListIsBounded)
{
    juce::StringArray missing;

    for (int i = 0; i < 15; ++i)
        missing.add ("/lib/s" + juce::String (i) + ".wav");

    const auto text = CMissingSamplesNotice::describe (missing, 12);
    EXPECT_TRUE (text.startsWith ("Missing samples (15):\n/lib/s0.wav\n")) << text;
    EXPECT_TRUE (text.contains ("/lib/s11.wav\n... and 3 more")) << text;
    EXPECT_FALSE (text.contains ("s12.wav")) << text;
    EXPECT_EQ (CMissingSamplesNotice::describe ({ "/a.wav" }), "Missing samples (1):\n/a.wav");
}

TEST (Editor, BrokenLayoutsKeepThePanelEmptyAndSaySo)
{
    Library lib;
    lib.instrument ("Broken.lrx", "<panel/>");
    auto p = processorFor (lib);
    auto editor = editorFor (*p);
    EXPECT_EQ (editor->getLastLayoutProblem(), "Tessaly: No Player Node found");
    EXPECT_TRUE (editor->getPanel()->getControls().isEmpty());
    EXPECT_TRUE (editor->getPanel()->getBackgroundImage().isValid()); // the background still changes
}

TEST (Editor, TheDemoInstrumentShowsItsOwnPanel)
{
    juce::File folder = juce::File::createTempFile ("lrx-ui-demo");
    std::string error;
    ASSERT_FALSE (demo::writeDemoInstrument (folder.getFullPathName().toStdString(), error).empty()) << error;

    auto p = std::make_unique<CQRV>();
    p->prepareToPlay (44100.0, 256);
    p->getLoader().scanInstruments (folder.getFullPathName());
    ASSERT_TRUE (p->getLoader().waitForLoader (20000));
    pump (100);
    auto editor = editorFor (*p);
    auto* panel = editor->getPanel();
    EXPECT_EQ (editor->getLastLayoutProblem(), "");
    EXPECT_EQ (editor->getWidth(), 640);
    EXPECT_EQ (editor->getHeight(), 300);

    // Every kind of control is there, each picture is used.
    EXPECT_EQ (panel->getKnobs().size(), 6);
    EXPECT_EQ (panel->getLabels().size(), 2);
    EXPECT_EQ (panel->getComboBoxes().size(), 2);
    EXPECT_EQ (panel->getButtons().size(), 7);
    EXPECT_EQ (panel->getFaders().size(), 1);
    EXPECT_EQ (panel->getMeters().size(), 4);
    EXPECT_EQ (panel->getKeyboards().size(), 1);
    EXPECT_EQ (panel->getImages().size(), 6);

    // The panel picture is the demo's own, drawn 1:1.
    const auto own = CPlayerGUI::decodeCheckedImage (p->getInstrument().model().backgroundImage.data(), p->getInstrument().model().backgroundImage.size());
    const auto shot = screenshot (*editor, "demo-panel.png");
    EXPECT_TRUE (near (shot.getPixelAt (320, 8), own.getPixelAt (320, 8)));
    EXPECT_FALSE (near (shot.getPixelAt (320, 8), CPlayerGUI::builtInBackground().getPixelAt (320, 8), 2));
    folder.deleteRecursively();
}

TEST (Editor, ClosingDuringALoadAndOpeningTwice)
{
    Library lib;
    lib.instrument ("A.lrx", defaultLayout());
    lib.instrument ("B.lrx", everyKindLayout(), 3);
    auto p = processorFor (lib);

    // Closed right after a load was asked for: the load finishes without an editor.
    {
        auto editor = editorFor (*p);
        p->getLoader().requestInstrument (1, {}, {}, false);
    }

    ASSERT_TRUE (p->getLoader().waitForLoader (10000));
    pump (100);
    EXPECT_EQ (p->getInstrument().model().name, "Test B.lrx");

    // Two editors on one processor one after the other, and a load finishing into the second.
    auto first = editorFor (*p);
    EXPECT_EQ (first->getPanel()->getControls().size(), 11);
    first.reset();
    auto second = editorFor (*p);
    p->getLoader().requestInstrument (0, {}, {}, false);

    // With an editor open the load's finishing steps run on the message thread: keep it running.
    for (int i = 0; i < 500 && (p->getLoader().isLoading() || p->getInstrument().model().name != "Test A.lrx"); ++i)
        pump (20);

    pump (100);
    EXPECT_EQ (second->getPanel()->getControls().size(), 12);
    EXPECT_EQ (second->getWidth(), 593);
    EXPECT_FALSE (second->getLoadingOverlay().isVisible());
}

// A load the host starts on another thread (a program change, a state restore) shows the overlay
// like any other, after a second, in the colour of the instrument on its way; the mouse shows it
// is busy over the panel while the load lasts, and both end with it.
TEST (Editor, ALoadAskedForOffTheMessageThreadShowsTheOverlayAndTheBusyCursor)
{
    Library lib;
    lib.instrument ("A.lrx", defaultLayout());
    lib.instrument ("B.lrx", defaultLayout(), 1, 0xff803010);
    auto p = processorFor (lib);
    auto editor = editorFor (*p);
    pump (100);

    auto& overlay = editor->getLoadingOverlay();
    auto* knob = editor->getPanel()->getKnobs().getFirst();
    ASSERT_NE (knob, nullptr);
    auto cursorOver = [] (juce::Component& c) { return c.getLookAndFeel().getMouseCursorFor (c); };
    auto overlayShown = [&] { return overlay.isVisible() && overlay.getParentComponent() == editor.get(); };
    EXPECT_FALSE (cursorOver (*knob) == juce::MouseCursor::WaitCursor);

    // The model is held elsewhere meanwhile, so the load lasts as long as the test needs.
    std::atomic<bool> holding { false }, release { false };

    std::thread holder ([&]
    {
        const auto model = p->tryLockModel();
        holding = true;

        while (! release.load())
            juce::Thread::sleep (1);
    });

    while (! holding.load())
        juce::Thread::sleep (1);

    std::thread ([&] { p->setCurrentProgram (1); }).join();
    ASSERT_TRUE (p->getLoader().isLoading());

    pump (300);
    EXPECT_FALSE (overlayShown()) << "not before a second";
    EXPECT_TRUE (cursorOver (*knob) == juce::MouseCursor::WaitCursor);
    EXPECT_TRUE (cursorOver (*editor) == juce::MouseCursor::WaitCursor);

    pump (1000);
    EXPECT_TRUE (overlayShown());
    EXPECT_EQ (overlay.getOverlayColour(), juce::Colour (0xff803010));
    EXPECT_TRUE (cursorOver (overlay) == juce::MouseCursor::WaitCursor);

    release = true;
    holder.join();

    for (int i = 0; i < 500 && (p->getLoader().isLoading() || p->getInstrument().model().name != "Test B.lrx"); ++i)
        pump (20);

    pump (100);
    EXPECT_FALSE (overlayShown());
    knob = editor->getPanel()->getKnobs().getFirst();
    ASSERT_NE (knob, nullptr);
    EXPECT_FALSE (cursorOver (*knob) == juce::MouseCursor::WaitCursor);
}

TEST (Editor, AHugeBackgroundPictureIsRefusedUndecoded)
{
    // A PNG header that claims 16384 x 16384 pixels (1 GB decoded), followed by nothing useful.
    std::vector<std::uint8_t> huge { 0x89, 'P', 'N', 'G', 0x0d, 0x0a, 0x1a, 0x0a, 0, 0, 0, 13, 'I', 'H', 'D', 'R',
                                     0, 0, 0x40, 0, 0, 0, 0x40, 0, 8, 6, 0, 0, 0 };
    huge.resize (4096, 0);

    Library lib;
    lib.instrument ("Huge.lrx", defaultLayout(), 1, 0xff203040, huge);
    auto p = processorFor (lib);
    auto editor = editorFor (*p);
    EXPECT_FALSE (editor->getPanel()->getBackgroundImage().isValid());
    EXPECT_TRUE (editor->getLastLayoutProblem().contains ("16384 x 16384")) << editor->getLastLayoutProblem();
    EXPECT_EQ (editor->getPanel()->getControls().size(), 12); // the layout itself still builds
}

// Two instances share one player look-and-feel as the default of the process: closing either
// leaves the other's menus and dialogs in it; closing the last leaves the framework's own.
TEST (Processor, TheLookAndFeelLastsAsLongAsAnyInstance)
{
    auto isPlayers = []
    {
        // The player's plain text buttons are snow white; the framework's are not.
        return juce::LookAndFeel::getDefaultLookAndFeel().findColour (juce::TextButton::buttonColourId) == juce::Colour (0xfffffafa);
    };

    for (const bool laterClosesFirst : { true, false })
    {
        SCOPED_TRACE (laterClosesFirst ? "the later instance closes first" : "the first instance closes first");
        auto first = std::make_unique<CQRV>();
        auto second = std::make_unique<CQRV>();
        EXPECT_TRUE (isPlayers());

        auto* shared = &juce::LookAndFeel::getDefaultLookAndFeel();
        (laterClosesFirst ? second : first).reset();
        EXPECT_TRUE (isPlayers());
        EXPECT_EQ (&juce::LookAndFeel::getDefaultLookAndFeel(), shared) << "one look-and-feel, kept";

        first.reset();
        second.reset();
        EXPECT_FALSE (isPlayers());
    }
}
