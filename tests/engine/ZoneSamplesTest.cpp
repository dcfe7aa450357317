#include "FileFixtures.h"
#include "InstrumentFixture.h"
#include "MInstrument.h"
#include "VoiceTestKit.h"
#include "model/MWaveFile.h"
#include "model/SampleArena.h"
#include "writer/InstrumentWriter.h"
#include "writer/WavWriter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

using namespace lrx;
using lrx::testing::TempFolder;
using lrx::test::ScopedVoicePath;
using lrx::test::render;

namespace
{
    // A 16-bit mono sample whose frame i holds the value i, so every read shows where it came from.
    std::string writeRamp (const TempFolder& temp, int frames, std::optional<std::pair<std::uint32_t, std::uint32_t>> loop = {})
    {
        std::vector<std::uint8_t> data;

        for (int i = 0; i < frames; ++i)
        {
            data.push_back ((std::uint8_t) i);
            data.push_back ((std::uint8_t) (i >> 8));
        }

        writer::WavRecipe recipe;
        recipe.rawData = data;
        recipe.loop = loop;

        if (loop)
            recipe.rootKey = 72;

        const auto path = temp.file ("ramp.wav");
        EXPECT_TRUE (writer::writeWav (path, recipe));
        return path;
    }

    float ramp (std::uint64_t frame) { return (float) frame / 32768.0f; }

    std::unique_ptr<MZone> makeZone (InstrumentModel& model, bool sixteenBit, std::uint32_t bufferFrames)
    {
        auto zone = std::make_unique<MZone> (model);
        zone->sixteenBit = sixteenBit;
        zone->streaming = true;
        zone->streamBufferFrames = bufferFrames;
        return zone;
    }
}

TEST (ZoneSamples, AttachingGivesAFreshZoneTheSamplesLoopAndRootKey)
{
    TempFolder temp;
    InstrumentModel model;
    const auto path = writeRamp (temp, 2000, std::make_pair (300u, 1700u));

    auto zone = makeZone (model, true, 1000);
    zone->settings.playback = playbackOneShot;
    ASSERT_TRUE (zone->attachWaveFile (path));

    const auto& s = zone->settings;
    EXPECT_TRUE (zone->loaded);
    EXPECT_TRUE (zone->mono);
    EXPECT_EQ (s.playback, playbackSustainLoop);
    EXPECT_EQ (s.rootKey, 72);
    EXPECT_EQ (s.sampleEnd, 1999u);
    EXPECT_EQ (s.loopStart, 300u);
    EXPECT_EQ (s.loopEnd, 1700u);
    EXPECT_FLOAT_EQ (s.release, 100.0f);
    EXPECT_EQ (zone->soundFile->name, "ramp.wav");
    EXPECT_FALSE (zone->soundFile->isOpen());   // the head is read and the file let go

    // A zone that had a sample keeps its playback and root key; a sample without a loop loops
    // over the whole sample.
    zone->settings.playback = playbackOneShot;
    zone->settings.rootKey = 40;
    ASSERT_TRUE (zone->attachWaveFile (writeRamp (temp, 500)));
    EXPECT_EQ (s.playback, playbackOneShot);
    EXPECT_EQ (s.rootKey, 40);
    EXPECT_EQ (s.loopStart, 0u);
    EXPECT_EQ (s.loopEnd, 499u);

    EXPECT_FALSE (zone->attachWaveFile (temp.file ("nothing.wav")));
    EXPECT_FALSE (zone->loaded);
}

TEST (ZoneSamples, ZonesTakeTheInstrumentsSampleFormat)
{
    InstrumentModel model;
    model.settings.streaming = 0;
    model.settings.sixteenBitSamples = 0;
    model.settings.streamBufferFrames = 777;

    MZone zone (model);
    EXPECT_FALSE (zone.streaming);
    EXPECT_FALSE (zone.sixteenBit);
    EXPECT_EQ (zone.streamBufferFrames, 777u);
}

