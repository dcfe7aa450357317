// The rendering thread under watch: a long performance on a streaming instrument, with MIDI and
// settings arriving from other threads, must not allocate, lock, wait, open or read files, or
// post messages while it renders. And the event queue that feeds it: bounded, lock-free, in order.

#include "AudioThreadWatchdog.h"
#include "FileFixtures.h"
#include "InstrumentFixture.h"
#include "VoiceTestKit.h"

#include "model/EngineThread.h"
#include "model/MidiEventQueue.h"
#include "writer/InstrumentWriter.h"
#include "writer/WavWriter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <vector>
#include <cmath>
#include <random>
#include <thread>

using namespace lrx;
using namespace lrx::test;
using lrx::testing::TempFolder;

namespace
{
    // Keeps the compiler from leaving out an allocation whose result is never used.
    volatile const void* escape = nullptr;

    // Two groups of streamed zones (one routed to output pair 2), long enough to need refills.
    std::unique_ptr<MInstrument> loadStreamingInstrument (const TempFolder& temp)
    {
        // A stereo WAV of 120000 frames at amplitude 0.3; channel c is sin (0.02 · i · (c + 1)),
        // so the right channel runs at twice the left's rate and the two sides differ.
        writer::WavRecipe wav;
        wav.channels = 2;

        // Samples are pushed interleaved, left then right for each frame.
        for (int i = 0; i < 120000; ++i)
            for (int c = 0; c < 2; ++c)
                wav.samples.push_back ((float) (0.3 * std::sin (0.02 * i * (c + 1))));

        const auto samplePath = temp.file ("tone.wav");
        EXPECT_TRUE (writer::writeWav (samplePath, wav));
        // The instrument's path is needed before it is written, because each zone names its sample
        // relative to it; the zones reference the WAV rather than embed it.
        const auto path = temp.file ("streamed.lrx");

        auto recipe = writer::defaultInstrument();
        recipe.settings.streamingStored = 1;
        // A 2048-frame stream buffer against a 90000-frame loop means about 44 refills per pass
        // through the loop, so the engine thread keeps refilling during the performance.
        recipe.settings.streamBufferFramesStored = 2048;
        recipe.settings.sixteenBitSamplesStored = 1;
        recipe.settings.voiceCountStored = 48;

        for (int g = 0; g < 2; ++g)
        {
            writer::GroupRecipe group;
            group.settings = writer::defaultGroupSettings();
            // Group 0 goes to the first output pair and group 1 to the second; the render loop
            // below passes four channel buffers to cover both.
            group.settings.outputPair = g;

            writer::ZoneRecipe zone;
            zone.sampleName = writer::relativeSampleName (path, samplePath);
            zone.settings = writer::defaultZoneSettings (60);
            zone.settings.sampleStart = 0;
            // sampleEnd 119999 is the last frame index of the 120000 written; the loop from 20000
            // to 110000 lies inside it.
            zone.settings.sampleEnd = 119999;
            zone.settings.loopStart = 20000;
            zone.settings.loopEnd = 110000;
            zone.settings.playback = playbackSustainLoop;
            zone.settings.release = 30.0f;
            group.zones.push_back (zone);
            recipe.groups.push_back (group);
        }

        return test::loadRecipe (recipe, path);
    }
}

TEST (AudioThreadWatchdog, SeesWhatItWatches)
{
    // Counts start from zero so that only what happens inside the scope below is reported.
    watchdog::reset();

    {
        watchdog::RealtimeScope rendering;
        // Two allocations are expected: the vector object from make_unique and its buffer of 100
        // ints; both are freed when the scope closes, giving two releases.
        auto values = std::make_unique<std::vector<int>> (100, 1);
        // Storing the pointer in the volatile keeps the allocation from being optimised away.
        escape = values->data();
    }

    const auto seen = watchdog::report();
    EXPECT_EQ (seen.counts[watchdog::allocation], 2u) << "the vector and its values";
    EXPECT_EQ (seen.counts[watchdog::release], 2u);

    // The second half needs the C library's lock, open and read calls to be watched; when the
    // sanitizer runtime owns them, only operator new is seen, so the rest is skipped.
    if (! watchdog::interposesSystemCalls())
        GTEST_SKIP() << "this build's sanitizer runtime owns the C library's functions: only operator new is watched";

    watchdog::reset();

    {
        // The mutex is built before the scope opens, so only its lock and unlock fall under watch.
        std::mutex m;
        watchdog::RealtimeScope rendering;
        m.lock();
        m.unlock();
        std::FILE* f = std::fopen ("/proc/self/stat", "rb");
        char c;
        if (f != nullptr)
        {
            EXPECT_EQ (std::fread (&c, 1, 1, f), 1u);
            std::fclose (f);
        }
    }

    const auto calls = watchdog::report();
    // These checks ask for at least one call of each kind rather than an exact count.
    EXPECT_GE (calls.counts[watchdog::lock], 1u);
    EXPECT_GE (calls.counts[watchdog::fileOpen], 1u);
    EXPECT_GE (calls.counts[watchdog::fileRead], 1u);
}

