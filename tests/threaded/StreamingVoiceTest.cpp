#include "FileFixtures.h"
#include "InstrumentFixture.h"
#include "VoiceTestKit.h"

#include "dsp/MDSVoice.h"
#include "model/EngineThread.h"
#include "model/MGroup.h"
#include "model/MZone.h"
#include "writer/InstrumentWriter.h"
#include "writer/WavWriter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <cmath>
#include <random>
#include <thread>
#include <tuple>

using namespace lrx;
using namespace lrx::test;
using lrx::testing::TempFolder;

namespace
{
    // Every frame different and both channels different, so a frame read from the wrong place or
    // the wrong channel shows.
    std::string writeSample (const TempFolder& temp, const std::string& name, int frames, int channels)
    {
        std::mt19937 rng (7u + (unsigned) frames);
        std::uniform_real_distribution<float> noise (-0.2f, 0.2f);

        writer::WavRecipe recipe;
        recipe.channels = channels;

        for (int i = 0; i < frames; ++i)
            for (int c = 0; c < channels; ++c)
                recipe.samples.push_back ((float) (0.5 * std::sin (0.0123 * i * (c + 1))) + noise (rng));

        const auto path = temp.file (name);
        EXPECT_TRUE (writer::writeWav (path, recipe));
        return path;
    }

    struct Sound
    {
        int frames = 20000;
        int channels = 2;
        bool sixteenBit = true;
        bool embed = false;
        int playback = playbackToEnd;
        std::uint64_t loopStart = 0, loopEnd = 0;
        bool crossfade = false;
        float releaseMs = 20.0f;
        int voices = 4;
    };

    // An instrument with one zone over the whole keyboard, root key 60, read by the loader.
    std::unique_ptr<MInstrument> loadInstrument (const TempFolder& temp, const Sound& sound, bool streaming,
                                                 std::uint32_t bufferFrames)
    {
        const auto samplePath = writeSample (temp, sound.channels == 1 ? "mono.wav" : "stereo.wav", sound.frames, sound.channels);
        auto name = std::to_string (bufferFrames);
        name += streaming ? "s.lrx" : "m.lrx";
        const auto path = temp.file (name);

        auto recipe = writer::defaultInstrument();
        recipe.embed = sound.embed;
        recipe.settings.streamingStored = streaming ? 1 : 0;
        recipe.settings.streamBufferFramesStored = bufferFrames;
        recipe.settings.sixteenBitSamplesStored = sound.sixteenBit ? 1 : 0;
        recipe.settings.voiceCountStored = sound.voices;

        writer::ZoneRecipe zone;
        zone.sampleName = sound.embed ? "sample" : writer::relativeSampleName (path, samplePath);
        zone.sourcePath = sound.embed ? samplePath : "";
        zone.settings = writer::defaultZoneSettings (60);
        auto& s = zone.settings;
        s.playback = sound.playback;
        s.sampleStart = 0;
        s.sampleEnd = (std::uint64_t) sound.frames - 1;
        s.loopStart = sound.loopStart;
        s.loopEnd = sound.loopEnd > 0 ? sound.loopEnd : s.sampleEnd;
        s.loopCrossfade = sound.crossfade ? 1 : 0;
        s.attack = 0.0f;
        s.release = sound.releaseMs;

        writer::GroupRecipe group;
        group.settings = writer::defaultGroupSettings();
        group.zones.push_back (zone);
        recipe.groups.push_back (group);

        auto instrument = test::loadRecipe (recipe, path);
        EXPECT_EQ (instrument->model().settings.streaming, streaming ? 1 : 0);
        EXPECT_EQ (instrument->player().getVoice (0)->isStreamingVoice(), streaming);
        return instrument;
    }

    MDSVoice* streamingVoice (const MInstrument& instrument, int index)
    {
        return dynamic_cast<MDSVoice*> (instrument.player().getVoice (index));
    }

    // The test renders much faster than real time; before each block it lets the engine thread
    // catch up with the playing voices, as it does when playing live.
    void waitForRefills (const MInstrument& instrument)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (20);