TEST (ZoneSamples, WholeSampleAndStreamHeadHoldTheRightFrames)
{
    TempFolder temp;
    InstrumentModel model;
    const auto path = writeRamp (temp, 3000);

    for (const bool sixteenBit : { true, false })
    {
        SCOPED_TRACE (sixteenBit);
        auto zone = makeZone (model, sixteenBit, 1000);
        zone->streaming = false;
        ASSERT_TRUE (zone->attachWaveFile (path));
        ASSERT_EQ (zone->framesInMemory(), 3000u);
        ASSERT_EQ (zone->shortFrames() != nullptr, sixteenBit);
        ASSERT_EQ (zone->floatFrames() != nullptr, ! sixteenBit);

        for (std::uint64_t f : { 0u, 1u, 1234u, 2999u })
        {
            if (sixteenBit)
                EXPECT_EQ (zone->shortFrames()[f], (std::int16_t) f);
            else
                EXPECT_EQ (zone->floatFrames()[f], ramp (f));
        }

        // The head: streamBufferFrames from sampleStart; past the sample's end it stays zero.
        zone->streaming = true;
        zone->settings.sampleStart = 2500;
        zone->prepareStreamHead();
        ASSERT_EQ (zone->framesInMemory(), 1000u);

        for (std::uint64_t i : { 0u, 499u, 500u, 999u })
        {
            const auto expected = i < 500 ? ramp (2500 + i) : 0.0f;
            EXPECT_EQ (sixteenBit ? (float) zone->shortFrames()[i] / 32768.0f : zone->floatFrames()[i], expected) << i;
        }
    }
}

TEST (ZoneSamples, StreamReadsUnrollTheLoopAndReturnTheNextPosition)
{
    TempFolder temp;
    InstrumentModel model;
    auto zone = makeZone (model, true, 1000);
    ASSERT_TRUE (zone->attachWaveFile (writeRamp (temp, 8000)));

    auto& s = zone->settings;
    s.playback = playbackSustainLoop;
    s.loopStart = 5000;
    s.loopEnd = 5100;

    // 50 frames up to the loop end, 9 whole loops, 50 frames more.
    std::vector<std::int16_t> buffer (1000, -1);
    EXPECT_EQ (zone->readStream (5050, buffer.data()), 5050u);

    for (int i = 0; i < 1000; ++i)
    {
        const int expected = i < 50 ? 5050 + i : 5000 + (i - 50) % 100;
        ASSERT_EQ (buffer[(size_t) i], expected) << i;
    }

    // A buffer that ends exactly at the loop end does not wrap; the next one starts in the loop.
    EXPECT_EQ (zone->readStream (4100, buffer.data()), 5100u);
    EXPECT_EQ (buffer[999], 5099);
    EXPECT_EQ (zone->readStream (5100, buffer.data()), 5000u);
    EXPECT_EQ (buffer[0], 5000);
    EXPECT_EQ (buffer[999], 5099);

    // Without a loop: plain reads; near the end fewer frames arrive and the rest is silence,
    // whatever the buffer held before.
    s.playback = playbackToEnd;
    std::fill (buffer.begin(), buffer.end(), (std::int16_t) -1);
    EXPECT_EQ (zone->readStream (7500, buffer.data()), 8000u);
    EXPECT_EQ (buffer[499], 7999);
    EXPECT_TRUE (std::all_of (buffer.begin() + 500, buffer.end(), [] (std::int16_t x) { return x == 0; }));
    std::vector<float> floats (1000, -1.0f);
    zone->sixteenBit = false;
    EXPECT_EQ (zone->readStream (7900, floats.data()), 8000u);
    EXPECT_EQ (floats[99], ramp (7999));
    EXPECT_TRUE (std::all_of (floats.begin() + 100, floats.end(), [] (float x) { return x == 0.0f; }));
    zone->sixteenBit = true;

    // An empty or reversed loop (possible outside a load) is not followed.
    s.playback = playbackSustainLoop;
    s.loopStart = 5100;
    s.loopEnd = 5100;
    EXPECT_EQ (zone->readStream (5050, buffer.data()), 6050u);
}

