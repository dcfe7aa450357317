// The demo that `./dev run` renders: the generated instrument plays in tune, its loops are
// seamless, its layers, round robin and release triggers work, and the bundled song is what the
// generator makes and renders through it.

#include "FileFixtures.h"
#include "RenderedWav.h"
#include "VoiceTestKit.h"
#include "demo/Demo.h"
#include "lrx/Commands.h"
#include "MInstrument.h"
#include "writer/WavWriter.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

using namespace lrx;
using lrx::testing::TempFolder;

namespace
{
    // The strongest frequency between low and high Hz: a Hann-windowed spectrum scanned in steps
    // of a cent, then refined by a parabola through the peak and its neighbours.
    double peakFrequency (const std::vector<float>& x, double rate, size_t from, size_t to, double low, double high)
    {
        const auto n = to - from;
        std::vector<double> windowed (n);
        for (size_t i = 0; i < n; ++i)
            windowed[i] = x[from + i] * (0.5 - 0.5 * std::cos (2.0 * M_PI * (double) i / (double) n));

        auto magnitude = [&] (double hz)
        {
            // Goertzel's recurrence for one frequency.
            const double w = 2.0 * M_PI * hz / rate, k = 2.0 * std::cos (w);
            double s1 = 0.0, s2 = 0.0;
            for (auto v : windowed)
            {
                const double s0 = v + k * s1 - s2;
                s2 = s1;
                s1 = s0;
            }
            return std::log (s1 * s1 + s2 * s2 - k * s1 * s2 + 1e-30);
        };

        const double step = std::pow (2.0, 1.0 / 1200.0);
        double best = low, bestValue = -1e300;
        for (double hz = low; hz <= high; hz *= step)
            if (const auto m = magnitude (hz); m > bestValue)
            {
                bestValue = m;
                best = hz;
            }

        const double a = magnitude (best / step), c = magnitude (best * step);
        const double offset = 0.5 * (a - c) / (a - 2.0 * bestValue + c);
        return best * std::pow (step, std::clamp (offset, -1.0, 1.0));
    }

    double cents (double measured, double expected) { return 1200.0 * std::log2 (measured / expected); }

    struct DemoInstrument
    {
        TempFolder temp;
        std::string path;
        MInstrument instrument;

        DemoInstrument()
        {
            std::string error;
            path = demo::writeDemoInstrument (temp.file ("demo"), error);
            EXPECT_FALSE (path.empty()) << error;
            instrument.setSampleRate (44100.0f);
            EXPECT_TRUE (instrument.loadInstrument (path)) << instrument.getLoadError();
            EXPECT_TRUE (instrument.getLoadWarnings().empty());

            // Dry, so that each note is heard alone.
            instrument.model().settings.reverbEnable = 0;
            instrument.player().updateSettings();
        }

        // The zones that the voices sounding now play.
        std::vector<const MZone*> soundingZones() const
        {
            std::vector<const MZone*> zones;
            for (int v = 0; v < instrument.player().getNumVoices(); ++v)
                if (const auto* voice = instrument.player().getVoice (v); voice->isPlaying())
                    zones.push_back (voice->getZone());
            return zones;
        }

        test::Rendered play (int key, int velocity, int heldFrames, int restFrames)
        {
            return test::render (instrument.player(), heldFrames + restFrames, 512, 2, [&] (int start, int frames)
            {
                if (start == 0)
                    instrument.player().queueMidiEvent (0x90, 0, key, velocity, 0);
                else if (start <= heldFrames && heldFrames < start + frames)
                    instrument.player().queueMidiEvent (0x80, 0, key, 0, heldFrames - start);
            });
        }
    };
}

TEST (Demo, KeysPlayInTuneThroughTheirLoops)
{
    DemoInstrument demo;
    ASSERT_EQ (demo.instrument.model().getNumGroups(), 3);
    const auto& keys = *demo.instrument.model().getGroup (0);

    // Every loop is seamless: the audio after the loop's end is the audio after its start.
    for (const auto& zone : keys.zones)
    {
        const auto& s = zone->settings;
        ASSERT_EQ (s.playback, playbackSustainLoop);
        ASSERT_LT (s.loopEnd + 1000, s.sampleEnd);
        ASSERT_EQ (zone->framesInMemory(), s.sampleEnd + 1);
        ASSERT_TRUE (zone->mono && zone->shortFrames() != nullptr);
        const auto* frames = zone->shortFrames();

        for (std::uint64_t i = 0; i < 1000; ++i)
            ASSERT_NEAR (frames[s.loopEnd + i], frames[s.loopStart + i], 2) << "root " << s.rootKey << ", frame " << i;
    }

    // Roots, keys between roots, both layers, the lowest and highest keys: the fundamental, held
    // for three seconds (through the loop more than once), within a cent of equal temperament.
    for (const auto& [key, velocity] : { std::pair { 36, 100 }, std::pair { 45, 60 }, std::pair { 60, 110 },
                                         std::pair { 69, 60 }, std::pair { 71, 120 }, std::pair { 95, 100 } })
    {
        const double expected = 440.0 * std::pow (2.0, (key - 69) / 12.0);
        const auto out = demo.play (key, velocity, 132300, 22050);

        for (size_t from : { 22050u, 88200u })
            EXPECT_NEAR (cents (peakFrequency (out.left(), 44100.0, from, from + 44100, expected / 1.06, expected * 1.06), expected), 0.0, 1.0)
                << "key " << key << " from frame " << from;

        // Long past the sample's end the loop still sounds: the sustain level is -14 dB, and the
        // first peak stands a little above the loop's level with its brighter attack.
        const auto first = *std::max_element (out.left().begin(), out.left().begin() + 22050);
        const auto last = *std::max_element (out.left().begin() + 121275, out.left().begin() + 132300);
        EXPECT_GT (test::toDb (last / first), -20.0) << "key " << key;
    }
}