        for (int i = 0; i < instrument.player().getNumVoices(); ++i)
            if (auto* voice = streamingVoice (instrument, i))
                while (voice->isPlaying() && voice->getPendingFills() > 0)
                {
                    if (std::chrono::steady_clock::now() > deadline)
                        FAIL() << "the engine thread never served the voice";

                    std::this_thread::yield();
                }
    }

    // One note from frame 0 (none when note is negative), released after holdFrames.
    Rendered playNote (MInstrument& instrument, int note, int holdFrames, int totalFrames, int blockSize = 64)
    {
        return render (instrument.player(), totalFrames, blockSize, 2, [&] (int start, int n)
        {
            waitForRefills (instrument);

            if (note < 0)
                return;

            if (start == 0)
                instrument.player().queueMidiEvent (0x90, 0, note, 100, 0);

            if (holdFrames >= start && holdFrames < start + n)
                instrument.player().queueMidiEvent (0x80, 0, note, 0, holdFrames - start);
        });
    }

    double energy (const std::vector<float>& x, size_t from, size_t to)
    {
        double e = 0.0;
        for (size_t i = from; i < std::min (to, x.size()); ++i)
            e += (double) x[i] * x[i];
        return e;
    }
}

// Pitches an octave up and down keep every read position a multiple of a power of two, where
// the streamed position and the in-memory one are the same number; the streamed render then
// matches the in-memory one bit for bit, buffer boundaries and loop jumps included.
//
// One exception is by design: between frames near a loop end, the in-memory read interpolates
// with the frames after loopEnd, the stream with the unrolled loop's next frames. There the
// reference is the same instrument with a stream head that holds the whole note, which is the
// sample as the zone streams it, played from memory.
TEST (StreamingRendering, MatchesTheInMemoryRenderFrameForFrame)
{
    struct Case
    {
        const char* name;
        Sound sound;
        std::uint32_t bufferFrames;
        int note, holdFrames, totalFrames;
        bool wholeStreamReference = false;
    };

    auto looped = [] (std::uint64_t start, std::uint64_t end, int channels, bool sixteenBit, bool embed = false)
    {
        Sound s;
        s.playback = playbackSustainLoop;
        s.loopStart = start;
        s.loopEnd = end;
        s.channels = channels;
        s.sixteenBit = sixteenBit;
        s.embed = embed;
        return s;
    };

    auto plain = [] (int playback, int channels, bool sixteenBit, bool embed = false)
    {
        Sound s;
        s.playback = playback;
        s.channels = channels;
        s.sixteenBit = sixteenBit;
        s.embed = embed;
        return s;
    };

    const Case cases[] = {
        { "plain stereo 16-bit",            plain (playbackToEnd, 2, true),        1000, 60, 30000, 22000 },
        { "plain mono float, octave up",    plain (playbackToEnd, 1, false),       1000, 72, 30000, 12000 },
        { "plain stereo float, octave down", plain (playbackToEnd, 2, false, true), 1024, 48, 30000, 42000 },
        { "one-shot mono 16-bit, embedded", plain (playbackOneShot, 1, true, true), 777, 60, 500, 22000 },
        { "loop ends inside the head",      looped (300, 700, 2, true),            1000, 60, 15000, 18000 },
        { "loop inside the head, up",       looped (300, 701, 1, false),           1000, 72, 15000, 18000 },
        { "loop longer than a buffer",      looped (2000, 9000, 2, true),          1000, 60, 25000, 28000 },
        { "loop longer than a buffer, down", looped (2000, 9000, 2, true),         1000, 48, 25000, 28000, true },
        { "loop inside the head, down",     looped (300, 700, 1, true, true),      1000, 48, 15000, 18000, true },
        { "uneven loop, up, embedded",      looped (1234, 5678, 2, false, true),   1000, 72, 25000, 28000 },
        { "note shorter than a buffer",     plain (playbackToEnd, 2, true),        4096, 48, 300, 6000 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        TempFolder temp;
        auto inMemory = c.wholeStreamReference ? loadInstrument (temp, c.sound, true, 1u << 16)
                                               : loadInstrument (temp, c.sound, false, c.bufferFrames);
        auto streamed = loadInstrument (temp, c.sound, true, c.bufferFrames);

        const auto refillsBefore = engineThread::refillCount();
        const auto reference = playNote (*inMemory, c.note, c.holdFrames, c.totalFrames);
        if (! c.wholeStreamReference)
        {
            EXPECT_EQ (engineThread::refillCount(), refillsBefore) << "without streaming nothing is refilled";
        }

        const auto lateBefore = engineThread::lateBufferCount();
        const auto out = playNote (*streamed, c.note, c.holdFrames, c.totalFrames);
        EXPECT_EQ (engineThread::lateBufferCount(), lateBefore);

        // The note must sound beyond the stream head, or the buffers were never heard.
        const auto step = c.note == 72 ? 2.0 : (c.note == 48 ? 0.5 : 1.0);
        const auto headEnd = (size_t) ((double) c.bufferFrames / step);
        if (c.holdFrames > (int) headEnd)
        {
            ASSERT_GT (energy (reference.left(), headEnd, reference.left().size()), 1.0);
        }

        for (int ch = 0; ch < 2; ++ch)
            for (size_t i = 0; i < (size_t) c.totalFrames; ++i)
                ASSERT_EQ (out.channels[(size_t) ch][i], reference.channels[(size_t) ch][i]) << "channel " << ch << ", frame " << i;
    }
}

// The loop cross-fade exists only in what the zone streams, so the reference is the same
// instrument with a stream head long enough to hold the whole note. With the buffer as long as
// the loop, every loop end lies at the same place in its buffer, well inside it, and is faded
// whole either way.
TEST (StreamingRendering, CrossfadedLoopMatchesTheWholeStreamInMemory)
{
    for (const bool sixteenBit : { true, false })
    {
        SCOPED_TRACE (sixteenBit ? "16-bit" : "float");
        TempFolder temp;
        Sound sound;
        sound.frames = 16000;
        sound.playback = playbackSustainLoop;
        sound.loopStart = 5000;
        sound.loopEnd = 13000;
        sound.crossfade = true;
        sound.sixteenBit = sixteenBit;

        auto whole = loadInstrument (temp, sound, true, 1u << 17);
        auto streamed = loadInstrument (temp, sound, true, 8000);

        for (const int note : { 60, 72 })
        {
            const auto reference = playNote (*whole, note, 50000, 52000);
            const auto out = playNote (*streamed, note, 50000, 52000);

            for (int ch = 0; ch < 2; ++ch)
                for (size_t i = 0; i < reference.left().size(); ++i)
                    ASSERT_EQ (out.channels[(size_t) ch][i], reference.channels[(size_t) ch][i]) << "note " << note << ", frame " << i;
        }

        // And the fade is really there: without it the first loop jump sounds different.
        sound.crossfade = false;
        auto unfaded = loadInstrument (temp, sound, false, 8000);
        const auto plainOut = playNote (*unfaded, 60, 50000, 14000);
        const auto fadedOut = playNote (*whole, 60, 50000, 14000);
        EXPECT_NE (plainOut.left(), fadedOut.left());
    }
}

// A 10-second sample with 44100-frame buffers: one request for both buffers at the start, then
// one each time playback leaves buffer A or B; an octave up the same number of stores is
// consumed in half the time.
TEST (StreamRequests, OnePerBufferLeftAfterTheFirstForBoth)
{
    constexpr int frames = 441000;
    constexpr std::uint32_t n = 44100;
    TempFolder temp;
    Sound sound;
    sound.frames = frames;
    sound.channels = 1;
    sound.voices = 1;
    auto instrument = loadInstrument (temp, sound, true, n);

    for (const int note : { 60, 72 })
    {
        const double step = note == 72 ? 2.0 : 1.0;
        auto* voice = streamingVoice (*instrument, 0);
        const auto before = voice->getRequestsPosted();

        playNote (*instrument, note, frames, frames + 1000, 512);
        ASSERT_FALSE (voice->isPlaying());
        ASSERT_GT (voice->getRequestsPosted(), before) << "the note must have used voice 0";

        // The voice plays until its position reaches the end: positions 0, step, ... below
        // sampleEnd, and the stream position ends one step further. Stores entered after the
        // head, except the first, each ask for the one left.
        const auto sampleEnd = (double) (frames - 1);
        const auto consumed = std::ceil (sampleEnd / step) * step;
        const auto storesEntered = (std::uint32_t) (consumed / n);
        EXPECT_EQ (voice->getRequestsPosted() - before, 1 + (storesEntered - 1)) << "note " << note;
    }

    // A note that never leaves the stream head asks only once.
    auto* voice = streamingVoice (*instrument, 0);
    const auto before = voice->getRequestsPosted();
    instrument->model().getGroup (0)->zones[0]->settings.release = 0.0f;
    instrument->model().recomputeAllZoneValues();
    playNote (*instrument, 60, 1000, 3000);
    EXPECT_FALSE (voice->isPlaying());
    EXPECT_EQ (voice->getRequestsPosted() - before, 1u);
}

// While the engine thread is kept away, requests pile up and every buffer reached is late; a
// restarted voice drops them, asks once for both buffers, and then plays exactly like a fresh one.
TEST (StreamRequests, RestartedVoiceStartsOverWithOneRequest)
{
    TempFolder temp;
    Sound sound;
    sound.releaseMs = 0.0f;   // a note-off ends the voice at once
    sound.voices = 1;
    constexpr std::uint32_t n = 1000;
    auto instrument = loadInstrument (temp, sound, true, n);
    auto fresh = loadInstrument (temp, sound, true, n);
    auto* voice = streamingVoice (*instrument, 0);

    engineThread::hold (instrument.get());
    const auto lateBefore = engineThread::lateBufferCount();

    // 4.5 buffers: head, A, B, A, B reached; leaving A, B and A asked for three refills.
    render (instrument->player(), 4500, 64, 2, [&] (int start, int)
    {
        if (start == 0)
            instrument->player().queueMidiEvent (0x90, 0, 60, 100, 0);
    });

    EXPECT_EQ (voice->getRequestsPosted(), 4u) << "the start, then leaving A, B and A";
    EXPECT_EQ (voice->getPendingFills(), 2) << "both buffers wait";
    EXPECT_EQ (engineThread::lateBufferCount() - lateBefore, 4u) << "A, B, A and B were reached unfilled";

    instrument->player().queueMidiEvent (0x80, 0, 60, 0, 0);
    render (instrument->player(), 64);
    ASSERT_FALSE (voice->isPlaying());
    EXPECT_EQ (voice->getPendingFills(), 2) << "a stopped voice is not served";

    instrument->player().queueMidiEvent (0x90, 0, 60, 100, 0);
    const auto firstBlock = render (instrument->player(), 64);
    ASSERT_TRUE (voice->isPlaying());
    EXPECT_EQ (voice->getRequestsPosted(), 5u) << "one more request, for both buffers";
    EXPECT_EQ (voice->getPendingFills(), 2);

    engineThread::release (instrument.get());

    // From here the restarted note must equal a note on an untouched instrument.
    auto rest = playNote (*instrument, -1, 0, 6000);
    const auto reference = playNote (*fresh, 60, 20000, 6064);

    for (size_t i = 0; i < 64; ++i)
        ASSERT_EQ (firstBlock.left()[i], reference.left()[i]) << "frame " << i;

    for (size_t i = 0; i < 6000; ++i)
        ASSERT_EQ (rest.left()[i], reference.left()[i + 64]) << "frame " << i + 64;
}

// A legato take-over keeps the stream where it is: the new key changes the pitch, not the data.
TEST (StreamingRendering, LegatoTakeOverKeepsTheStream)
{
    TempFolder temp;
    Sound sound;
    auto instrument = loadInstrument (temp, sound, true, 1000);
    instrument->model().settings.playMode = playModeLegato;
    instrument->player().updateSettings();
    auto* voice = streamingVoice (*instrument, 0);
    const auto lateBefore = engineThread::lateBufferCount();

    const auto before = voice->getRequestsPosted();
    render (instrument->player(), 6000, 64, 2, [&] (int start, int)
    {
        waitForRefills (*instrument);
        if (start == 0)
            instrument->player().queueMidiEvent (0x90, 0, 60, 100, 0);
        if (start == 2048)
            instrument->player().queueMidiEvent (0x90, 0, 62, 100, 0);
    });

    ASSERT_TRUE (voice->isPlaying());
    EXPECT_EQ (countPlaying (instrument->player()), 1);
    EXPECT_EQ (engineThread::lateBufferCount(), lateBefore);
    // One start, then about 6000 frames a little faster than the original pitch: A, B, A, B left.
    EXPECT_GE (voice->getRequestsPosted() - before, 5u);
    EXPECT_LE (voice->getRequestsPosted() - before, 6u);
}

// The thread lives while any instrument does, serves the survivors, and can start again.
TEST (StreamingThread, StartsWithTheFirstInstrumentAndStopsWithTheLast)
{
    ASSERT_EQ (engineThread::clientCount(), 0u) << "another test left an instrument alive";
    EXPECT_FALSE (engineThread::isRunning());

    TempFolder temp;
    Sound sound;
    auto first = loadInstrument (temp, sound, true, 1000);
    EXPECT_TRUE (engineThread::isRunning());
    auto second = loadInstrument (temp, sound, true, 1000);
    EXPECT_EQ (engineThread::clientCount(), 2u);

    first.reset();
    EXPECT_TRUE (engineThread::isRunning());
    EXPECT_EQ (engineThread::clientCount(), 1u);

    const auto refills = engineThread::refillCount();
    const auto late = engineThread::lateBufferCount();
    const auto out = playNote (*second, 60, 10000, 10000);
    EXPECT_GT (engineThread::refillCount(), refills);
    EXPECT_EQ (engineThread::lateBufferCount(), late);
    EXPECT_GT (energy (out.left(), 5000, 10000), 1.0);

    second.reset();
    EXPECT_FALSE (engineThread::isRunning());
    EXPECT_EQ (engineThread::clientCount(), 0u);

    auto third = std::make_unique<MInstrument>();
    EXPECT_TRUE (engineThread::isRunning());
    third.reset();
    EXPECT_FALSE (engineThread::isRunning());
}

// Many voices streaming at once while instruments come and go (run under ThreadSanitizer).
TEST (StreamingThread, ConcurrentVoicesAndInstrumentsComingAndGoing)
{
    TempFolder temp;
    Sound sound;
    sound.playback = playbackSustainLoop;
    sound.loopStart = 3000;
    sound.loopEnd = 17000;
    auto instrument = loadInstrument (temp, sound, true, 512);

    std::atomic<bool> done { false };
    std::thread churn ([&]
    {
        while (! done.load())
        {
            MInstrument passing;
            std::this_thread::yield();
        }
    });

    // Paced like live playback, where the engine thread keeps up: a buffer is never read while
    // it is refilled.
    int note = 40;
    render (instrument->player(), 44100, 64, 2, [&] (int, int)
    {
        waitForRefills (*instrument);
        instrument->player().queueMidiEvent (0x90, 0, note, 100, 5);
        instrument->player().queueMidiEvent (0x80, 0, note - 3, 0, 33);
        note = note < 80 ? note + 1 : 40;
    });

    done = true;
    churn.join();
    EXPECT_GT (engineThread::refillCount(), 0u);
}

// The stream position moves by the step of each sample, also while a pitch bend glides inside a
// block: the block size never changes a bit of the streamed output.
TEST (StreamingRendering, BlockSizeDoesNotChangeTheStreamUnderABend)
{
    TempFolder temp;
    Sound sound;
    sound.playback = playbackSustainLoop;
    sound.loopStart = 2000;
    sound.loopEnd = 9000;
    auto play = [&] (int blockSize)
    {
        auto instrument = loadInstrument (temp, sound, true, 1000);
        return render (instrument->player(), 12000, blockSize, 2, [&] (int start, int n)
        {
            waitForRefills (*instrument);

            for (const auto& [frame, status, d1, d2] : { std::tuple (0, 0x90, 60, 100), std::tuple (700, 0xe0, 0, 100),
                                                          std::tuple (3100, 0xe0, 0, 20), std::tuple (9000, 0x80, 60, 0) })
                if (frame >= start && frame < start + n)
                    instrument->player().queueMidiEvent (status, 0, d1, d2, frame - start);
        });
    };

    const auto reference = play (512);
    const auto lateBefore = engineThread::lateBufferCount();

    for (const int blockSize : { 1, 37 })
    {
        const auto out = play (blockSize);

        for (size_t i = 0; i < reference.left().size(); ++i)
            ASSERT_EQ (out.left()[i], reference.left()[i]) << "block " << blockSize << ", frame " << i;
    }

    EXPECT_EQ (engineThread::lateBufferCount(), lateBefore);
}

// Leaving A and then B before the engine thread runs asks for both: A is filled first, from where
// the stream stands, then B, so once the late block is over the stream plays on exactly.
//
//   frames:  head 0..999 | A 1000..1999 | B 2000..2999 | A 3000..3999 | B 4000..4999
//   engine:  held from 1500 to after the block at 3000 (A asked at 2000, B at 3000)
TEST (StreamRequests, BothWaitingBuffersAreFilledInStreamOrder)
{
    TempFolder temp;
    Sound sound;
    sound.voices = 1;
    constexpr std::uint32_t n = 1000;
    auto streamed = loadInstrument (temp, sound, true, n);
    auto inMemory = loadInstrument (temp, sound, false, n);
    const auto lateBefore = engineThread::lateBufferCount();
    bool held = false;

    const auto out = render (streamed->player(), 5000, 50, 2, [&] (int start, int)
    {
        if (start == 1500)
        {
            engineThread::hold (streamed.get());
            held = true;
        }

        if (start == 3050)
        {
            engineThread::release (streamed.get());
            held = false;
        }

        if (! held)
            waitForRefills (*streamed);

        if (start == 0)
            streamed->player().queueMidiEvent (0x90, 0, 60, 100, 0);
    });

    const auto reference = playNote (*inMemory, 60, 20000, 5000, 50);

    EXPECT_EQ (engineThread::lateBufferCount() - lateBefore, 1u) << "only A at 3000 was late";

    for (size_t i = 0; i < 5000; ++i)
    {
        if (i >= 3000 && i < 3050)
            ASSERT_EQ (out.left()[i], 0.0f) << "a late buffer sounds silent, frame " << i;
        else
            ASSERT_EQ (out.left()[i], reference.left()[i]) << "frame " << i;
    }
}

// However many voices ask for fills in a block (every note starting at once, every voice leaving a
// buffer at the same frame), the block wakes the engine thread once: a post per request costs a
// system call each while the thread waits, hundreds in one block.
TEST (StreamRequests, OneWakeUpPerBlockHoweverManyVoicesAsk)
{
    TempFolder temp;
    Sound sound;
    sound.voices = 32;
    auto instrument = loadInstrument (temp, sound, true, 1000);
    std::uint64_t mostInABlock = 0, blocksWithRequests = 0, postedBefore = 0;
    std::uint32_t requestsBefore = 0;

    const auto requests = [&]
    {
        std::uint32_t sum = 0;
        for (int v = 0; v < instrument->player().getNumVoices(); ++v)
            sum += streamingVoice (*instrument, v)->getRequestsPosted();
        return sum;
    };

    render (instrument->player(), 4000, 50, 2, [&] (int start, int)
    {
        if (start > 0)
        {
            const auto wakes = engineThread::wakeCount() - postedBefore;
            mostInABlock = std::max (mostInABlock, wakes);
            blocksWithRequests += requests() != requestsBefore ? 1u : 0u;
            EXPECT_EQ (wakes, requests() != requestsBefore ? 1u : 0u) << "block before " << start;
        }

        waitForRefills (*instrument);

        // 32 voices of one pitch on 16 channels and two keys: they leave their buffers together.
        if (start == 0)
            for (int v = 0; v < 32; ++v)
                instrument->player().queueMidiEvent (0x90, v % 16, 60 + v / 16 * 12, 100, 0);

        postedBefore = engineThread::wakeCount();
        requestsBefore = requests();
    });

    EXPECT_EQ (mostInABlock, 1u);
    EXPECT_GE (blocksWithRequests, 4u) << "the starts and the buffer changes";
}

// A late buffer costs the audio thread nothing but silence: the voice stays in its lane and
// plays the late stretch there (silent), instead of falling back to the voice-by-voice path,
// which costs many times more per sample when a slow disk leaves hundreds of voices waiting.
//
//   frames:  head 0..999 | A 1000..1999 | B 2000..2999 | A 3000..3999 (late) | B 4000..
//   engine:  held from 1500 until 4000
TEST (StreamingUnderSlowDisk, ALateVoiceStaysInItsLaneAndSoundsSilent)
{
    TempFolder temp;
    Sound sound;
    sound.voices = 1;
    constexpr std::uint32_t n = 1000;
    auto streamed = loadInstrument (temp, sound, true, n);
    auto inMemory = loadInstrument (temp, sound, false, n);
    const ScopedVoicePath lanes (voicePaths::fastest());
    ASSERT_NE (voicePaths::active(), VoicePath::scalar) << "no lane path on this CPU";

    bool held = false;
    std::uint64_t lateLaneSamples = 0, laneSamplesBefore = 0;

    const auto out = render (streamed->player(), 5000, 50, 2, [&] (int start, int)
    {
        // The lane samples of the block before: those of the blocks from 3050 to 3900, inside
        // the late stretch and away from the edges of the store (which the voice always renders
        // by itself).
        if (start >= 3100 && start <= 3950)
            lateLaneSamples += streamed->player().getLaneVoiceSamples() - laneSamplesBefore;

        laneSamplesBefore = streamed->player().getLaneVoiceSamples();

        if (start == 1500)
        {
            engineThread::hold (streamed.get());
            held = true;
        }

        if (start == 4000)
        {
            engineThread::release (streamed.get());
            held = false;
        }

        if (! held)
            waitForRefills (*streamed);

        if (start == 0)
            streamed->player().queueMidiEvent (0x90, 0, 60, 100, 0);
    });

    const auto reference = playNote (*inMemory, 60, 20000, 5000, 50);

    EXPECT_EQ (lateLaneSamples, 900u) << "the late voice left its lane";

    // Silent while late; once the fills have arrived the stream plays on exactly.
    for (size_t i = 0; i < 5000; ++i)
    {
        if (i >= 3000 && i < 4000)
            ASSERT_EQ (out.left()[i], 0.0f) << "a late buffer sounds silent, frame " << i;
        else
            ASSERT_EQ (out.left()[i], reference.left()[i]) << "frame " << i;
    }
}

namespace
{
    // Renders a streaming instrument in real time, block by block, timing every block.
    struct LiveRender
    {
        Rendered out;
        double longestBlockMs = 0.0;
    };

    LiveRender renderLive (MInstrument& instrument, int frames, int blockSize, const std::function<void (int)>& beforeBlock)
    {
        LiveRender result;
        result.out.channels.assign (2, std::vector<float> ((size_t) frames));
        std::vector<float> left ((size_t) blockSize), right ((size_t) blockSize);
        float* channels[2] = { left.data(), right.data() };

        const auto period = std::chrono::duration<double> ((double) blockSize / 44100.0);
        auto due = std::chrono::steady_clock::now();

        for (int start = 0; start < frames; start += blockSize)
        {
            std::this_thread::sleep_until (due);
            due += std::chrono::duration_cast<std::chrono::steady_clock::duration> (period);
            beforeBlock (start);
            const int n = std::min (blockSize, frames - start);

            const auto began = std::chrono::steady_clock::now();
            instrument.player().renderBlock (channels, 2, n);
            const auto ms = std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now() - began).count();
            result.longestBlockMs = std::max (result.longestBlockMs, ms);

            std::copy (left.begin(), left.begin() + n, result.out.channels[0].begin() + start);
            std::copy (right.begin(), right.begin() + n, result.out.channels[1].begin() + start);
        }

        return result;
    }

    struct RefillDelay
    {
        explicit RefillDelay (int microseconds) { engineThread::setRefillDelayMicroseconds (microseconds); }
        ~RefillDelay() { engineThread::setRefillDelayMicroseconds (0); }
    };
}

