#include "AudioThreadWatchdog.h"

#include "shell/CQRV.h"

#include "writer/InstrumentWriter.h"
#include "writer/WavWriter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <chrono>
#include <cstring>
#include <thread>

using namespace lrx;

namespace
{
    // A folder of instruments made with our own writer, removed afterwards.
    struct Library
    {
        juce::File root = juce::File::createTempFile ("lrx-library");

        Library() { root.createDirectory(); }
        ~Library() { root.deleteRecursively(); }

        juce::File wav (const juce::String& relative, double hz = 440.0)
        {
            auto file = root.getChildFile (relative);
            file.getParentDirectory().createDirectory();
            writer::WavRecipe recipe;
            recipe.samples = writer::sine (hz, 44100.0, 4410, 1);
            recipe.rootKey = 69;
            EXPECT_TRUE (writer::writeWav (file.getFullPathName().toStdString(), recipe));
            return file;
        }

        // An instrument with the given number of groups, each with one zone naming sampleName.
        juce::File instrument (const juce::String& relative, const juce::String& name, const std::string& sampleName,
                               int groups = 1, std::uint32_t panelColour = 0xff102030, std::uint32_t streamFrames = 0)
        {
            auto file = root.getChildFile (relative);
            file.getParentDirectory().createDirectory();

            auto recipe = writer::defaultInstrument();
            recipe.name = name.toStdString();
            recipe.vendor = "Pellmark";
            recipe.settings.panelColour = panelColour;
            recipe.settings.streaming = recipe.settings.streamingStored = streamFrames > 0 ? 1 : 0;

            if (streamFrames > 0)
                recipe.settings.streamBufferFrames = recipe.settings.streamBufferFramesStored = streamFrames;

            recipe.settings.voiceCount = recipe.settings.voiceCountStored = 4;

            for (int g = 0; g < groups; ++g)
            {
                writer::GroupRecipe group;
                group.name = "Group " + std::to_string (g + 1);
                group.settings = writer::defaultGroupSettings();
                group.settings.active = 1;
                group.zones.push_back ({ sampleName, {}, writer::defaultZoneSettings (69), {} });
                recipe.groups.push_back (group);
            }

            std::string error;
            EXPECT_TRUE (writer::writeInstrument (recipe, file.getFullPathName().toStdString(), error)) << error;
            return file;
        }
    };

    std::unique_ptr<CQRV> makeProcessor()
    {
        auto p = std::make_unique<CQRV>();
        p->setRateAndBufferSizeDetails (44100.0, 256);
        p->prepareToPlay (44100.0, 256);
        return p;
    }

    float renderPeak (CQRV& p, int note)
    {
        juce::AudioBuffer<float> buffer (2, 2048);
        juce::MidiBuffer midi;
        midi.addEvent (juce::MidiMessage::noteOn (1, note, (juce::uint8) 127), 0);
        p.processBlock (buffer, midi);
        return buffer.getMagnitude (0, 0, 2048);
    }
}

TEST (Library, NaturalOrderAndHeaderCheck)
{
    Library lib;
    lib.wav ("tone.wav");
    lib.instrument ("Piano 10.lrx", "Ten", "tone.wav");
    lib.instrument ("Piano 2.lrx", "Two", "tone.wav");
    lib.instrument ("piano 3.LRX", "Three", "tone.wav");
    lib.root.getChildFile ("notes.lrx").replaceWithText ("not an instrument");
    lib.root.getChildFile ("readme.txt").replaceWithText ("hello");

    auto p = makeProcessor();
    p->getLoader().scanInstruments (lib.root.getFullPathName());
    ASSERT_TRUE (p->getLoader().waitForLoader (10000));

    ASSERT_EQ (p->getNumPrograms(), 3);
    EXPECT_EQ (p->getProgramName (0), "Two");
    EXPECT_EQ (p->getProgramName (1), "Three");
    EXPECT_EQ (p->getProgramName (2), "Ten");
    EXPECT_EQ (p->getLoader().getInstrumentFiles()[1].getFileName(), "piano 3.LRX");
    EXPECT_EQ (p->getProgramName (3), "");
    EXPECT_EQ (p->getNumPrograms(), 3);

    // The scan asked for the first instrument, and it plays.
    EXPECT_EQ (p->getLoader().getLoadedPath(), lib.root.getChildFile ("Piano 2.lrx").getFullPathName());
    EXPECT_EQ (p->getCurrentProgram(), 0);
    EXPECT_EQ (p->getLoader().getCurrentProgramIndex(), 0);
    EXPECT_EQ (p->getInstrument().model().name, "Two");
    EXPECT_GT (renderPeak (*p, 69), 0.01f);

    // The folder is remembered for the next instance.
    EXPECT_EQ (p->getSettings()->getValue (InstrumentLoader::instrumentFolderKey()), lib.root.getFullPathName());

    // Changing program loads another instrument; an index outside the list asks for nothing.
    p->setCurrentProgram (2);
    ASSERT_TRUE (p->getLoader().waitForLoader (10000));
    EXPECT_EQ (p->getInstrument().model().name, "Ten");
    EXPECT_EQ (p->getCurrentProgram(), 2);

    const auto requested = p->getLoader().getRequestedPath();
    p->setCurrentProgram (5);
    EXPECT_EQ (p->getLoader().getRequestedPath(), requested);
    EXPECT_FALSE (p->getLoader().isLoading());

    // Asking again for the instrument requested last does not reload it.
    auto* zone = p->getInstrument().model().getGroup (0)->zones[0].get();
    p->setCurrentProgram (2);
    ASSERT_TRUE (p->getLoader().waitForLoader (10000));
    EXPECT_EQ (p->getInstrument().model().getGroup (0)->zones[0].get(), zone);
}

