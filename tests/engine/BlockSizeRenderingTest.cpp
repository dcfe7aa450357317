#include "FileFixtures.h"
#include "VoiceTestKit.h"

#include "model/EngineThread.h"
#include "platform/Random.h"
#include "writer/InstrumentWriter.h"
#include "writer/WavWriter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <thread>

using namespace lrx;
using namespace lrx::test;

namespace
{
    struct TimedEvent
    {
        int frame, status, channel, d1, d2;
    };

    // A dense random performance: notes on two channels, key switches, pedal, bend, volume,
    // expression, modulation, program changes and all-notes-off.
    std::vector<TimedEvent> randomPerformance (int frames, unsigned seed)
    {
        std::mt19937 rng (seed);
        auto pick = [&] (int lo, int hi) { return std::uniform_int_distribution<int> (lo, hi) (rng); };

        std::vector<TimedEvent> events;
        std::vector<std::pair<int, int>> held;   // note, channel

        for (int frame = 0; frame < frames; frame += pick (0, 400))
        {
            const int kind = pick (0, 99);

            if (kind < 40 || held.empty())
            {
                const int note = pick (30, 96), channel = pick (0, 1);
                events.push_back ({ frame, 0x90, channel, note, pick (1, 127) });
                held.emplace_back (note, channel);
            }
            else if (kind < 70)
            {
                const auto i = (size_t) pick (0, (int) held.size() - 1);
                // Every other note-off as a note-on with velocity 0.
                events.push_back ({ frame, pick (0, 1) ? 0x80 : 0x90, held[i].second, held[i].first, 0 });
                held.erase (held.begin() + (long) i);
            }
            else if (kind < 74) events.push_back ({ frame, 0x90, 0, pick (24, 25), pick (0, 100) });   // key switches
            else if (kind < 78) events.push_back ({ frame, 0xb0, 0, 64, pick (0, 127) });
            else if (kind < 84) events.push_back ({ frame, 0xe0, 0, pick (0, 127), pick (0, 127) });
            else if (kind < 87) events.push_back ({ frame, 0xb0, 0, 7, pick (0, 127) });
            else if (kind < 90) events.push_back ({ frame, 0xb0, 0, 11, pick (0, 127) });
            else if (kind < 93) events.push_back ({ frame, 0xb0, 0, 1, pick (0, 127) });
            else if (kind < 95) events.push_back ({ frame, 0xb0, 0, 72, pick (0, 127) });
            else if (kind < 97) events.push_back ({ frame, 0xc0, 0, pick (0, 2), 0 });
            else if (kind < 98) events.push_back ({ frame, 0xb0, 0, 120, 0 });
            else                events.push_back ({ frame, 0xa0, 0, 60, pick (0, 127) });
        }

        return events;
    }

