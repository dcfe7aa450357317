// Loads of several instances at once against the process's shared sample memory. Every test here
// runs under ThreadSanitizer too.

#include "FileFixtures.h"
#include "MInstrument.h"
#include "model/SharedSampleMemory.h"
#include "writer/InstrumentWriter.h"
#include "writer/WavWriter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

using namespace lrx;
using lrx::testing::TempFolder;

namespace
{
    std::vector<std::shared_ptr<const SampleMemory>> blocksOf (const MInstrument& instrument)
    {
        std::vector<std::shared_ptr<const SampleMemory>> blocks;

        for (int g = 0; g < instrument.model().getNumGroups(); ++g)
            for (const auto& zone : instrument.model().getGroup (g)->zones)
                blocks.push_back (zone->getSampleMemory());

        return blocks;
    }

    // Six stereo samples (s.wav), sample s holding the value 1000 * s + frame % 1000 in both channels, and
    // two zones per sample.
    std::string writeInstrument (const TempFolder& temp, bool streaming)
    {
        auto recipe = writer::defaultInstrument();
        recipe.settings.streamingStored = streaming ? 1 : 0;
        recipe.settings.streamBufferFramesStored = 2048;
        writer::GroupRecipe group;
        group.settings = writer::defaultGroupSettings();

        for (int s = 0; s < 6; ++s)
        {
            const auto name = std::to_string (s).append (".wav");
            std::vector<std::uint8_t> data;

            for (int i = 0; i < 20000; ++i)
                for (int c = 0; c < 2; ++c)
                {
                    const auto v = 1000 * s + i % 1000;
                    data.push_back ((std::uint8_t) v);
                    data.push_back ((std::uint8_t) (v >> 8));
                }

            writer::WavRecipe wav;
            wav.channels = 2;
            wav.rawData = data;
            EXPECT_TRUE (writer::writeWav (temp.file (name), wav));

            for (int layer = 0; layer < 2; ++layer)
            {
                writer::ZoneRecipe zone;
                zone.sampleName = name;
                zone.sourcePath = temp.file (name);
                zone.settings = writer::defaultZoneSettings (40 + s, 40 + s, 40 + s, layer * 64, layer * 64 + 63);
                group.zones.push_back (zone);
            }
        }

        recipe.groups = { group };
        std::string error;
        const auto path = temp.file (streaming ? "streaming.lrx" : "in memory.lrx");
        EXPECT_TRUE (writer::writeInstrument (recipe, path, error)) << error;
        return path;
    }

    // Each zone's block holds its sample's values.
    bool holdsItsSamples (const MInstrument& instrument)
    {
        const auto blocks = blocksOf (instrument);

        if (blocks.size() != 12)
            return false;

        for (std::size_t z = 0; z < blocks.size(); ++z)
            if (blocks[z] == nullptr || blocks[z]->shortFrames()[2 * 1234 + 1] != (std::int16_t) (1000 * (int) (z / 2) + 234))
                return false;

        return true;
    }
}

// Two loads that want one block at the same moment: it is made once and both get it.
TEST (SharedSampleMemoryThreads, TwoLoadsWantingOneBlockAtOnceShareIt)
{
    for (int round = 0; round < 20; ++round)
    {
        SampleMemory::Key key;
        key.file = { 1, 0x5eed0000u + (std::uint64_t) round, 64, std::chrono::steady_clock::now().time_since_epoch().count() };
        std::atomic<int> asking { 0 }, makes { 0 };

        const auto obtain = [&]
        {
            ++asking;

            return SharedSampleMemory::instance().obtain (key, [&]
            {
                ++makes;

                // Until the other load has asked too, so that it finds this block in the making.
                while (asking.load() < 2)
                    std::this_thread::yield();

                std::this_thread::sleep_for (std::chrono::milliseconds (2));
                return SharedSampleMemory::Block (SampleMemory::fromValues (1, std::vector<std::int16_t> (64, (std::int16_t) round)));
            });
        };

        SharedSampleMemory::Block first, second;
        std::thread other ([&] { second = obtain(); });
        first = obtain();
        other.join();

        ASSERT_NE (first, nullptr);
        EXPECT_EQ (first, second);
        EXPECT_EQ (makes.load(), 1);
        EXPECT_EQ (first->shortFrames()[63], round);
    }
}

// Two instances load the same instrument over and over at once, one of them unloading between its
// loads; every load holds the right frames, and once both have loaded they hold one copy.
TEST (SharedSampleMemoryThreads, InstancesLoadingAndUnloadingAtOnceShare)
{
    TempFolder temp;

    for (const bool streaming : { false, true })
    {
        SCOPED_TRACE (streaming ? "streaming" : "in memory");
        const auto path = writeInstrument (temp, streaming);
        MInstrument loading, unloading;
        std::atomic<int> wrong { 0 };

        std::thread other ([&]
        {
            for (int i = 0; i < 8; ++i)
            {
                if (! unloading.loadInstrument (path) || ! holdsItsSamples (unloading))
                    ++wrong;

                unloading.clear();
            }

            if (! unloading.loadInstrument (path))
                ++wrong;
        });

        for (int i = 0; i < 8; ++i)
            if (! loading.loadInstrument (path) || ! holdsItsSamples (loading))
                ++wrong;

        other.join();

        EXPECT_EQ (wrong.load(), 0);
        EXPECT_TRUE (holdsItsSamples (unloading));
        EXPECT_EQ (blocksOf (loading), blocksOf (unloading));
    }
}