TEST (ZoneSamples, LoopEndCrossFadesIntoTheAudioBeforeLoopStart)
{
    TempFolder temp;
    InstrumentModel model;
    auto zone = makeZone (model, false, 2000);
    ASSERT_TRUE (zone->attachWaveFile (writeRamp (temp, 12000)));

    auto& s = zone->settings;
    s.playback = playbackSustainLoop;
    s.loopStart = 6000;
    s.loopEnd = 9000;
    s.loopCrossfade = 1;
    zone->fillLoopPreload();
    EXPECT_EQ (zone->loopPreload[0], ramp (2000));
    EXPECT_EQ (zone->loopPreload[3999], ramp (5999));

    std::vector<float> buffer (2000);
    EXPECT_EQ (zone->readStream (8000, buffer.data()), 7000u);

    for (int i : { 0, 1, 500, 999 })
    {
        const auto w = (float) ((double) i / 1000.0);
        EXPECT_NEAR (buffer[(size_t) i], ramp ((std::uint64_t) (8000 + i)) * (1.0f - w) + ramp ((std::uint64_t) (5000 + i)) * w, 1.0e-6f) << i;
    }

    // The jump back to loopStart joins audio that matches: no step larger than about one frame.
    float largestStep = 0.0f;
    for (size_t i = 1; i < buffer.size(); ++i)
        largestStep = std::max (largestStep, std::fabs (buffer[i] - buffer[i - 1]));

    EXPECT_LT (largestStep, 4.0f * ramp (1));

    // With loopStart below 4000 there is nothing to fade into: the loop end fades to silence.
    s.loopStart = 1000;
    s.loopEnd = 3000;
    zone->fillLoopPreload();
    EXPECT_EQ (zone->loopPreload[7999], 0.0f);
    zone->readStream (2000, buffer.data());
    EXPECT_NEAR (buffer[999], 0.0f, 3.0f * ramp (1));
    EXPECT_EQ (buffer[0], ramp (2000));
}

TEST (ZoneSamples, SixteenBitCrossFadeCutsEachStepAndStaysInRange)
{
    TempFolder temp;
    InstrumentModel model;
    auto zone = makeZone (model, true, 100);
    ASSERT_TRUE (zone->attachWaveFile (writeRamp (temp, 10000)));

    auto& s = zone->settings;
    s.playback = playbackSustainLoop;
    s.loopStart = 5000;
    s.loopEnd = 5050;
    s.loopCrossfade = 1;
    zone->fillLoopPreload();

    // A preload beyond full scale (possible from float data) must not wrap around.
    std::fill (zone->loopPreload.begin(), zone->loopPreload.end(), 2.0f);

    std::vector<std::int16_t> buffer (100);
    zone->readStream (5000, buffer.data());

    for (int i = 0; i < 50; ++i)
    {
        const double w = i / 50.0;
        const auto expected = std::clamp (std::trunc (std::trunc ((5000 + i) * (1.0 - w)) + 2.0 * w * 32768.0), -32768.0, 32767.0);
        ASSERT_NEAR (buffer[(size_t) i], expected, 1.0) << i;
        ASSERT_GE (buffer[(size_t) i], 4999) << i;   // rises toward full scale, never wraps negative
    }
}

// Zones that read through one cache: the same sample in the same format shares one block and lets
// its file go; the other format reads a block of its own.
TEST (ZoneSamples, ACacheSharesOnlyBlocksOfTheSameFormat)
{
    TempFolder temp;
    InstrumentModel model;
    const auto path = writeRamp (temp, 3000);
    SampleMemory::Cache cache;
    std::vector<std::unique_ptr<MZone>> zones;

    for (const bool sixteenBit : { true, true, false, false })
    {
        auto zone = makeZone (model, sixteenBit, 1000);
        zone->streaming = false;
        ASSERT_TRUE (zone->attachWaveFile (path, false));
        zone->loadSampleMemory (&cache);
        EXPECT_FALSE (zone->soundFile->isOpen());
        zones.push_back (std::move (zone));
    }

    EXPECT_EQ (zones[1]->getSampleMemory(), zones[0]->getSampleMemory());
    EXPECT_EQ (zones[3]->getSampleMemory(), zones[2]->getSampleMemory());
    EXPECT_NE (zones[2]->getSampleMemory(), zones[0]->getSampleMemory());
    EXPECT_EQ (zones[0]->shortFrames()[1234], 1234);
    EXPECT_EQ (zones[2]->floatFrames()[1234], ramp (1234));
}