    // Groups in several select modes, stereo 16-bit and mono float zones with loops, envelopes
    // and tunings, a small pool so that voices are stolen.
    void buildInstrument (MInstrument& instrument, int playMode)
    {
        preparePlainVoices (instrument, 12);
        instrument.model().settings.playMode = playMode;
        instrument.model().settings.glideTime = playMode == playModePoly ? 0.0f : 30.0f;
        instrument.model().settings.lfoTarget = lfoTargetPitch;
        instrument.model().settings.lfoDepthSource = 1;
        instrument.player().updateSettings();

        auto& always = *instrument.model().getGroup (0);
        always.settings.zoneSelection = 2;   // Random Robin
        auto& layerA = *instrument.createGroup ("A");
        auto& layerB = *instrument.createGroup ("B");
        auto& byProgram = *instrument.createGroup ("P");
        auto& byChannel = *instrument.createGroup ("C");
        layerA.settings.selectMode = selectNote;
        layerA.settings.selectNote = 24;
        layerA.settings.outputPair = 1;
        layerB.settings.selectMode = selectNote;
        layerB.settings.selectNote = 25;
        layerB.settings.releaseTrigger = 1;
        layerB.settings.releaseDecayTime = 300.0f;
        byProgram.settings.selectMode = selectProgram;
        byProgram.settings.selectProgram = 1;
        byProgram.settings.zoneSelection = 1;
        byChannel.settings.selectMode = selectChannel;
        byChannel.settings.selectChannel = 1;
        byChannel.settings.tune = 7.0f;

        std::mt19937 rng (99);
        std::uniform_real_distribution<float> noise (-0.3f, 0.3f);
        int zoneIndex = 0;

        for (auto* group : { &always, &layerA, &layerB, &byProgram, &byChannel })
        {
            for (int k = 0; k < 3; ++k, ++zoneIndex)
            {
                ZoneRecipe recipe;
                const double hz = 110.0 * (1 + zoneIndex % 5);
                recipe.left = sineWave (hz, 44100.0, 30000 + 1000 * (size_t) zoneIndex, 0.3);
                for (auto& x : recipe.left)
                    x += noise (rng) * 0.1f;
                if (zoneIndex % 2 == 0)
                    recipe.right = sineWave (hz * 1.5, 44100.0, recipe.left.size(), 0.2);
                recipe.sixteenBit = zoneIndex % 3 != 0;
                recipe.sampleRate = zoneIndex % 4 == 0 ? 48000 : 44100;
                recipe.rootKey = 48 + 6 * k;

                auto& zone = addZone (instrument.model(), *group, recipe);
                auto& s = zone.settings;
                s.playback = zoneIndex % 3 == 0 ? playbackSustainLoop : (zoneIndex % 7 == 0 ? playbackOneShot : playbackToEnd);
                s.loopStart = 5000;
                s.loopEnd = 5000 + 997 + (std::uint64_t) zoneIndex * 13;
                s.attack = (float) (zoneIndex % 4) * 7.0f;
                s.decay = (float) (zoneIndex % 3) * 40.0f;
                s.sustainDb = -(float) (zoneIndex % 5) * 3.0f;
                s.release = (float) (zoneIndex % 6) * 30.0f;
                s.fineTune = (float) (zoneIndex % 5) * 11.0f - 20.0f;
                s.pan = (float) (zoneIndex % 5) * 0.4f - 0.8f;
                s.exclusiveGroup = zoneIndex % 8 == 0 ? 1 : 0;
                s.velocityIgnored = zoneIndex % 9 == 0 ? 1 : 0;
                instrument.model().recomputeZoneValues (zone);
            }
        }
    }

    struct Performance
    {
        std::vector<std::vector<float>> channels;
        std::uint64_t laneVoiceSamples = 0;
    };

    Performance renderInBlocks (int playMode, const std::vector<TimedEvent>& events, int frames, int blockSize, int quality = 2)
    {
        MInstrument instrument;
        buildInstrument (instrument, playMode);
        instrument.model().settings.interpolation = quality;
        instrument.player().updateSettings();
        platform::random::seed (2024);

        size_t next = 0;
        auto out = render (instrument.player(), frames, blockSize, 4, [&] (int start, int n)
        {
            for (; next < events.size() && events[next].frame < start + n; ++next)
            {
                const auto& e = events[next];
                instrument.player().queueMidiEvent (e.status, e.channel, e.d1, e.d2, e.frame - start);
            }
        });

        return { out.channels, instrument.player().getLaneVoiceSamples() };
    }

    double largestDifference (const std::vector<std::vector<float>>& a, const std::vector<std::vector<float>>& b)
    {
        double largest = 0.0;

        for (size_t c = 0; c < a.size(); ++c)
            for (size_t i = 0; i < a[c].size(); ++i)
                largest = std::max (largest, (double) std::fabs (a[c][i] - b[c][i]));

        return largest;
    }

    // Every code path for the voices is tested on its own; one the processor lacks is skipped.
    class VoicePaths : public ::testing::TestWithParam<VoicePath>
    {
    protected:
        void SetUp() override
        {
            if (! voicePaths::isAvailable (GetParam()))
                GTEST_SKIP() << "this processor has no " << voicePaths::name (GetParam()) << " path";
        }
    };
}