// A disk that takes far longer than a buffer lasts: the audio thread never waits for it (note
// starts included), the buffers it reaches unfilled are counted late, and the output stays finite.
TEST (StreamingUnderSlowDisk, TheAudioThreadNeverWaitsForTheReader)
{
    TempFolder temp;
    Sound sound;
    sound.frames = 60000;
    sound.voices = 8;
    auto instrument = loadInstrument (temp, sound, true, 1024);
    const auto lateBefore = engineThread::lateBufferCount();

    // Every refill takes 300 ms; a buffer lasts 23 ms. A note start that waited for a refill in
    // progress would take most of that.
    const RefillDelay slowDisk (300000);

    const auto live = renderLive (*instrument, 44100, 256, [&] (int start)
    {
        if (start % 2560 == 0)
            instrument->player().queueMidiEvent (0x90, 0, 48 + (start / 2560) % 24, 100, 0);

        if (start % 2560 == 1280)
            instrument->player().queueMidiEvent (0x80, 0, 48 + (start / 2560) % 24, 0, 0);
    });

    EXPECT_LT (live.longestBlockMs, 150.0) << "the audio thread waited for the disk";
    EXPECT_GT (engineThread::lateBufferCount() - lateBefore, 0u);

    for (const auto& channel : live.out.channels)
        for (auto x : channel)
            ASSERT_TRUE (std::isfinite (x));
}

