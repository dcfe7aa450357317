// Samples that come through a sample source instead of a WAV on disk: 16-bit regions of another
// file (a stereo pair as two mono regions apart) and frames held in memory. Each must play the
// very samples the same frames play from a WAV file, whole in memory and streaming, and a recipe
// read from bytes in memory must load as the same file does from the disk.

#include "FileFixtures.h"
#include "VoiceTestKit.h"
#include "MInstrument.h"
#include "model/MMemorySoundFile.h"
#include "model/MRegionSoundFile.h"
#include "model/MWaveFile.h"
#include "model/SharedFile.h"
#include "writer/InstrumentWriter.h"
#include "writer/WavWriter.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>

using namespace lrx;
using namespace lrx::test;
using lrx::testing::TempFolder;

namespace
{
    constexpr int frames = 30000, rate = 44100;

    // Two channels of unlike content (a sine and a sawtooth with a little noise), so a swapped
    // or shifted channel shows.
    std::vector<std::int16_t> channelValues (int channel)
    {
        std::vector<std::int16_t> v ((size_t) frames);
        std::uint32_t noise = 12345u + (std::uint32_t) channel;

        for (int i = 0; i < frames; ++i)
        {
            noise = noise * 1664525u + 1013904223u;
            const double tone = channel == 0 ? 0.6 * std::sin (i * 0.0313) : 0.5 * ((i % 173) / 86.5 - 1.0);
            v[(size_t) i] = (std::int16_t) (tone * 32767.0 + (int) (noise >> 26) - 32);
        }

        return v;
    }

    struct NamedSource : SampleSource
    {
        std::function<std::unique_ptr<MSoundFile>()> make;

        std::unique_ptr<MSoundFile> open (const std::string& sampleName, const std::string&) override
        {
            return sampleName == "pair.wav" ? make() : nullptr;
        }
    };

    writer::InstrumentRecipe pairInstrument (bool streaming, bool sixteenBit)
    {
        auto recipe = writer::defaultInstrument();
        recipe.settings.streamingStored = streaming ? 1 : 0;
        recipe.settings.sixteenBitSamplesStored = sixteenBit ? 1 : 0;
        recipe.settings.streamBufferFramesStored = 2048;   // many refills within a note
        recipe.settings.voiceCountStored = 4;

        writer::GroupRecipe group;
        group.settings = writer::defaultGroupSettings();
        writer::ZoneRecipe zone;
        zone.sampleName = "pair.wav";
        zone.settings = writer::defaultZoneSettings (60);
        zone.settings.playback = playbackSustainLoop;
        zone.settings.loopStart = 9000;
        zone.settings.loopEnd = 27000;
        group.zones.push_back (zone);
        recipe.groups.push_back (group);
        return recipe;
    }

    // A held note a fifth above the root, through the loop, and its release.
    std::vector<float> renderNote (MInstrument& instrument)
    {
        instrument.model().settings.clipOutput = 0;
        const auto out = test::render (instrument.player(), 70000, 256, 2, [&] (int start, int n)
        {
            instrument.serveStreamsNow();

            if (start == 0)
                instrument.player().queueMidiEvent (0x90, 0, 67, 110, 3);
            else if (start <= 60000 && 60000 < start + n)
                instrument.player().queueMidiEvent (0x80, 0, 67, 0, 60000 - start);
        });

        return out.leftThenRight();
    }

}

