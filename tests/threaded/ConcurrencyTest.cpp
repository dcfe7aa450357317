// Tests that run several threads at once: the audio thread against the engine thread, settings
// writers and group requests. Every test here runs under ThreadSanitizer too.

#include "VoiceTestKit.h"

#include "model/EngineThread.h"
#include "platform/Random.h"
#include "platform/Semaphore.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <random>
#include <thread>

using namespace lrx;
using namespace lrx::test;
using lrx::platform::Semaphore;

// The engine thread asks streaming voices whether they play while the audio thread starts and
// stops them.
TEST (ConcurrentRendering, EngineThreadReadsVoicesWhileTheyPlay)
{
    MInstrument instrument;   // the default pool streams
    instrument.model().settings.streamBufferFrames = 4096;
    instrument.model().settings.voiceCount = 8;
    instrument.buildVoicePool();
    ASSERT_TRUE (instrument.player().getVoice (0)->isStreamingVoice());

    ZoneRecipe recipe;
    recipe.left = sineWave (220.0, 44100.0, 4096);
    recipe.right = recipe.left;
    recipe.sixteenBit = true;
    addZone (instrument.model(), *instrument.model().getGroup (0), recipe);

    std::atomic<bool> done { false };
    std::thread waker ([&]
    {
        while (! done.load())
        {
            engineThread::wake();
            std::this_thread::yield();
        }
    });

    int note = 40;
    render (instrument.player(), 44100, 64, 2, [&] (int, int)
    {
        instrument.player().queueMidiEvent (0x90, 0, note, 100, 3);
        instrument.player().queueMidiEvent (0x80, 0, note - 5, 0, 40);
        note = note < 90 ? note + 1 : 40;
    });

    done = true;
    waker.join();
    EXPECT_GT (engineThread::passCount(), 0u);
}

// Settings change on another thread while the audio thread renders through every effect: the
// handover is race-free (checked under ThreadSanitizer) and the output stays finite.
TEST (EffectsConcurrency, SettingsChangeWhileRendering)
{
    MInstrument instrument;
    instrument.setSampleRate (48000.0f);
    instrument.model().settings.distortionEnable = instrument.model().settings.convolutionEnable = 1;
    instrument.model().settings.delayEnable = instrument.model().settings.chorusEnable = instrument.model().settings.reverbEnable = 1;
    instrument.model().settings.filterType = 1;
    instrument.model().settings.lfoTarget = lfoTargetPan;
    instrument.player().updateSettings();

    std::atomic<bool> done { false };
    std::thread writer ([&] {
        for (int i = 0; ! done.load(); ++i)
        {
            const float x = (float) (i % 100) / 100.0f;
            storeField (instrument.model().settings.distortionDrive, x);
            storeField (instrument.model().settings.delayTime, 0.01f + x * 0.1f);
            storeField (instrument.model().settings.chorusMod, x);
            storeField (instrument.model().settings.reverbMix, x);
            storeField (instrument.model().settings.filterCutoff, x);
            storeField (instrument.model().settings.lfoShape, i % 5);
            instrument.player().updateSettings();
        }
    });

    std::vector<float> left (256), right (256);
    float* channels[2] = { left.data(), right.data() };
    bool finite = true;

    for (int block = 0; block < 200; ++block)
    {
        instrument.player().renderBlock (channels, 2, (int) left.size());

        for (size_t n = 0; n < left.size(); ++n)
            finite = finite && std::isfinite (left[n]) && std::isfinite (right[n]);

        if (block % 50 == 0)
            instrument.player().setTempo (100.0f + (float) block, 4);
    }

    done = true;
    writer.join();
    EXPECT_TRUE (finite);
}