// An offline bounce runs as fast as the host can go: streamed notes still sound exactly as the
// same instrument played from memory.
TEST (LoadingState, OfflineBounceOfAStreamingInstrumentMatchesMemory)
{
    Library lib;
    {
        auto file = lib.root.getChildFile ("long.wav");
        writer::WavRecipe recipe;
        recipe.samples = writer::sine (220.0, 44100.0, 44100 * 3, 2);
        ASSERT_TRUE (writer::writeWav (file.getFullPathName().toStdString(), recipe));
    }
    const auto streamed = lib.instrument ("Streamed.lrx", "S", "long.wav", 1, 0, 512);
    const auto inMemory = lib.instrument ("Memory.lrx", "M", "long.wav");

    auto render = [] (const juce::File& file)
    {
        auto p = makeProcessor();
        p->getLoader().requestInstrument (-1, file.getFullPathName(), {}, false);
        EXPECT_TRUE (p->getLoader().waitForLoader (10000));
        p->setNonRealtime (true);

        std::vector<float> out;
        for (int block = 0; block < 200; ++block)
        {
            juce::AudioBuffer<float> buffer (2, 512);
            juce::MidiBuffer midi;
            if (block == 0)
                midi.addEvent (juce::MidiMessage::noteOn (1, 69, (juce::uint8) 127), 3);
            p->processBlock (buffer, midi);
            out.insert (out.end(), buffer.getReadPointer (0), buffer.getReadPointer (0) + 512);
        }
        return out;
    };

    const auto a = render (streamed);
    const auto b = render (inMemory);
    ASSERT_EQ (a.size(), b.size());
    EXPECT_GT (*std::max_element (b.begin(), b.end()), 0.1f);

    for (size_t i = 0; i < a.size(); ++i)
        ASSERT_EQ (a[i], b[i]) << "frame " << i;
}

// A host that bounces right after opening a session meets the instrument still loading: offline,
// the first block waits for the load and plays its notes with the instrument.
TEST (LoadingState, OfflineBlockWaitsForTheLoadOnItsWay)
{
    Library lib;
    lib.wav ("tone.wav");
    const auto file = lib.instrument ("Big.lrx", "Big", "tone.wav", 100);

    auto p = makeProcessor();
    p->setNonRealtime (true);
    p->getLoader().requestInstrument (-1, file.getFullPathName(), {}, false);
    ASSERT_TRUE (p->getLoader().isLoading());

    EXPECT_GT (renderPeak (*p, 69), 0.01f);
    EXPECT_FALSE (p->getLoader().isLoading());
    EXPECT_EQ (p->getInstrument().model().name, "Big");
}

// Offline, a held block waits until the hold ends and then renders; in real time it is silent at
// once; a load that outlasts the wait costs one wait, and the bounce goes on without it.
TEST (LoadingState, OnlyOfflineBlocksWaitAndOnlyOncePerLoad)
{
    Library lib;
    lib.wav ("tone.wav");
    const auto file = lib.instrument ("One.lrx", "One", "tone.wav");

    auto p = makeProcessor();
    p->getLoader().requestInstrument (-1, file.getFullPathName(), {}, false);
    ASSERT_TRUE (p->getLoader().waitForLoader (10000));

    using Clock = std::chrono::steady_clock;
    auto timedPeak = [&p] (int note, double& seconds)
    {
        const auto start = Clock::now();
        const auto peak = renderPeak (*p, note);
        seconds = std::chrono::duration<double> (Clock::now() - start).count();
        return peak;
    };
    double seconds = 0.0;

    p->holdAudio (true);
    EXPECT_EQ (timedPeak (69, seconds), 0.0f);
    EXPECT_LT (seconds, 5.0) << "a real-time block waited";

    p->setNonRealtime (true);
    std::thread loader ([&p]
    {
        std::this_thread::sleep_for (std::chrono::milliseconds (300));
        p->holdAudio (false);
    });
    EXPECT_GT (timedPeak (69, seconds), 0.01f);
    EXPECT_GE (seconds, 0.25);
    loader.join();

    // A hold that outlasts the limit: one block waits for it, the next ones do not.
    p->getLoader().setOfflineLoadWait (200);
    p->holdAudio (true);
    EXPECT_EQ (timedPeak (69, seconds), 0.0f);
    EXPECT_GE (seconds, 0.15);
    EXPECT_EQ (timedPeak (69, seconds), 0.0f);
    EXPECT_LT (seconds, 0.15);
    p->holdAudio (false);
}