TEST (Demo, LayersRoundRobinAndKeyOffs)
{
    DemoInstrument demo;
    const auto* keys = demo.instrument.model().getGroup (0);
    const auto* percussion = demo.instrument.model().getGroup (1);
    const auto* keyOff = demo.instrument.model().getGroup (2);

    // Two velocity layers: soft and bright zones of the same root.
    demo.play (60, demo::loudVelocity - 1, 4410, 0);
    const auto soft = demo.soundingZones();
    demo.instrument.player().queueMidiEvent (0xb0, 0, 120, 0, 0);   // all sound off
    demo.play (60, demo::loudVelocity, 4410, 0);
    const auto bright = demo.soundingZones();
    ASSERT_EQ (soft.size(), 1u);
    ASSERT_EQ (bright.size(), 1u);
    EXPECT_NE (soft[0], bright[0]);
    EXPECT_EQ (soft[0]->group, keys);
    EXPECT_EQ (bright[0]->group, keys);
    EXPECT_EQ (soft[0]->settings.rootKey, bright[0]->settings.rootKey);

    // Letting a key go plays the key-off sound.
    demo.instrument.player().queueMidiEvent (0x80, 0, 60, 0, 0);
    test::render (demo.instrument.player(), 64);
    const auto afterRelease = demo.soundingZones();
    EXPECT_EQ (std::count_if (afterRelease.begin(), afterRelease.end(), [&] (const MZone* z) { return z->group == keyOff; }), 1);

    // The wood block's three variations take turns.
    test::render (demo.instrument.player(), 44100);
    std::vector<const MZone*> hits;
    for (int i = 0; i < 4; ++i)
    {
        demo.instrument.player().queueMidiEvent (0x90, 0, demo::percussionRoot, 100, 0);
        test::render (demo.instrument.player(), 64);
        const auto sounding = demo.soundingZones();
        ASSERT_EQ (sounding.size(), 1u);
        EXPECT_EQ (sounding[0]->group, percussion);
        hits.push_back (sounding[0]);
        demo.instrument.player().queueMidiEvent (0x80, 0, demo::percussionRoot, 0, 0);
        test::render (demo.instrument.player(), 44100);
    }

    EXPECT_NE (hits[0], hits[1]);
    EXPECT_NE (hits[1], hits[2]);
    EXPECT_NE (hits[0], hits[2]);
    EXPECT_EQ (hits[3], hits[0]);
}

// The bundled song is the generator's output, and `lrx render` plays it through the demo
// instrument for as long as its tempo map says, without clipping.
TEST (Demo, BundledSongRendersThroughTheDemoInstrument)
{
    std::ifstream in (std::string (LRX_RESOURCES_DIR) + "/demo-song.mid", std::ios::binary);
    const std::vector<std::uint8_t> bundled { std::istreambuf_iterator<char> (in), {} };
    EXPECT_TRUE (bundled == demo::demoSong()) << "resources/demo-song.mid differs from `MakeDemo song`";

    TempFolder temp;
    std::string error;
    const auto instrument = demo::writeDemoInstrument (temp.file ("demo"), error);
    ASSERT_FALSE (instrument.empty()) << error;
    ASSERT_TRUE (writer::writeBytes (temp.file ("song.mid"), demo::demoSong()));
    const auto out = temp.file ("song.wav");
    ASSERT_EQ (tool::runRender ({ instrument, temp.file ("song.mid"), out }), 0);

    // Eleven and a half bars at 96 beats a minute, two beats at 88, two at 76 and the last two
    // at 64; the last note ends 40 ticks (of 480 a beat) early; then the tail of 2 s.
    const double seconds = 46.0 * 60.0 / 96.0 + 2.0 * 60.0 / 88.0 + 2.0 * 60.0 / 76.0 + 2.0 * 60.0 / 64.0
                           - 40.0 / 480.0 * 60.0 / 64.0 + 2.0;
    const auto frames = (std::uint64_t) std::ceil (seconds * 44100.0);
    const auto wav = test::readRenderedWav (out);
    ASSERT_EQ (wav.channels, 2);
    ASSERT_EQ (wav.data[0].size(), frames);
    std::vector<float> samples (wav.data[0]);
    samples.insert (samples.end(), wav.data[1].begin(), wav.data[1].end());

    float peak = 0.0f;
    double energy = 0.0;
    for (auto v : samples)
    {
        peak = std::max (peak, std::fabs (v));
        energy += (double) v * v;
    }

    EXPECT_LT (peak, 0.95f);
    EXPECT_GT (10.0 * std::log10 (energy / (double) samples.size()), -30.0);
}