// Events act on their exact sample and everything else runs per sample, so the block size never
// changes a single output bit.
TEST_P (VoicePaths, OutputIsIdenticalForEveryBlockSize)
{
    const ScopedVoicePath path (GetParam());
    constexpr int frames = 3 * 44100;

    for (int playMode : { playModePoly, playModeMono, playModeLegato })
    {
        const auto events = randomPerformance (frames, 17u + (unsigned) playMode);
        const auto reference = renderInBlocks (playMode, events, frames, 512).channels;

        double energy = 0.0;
        for (auto x : reference[0])
            energy += (double) x * x;
        ASSERT_GT (energy, 1.0) << "the performance must actually sound";

        for (int blockSize : { 1, 17, 64 })
        {
            const auto out = renderInBlocks (playMode, events, frames, blockSize).channels;

            for (size_t c = 0; c < out.size(); ++c)
                for (size_t i = 0; i < (size_t) frames; ++i)
                    ASSERT_EQ (out[c][i], reference[c][i]) << "mode " << playMode << ", block " << blockSize
                                                           << ", channel " << c << ", frame " << i;
        }
    }
}

// Voices side by side render what voices one at a time render: stereo 16-bit and mono float
// zones, loops, envelopes, release, steals, glide, bend and LFO pitch, every interpolation.
TEST_P (VoicePaths, EqualsTheScalarReference)
{
    if (GetParam() == VoicePath::scalar)
        GTEST_SKIP() << "the scalar path is the reference";

    constexpr int frames = 6 * 44100;

    for (int quality : { 0, 1, 2 })
    {
        for (int playMode : { playModePoly, playModeMono, playModeLegato })
        {
            const auto events = randomPerformance (frames, 41u + (unsigned) (playMode + 3 * quality));
            Performance reference, lanes;

            {
                const ScopedVoicePath path (VoicePath::scalar);
                reference = renderInBlocks (playMode, events, frames, 64, quality);
            }
            {
                const ScopedVoicePath path (GetParam());
                lanes = renderInBlocks (playMode, events, frames, 64, quality);
            }

            EXPECT_EQ (reference.laneVoiceSamples, 0u);
            EXPECT_GT (lanes.laneVoiceSamples, (std::uint64_t) frames / 2) << "the voices must actually go through the lanes";
            EXPECT_LE (largestDifference (lanes.channels, reference.channels), 1.0e-6)
                << "quality " << quality << ", mode " << playMode;
        }
    }
}

namespace
{
    // An instrument of two streaming zones with stream buffers of 256 frames (the shortest): a
    // looped stereo tone below key 64, a mono tone that plays to its end above.
    std::string writeStreamingInstrument (const lrx::testing::TempFolder& temp, bool sixteenBit)
    {
        constexpr int rate = 44100, fileFrames = 3 * rate;

        for (int channels : { 1, 2 })
        {
            writer::WavRecipe wav;
            wav.sampleRate = rate;
            wav.channels = channels;
            wav.samples = writer::sine (220.0 * channels, rate, fileFrames, channels, 0.4f);
            for (size_t i = 0; i < wav.samples.size(); i += 7)
                wav.samples[i] *= 0.5f;   // not a pure tone: every frame matters
            EXPECT_TRUE (writer::writeWav (temp.file ("tone" + std::to_string (channels) + ".wav"), wav));
        }

        const auto path = temp.file (sixteenBit ? "s16.lrx" : "sf.lrx");
        auto recipe = writer::defaultInstrument();
        recipe.settings.streamingStored = 1;
        recipe.settings.streamBufferFramesStored = 256;
        recipe.settings.sixteenBitSamplesStored = sixteenBit ? 1 : 0;
        recipe.settings.voiceCountStored = 12;

        writer::GroupRecipe group;
        group.settings = writer::defaultGroupSettings();

        for (int channels : { 2, 1 })
        {
            writer::ZoneRecipe zone;
            zone.sampleName = writer::relativeSampleName (path, temp.file ("tone" + std::to_string (channels) + ".wav"));
            zone.settings = channels == 2 ? writer::defaultZoneSettings (60, 0, 63) : writer::defaultZoneSettings (72, 64, 127);
            auto& z = zone.settings;
            z.sampleStart = 0;
            z.sampleEnd = fileFrames - 1;
            z.playback = channels == 2 ? playbackSustainLoop : playbackToEnd;
            z.loopStart = 20000;
            z.loopEnd = 20000 + 7777;
            z.release = 40.0f;
            group.zones.push_back (zone);
        }

        recipe.groups.push_back (group);
        std::string error;
        EXPECT_TRUE (writer::writeInstrument (recipe, path, error)) << error;
        return path;
    }