TEST (Library, EmptyOrMissingFoldersLeaveTheInstrument)
{
    Library lib;
    auto p = makeProcessor();
    const auto remembered = p->getSettings()->getValue (InstrumentLoader::instrumentFolderKey());
    p->getLoader().scanInstruments (lib.root.getChildFile ("nothing here").getFullPathName());
    EXPECT_EQ (p->getNumPrograms(), 0);
    EXPECT_EQ (p->getProgramName (0), "");
    EXPECT_EQ (p->getInstrument().model().getNumGroups(), 1);
    EXPECT_EQ (p->getSettings()->getValue (InstrumentLoader::instrumentFolderKey()), remembered);
}

TEST (Library, QuickRequestsEndWithTheLastOne)
{
    Library lib;
    lib.wav ("tone.wav");
    const auto a = lib.instrument ("A.lrx", "A", "tone.wav");
    const auto b = lib.instrument ("B.lrx", "B", "tone.wav");

    auto p = makeProcessor();
    p->getLoader().requestInstrument (-1, a.getFullPathName(), {}, false);
    p->getLoader().requestInstrument (-1, b.getFullPathName(), {}, false);
    // Not asserted: isLoading() here, since a small load can end before this thread looks again.
    ASSERT_TRUE (p->getLoader().waitForLoader (10000));

    EXPECT_FALSE (p->getLoader().isLoading());
    EXPECT_EQ (p->getInstrument().model().name, "B");
    EXPECT_EQ (p->getLoader().getLoadedPath(), b.getFullPathName());
    // Loaded by path, not from the library.
    EXPECT_EQ (p->getLoader().getCurrentProgramIndex(), -1);

    // A file that is not an instrument fails; the host's audio keeps running.
    const auto bad = lib.root.getChildFile ("bad.lrx");
    bad.replaceWithText ("garbage");
    p->getLoader().requestInstrument (-1, bad.getFullPathName(), {}, false);
    ASSERT_TRUE (p->getLoader().waitForLoader (10000));
    EXPECT_FALSE (p->getLoader().wasLastLoadOk());
    EXPECT_EQ (p->getLoader().getLoadedPath(), b.getFullPathName());
    EXPECT_FALSE (p->isAudioHeld());
    EXPECT_FALSE (p->isSuspended());
}

TEST (LoadingState, RestoreLoadsByPathAndAppliesTheSettings)
{
    Library lib;
    lib.wav (juce::String::fromUTF8 ("Klänge/tone.wav"));
    const auto file = lib.instrument (juce::String::fromUTF8 ("Klänge/Flügel ピアノ.lrx"), "Grand", "tone.wav", 3, 0xff0000ff);

    juce::MemoryBlock state;

    {
        auto p = makeProcessor();
        p->getLoader().requestInstrument (-1, file.getFullPathName(), {}, false);
        ASSERT_TRUE (p->getLoader().waitForLoader (10000));
        ASSERT_TRUE (p->getLoader().wasLastLoadOk());

        auto& instrument = p->getInstrument();
        instrument.model().settings.gainDb = -9.0f;
        instrument.model().settings.panelColour = 0xffffff00;   // not part of what a state restores
        instrument.model().getGroup (1)->settings.tune = 2.0f;
        instrument.model().setCurrentGroup (2);
        p->getStateInformation (state);
    }

    auto p = makeProcessor();
    p->setStateInformation (state.getData(), (int) state.getSize());
    ASSERT_TRUE (p->getLoader().waitForLoader (10000));

    auto& instrument = p->getInstrument();
    EXPECT_EQ (p->getLoader().getLoadedPath(), file.getFullPathName());
    EXPECT_EQ (p->getLoader().getCurrentProgramIndex(), -1);
    EXPECT_FLOAT_EQ (instrument.model().settings.gainDb, -9.0f);
    EXPECT_EQ (instrument.model().settings.panelColour, 0xff0000ffu);
    EXPECT_FLOAT_EQ (instrument.model().getGroup (1)->settings.tune, 2.0f);
    EXPECT_EQ (instrument.model().getCurrentGroupIndex(), 2);

    // Restoring onto the instrument already loaded changes settings without reloading it.
    auto* zone = instrument.model().getGroup (0)->zones[0].get();
    instrument.model().settings.gainDb = 0.0f;
    p->setStateInformation (state.getData(), (int) state.getSize());
    ASSERT_TRUE (p->getLoader().waitForLoader (10000));
    EXPECT_EQ (instrument.model().getGroup (0)->zones[0].get(), zone);
    EXPECT_FLOAT_EQ (instrument.model().settings.gainDb, -9.0f);

    // The state names the same path again.
    juce::MemoryBlock again;
    p->getStateInformation (again);
    EXPECT_EQ (std::memcmp (again.getData(), state.getData(), (size_t) file.getFullPathName().getNumBytesAsUTF8() + 1), 0);
}

