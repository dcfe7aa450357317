#include "FileFixtures.h"
#include "MInstrument.h"
#include "model/SharedSampleMemory.h"
#include "writer/InstrumentWriter.h"
#include "writer/WavWriter.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <vector>

using namespace lrx;
using lrx::testing::TempFolder;

namespace
{
    // A 16-bit mono sample whose frame i holds first + i.
    void writeRamp (const std::string& path, int frames, int first)
    {
        std::vector<std::uint8_t> data;

        for (int i = 0; i < frames; ++i)
        {
            const auto v = first + i;
            data.push_back ((std::uint8_t) v);
            data.push_back ((std::uint8_t) (v >> 8));
        }

        writer::WavRecipe recipe;
        recipe.rawData = data;
        ASSERT_TRUE (writer::writeWav (path, recipe));
    }

    // Zone 0 and 1 play a.wav (two velocity layers, one block), zone 2 plays b.wav.
    std::string writeInstrument (const TempFolder& temp, bool embed, bool streaming)
    {
        auto recipe = writer::defaultInstrument();
        recipe.embed = embed;
        recipe.settings.streamingStored = streaming ? 1 : 0;
        recipe.settings.streamBufferFramesStored = 1000;
        writer::GroupRecipe group;
        group.settings = writer::defaultGroupSettings();

        for (const auto* sample : { "a.wav", "a.wav", "b.wav" })
        {
            writer::ZoneRecipe zone;
            zone.sampleName = sample;
            zone.sourcePath = temp.file (sample);
            zone.settings = writer::defaultZoneSettings (60, 0, 127, group.zones.empty() ? 0 : 64, group.zones.empty() ? 63 : 127);
            group.zones.push_back (zone);
        }

        recipe.groups = { group };
        std::string error;
        const auto path = temp.file (embed ? "embedded.lrx" : "referenced.lrx");
        EXPECT_TRUE (writer::writeInstrument (recipe, path, error)) << error;
        return path;
    }

    std::unique_ptr<MInstrument> load (const std::string& path)
    {
        auto instrument = std::make_unique<MInstrument>();
        EXPECT_TRUE (instrument->loadInstrument (path)) << instrument->getLoadError();
        return instrument;
    }

    std::vector<std::shared_ptr<const SampleMemory>> blocksOf (const MInstrument& instrument)
    {
        std::vector<std::shared_ptr<const SampleMemory>> blocks;

        for (const auto& zone : instrument.model().getGroup (0)->zones)
            blocks.push_back (zone->getSampleMemory());

        return blocks;
    }
}

// Two instances of one instrument hold one copy of each block. After the file changes on disk (its
// size, or its contents and modification time at the same size) a third instance reads the new
// frames, while the blocks of unchanged files stay shared. The blocks go with the last instance
// that holds them, and so do their entries.
TEST (SharedSampleMemory, InstancesShareBlocksUntilTheFileChanges)
{
    for (const bool embed : { false, true })
        for (const bool streaming : { false, true })
            for (const bool sameSize : { false, true })
            {
                SCOPED_TRACE (std::string (embed ? "embedded" : "referenced") + (streaming ? ", streaming" : ", in memory")
                              + (sameSize ? ", rewritten at the same size" : ", new size"));
                TempFolder temp;
                const auto entriesBefore = SharedSampleMemory::instance().countEntries();
                writeRamp (temp.file ("a.wav"), 3000, 0);
                writeRamp (temp.file ("b.wav"), 2000, 5000);
                const auto path = writeInstrument (temp, embed, streaming);

                auto first = load (path), second = load (path);
                auto held = blocksOf (*first);
                ASSERT_EQ (held.size(), 3u);
                EXPECT_EQ (blocksOf (*second), held);
                EXPECT_EQ (held[0], held[1]);
                EXPECT_NE (held[0], held[2]);
                ASSERT_NE (held[2], nullptr);
                EXPECT_EQ (held[2]->shortFrames()[7], 5007);

                // The changed file keeps its name; its time is set apart from the first write's, as
                // a later edit's would be.
                const auto changed = embed ? path : temp.file ("a.wav");
                const auto writtenAt = std::filesystem::last_write_time (changed);
                writeRamp (temp.file ("a.wav"), sameSize ? 3000 : 3001, 100);

                if (embed)
                    writeInstrument (temp, embed, streaming);

                std::filesystem::last_write_time (changed, writtenAt + std::chrono::seconds (2));

                auto third = load (path);
                auto fresh = blocksOf (*third);
                ASSERT_EQ (fresh.size(), 3u);
                ASSERT_NE (fresh[0], nullptr);
                EXPECT_NE (fresh[0], held[0]);
                EXPECT_EQ (fresh[1], fresh[0]);
                EXPECT_EQ (fresh[0]->shortFrames()[7], 107);
                EXPECT_EQ (held[0]->shortFrames()[7], 7);

                // b.wav did not change; inside a changed instrument file its block is new too.
                if (embed)
                    EXPECT_NE (fresh[2], held[2]);
                else
                    EXPECT_EQ (fresh[2], held[2]);

                std::vector<std::weak_ptr<const SampleMemory>> watched (held.begin(), held.end());
                watched.insert (watched.end(), fresh.begin(), fresh.end());
                first.reset();
                EXPECT_FALSE (watched[0].expired());

                second.reset();
                third.reset();
                EXPECT_FALSE (watched[0].expired());   // still held here

                held.clear();
                fresh.clear();

                for (const auto& block : watched)
                    EXPECT_TRUE (block.expired());

                EXPECT_EQ (SharedSampleMemory::instance().countEntries(), entriesBefore);
            }
}

// A source that cannot say what it is on disk (an instrument file read from bytes in memory) shares
// within its own load only.
TEST (SharedSampleMemory, BytesInMemoryAreNotSharedAcrossLoads)
{
    TempFolder temp;
    writeRamp (temp.file ("a.wav"), 3000, 0);
    writeRamp (temp.file ("b.wav"), 2000, 5000);
    const auto path = writeInstrument (temp, true, false);
    std::vector<std::uint8_t> bytes (std::filesystem::file_size (path));
    std::FILE* file = std::fopen (path.c_str(), "rb");
    ASSERT_NE (file, nullptr);
    ASSERT_EQ (std::fread (bytes.data(), 1, bytes.size(), file), bytes.size());
    std::fclose (file);

    MInstrument first, second;
    ASSERT_TRUE (first.loadInstrument (SharedFile::fromBytes (bytes), path, nullptr));
    ASSERT_TRUE (second.loadInstrument (SharedFile::fromBytes (bytes), path, nullptr));
    const auto a = blocksOf (first), b = blocksOf (second);
    ASSERT_EQ (a.size(), 3u);
    EXPECT_EQ (a[0], a[1]);
    EXPECT_NE (a[0], b[0]);
    EXPECT_EQ (b[0]->shortFrames()[7], 7);
}