    struct StreamPlay
    {
        int blockSize = 64;
        int lowestNote = 50;    // notes from here to 27 above
        int serveEvery = 1;     // the refills are served before every this many blocks
    };

    // Two seconds of notes, all-notes-off and bend, the buffers served between blocks as an
    // offline render does, and by nothing else. Returns the output and the late buffers counted.
    std::pair<Performance, std::uint64_t> playStreaming (const std::string& path, VoicePath voicePath, const StreamPlay& how)
    {
        constexpr int rate = 44100;
        const ScopedVoicePath scoped (voicePath);
        MInstrument instrument;
        instrument.setSampleRate (48000.0f);
        EXPECT_TRUE (instrument.loadInstrument (path)) << instrument.getLoadError();

        // Only the serving between blocks fills the buffers: the engine thread keeps away, so that
        // a late buffer stays late for a whole block on every path alike.
        const engineThread::ScopedHold hold (&instrument);
        std::mt19937 rng (5);
        const auto lateBefore = engineThread::lateBufferCount();
        int block = 0;
        auto out = render (instrument.player(), 2 * rate, how.blockSize, 2, [&] (int start, int n)
        {
            if (block++ % how.serveEvery == 0)
                instrument.serveStreamsNow();

            for (int at = start; at < start + n; ++at)
            {
                const int offset = at - start;

                if (at % 2048 == 0)
                    instrument.player().queueMidiEvent (0x90, 0, how.lowestNote + (int) (rng() % 28), 30 + (int) (rng() % 90), offset);
                if (at % 3072 == 1024)
                    instrument.player().queueMidiEvent (0xb0, 0, 123, 0, offset);
                if (at % 512 == 0)
                    instrument.player().queueMidiEvent (0xe0, 0, 0, (int) (rng() % 128), offset);
            }
        });

        return { Performance { out.channels, instrument.player().getLaneVoiceSamples() }, engineThread::lateBufferCount() - lateBefore };
    }
}

// Streaming voices read the stream head and their two buffers in lanes too. Buffers of 256
// frames make every note cross many of them; the moving bend keeps the steps fractional.
TEST_P (VoicePaths, StreamingEqualsTheScalarReference)
{
    if (GetParam() == VoicePath::scalar)
        GTEST_SKIP() << "the scalar path is the reference";

    const lrx::testing::TempFolder temp;

    for (bool sixteenBit : { true, false })
    {
        const auto path = writeStreamingInstrument (temp, sixteenBit);

        // Pitches within an octave of the roots: a buffer lasts longer than a block, so that
        // serving between blocks is always in time.
        const auto [reference, referenceLate] = playStreaming (path, VoicePath::scalar, {});
        const auto [lanes, lanesLate] = playStreaming (path, GetParam(), {});

        EXPECT_EQ (referenceLate + lanesLate, 0u) << "a late buffer makes the render depend on timing";
        EXPECT_GT (lanes.laneVoiceSamples, (std::uint64_t) 44100 / 2) << "the streaming voices must go through the lanes";
        EXPECT_EQ (lanes.channels, reference.channels) << (sixteenBit ? "16-bit" : "float");
    }
}

