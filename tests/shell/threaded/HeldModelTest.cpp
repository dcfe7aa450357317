// What the host sends while another thread holds the model (a restore holding the audio out, the
// editor's refresh or a save holding the model lock) is not lost: the ends of notes reach the
// voices and the last value of a group parameter reaches its group.

#include "AudioThreadWatchdog.h"
#include "InstrumentFixture.h"
#include "VoiceTestKit.h"

#include "shell/CQRV.h"

#include "writer/InstrumentWriter.h"
#include "writer/WavWriter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>

using namespace lrx;

namespace
{
    // An instrument of `groups` groups, each with one zone that loops a tone while the key is
    // held, written by our own writer into a temporary folder.
    struct LoopedInstrument
    {
        juce::File root = juce::File::createTempFile ("lrx-held-model");
        juce::File file = root.getChildFile ("Looped.lrx");

        explicit LoopedInstrument (int groups)
        {
            root.createDirectory();
            writer::WavRecipe wav;
            wav.samples = writer::sine (441.0, 44100.0, 4400, 1);
            wav.rootKey = 69;
            wav.loop = std::make_pair (0u, 4400u);
            EXPECT_TRUE (writer::writeWav (root.getChildFile ("tone.wav").getFullPathName().toStdString(), wav));

            auto recipe = writer::defaultInstrument();
            recipe.name = "Looped";
            recipe.vendor = "Pellmark";
            recipe.settings.voiceCount = recipe.settings.voiceCountStored = 16;

            for (int g = 0; g < groups; ++g)
            {
                writer::GroupRecipe group;
                group.name = "Group " + std::to_string (g + 1);
                group.settings = writer::defaultGroupSettings();
                group.settings.active = 1;
                auto zone = writer::defaultZoneSettings (69);
                zone.playback = playbackSustainLoop;
                zone.release = 5.0f;
                group.zones.push_back ({ "tone.wav", {}, zone, {} });
                recipe.groups.push_back (group);
            }

            lrx::test::writeRecipe (recipe, file.getFullPathName().toStdString());
        }

        ~LoopedInstrument() { root.deleteRecursively(); }
    };

    std::unique_ptr<CQRV> processorWith (const LoopedInstrument& instrument)
    {
        auto p = std::make_unique<CQRV>();
        p->setRateAndBufferSizeDetails (44100.0, 64);
        p->prepareToPlay (44100.0, 64);
        p->getLoader().requestInstrument (-1, instrument.file.getFullPathName(), {}, false);
        EXPECT_TRUE (p->getLoader().waitForLoader (10000));
        EXPECT_TRUE (p->getLoader().wasLastLoadOk());
        return p;
    }