TEST (LoadingState, TruncatedAndGarbageStatesChangeNothing)
{
    Library lib;
    lib.wav ("tone.wav");
    const auto file = lib.instrument ("One.lrx", "One", "tone.wav");

    auto p = makeProcessor();
    p->getLoader().requestInstrument (-1, file.getFullPathName(), {}, false);
    ASSERT_TRUE (p->getLoader().waitForLoader (10000));
    juce::MemoryBlock state;
    p->getStateInformation (state);

    const auto other = lib.instrument ("Two.lrx", "Two", "tone.wav");
    juce::MemoryBlock otherState;
    {
        auto q = makeProcessor();
        q->getLoader().requestInstrument (-1, other.getFullPathName(), {}, false);
        ASSERT_TRUE (q->getLoader().waitForLoader (10000));
        q->getStateInformation (otherState);
    }

    juce::Random random (42);
    for (int i = 0; i < 50; ++i)
    {
        juce::MemoryBlock garbage ((size_t) random.nextInt (2000));
        random.fillBitsRandomly (garbage.getData(), garbage.getSize());
        p->setStateInformation (garbage.getData(), (int) garbage.getSize());
    }

    // Another instrument's state cut short: refused, nothing loads.
    p->setStateInformation (otherState.getData(), (int) otherState.getSize() - 10);
    p->setStateInformation (nullptr, 0);
    ASSERT_TRUE (p->getLoader().waitForLoader (10000));
    EXPECT_EQ (p->getInstrument().model().name, "One");
}

TEST (MissingSamples, FoundInTheTreeOrTheLastFolder)
{
    Library lib;
    lib.wav ("elsewhere/deep/TONE.WAV");
    const auto file = lib.instrument ("inst/One.lrx", "One", "samples/tone.wav");

    auto p = makeProcessor();
    p->getLoader().requestInstrument (-1, file.getFullPathName(), {}, false);
    ASSERT_TRUE (p->getLoader().waitForLoader (10000));
    // Not under the instrument's folder, no folder chosen before, nobody to ask: skipped.
    EXPECT_TRUE (p->getInstrument().model().getGroup (0)->zones.empty() || ! p->getInstrument().model().getGroup (0)->zones[0]->loaded);

    // The folder used last is searched, ignoring case.
    p->getSettings()->setValue ("missing folder", lib.root.getChildFile ("elsewhere").getFullPathName());
    const auto second = lib.instrument ("inst/Two.lrx", "Two", "samples/tone.wav");
    p->getLoader().requestInstrument (-1, second.getFullPathName(), {}, false);
    ASSERT_TRUE (p->getLoader().waitForLoader (10000));
    ASSERT_FALSE (p->getInstrument().model().getGroup (0)->zones.empty());
    EXPECT_TRUE (p->getInstrument().model().getGroup (0)->zones[0]->loaded);

    // The instrument's own folder tree is searched too.
    lib.wav ("inst/moved/tone.wav");
    p->getSettings()->setValue ("missing folder", juce::String());
    const auto third = lib.instrument ("inst/Three.lrx", "Three", "samples/tone.wav");
    p->getLoader().requestInstrument (-1, third.getFullPathName(), {}, false);
    ASSERT_TRUE (p->getLoader().waitForLoader (10000));
    ASSERT_FALSE (p->getInstrument().model().getGroup (0)->zones.empty());
    EXPECT_TRUE (p->getInstrument().model().getGroup (0)->zones[0]->loaded);
}