// Runs of 256 samples at up to three octaves above the roots cross up to four stores each, so
// that lanes move into the next store and leave at the one after; refills served only before
// every second or third block leave stores late in the middle of runs, heard as silence until
// they arrive, in the lanes as in the scalar voice.
TEST_P (VoicePaths, StreamingAcrossSeveralStoresAndLateOnesEqualsTheScalarReference)
{
    if (GetParam() == VoicePath::scalar)
        GTEST_SKIP() << "the scalar path is the reference";

    const lrx::testing::TempFolder temp;

    for (bool sixteenBit : { true, false })
    {
        const auto path = writeStreamingInstrument (temp, sixteenBit);

        for (const auto how : { StreamPlay { 256, 60, 1 }, StreamPlay { 256, 48, 2 }, StreamPlay { 128, 66, 3 } })
        {
            const auto [reference, referenceLate] = playStreaming (path, VoicePath::scalar, how);
            const auto [lanes, lanesLate] = playStreaming (path, GetParam(), how);

            const auto label = ::testing::Message() << (sixteenBit ? "16-bit" : "float") << ", block " << how.blockSize
                                                    << ", notes from " << how.lowestNote << ", served every " << how.serveEvery;
            EXPECT_GT (lanes.laneVoiceSamples, (std::uint64_t) 44100 / 2) << label;
            EXPECT_EQ (lanesLate, referenceLate) << label;

            if (how.serveEvery > 1)
            {
                EXPECT_GT (referenceLate, 0u) << label << ": some stores must be late";
            }

            EXPECT_EQ (lanes.channels, reference.channels) << label;
        }
    }
}

// Voices that the lanes render for the whole run are added to their pair several per pass; each
// sample must still take them in pool order and equal the one-voice-at-a-time mix bit for bit.
// Four groups on four pairs, notes started in runs of voices for the same pair and interleaved
// with other pairs; short samples, short releases and note-offs end voices within runs.
TEST_P (VoicePaths, VoicesMixedPerPassEqualTheScalarMixBitForBit)
{
    if (GetParam() == VoicePath::scalar)
        GTEST_SKIP() << "the scalar path is the reference";

    constexpr int pairs = 4, frames = 2 * 44100;

    auto play = [&] (VoicePath voicePath)
    {
        const ScopedVoicePath scoped (voicePath);
        MInstrument instrument;
        preparePlainVoices (instrument, 40);

        for (int g = 0; g < pairs; ++g)
        {
            auto& group = g == 0 ? *instrument.model().getGroup (0) : *instrument.createGroup ("pair" + std::to_string (g));
            group.settings.outputPair = g;

            // Keys 30 + 16g ... 45 + 16g: a looped stereo tone, and a short mono one that ends.
            for (int z = 0; z < 2; ++z)
            {
                ZoneRecipe recipe;
                const bool looped = z == 0;
                recipe.left = sineWave (140.0 + 37.0 * g + 11.0 * z, 44100.0, looped ? 20000 : 3000 + 1111 * (size_t) g, 0.2);
                if (looped)
                    recipe.right = sineWave (90.0 + 23.0 * g, 44100.0, recipe.left.size(), 0.15);
                recipe.sixteenBit = g % 2 == 0;
                recipe.rootKey = 36 + 16 * g + 8 * z;
                recipe.lowKey = 30 + 16 * g + 8 * z;
                recipe.highKey = recipe.lowKey + 7;

                auto& zone = addZone (instrument.model(), group, recipe);
                zone.settings.playback = looped ? playbackSustainLoop : playbackToEnd;
                zone.settings.loopStart = 4000;
                zone.settings.loopEnd = 4000 + 5003 + 97 * (std::uint64_t) g;
                zone.settings.release = 5.0f + 7.0f * (float) g;
                zone.settings.pan = 0.3f * (float) g - 0.45f;
                instrument.model().recomputeZoneValues (zone);
            }
        }

        std::mt19937 rng (11);
        auto out = render (instrument.player(), frames, 64, 2 * pairs, [&] (int start, int)
        {
            if (start % 4096 != 0)
                return;

            // A burst of notes: runs of 1 to 5 voices for one pair, pairs changing between runs.
            for (int notes = 0; notes < 24;)
            {
                const int g = (int) (rng() % pairs), run = 1 + (int) (rng() % 5);

                for (int r = 0; r < run; ++r, ++notes)
                {
                    const int key = 30 + 16 * g + (int) (rng() % 16);
                    instrument.player().queueMidiEvent (0x90, 0, key, 40 + (int) (rng() % 80), (int) (rng() % 64));
                }
            }

            if (start % 12288 == 8192)
                instrument.player().queueMidiEvent (0xb0, 0, 123, 0, (int) (rng() % 64));
        });

        return Performance { out.channels, instrument.player().getLaneVoiceSamples() };
    };

    const auto reference = play (VoicePath::scalar);
    const auto lanes = play (GetParam());

    EXPECT_GT (lanes.laneVoiceSamples, (std::uint64_t) frames * 8) << "the voices must go through the lanes";

    for (size_t c = 0; c < reference.channels.size(); ++c)
    {
        ASSERT_GT (rms (reference.channels[c], 0, (size_t) frames), 0.01) << "every pair must sound, channel " << c;

        for (size_t i = 0; i < (size_t) frames; ++i)
            ASSERT_EQ (lanes.channels[c][i], reference.channels[c][i]) << "channel " << c << ", frame " << i;
    }
}