// A musician's evening in 23 seconds of audio: chords, the pedal, controllers 7, 11, 64, 74, 120
// and 121, pitch bend and program changes from the host; the on-screen keyboard and settings
// automation from other threads; the engine thread refilling. The rendering thread does none of
// what it must not.
TEST (AudioThreadWatchdog, ALongPerformanceFindsNothing)
{
    TempFolder temp;
    auto instrument = loadStreamingInstrument (temp);
    ASSERT_TRUE (instrument->player().getVoice (0)->isStreamingVoice());

    std::atomic<bool> done { false };

    std::thread keyboard ([&]
    {
        // Fixed seed 3: keys 40..79, each held for 700 µs before its note-off, from a thread that
        // is not rendering.
        std::mt19937 rng (3);

        for (int i = 0; ! done.load(); ++i)
        {
            const int key = 40 + (int) (rng() % 40);
            instrument->player().queueMidiEvent (0x90, 0, key, 90, -1);
            std::this_thread::sleep_for (std::chrono::microseconds (700));
            instrument->player().queueMidiEvent (0x80, 0, key, 0, -1);
        }
    });

    std::thread automation ([&]
    {
        // Every 300 µs the settings step through 100 values; filterType alternates between 1 and
        // 2, lfoShape cycles 0..4, and groups 0 and 1 are requested active in turn.
        for (int i = 0; ! done.load(); ++i)
        {
            const float x = (float) (i % 100) / 100.0f;
            storeField (instrument->model().settings.filterType, 1 + i % 2);
            storeField (instrument->model().settings.filterCutoff, x);
            storeField (instrument->model().settings.lfoShape, i % 5);
            storeField (instrument->model().settings.lfoRate, 0.5f + x * 8.0f);
            storeField (instrument->model().settings.distortionDrive, x);
            storeField (instrument->model().settings.delayTime, 0.05f + x * 0.2f);
            storeField (instrument->model().settings.reverbMix, x);
            instrument->player().updateSettings();
            instrument->player().requestGroupActive (instrument->model().getGroup (i % 2), true);
            std::this_thread::sleep_for (std::chrono::microseconds (300));
        }
    });

    // 4000 blocks of 256 frames is 1024000 frames, about 23 seconds at 44100 Hz.
    constexpr int blockSize = 256;
    std::vector<std::vector<float>> buffers (4, std::vector<float> (blockSize));
    std::vector<float*> channels;
    for (auto& b : buffers)
        channels.push_back (b.data());

    // The effects are enabled and applied before the watchdog is reset, so this setup work is not
    // counted.
    storeField (instrument->model().settings.distortionEnable, 1);
    storeField (instrument->model().settings.delayEnable, 1);
    storeField (instrument->model().settings.chorusEnable, 1);
    storeField (instrument->model().settings.reverbEnable, 1);
    storeField (instrument->model().settings.lfoTarget, lfoTargetPitch);
    instrument->player().updateSettings();

    watchdog::reset();
    std::mt19937 rng (11);
    bool finite = true;

    for (int block = 0; block < 4000; ++block)
    {
        // The scope covers both queueing and rendering, so the host-side queueMidiEvent calls on
        // this thread are watched too.
        watchdog::RealtimeScope rendering;

        // The host's events of this block, queued on the audio thread as processBlock does.
        const int key = 36 + (int) (rng() % 48);
        // Velocity is 30..119 at a random offset inside the block; the note-off key is drawn on
        // its own, so it often ends no playing voice.
        instrument->player().queueMidiEvent (0x90, 0, key, 30 + (int) (rng() % 90), (int) (rng() % blockSize));
        instrument->player().queueMidiEvent (0x80, 0, 36 + (int) (rng() % 48), 0, (int) (rng() % blockSize));
        instrument->player().queueMidiEvent (0xe0, 0, 0, (int) (rng() % 128), 17);

        // In each 50-block cycle: pedal down at 5 and up at 20, controllers 7, 11 and 74, and a
        // program change 0..3 at 40. At 45, block 45 sends controller 120 (block % 100 is 45) and
        // block 95 sends 121.
        switch (block % 50)
        {
            case 5:  instrument->player().queueMidiEvent (0xb0, 0, 64, 127, 3); break;
            case 20: instrument->player().queueMidiEvent (0xb0, 0, 64, 0, 3); break;
            case 25: instrument->player().queueMidiEvent (0xb0, 0, 7, (int) (rng() % 128), 9); break;
            case 30: instrument->player().queueMidiEvent (0xb0, 0, 11, (int) (rng() % 128), 9); break;
            case 35: instrument->player().queueMidiEvent (0xb0, 0, 74, (int) (rng() % 128), 9); break;
            case 40: instrument->player().queueMidiEvent (0xc0, 0, (int) (rng() % 4), 0, 0); break;
            case 45: instrument->player().queueMidiEvent (0xb0, 0, block % 100 == 45 ? 120 : 121, 0, 100); break;
            default: break;
        }

        instrument->player().renderBlock (channels.data(), (int) channels.size(), blockSize);

        // All four buffers, both output pairs, must hold only finite samples.
        for (auto& b : buffers)
            for (auto x : b)
                finite = finite && std::isfinite (x);
    }

    done = true;
    keyboard.join();
    automation.join();

    const auto seen = watchdog::report();
    // describe() lists what was seen, so a failure shows which forbidden kinds of call the
    // rendering thread made.
    EXPECT_EQ (seen.total(), 0u) << "the rendering thread made: " << seen.describe();
    EXPECT_TRUE (finite);
    // Three threads queued events throughout, and none was refused for a full queue.
    EXPECT_EQ (instrument->player().getDroppedEventCount(), 0u);
}