// Pieces of an arena are aligned, never overlap (also across blocks and for a piece larger than a
// block), and outlive the arena for as long as they are held.
TEST (ZoneSamples, ArenaPiecesAreAlignedApartAndKeepTheirBlocks)
{
    std::vector<SampleArena::Piece> pieces;
    std::vector<std::size_t> sizes { 1, 100, 3u << 20, 2u << 20, 1, 20u << 20, 64, 5000 };

    {
        SampleArena arena;

        for (const auto size : sizes)
        {
            pieces.push_back (arena.allocate (size));
            ASSERT_NE (pieces.back().data, nullptr);
            EXPECT_EQ (reinterpret_cast<std::uintptr_t> (pieces.back().data) % 64, 0u);
        }

        EXPECT_EQ (arena.allocate (0).data, nullptr);
    }

    for (size_t i = 0; i < pieces.size(); ++i)
        std::memset (pieces[i].data, (int) i + 1, sizes[i]);

    for (size_t i = 0; i < pieces.size(); ++i)
    {
        const auto* bytes = static_cast<const std::uint8_t*> (pieces[i].data);
        EXPECT_TRUE (std::all_of (bytes, bytes + sizes[i], [i] (std::uint8_t b) { return b == i + 1; })) << i;
    }
}

// The last refill of a sample reaches the end of the file and delivers fewer frames than the
// buffer holds. The last windows before the sample's end read past it: they must find silence,
// as a read past the end of the sample in memory does, not the frames that the buffer's previous
// fill left there. Two octaves down the windows at 4998.25 and 4998.5 read frame 5000 (the one at
// 4998.75 ends the note, unheard), and the streamed and in-memory positions stay equal, so the
// two renders match bit for bit, on every voice path.
TEST (ZoneSamples, StreamingPastTheSampleEndPlaysWhatMemoryPlays)
{
    TempFolder temp;
    constexpr int frames = 5000;   // ends inside the 19th buffer of 256 frames, which held frames before

    for (const int channels : { 1, 2 })
    {
        std::mt19937 rng (11u + (unsigned) channels);
        std::uniform_real_distribution<float> noise (-0.5f, 0.5f);
        writer::WavRecipe wav;
        wav.channels = channels;
        for (int i = 0; i < frames * channels; ++i)
            wav.samples.push_back (noise (rng));
        const auto samplePath = temp.file ("noise" + std::to_string (channels) + ".wav");
        ASSERT_TRUE (writer::writeWav (samplePath, wav));

        for (const bool sixteenBit : { true, false })
        {
            auto play = [&] (bool streaming, VoicePath path)
            {
                const auto instrumentPath = temp.file (std::string (streaming ? "s" : "m") + (sixteenBit ? "16" : "f")
                                                       + std::to_string (channels) + ".lrx");
                auto recipe = writer::defaultInstrument();
                recipe.settings.streamingStored = streaming ? 1 : 0;
                recipe.settings.streamBufferFramesStored = 256;
                recipe.settings.sixteenBitSamplesStored = sixteenBit ? 1 : 0;
                recipe.settings.voiceCountStored = 2;

                writer::ZoneRecipe zone;
                zone.sampleName = writer::relativeSampleName (instrumentPath, samplePath);
                zone.settings = writer::defaultZoneSettings (60);
                zone.settings.playback = playbackToEnd;
                zone.settings.sampleStart = 0;
                zone.settings.sampleEnd = frames - 1;
                zone.settings.attack = 0.0f;

                writer::GroupRecipe group;
                group.settings = writer::defaultGroupSettings();
                group.zones.push_back (zone);
                recipe.groups.push_back (group);
                const ScopedVoicePath scoped (path);
                const auto instrument = test::loadRecipe (recipe, instrumentPath);

                return render (instrument->player(), 4 * frames + 200, 64, 2, [&] (int start, int)
                {
                    instrument->serveStreamsNow();
                    if (start == 0)
                        instrument->player().queueMidiEvent (0x90, 0, 36, 127, 0);
                });
            };

            for (const auto path : { VoicePath::scalar, voicePaths::fastest() })
            {
                SCOPED_TRACE (std::to_string (channels) + " channels, " + (sixteenBit ? "16-bit, " : "float, ") + voicePaths::name (path));
                const auto reference = play (false, path);
                const auto streamed = play (true, path);

                // The note sounds up to its last window (position 4998.5 at output 19994), which
                // reads frame 5000, and stops there.
                ASSERT_NE (reference.left()[19994], 0.0f);
                ASSERT_EQ (reference.left()[19995], 0.0f);

                for (int ch = 0; ch < 2; ++ch)
                    for (size_t i = 0; i < reference.left().size(); ++i)
                        ASSERT_EQ (streamed.channels[(size_t) ch][i], reference.channels[(size_t) ch][i]) << "channel " << ch << ", frame " << i;
            }
        }
    }
}