// Groups filled to the widest path's sixteen lanes: forty voices of one kind at once, for every
// sample format and quality, with the bend moving, bit for bit as the voices one at a time.
TEST_P (VoicePaths, FullGroupsEqualTheScalarReference)
{
    if (GetParam() == VoicePath::scalar)
        GTEST_SKIP() << "the scalar path is the reference";

    constexpr int voices = 40, frames = 6000;

    for (bool sixteenBit : { true, false })
    {
        for (bool mono : { true, false })
        {
            for (int quality : { 0, 1, 2 })
            {
                auto play = [&] (VoicePath voicePath)
                {
                    const ScopedVoicePath scoped (voicePath);
                    MInstrument instrument;
                    preparePlainVoices (instrument, voices);
                    instrument.model().settings.interpolation = quality;
                    instrument.player().updateSettings();

                    ZoneRecipe recipe;
                    recipe.left = sineWave (210.0, 44100.0, 9000, 0.3);
                    if (! mono)
                        recipe.right = sineWave (330.0, 44100.0, recipe.left.size(), 0.2);
                    recipe.sixteenBit = sixteenBit;

                    auto& zone = addZone (instrument.model(), *instrument.model().getGroup (0), recipe);
                    zone.settings.playback = playbackSustainLoop;
                    zone.settings.loopStart = 1000;
                    zone.settings.loopEnd = 1000 + 3001;
                    zone.settings.attack = 3.0f;
                    instrument.model().recomputeZoneValues (zone);

                    std::mt19937 rng (3);
                    auto out = render (instrument.player(), frames, 64, 2, [&] (int start, int)
                    {
                        if (start == 0)
                            for (int v = 0; v < voices; ++v)
                                instrument.player().queueMidiEvent (0x90, 0, 36 + v, 20 + 2 * v, v);

                        if (start % 256 == 0)
                            instrument.player().queueMidiEvent (0xe0, 0, 0, (int) (rng() % 128), (int) (rng() % 64));
                    });

                    return Performance { out.channels, instrument.player().getLaneVoiceSamples() };
                };

                const auto reference = play (VoicePath::scalar);
                const auto lanes = play (GetParam());

                EXPECT_GT (lanes.laneVoiceSamples, (std::uint64_t) (voices * frames) / 2) << "the voices must go through the lanes";

                for (size_t c = 0; c < reference.channels.size(); ++c)
                    for (size_t i = 0; i < (size_t) frames; ++i)
                        ASSERT_EQ (lanes.channels[c][i], reference.channels[c][i])
                            << (sixteenBit ? "16-bit" : "float") << (mono ? ", mono" : ", stereo") << ", quality " << quality
                            << ", channel " << c << ", frame " << i;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P (BlockSizeRendering, VoicePaths, ::testing::Values (VoicePath::scalar, VoicePath::sse2, VoicePath::avx2, VoicePath::avx512),
                          [] (const ::testing::TestParamInfo<VoicePath>& param) { return std::string (voicePaths::name (param.param)); });