TEST (SampleSources, RegionsAndMemoryPlayWhatTheSameWavPlays)
{
    TempFolder temp;
    const auto left = channelValues (0), right = channelValues (1);

    writer::WavRecipe wav;
    wav.sampleRate = rate;
    wav.channels = 2;
    std::vector<std::uint8_t> raw;
    for (int i = 0; i < frames; ++i)
        for (const auto v : { left[(size_t) i], right[(size_t) i] })
        {
            raw.push_back ((std::uint8_t) ((std::uint16_t) v & 0xff));
            raw.push_back ((std::uint8_t) ((std::uint16_t) v >> 8));
        }
    wav.rawData = raw;
    ASSERT_TRUE (writer::writeWav (temp.file ("pair.wav"), wav));

    // A "font": some header bytes, the right channel, a gap, then the left one.
    std::vector<std::uint8_t> font (101, 0x5a);
    const std::int64_t positions[2] = { 101 + 2 * frames + 7, 101 };
    font.resize ((size_t) positions[0] + 2 * frames + 3, 0x77);
    std::memcpy (font.data() + positions[1], right.data(), 2 * frames);
    std::memcpy (font.data() + positions[0], left.data(), 2 * frames);
    auto fontFile = SharedFile::fromBytes (font);

    std::vector<std::int16_t> interleaved;
    for (int i = 0; i < frames; ++i)
        interleaved.insert (interleaved.end(), { left[(size_t) i], right[(size_t) i] });
    std::vector<float> interleavedFloat (interleaved.size());
    for (size_t i = 0; i < interleaved.size(); ++i)
        interleavedFloat[i] = interleaved[i] / 32768.0f;
    std::shared_ptr<const SampleMemory> shorts = SampleMemory::fromValues (2, interleaved);
    std::shared_ptr<const SampleMemory> floats = SampleMemory::fromValues (2, interleavedFloat);

    const std::map<std::string, std::function<std::unique_ptr<MSoundFile>()>> sources {
        { "font regions", [&] { return std::make_unique<MRegionSoundFile> (fontFile, positions, 2, (std::uint64_t) frames, rate); } },
        { "16-bit memory", [&] { return std::make_unique<MMemorySoundFile> (shorts, rate); } },
        { "float memory", [&] { return std::make_unique<MMemorySoundFile> (floats, rate); } },
    };

    for (const bool streaming : { false, true })
        for (const bool sixteenBit : { true, false })
        {
            SCOPED_TRACE (std::string (streaming ? "streaming" : "in memory") + (sixteenBit ? ", 16-bit" : ", float"));
            const auto recipe = pairInstrument (streaming, sixteenBit);
            const auto path = temp.file ("pair.lrx");
            std::string error;
            ASSERT_TRUE (writer::writeInstrument (recipe, path, error)) << error;

            MInstrument fromWav;
            fromWav.setSampleRate (44100.0f);
            ASSERT_TRUE (fromWav.loadInstrument (path)) << fromWav.getLoadError();
            const auto expected = renderNote (fromWav);
            ASSERT_GT (*std::max_element (expected.begin(), expected.end()), 0.1f);

            // The recipe from bytes in memory, its one sample from the source.
            std::vector<std::uint8_t> bytes;
            ASSERT_TRUE (writer::writeInstrument (recipe, bytes, temp.file ("nowhere/pair.lrx"), error)) << error;

            for (const auto& [name, make] : sources)
            {
                SCOPED_TRACE (name);
                NamedSource source;
                source.make = make;
                MInstrument fromSource;
                fromSource.setSampleRate (44100.0f);
                ASSERT_TRUE (fromSource.loadInstrument (SharedFile::fromBytes (bytes), temp.file ("nowhere/pair.lrx"), &source))
                    << fromSource.getLoadError();
                EXPECT_TRUE (fromSource.getMissingSamples().empty());
                EXPECT_EQ (largestDifference (renderNote (fromSource), expected), 0.0);
            }
        }
}

// Reads from any frame in either format deliver the WAV's values, cut at the end; copies read on
// their own; a region the file does not wholly hold counts only the frames it does.
TEST (SampleSources, ReadsMatchTheWavFrameForFrame)
{
    TempFolder temp;
    const auto left = channelValues (0);
    writer::WavRecipe wav;
    wav.sampleRate = rate;
    for (const auto v : left)
        wav.samples.push_back (v / 32768.0f);
    ASSERT_TRUE (writer::writeWav (temp.file ("mono.wav"), wav));

    std::vector<std::uint8_t> font (2 * frames + 10);
    std::memcpy (font.data() + 10, left.data(), 2 * frames);
    const std::int64_t at = 10;
    MRegionSoundFile region (SharedFile::fromBytes (font), &at, 1, frames, rate);
    MMemorySoundFile memory (SampleMemory::fromValues (1, left), rate);
    MWaveFile file;
    ASSERT_TRUE (file.open (temp.file ("mono.wav")));

    for (MSoundFile* source : { (MSoundFile*) &region, (MSoundFile*) &memory })
    {
        ASSERT_EQ (source->getNumFrames(), (std::uint64_t) frames);
        auto copy = source->copySource();
        ASSERT_NE (copy, nullptr);

        for (const std::uint64_t from : { std::uint64_t (0), std::uint64_t (12345), std::uint64_t (frames - 100) })
        {
            std::vector<std::int16_t> got (500, 7), want (500, 7);
            std::vector<float> gotF (500, 7.0f), wantF (500, 7.0f);
            file.seek (from), source->seek (from), copy->seek (from);
            const auto n = file.read16 (want.data(), 500);
            EXPECT_EQ (source->read16 (got.data(), 500), n);
            EXPECT_EQ (got, want);
            EXPECT_EQ (copy->readFloat (gotF.data(), 500), n);
            file.seek (from);
            file.readFloat (wantF.data(), 500);
            EXPECT_EQ (gotF, wantF);
        }

        EXPECT_EQ (source->identity().local, copy->identity().local);
    }

    const std::int64_t late = (std::int64_t) font.size() - 21;
    EXPECT_EQ (MRegionSoundFile (SharedFile::fromBytes (font), &late, 1, frames, rate).getNumFrames(), 10u);
    const std::int64_t beyond = (std::int64_t) font.size();
    EXPECT_FALSE (MRegionSoundFile (SharedFile::fromBytes (font), &beyond, 1, frames, rate).isOpen());
    EXPECT_FALSE (MMemorySoundFile (nullptr, rate).isOpen());
}