// A session opened without the editor: the samples that the search could not find are kept as
// a list (each once, however many zones name it); locating their folder loads the instrument
// again with its edits, and the notes that were silent sound at the level of the sample that
// was never missing.
TEST (MissingSamples, AHeadlessLoadKeepsTheirListAndLocatingReloads)
{
    Library lib;
    lib.wav ("inst/present.wav");
    lib.wav ("moved/gone.wav");
    lib.wav ("moved/lost.wav");

    auto recipe = writer::defaultInstrument();
    recipe.name = "Partial";
    recipe.vendor = "Pellmark";
    writer::GroupRecipe group;
    group.settings = writer::defaultGroupSettings();
    group.zones.push_back ({ "present.wav", {}, writer::defaultZoneSettings (48, 0, 59), {} });
    group.zones.push_back ({ "gone.wav", {}, writer::defaultZoneSettings (69, 60, 89), {} });
    group.zones.push_back ({ "gone.wav", {}, writer::defaultZoneSettings (95, 90, 99), {} });
    group.zones.push_back ({ "lost.wav", {}, writer::defaultZoneSettings (110, 100, 127), {} });
    recipe.groups.push_back (group);
    const auto file = lib.root.getChildFile ("inst/Partial.lrx");
    std::string error;
    ASSERT_TRUE (writer::writeInstrument (recipe, file.getFullPathName().toStdString(), error)) << error;

    auto p = makeProcessor();
    p->getSettings()->removeValue ("missing folder");
    p->getLoader().requestInstrument (-1, file.getFullPathName(), {}, false);
    ASSERT_TRUE (p->getLoader().waitForLoader (10000));

    const auto expected = juce::StringArray { lib.root.getChildFile ("inst/gone.wav").getFullPathName(),
                                              lib.root.getChildFile ("inst/lost.wav").getFullPathName() };
    EXPECT_EQ (p->getLoader().getMissingSamples(), expected);

    // The peak of one note alone, in dB; the note ends and dies away before the next.
    auto noteDb = [&p] (int note)
    {
        const auto peak = renderPeak (*p, note);

        for (int block = 0; block < 10; ++block)
        {
            juce::AudioBuffer<float> buffer (2, 2048);
            juce::MidiBuffer midi;
            midi.addEvent (juce::MidiMessage::noteOff (1, note), 0);
            p->processBlock (buffer, midi);
        }

        return 20.0 * std::log10 (std::max (peak, 1.0e-9f));
    };

    const auto presentDb = noteDb (48);
    EXPECT_GT (presentDb, -20.0);
    EXPECT_LT (noteDb (69), -120.0);

    // Edited while samples were missing; the reload keeps the edit.
    p->getInstrument().model().settings.gainDb = -6.0f;
    p->locateMissingSamplesIn (lib.root.getChildFile ("moved"));
    ASSERT_TRUE (p->getLoader().waitForLoader (10000));

    EXPECT_TRUE (p->getLoader().getMissingSamples().isEmpty());
    EXPECT_EQ (p->getSettings()->getValue ("missing folder"), lib.root.getChildFile ("moved").getFullPathName());
    EXPECT_FLOAT_EQ (p->getInstrument().model().settings.gainDb, -6.0f);
    EXPECT_EQ (p->getLoader().getLoadedPath(), file.getFullPathName());

    // The master gain glides to its new value over the first block.
    noteDb (48);

    for (const int note : { 69, 110, 48 })
        EXPECT_NEAR (noteDb (note), presentDb - 6.0, 0.5) << "note " << note;

    // A folder that does not exist changes nothing.
    p->locateMissingSamplesIn (lib.root.getChildFile ("nowhere"));
    EXPECT_FALSE (p->getLoader().isLoading());
}

//==================================================================================================
// Copies of the plug-in (formats, the standalone app, a build in a build folder) sharing one
// settings file, each with an instrument folder beside its own module.

namespace
{
    struct PluginCopy
    {
        juce::File module;

        PluginCopy (const juce::File& folder, const char* instrumentName)
            : module (folder.getChildFile ("Player.so"))
        {
            folder.createDirectory();
            module.replaceWithText ("");

            if (instrumentName != nullptr)
                writeLibrary (ownFolder(), instrumentName);
        }

        juce::File ownFolder() const { return module.getSiblingFile ("Player.instruments"); }

        // What the copy offers when it starts: its program names.
        juce::StringArray start() const
        {
            CQRV p (module.getFullPathName().toStdString());
            juce::StringArray names;

            for (int i = 0; i < p.getNumPrograms(); ++i)
                names.add (p.getProgramName (i));

            EXPECT_TRUE (p.getLoader().waitForLoader (10000));
            return names;
        }

        static void writeLibrary (const juce::File& folder, const char* instrumentName)
        {
            folder.createDirectory();
            writer::WavRecipe recipe;
            recipe.samples = writer::sine (440.0, 44100.0, 441, 1);
            EXPECT_TRUE (writer::writeWav (folder.getChildFile ("tone.wav").getFullPathName().toStdString(), recipe));

            auto instrument = writer::defaultInstrument();
            instrument.name = instrumentName;
            instrument.vendor = "Pellmark";
            writer::GroupRecipe group;
            group.settings = writer::defaultGroupSettings();
            group.zones.push_back ({ "tone.wav", {}, writer::defaultZoneSettings (69), {} });
            instrument.groups.push_back (group);
            std::string error;
            EXPECT_TRUE (writer::writeInstrument (instrument, folder.getChildFile (juce::String (instrumentName) + ".lrx").getFullPathName().toStdString(), error)) << error;
        }
    };
}