TEST (InstrumentModel, EngineThreadFollowsTheLiveInstruments)
{
    ASSERT_FALSE (engineThread::isRunning());

    {
        auto first = std::make_unique<MInstrument>();
        EXPECT_TRUE (engineThread::isRunning());

        {
            MInstrument second;
            EXPECT_EQ (engineThread::clientCount(), 2u);
        }

        EXPECT_TRUE (engineThread::isRunning());
        EXPECT_EQ (engineThread::clientCount(), 1u);

        const auto passes = engineThread::passCount();
        engineThread::wake();

        for (int i = 0; i < 1000 && engineThread::passCount() == passes; ++i)
            std::this_thread::sleep_for (std::chrono::milliseconds (1));

        EXPECT_GT (engineThread::passCount(), passes);
    }

    EXPECT_FALSE (engineThread::isRunning());

    // It can start again.
    MInstrument again;
    EXPECT_TRUE (engineThread::isRunning());
}

// The message thread keeps asking for group changes while the audio thread renders: the audio
// thread never waits, and (under ThreadSanitizer) no access races.
TEST (InstrumentModel, GroupRequestsWhileRendering)
{
    MInstrument instrument;
    std::vector<MGroup*> extra;
    for (int i = 0; i < 8; ++i)
        extra.push_back (instrument.createGroup (std::to_string (i)));

    std::atomic<bool> done { false };

    std::thread audio ([&]
    {
        std::vector<float> l (64), r (64);
        float* channels[] = { l.data(), r.data() };

        while (! done.load())
            instrument.player().renderBlock (channels, 2, 64);
    });

    for (int i = 0; i < 20000; ++i)
    {
        auto* group = extra[(size_t) (i % 8)];
        while (! instrument.player().requestGroupActive (group, (i / 8) % 2 == 0))
            std::this_thread::yield();
    }

    done = true;
    audio.join();

    EXPECT_LE (instrument.player().getActiveGroups().size(), 9u);
}

TEST (Platform, SemaphoreWakesAWaitingThread)
{
    Semaphore semaphore (3);
    std::atomic<int> woken { 0 };

    std::thread waiter ([&] { for (int i = 0; i < 100; ++i) { semaphore.acquire(); ++woken; } });

    for (int i = 0; i < 100; ++i)
        while (! semaphore.release())
            std::this_thread::yield();

    waiter.join();
    EXPECT_EQ (woken.load(), 100);
    EXPECT_EQ (semaphore.count(), 0);
}

// The panel's "All off" is an event for the audio thread, as the button sends it: pressed while
// the voices render on another thread, it ends every one of them, every time (and, under
// ThreadSanitizer, without a race on their state).
TEST (ConcurrentRendering, PanelAllOffEndsEveryVoiceWhileTheyRender)
{
    MInstrument instrument;
    preparePlainVoices (instrument, 16);
    ZoneRecipe recipe;
    recipe.left = sineWave (441.0, 44100.0, 4410);
    recipe.rootKey = 69;
    auto& zone = addZone (instrument.model(), *instrument.model().getGroup (0), recipe);
    zone.settings.playback = playbackSustainLoop;   // sounds until something ends it

    std::atomic<bool> done { false };
    std::thread audio ([&]
    {
        std::vector<float> l (64), r (64);
        float* channels[] = { l.data(), r.data() };

        while (! done.load())
        {
            instrument.player().renderBlock (channels, 2, 64);
            std::this_thread::yield();
        }
    });

    auto waitForPlaying = [&] (int count)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (5);

        while (countPlaying (instrument.player()) != count && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for (std::chrono::microseconds (200));

        return countPlaying (instrument.player());
    };

    for (int round = 0; round < 40; ++round)
    {
        for (int note = 0; note < 12; ++note)
            instrument.player().queueMidiEvent (0x90, 0, 50 + note, 100, -1);

        ASSERT_EQ (waitForPlaying (12), 12) << "round " << round;

        // Let them render a little, at a different moment each round.
        std::this_thread::sleep_for (std::chrono::microseconds (100 * (round % 7)));
        instrument.player().queuePanelEvent (0xb0, 0, 120, 0);
        ASSERT_EQ (waitForPlaying (0), 0) << "round " << round;
    }

    done = true;
    audio.join();
}