TEST (MidiEventQueue, AFullQueueRefusesTheNewestAndCountsIt)
{
    MInstrument instrument;
    const auto capacity = (int) MidiEventQueue::capacity;

    // Offsets run 0..capacity+4, and nothing drains in between, so the last five pushes find the
    // queue full.
    for (int i = 0; i < capacity + 5; ++i)
        instrument.player().queueMidiEvent (0xb0, 0, 1, i & 127, i);

    EXPECT_EQ (instrument.player().getDroppedEventCount(), 5u);

    const auto pending = instrument.player().getPendingEvents();
    ASSERT_EQ ((int) pending.size(), capacity);
    // The kept events run from offset 0 to capacity - 1: the newest five are the ones refused.
    EXPECT_EQ (pending.front().offset, 0);
    EXPECT_EQ (pending.back().offset, capacity - 1) << "the oldest events are kept";

    // One block takes them all; the queue accepts events again.
    std::vector<float> left (64), right (64);
    float* channels[2] = { left.data(), right.data() };
    // One 64-frame block empties the queue, even though most pending offsets lie past the block's
    // 64 frames.
    instrument.player().renderBlock (channels, 2, 64);
    EXPECT_TRUE (instrument.player().getPendingEvents().empty());
    EXPECT_TRUE (instrument.player().queueMidiEvent (0x90, 0, 60, 100, 0));
    // Draining does not reset the drop count.
    EXPECT_EQ (instrument.player().getDroppedEventCount(), 5u);
}

// Several producers at once and the consumer draining meanwhile: every event arrives once, and
// each producer's events in the order it pushed them.
TEST (MidiEventQueue, ManyProducersKeepTheirOrder)
{
    MidiEventQueue queue;
    constexpr int producers = 4, perProducer = 20000;
    std::atomic<int> started { 0 };
    std::vector<std::thread> threads;

    for (int p = 0; p < producers; ++p)
    {
        threads.emplace_back ([&queue, &started, p]
        {
            ++started;

            for (int i = 0; i < perProducer;)
            {
                MidiEventRecord event;
                // The producer's index goes in the low nibble of the status and its sequence
                // number in the offset, so the consumer can tell each event's origin and place.
                event.status = (std::uint8_t) (0x90 | p);
                event.offset = i;

                // On a full queue the producer yields and retries the same i, so no sequence
                // number is skipped.
                if (queue.push (event))
                    ++i;
                else
                    std::this_thread::yield();
            }
        });
    }

    std::vector<int> next (producers, 0);
    int received = 0;
    MidiEventRecord event;

    // The test thread drains while the producers are still pushing.
    while (received < producers * perProducer)
    {
        if (! queue.pop (event))
        {
            std::this_thread::yield();
            continue;
        }

        const int p = event.status & 0x0f;
        ASSERT_LT (p, producers);
        // Each producer's next expected number; any loss, duplicate or reordering fails here.
        ASSERT_EQ (event.offset, next[(size_t) p]) << "producer " << p;
        ++next[(size_t) p];
        ++received;
    }

    for (auto& t : threads)
        t.join();

    // After every event has arrived and the producers are joined, the queue must be empty, with no
    // extra events.
    EXPECT_FALSE (queue.pop (event));
}
