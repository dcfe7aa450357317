// What plug-in validators do to the built plug-in, in each format: open it twice, run it at the
// usual rates and block sizes (and blocks shorter than announced), move every parameter from
// another thread while audio runs, switch the extra buses off and on, save and restore the state.
// Nothing may crash and every output sample must be finite.
#include "HostHarness.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using lrxhost::Format;

namespace
{
    // Each test runs once for every Format listed in the instantiation at the end of the file, and
    // each run loads a fresh plug-in.
    class ValidatorStress : public ::testing::TestWithParam<Format>
    {
    protected:
        // Renders on its own thread, as a host's audio thread does, until stopped.
        class AudioThread
        {
        public:
            // The lambda captures this and uses the three atomics at once. Members are initialised
            // in declaration order, and thread is declared after them, so they are ready before
            // the rendering thread starts.
            AudioThread (juce::AudioPluginInstance& p, int blockSize)
                : thread ([this, &p, blockSize]
                  {
                      int block = 0;

                      while (! stop.load())
                      {
                          // Blocks 2, 5, 8, … are a third of the prepared size, for example 85
                          // frames when 256 was announced, so the plug-in also sees blocks shorter
                          // than it was prepared for.
                          const auto frames = (block % 3 == 2) ? blockSize / 3 : blockSize;

                          if (! lrxhost::renderBlock (p, frames, block % 16 == 0))
                              nonFinite = true;

                          ++block;
                          // Holds the count of finished blocks, so that a test can check rendering
                          // actually happened.
                          blocks = block;
                      }
                  })
            {
            }

            // Joining in the destructor means a test that leaves scope early still stops rendering
            // before the plug-in, which is declared earlier, is destroyed.
            ~AudioThread() { finish(); }

            // Safe to call twice: after the first join the thread is no longer joinable, so the
            // destructor's call does nothing.
            void finish()
            {
                stop = true;

                if (thread.joinable())
                    thread.join();
            }

            std::atomic<bool> stop { false }, nonFinite { false };
            std::atomic<int> blocks { 0 };

        private:
            std::thread thread;
        };

        // Runs the message loop on the calling thread for the given time, so that work the plug-in
        // posts to the message thread is carried out.
        static void pumpMessages (int milliseconds)
        {
            juce::MessageManager::getInstance()->runDispatchLoopUntil (milliseconds);
        }
    };
}

TEST_P (ValidatorStress, OpensTwiceInARowAndSideBySide)
{
    // Two full load, prepare, render and release cycles one after the other, then two instances
    // alive together at different rates and block sizes.
    for (int round = 0; round < 2; ++round)
    {
        auto plugin = lrxhost::loadPlugin (GetParam());
        ASSERT_NE (plugin, nullptr);
        plugin->prepareToPlay (44100.0, 256);
        EXPECT_TRUE (lrxhost::renderBlock (*plugin, 256, true));
        plugin->releaseResources();
    }

    auto first = lrxhost::loadPlugin (GetParam());
    auto second = lrxhost::loadPlugin (GetParam());
    ASSERT_NE (first, nullptr);
    ASSERT_NE (second, nullptr);
    first->prepareToPlay (48000.0, 128);
    second->prepareToPlay (96000.0, 512);
    EXPECT_TRUE (lrxhost::renderBlock (*first, 128, true));
    EXPECT_TRUE (lrxhost::renderBlock (*second, 512, true));
}

TEST_P (ValidatorStress, ProcessesAtEveryRateAndBlockSizeAndShorterBlocks)
{
    auto plugin = lrxhost::loadPlugin (GetParam());
    ASSERT_NE (plugin, nullptr);

    for (const auto rate : { 44100.0, 48000.0, 96000.0 })
    {
        for (const auto block : { 64, 256, 1024 })
        {
            plugin->prepareToPlay (rate, block);

            // For a prepared size of 64, this renders 64, 32, 1, 17 and 64 frames. The flag is
            // true only for the full-size renders.
            for (const auto frames : { block, block / 2, 1, 17, block })
                ASSERT_TRUE (lrxhost::renderBlock (*plugin, frames, frames == block)) << rate << " Hz, " << frames << " of " << block;

            plugin->releaseResources();
        }
    }
}