// The stories of one settings file: a format installed without instruments finds the library
// that another copy found beside itself; a copy with instruments of its own keeps them, unless the
// user chose a folder in an editor; a file that names a folder without the chosen mark (older
// versions wrote only the first key) does not take a copy away from its own instruments.
TEST (Library, CopiesOfThePlugInShareTheFolderTheyFound)
{
    Library lib;
    juce::PropertiesFile (InstrumentLoader::settingsFileOptions()).getFile().deleteFile();

    const PluginCopy withLibrary (lib.root.getChildFile ("vst3"), "Alpha");
    const PluginCopy without (lib.root.getChildFile ("vst"), nullptr);
    const PluginCopy buildFolder (lib.root.getChildFile ("build"), "Gamma");
    const auto chosen = lib.root.getChildFile ("chosen");
    PluginCopy::writeLibrary (chosen, "Delta");

    const juce::StringArray alpha { "Alpha" }, gamma { "Gamma" }, delta { "Delta" };

    EXPECT_EQ (withLibrary.start(), alpha);
    EXPECT_EQ (without.start(), alpha) << "the library found beside the other copy";
    EXPECT_EQ (buildFolder.start(), gamma) << "its own instruments";
    EXPECT_EQ (withLibrary.start(), alpha) << "not the build folder's, which was scanned last";
    EXPECT_EQ (without.start(), alpha);

    // Chosen in an editor: every copy starts there, those with instruments of their own too.
    {
        CQRV p (withLibrary.module.getFullPathName().toStdString());
        EXPECT_TRUE (p.getLoader().scanInstruments (chosen.getFullPathName(), true));
        EXPECT_TRUE (p.getLoader().waitForLoader (10000));
    }

    EXPECT_EQ (buildFolder.start(), delta);
    EXPECT_EQ (without.start(), delta);
    EXPECT_EQ (withLibrary.start(), delta);

    // The folder as an older version left it: remembered, not chosen.
    {
        juce::PropertiesFile settings (InstrumentLoader::settingsFileOptions());
        settings.removeValue (InstrumentLoader::chosenInstrumentFolderKey());
        EXPECT_EQ (settings.getValue (InstrumentLoader::instrumentFolderKey()), chosen.getFullPathName());
    }

    EXPECT_EQ (buildFolder.start(), gamma);
    EXPECT_EQ (without.start(), gamma);

    // A chosen folder that has gone: the copy's own folder, and the mark goes with it.
    {
        CQRV p (withLibrary.module.getFullPathName().toStdString());
        EXPECT_TRUE (p.getLoader().scanInstruments (chosen.getFullPathName(), true));
        EXPECT_TRUE (p.getLoader().waitForLoader (10000));
    }

    chosen.deleteRecursively();
    EXPECT_EQ (buildFolder.start(), gamma);
    EXPECT_EQ (juce::PropertiesFile (InstrumentLoader::settingsFileOptions()).getValue (InstrumentLoader::chosenInstrumentFolderKey()), "");
    EXPECT_EQ (withLibrary.start(), alpha);
}

TEST (LoadingState, DestroyingDuringALoadEndsCleanly)
{
    Library lib;
    lib.wav ("tone.wav");
    const auto file = lib.instrument ("Big.lrx", "Big", "tone.wav", 200);

    for (int i = 0; i < 5; ++i)
    {
        auto p = makeProcessor();
        p->getLoader().requestInstrument (-1, file.getFullPathName(), {}, false);
        juce::Thread::sleep (i);
        const auto start = juce::Time::getMillisecondCounter();
        p.reset();
        EXPECT_LT (juce::Time::getMillisecondCounter() - start, 5000u);
    }
}

//==================================================================================================
// What hosts do at any moment of a load, from their own threads.