    void hostCallback (CQRV& p, juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
    {
        const juce::ScopedLock callback (p.getCallbackLock());
        watchdog::RealtimeScope rendering;
        p.processBlock (buffer, midi);
    }

    juce::AudioParameterFloat* floatParameter (CQRV& p, const juce::String& id)
    {
        for (auto* parameter : p.getParameters())
            if (auto* withId = dynamic_cast<juce::AudioParameterFloat*> (parameter); withId != nullptr && withId->paramID == id)
                return withId;

        return nullptr;
    }
}

// A host plays notes while it restores the state of the instrument already loaded, over and over,
// and ends a note whenever it sees a restore hold the audio (each note on a key of its own, so a
// later note-off of the same key cannot end a voice left hanging). The restore keeps the voices,
// so the note-offs must still end them: afterwards nothing sounds.
TEST (HeldModel, NoteOffsDuringRestoresOfTheSameInstrumentEndTheirVoices)
{
    LoopedInstrument looped (1);
    auto p = processorWith (looped);

    juce::MemoryBlock state;
    p->getStateInformation (state);

    std::atomic<bool> restoring { true };
    std::atomic<int> endedInAHold { 0 };
    watchdog::reset();

    std::thread audio ([&]
    {
        juce::AudioBuffer<float> buffer (2, 64);
        juce::MidiBuffer midi;
        int key = 0;
        bool sounding = false;

        while (restoring.load())
        {
            if (! sounding && key < 128)
            {
                midi.addEvent (juce::MidiMessage::noteOn (1, key, (juce::uint8) 100), 0);
                sounding = true;
            }
            else if (sounding && p->isAudioHeld())
            {
                midi.addEvent (juce::MidiMessage::noteOff (1, key++), 16);
                sounding = false;
                ++endedInAHold;
            }

            hostCallback (*p, buffer, midi);
        }

        if (sounding)
            midi.addEvent (juce::MidiMessage::noteOff (1, key), 0);

        for (int block = 0; block < 200; ++block)   // 0.3 s: every release is over
            hostCallback (*p, buffer, midi);
    });

    for (int round = 0; round < 100; ++round)
    {
        p->setStateInformation (state.getData(), (int) state.getSize());
        ASSERT_TRUE (p->getLoader().waitForLoader (10000));
    }

    restoring = false;
    audio.join();

    EXPECT_GT (endedInAHold.load(), 0) << "no note-off met a restore";
    EXPECT_EQ (test::countPlaying (p->getInstrument().player()), 0) << "voices still sound after their note-off";

    juce::AudioBuffer<float> buffer (2, 64);
    juce::MidiBuffer none;
    p->processBlock (buffer, none);
    EXPECT_LT (buffer.getMagnitude (0, 0, 64), 1.0e-5f) << "above -100 dB";

    const auto seen = watchdog::report();
    EXPECT_EQ (seen.total(), 0u) << "the audio thread made: " << seen.describe();
}

// A host ramps a group's gain while another thread holds the model lock in bursts (as the open
// editor does every 50 ms) and the audio thread renders: every round ends with the group and its
// zone at the last value written.
TEST (HeldModel, GroupParameterWritesAreNeverLostWhileTheModelIsBusy)
{
    LoopedInstrument looped (2);
    auto p = processorWith (looped);
    auto* gain = floatParameter (*p, "1 100");
    ASSERT_NE (gain, nullptr);

    auto& instrument = p->getInstrument();
    auto* group = instrument.model().getGroup (1);
    const auto zoneGainDb = instrument.model().getGroup (1)->zones[0]->settings.gainDb;

    watchdog::reset();

    for (int round = 0; round < 40; ++round)
    {
        std::atomic<bool> done { false };

        std::thread holder ([&]
        {
            while (! done.load())
            {
                {
                    const auto model = p->tryLockModel();
                    std::this_thread::sleep_for (std::chrono::microseconds (400));
                }

                std::this_thread::sleep_for (std::chrono::microseconds (40));
            }
        });

        std::thread audio ([&]
        {
            juce::AudioBuffer<float> buffer (2, 64);
            juce::MidiBuffer midi;

            while (! done.load())
            {
                hostCallback (*p, buffer, midi);
                std::this_thread::sleep_for (std::chrono::microseconds (700));
            }
        });

        // From -24 dB up a ramp to a different last value each round.
        const float last = -20.0f + 0.4f * (float) round;

        for (int step = 0; step <= 50; ++step)
        {
            gain->setValueNotifyingHost (gain->convertTo0to1 (-24.0f + (last + 24.0f) * (float) step / 50.0f));
            std::this_thread::sleep_for (std::chrono::microseconds (100));
        }

        const float written = gain->get();
        done = true;
        holder.join();
        audio.join();

        // The engine's next block, as the host goes on.
        juce::AudioBuffer<float> buffer (2, 64);
        juce::MidiBuffer midi;
        p->processBlock (buffer, midi);

        ASSERT_EQ (loadField (group->settings.gainDb), written) << "round " << round;
        ASSERT_NEAR (loadField (group->zones[0]->zoneGain), std::pow (10.0f, (written + zoneGainDb) / 20.0f), 1e-6f) << "round " << round;
    }

    const auto seen = watchdog::report();
    EXPECT_EQ (seen.total(), 0u) << "the audio thread made: " << seen.describe();
}

// A value that arrives while a load is on its way goes to the instrument that load produces.
TEST (HeldModel, AGroupParameterWrittenDuringALoadReachesTheLoadedInstrument)
{
    LoopedInstrument looped (3);
    auto p = std::make_unique<CQRV>();
    p->prepareToPlay (44100.0, 64);
    auto* tune = floatParameter (*p, "2 107");
    ASSERT_NE (tune, nullptr);

    // The model is held elsewhere while the program is asked for, so the load waits for it and
    // the write certainly meets the load in progress.
    std::atomic<bool> release { false };
    std::atomic<bool> holding { false };

    std::thread holder ([&]
    {
        const auto model = p->tryLockModel();
        holding = true;

        while (! release.load())
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
    });

    while (! holding.load())
        std::this_thread::sleep_for (std::chrono::milliseconds (1));

    p->getLoader().requestInstrument (-1, looped.file.getFullPathName(), {}, false);
    ASSERT_TRUE (p->getLoader().isLoading());
    tune->setValueNotifyingHost (tune->convertTo0to1 (5.0f));

    release = true;
    holder.join();
    ASSERT_TRUE (p->getLoader().waitForLoader (10000));

    ASSERT_EQ (p->getInstrument().model().getNumGroups(), 3);
    EXPECT_FLOAT_EQ (p->getInstrument().model().getGroup (2)->settings.tune, 5.0f);
    EXPECT_FLOAT_EQ (p->getInstrument().model().getGroup (1)->settings.tune, 0.0f) << "the other groups keep their own";
}