// A reader that is slow but keeps ahead of playback changes nothing: the live render equals the
// in-memory one.
TEST (StreamingUnderSlowDisk, AReaderThatKeepsUpChangesNothing)
{
    TempFolder temp;
    Sound sound;
    sound.frames = 30000;
    sound.voices = 1;
    auto streamed = loadInstrument (temp, sound, true, 8192);
    auto inMemory = loadInstrument (temp, sound, false, 8192);
    const auto lateBefore = engineThread::lateBufferCount();

    // 5 ms a refill; a buffer lasts 186 ms.
    const RefillDelay slowDisk (5000);

    const auto live = renderLive (*streamed, 26000, 256, [&] (int start)
    {
        if (start == 0)
            streamed->player().queueMidiEvent (0x90, 0, 60, 100, 0);
    });
    const auto reference = playNote (*inMemory, 60, 40000, 26000, 256);

    EXPECT_EQ (engineThread::lateBufferCount(), lateBefore);

    for (size_t i = 0; i < 26000; ++i)
        ASSERT_EQ (live.out.left()[i], reference.left()[i]) << "frame " << i;
}

// An offline render serves refills itself between blocks while the engine thread is woken all
// the time: one thread at a time serves the voices and reads the shared sample file, and every
// run renders the same, equal to the in-memory render.
TEST (StreamingOffline, ServingBetweenBlocksTakesTurnsWithTheEngineThread)
{
    TempFolder temp;
    Sound sound;
    sound.frames = 60000;
    sound.voices = 6;
    sound.embed = true;   // one shared instrument file for every zone read

    // A buffer longer than the fastest note plays in one block, so no buffer is late offline.
    constexpr std::uint32_t bufferFrames = 16384;
    auto inMemory = loadInstrument (temp, sound, false, bufferFrames);

    auto perform = [] (MInstrument& instrument, bool serve)
    {
        return render (instrument.player(), 30000, 4096, 2, [&] (int start, int)
        {
            if (serve)
                instrument.serveStreamsNow();

            if (start == 0)
            {
                instrument.player().queueMidiEvent (0x90, 0, 60, 100, 0);
                instrument.player().queueMidiEvent (0x90, 0, 48, 90, 100);
                instrument.player().queueMidiEvent (0x90, 0, 72, 80, 2000);
            }
        });
    };

    const auto reference = perform (*inMemory, false);

    std::atomic<bool> done { false };
    std::thread waker ([&]
    {
        while (! done.load())
        {
            engineThread::wake();
            std::this_thread::sleep_for (std::chrono::microseconds (200));
        }
    });

    for (int run = 0; run < 4; ++run)
    {
        auto streamed = loadInstrument (temp, sound, true, bufferFrames);
        const auto out = perform (*streamed, true);

        for (size_t i = 0; i < out.left().size(); ++i)
            ASSERT_EQ (out.left()[i], reference.left()[i]) << "run " << run << ", frame " << i;
    }

    done = true;
    waker.join();
}