namespace
{
    // The host's side of an audio callback: the wrapper's callback lock and the suspension check,
    // then processBlock, which alone is watched. While a load holds the audio out, processBlock
    // itself renders silence.
    void hostCallback (CQRV& p, juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
    {
        const juce::ScopedLock callback (p.getCallbackLock());

        if (p.isSuspended())
        {
            buffer.clear();
            midi.clear();
            return;
        }

        watchdog::RealtimeScope rendering;
        p.processBlock (buffer, midi);
    }

    juce::AudioProcessorParameter* parameterById (CQRV& p, const juce::String& id)
    {
        for (auto* parameter : p.getParameters())
            if (auto* withId = dynamic_cast<juce::AudioProcessorParameterWithID*> (parameter); withId != nullptr && withId->paramID == id)
                return parameter;

        return nullptr;
    }
}

// Loads, state saves and restores, group parameters and program changes from their usual threads
// while the audio thread renders, many times over: nothing races (ThreadSanitizer), the audio
// thread does nothing it must not (the watchdog), and the last request wins.
TEST (LoadingState, EverythingAtOnceEndsWithTheLastRequest)
{
    Library lib;
    lib.wav ("tone.wav");
    lib.instrument ("A.lrx", "A", "tone.wav", 3, 0xff102030, 2048);
    lib.instrument ("B.lrx", "B", "tone.wav", 2);
    lib.instrument ("C.lrx", "C", "tone.wav", 4, 0xff102030, 4096);

    auto p = makeProcessor();
    p->getLoader().scanInstruments (lib.root.getFullPathName());
    ASSERT_TRUE (p->getLoader().waitForLoader (10000));

    auto* groupGain = parameterById (*p, "0 100");
    auto* gain = parameterById (*p, "2");
    ASSERT_NE (groupGain, nullptr);
    ASSERT_NE (gain, nullptr);

    std::atomic<bool> done { false };
    watchdog::reset();

    std::thread audio ([&]
    {
        juce::AudioBuffer<float> buffer (32, 256);
        juce::MidiBuffer midi;
        int block = 0;

        while (! done.load())
        {
            midi.addEvent (juce::MidiMessage::noteOn (1, 48 + block % 24, (juce::uint8) 100), 10);
            midi.addEvent (juce::MidiMessage::noteOff (1, 48 + (block + 12) % 24), 200);

            if (block % 7 == 0)
                midi.addEvent (juce::MidiMessage::controllerEvent (1, 64, block % 14 == 0 ? 127 : 0), 30);

            {
                // Hosts automate on this thread too.
                watchdog::RealtimeScope rendering;
                groupGain->setValue ((float) (block % 10) / 10.0f);
            }

            hostCallback (*p, buffer, midi);
            ++block;
            std::this_thread::sleep_for (std::chrono::microseconds (500));
        }
    });

    std::thread host ([&]
    {
        juce::MemoryBlock saved;

        while (! done.load())
        {
            saved.reset();
            p->getStateInformation (saved);
            groupGain->setValueNotifyingHost (0.3f);

            {
                // Hosts prepare with the audio stopped.
                const juce::ScopedLock callback (p->getCallbackLock());
                p->prepareToPlay (48000.0, 256);
            }

            std::this_thread::sleep_for (std::chrono::microseconds (300));
        }
    });

    juce::MemoryBlock lastState;

    for (int round = 0; round < 150; ++round)
    {
        p->setCurrentProgram (round % 3);

        if (round % 5 == 0)
        {
            lastState.reset();
            p->getStateInformation (lastState);
            p->setStateInformation (lastState.getData(), (int) lastState.getSize());
        }

        std::this_thread::sleep_for (std::chrono::microseconds (400));
    }

    // The last request: instrument B with a gain edited in its state.
    p->setCurrentProgram (1);
    ASSERT_TRUE (p->getLoader().waitForLoader (20000));
    auto* gainFloat = dynamic_cast<juce::AudioParameterFloat*> (gain);
    ASSERT_NE (gainFloat, nullptr);
    gainFloat->setValueNotifyingHost (gainFloat->convertTo0to1 (-12.0f));
    juce::MemoryBlock finalState;
    p->getStateInformation (finalState);
    p->setCurrentProgram (2);
    p->setStateInformation (finalState.getData(), (int) finalState.getSize());
    ASSERT_TRUE (p->getLoader().waitForLoader (20000));

    done = true;
    audio.join();
    host.join();

    EXPECT_EQ (p->getInstrument().model().name, "B");
    EXPECT_EQ (p->getLoader().getLoadedPath(), lib.root.getChildFile ("B.lrx").getFullPathName());
    EXPECT_NEAR (p->getInstrument().model().settings.gainDb, -12.0f, 1e-3f);
    EXPECT_FLOAT_EQ (p->getInstrument().model().getSampleRate(), 48000.0f) << "the host's last rate reached the loaded zones";

    const auto seen = watchdog::report();
    EXPECT_EQ (seen.total(), 0u) << "the audio thread made: " << seen.describe();
}

// A host may prepare while the first load runs (an LV2 instantiation does): the rate reaches
// the instrument the load produces, and nothing walks zones that the load replaces.
TEST (LoadingState, PrepareDuringALoadReachesTheLoadedInstrument)
{
    Library lib;
    lib.wav ("tone.wav");

    for (int i = 0; i < 3; ++i)
        lib.instrument ("I" + juce::String (i) + ".lrx", "I" + juce::String (i), "tone.wav", 40);

    for (int round = 0; round < 8; ++round)
    {
        auto p = std::make_unique<CQRV>();
        p->getLoader().scanInstruments (lib.root.getFullPathName());
        const double rate = round % 2 == 0 ? 96000.0 : 22050.0;
        p->prepareToPlay (rate, 128);
        p->releaseResources();
        ASSERT_TRUE (p->getLoader().waitForLoader (20000));
        EXPECT_FLOAT_EQ (p->getInstrument().model().getSampleRate(), (float) rate);
    }
}

// A DAW resets the plug-in from its audio thread around every export, possibly while the first
// load still rebuilds the voice pool: the reset leaves the voices to the load (otherwise it walks
// the pool that the load is replacing, a data race ThreadSanitizer reports), and the load plays.
TEST (LoadingState, ResetDuringALoadLeavesTheVoicesToIt)
{
    Library lib;
    lib.wav ("tone.wav");
    lib.instrument ("I.lrx", "I", "tone.wav", 40);

    for (int round = 0; round < 10; ++round)
    {
        auto p = makeProcessor();
        p->getLoader().scanInstruments (lib.root.getFullPathName());

        for (int i = 0; i < 200 && p->getLoader().isLoading(); ++i)
            p->reset();

        ASSERT_TRUE (p->getLoader().waitForLoader (20000));
        p->reset();
        EXPECT_GT (renderPeak (*p, 69), 1.0e-3f);
    }
}

// A setting a host writes right after a program change is kept: the controller resets of the load
// happen before it, not in the first block after it (the modulation wheel drives LFO depth here).
TEST (LoadingState, ASettingWrittenRightAfterALoadIsKept)
{
    Library lib;
    lib.wav ("tone.wav");
    lib.instrument ("A.lrx", "A", "tone.wav");
    lib.instrument ("B.lrx", "B", "tone.wav");

    auto p = makeProcessor();
    p->getLoader().scanInstruments (lib.root.getFullPathName());
    ASSERT_TRUE (p->getLoader().waitForLoader (10000));
    ASSERT_EQ (p->getInstrument().model().settings.lfoDepthSource, 1) << "the mod wheel drives the depth";

    auto* depth = parameterById (*p, "5");
    ASSERT_NE (depth, nullptr);

    for (int round = 0; round < 10; ++round)
    {
        p->setCurrentProgram (1 - round % 2);
        ASSERT_TRUE (p->getLoader().waitForLoader (10000));
        depth->setValueNotifyingHost (0.75f);

        juce::AudioBuffer<float> buffer (2, 256);
        juce::MidiBuffer midi;
        p->processBlock (buffer, midi);
        EXPECT_FLOAT_EQ (p->getInstrument().model().settings.lfoDepth, 0.75f) << "round " << round;
    }
}

// With the editor open, host notes, controllers and bends reach it through the processor's queue
// and refresh requests through a flag: the audio thread still does nothing it must not.
TEST (LoadingState, TheAudioThreadHandsTheOpenEditorItsMidiWithoutWaiting)
{
    Library lib;
    lib.wav ("tone.wav");
    lib.instrument ("A.lrx", "A", "tone.wav", 2, 0xff102030, 2048);

    auto p = makeProcessor();
    p->getLoader().scanInstruments (lib.root.getFullPathName());
    ASSERT_TRUE (p->getLoader().waitForLoader (10000));

    // The processor's view of an open editor: its hooks, attached (the shell builds without ui/).
    struct OpenEditor : CQRVEditorHooks
    {
        void loadStarted (juce::Colour) override {}
        void loadFinished (bool) override {}
        void showLoadFailure (const juce::String&, const juce::String&) override {}
        void askForSampleFolder (const juce::String&, const juce::String&, std::function<void (const juce::String&)> answer) override { answer ({}); }
    } editor;

    p->attachEditor (&editor);

    std::atomic<bool> done { false };
    std::atomic<int> shown { 0 };
    watchdog::reset();

    std::thread audio ([&]
    {
        juce::AudioBuffer<float> buffer (32, 256);
        juce::MidiBuffer midi;

        for (int block = 0; block < 2000; ++block)
        {
            midi.addEvent (juce::MidiMessage::noteOn (1, 48 + block % 24, (juce::uint8) 100), 10);
            midi.addEvent (juce::MidiMessage::noteOff (1, 48 + (block + 12) % 24), 100);
            midi.addEvent (juce::MidiMessage::controllerEvent (1, 74, block % 128), 150);
            midi.addEvent (juce::MidiMessage::pitchWheel (1, (block * 97) % 16384), 200);
            hostCallback (*p, buffer, midi);
        }

        done = true;
    });

    // What the editor's timer does, on this (the message) thread.
    juce::MidiMessage message;

    while (! done.load())
    {
        while (p->popEditorMidi (message))
            ++shown;

        p->takeEditorRefresh();
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }

    audio.join();
    p->detachEditor (&editor);

    EXPECT_GT (shown.load(), 0);
    const auto seen = watchdog::report();
    EXPECT_EQ (seen.total(), 0u) << "the audio thread made: " << seen.describe();
}