TEST_P (ValidatorStress, ParametersMovedFromAnotherThreadWhileAudioRuns)
{
    auto plugin = lrxhost::loadPlugin (GetParam());
    ASSERT_NE (plugin, nullptr);
    plugin->prepareToPlay (48000.0, 128);
    const auto parameters = lrxhost::parametersInTableOrder (GetParam(), *plugin);

    // Checked before any thread starts, because the mover dereferences every pointer without
    // checking it.
    for (auto* p : parameters)
        ASSERT_NE (p, nullptr);

    AudioThread audio (*plugin, 128);
    std::atomic<bool> stopMoving { false };

    std::thread mover ([&]
    {
        // A fixed seed gives the same value sequence on every run.
        juce::Random random (7);

        // Loops without pausing, so parameter writes overlap rendering as densely as possible.
        while (! stopMoving.load())
            for (auto* p : parameters)
                p->setValueNotifyingHost (random.nextFloat());
    });

    // Formats that tell their controller about changes do it on the message thread.
    for (int i = 0; i < 30 && ! audio.nonFinite; ++i)
        pumpMessages (10);

    // Both threads are stopped and joined before releaseResources, so no other thread touches the
    // plug-in while it releases.
    stopMoving = true;
    mover.join();
    audio.finish();

    EXPECT_FALSE (audio.nonFinite.load());
    // Without this check, a non-finite flag of false could also mean that no block was ever
    // rendered.
    EXPECT_GT (audio.blocks.load(), 0);
    plugin->releaseResources();
}

TEST_P (ValidatorStress, SwitchesTheExtraBusesOffAndOn)
{
    auto plugin = lrxhost::loadPlugin (GetParam());
    ASSERT_NE (plugin, nullptr);

    // A format may refuse a layout; whatever the layout, the plug-in must render it.
    plugin->disableNonMainBuses();
    // After disabling, the main output bus is expected to be stereo.
    EXPECT_EQ (plugin->getChannelLayoutOfBus (false, 0), juce::AudioChannelSet::stereo());
    plugin->prepareToPlay (44100.0, 256);
    EXPECT_TRUE (lrxhost::renderBlock (*plugin, 256, true));
    plugin->releaseResources();

    EXPECT_TRUE (plugin->enableAllBuses());
    // With every bus enabled the plug-in has 32 output channels, the same count the version-2
    // effect reports.
    EXPECT_EQ (plugin->getTotalNumOutputChannels(), 32);
    plugin->prepareToPlay (44100.0, 256);
    EXPECT_TRUE (lrxhost::renderBlock (*plugin, 256, true));
    plugin->releaseResources();
}

TEST_P (ValidatorStress, SavesAndRestoresTheStateWhileAudioRuns)
{
    auto plugin = lrxhost::loadPlugin (GetParam());
    ASSERT_NE (plugin, nullptr);
    plugin->prepareToPlay (44100.0, 256);

    {
        // The scope destroys the rendering thread before releaseResources runs below.
        AudioThread audio (*plugin, 256);

        for (int i = 0; i < 20; ++i)
        {
            juce::MemoryBlock state;
            plugin->getStateInformation (state);
            // The plug-in's own chunk, taken out of this format's host state, must parse as well
            // formed on every round.
            ASSERT_TRUE (lrxhost::parseChunk (lrxhost::pluginChunkFromHostState (GetParam(), state)).wellFormed);
            // Restores the state that was just saved while the audio thread keeps rendering, so
            // restoring and processing overlap.
            plugin->setStateInformation (state.getData(), (int) state.getSize());
            pumpMessages (2);
        }

        audio.finish();
        EXPECT_FALSE (audio.nonFinite.load());
    }

    plugin->releaseResources();
}

// The name generator gives each instantiation the format's name as its suffix.
INSTANTIATE_TEST_SUITE_P (Formats, ValidatorStress,
                          ::testing::Values (Format::vst2, Format::vst3, Format::lv2),
                          [] (const auto& test) { return lrxhost::formatName (test.param); });
