// The player's editor in the version-2 and VST3 formats, as hosts use it: opened, resized, closed while
// audio runs on another thread, opened again, and opened for two instances at once.
#include "HostHarness.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using lrxhost::Format;

namespace
{
    class EditorInHost : public ::testing::TestWithParam<Format> {};

    // Renders blocks on a thread of its own, as a host's audio thread does, until stopped.
    struct AudioThread
    {
        explicit AudioThread (juce::AudioPluginInstance& p)
            : plugin (p), thread ([this] {
                  while (! stop)
                  {
                      finite = lrxhost::renderBlock (plugin, 256, (blocks++ % 8) == 0) && finite;
                      std::this_thread::sleep_for (std::chrono::milliseconds (2));
                  }
              })
        {
        }

        ~AudioThread()
        {
            stop = true;
            thread.join();
        }

        juce::AudioPluginInstance& plugin;
        std::atomic<bool> stop { false };
        std::atomic<bool> finite { true };
        std::atomic<int> blocks { 0 };
        std::thread thread;
    };

    void runMessages (int ms)
    {
        const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) ms;

        while (juce::Time::getMillisecondCounter() < end)
            juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
    }
}

TEST_P (EditorInHost, OpensResizesAndClosesWhileAudioRuns)
{
    auto plugin = lrxhost::loadPlugin (GetParam());
    ASSERT_NE (plugin, nullptr);
    ASSERT_TRUE (plugin->hasEditor());
    plugin->prepareToPlay (44100.0, 512);

    {
        AudioThread audio (*plugin);

        for (int round = 0; round < 3; ++round)
        {
            std::unique_ptr<juce::AudioProcessorEditor> editor (plugin->createEditorIfNeeded());
            ASSERT_NE (editor, nullptr);
            EXPECT_GT (editor->getWidth(), 0);
            EXPECT_GT (editor->getHeight(), 0);
            editor->setSize (editor->getWidth() + 10, editor->getHeight() + 10);
            runMessages (120);
            plugin->editorBeingDeleted (editor.get());
        }

        runMessages (50);
        EXPECT_TRUE (audio.finite);
        EXPECT_GT (audio.blocks.load(), 0);
    }
}

TEST_P (EditorInHost, TwoInstancesShowTheirEditorsAtOnce)
{
    auto first = lrxhost::loadPlugin (GetParam());
    auto second = lrxhost::loadPlugin (GetParam());
    ASSERT_NE (first, nullptr);
    ASSERT_NE (second, nullptr);
    first->prepareToPlay (44100.0, 512);
    second->prepareToPlay (48000.0, 256);

    std::unique_ptr<juce::AudioProcessorEditor> a (first->createEditorIfNeeded());
    std::unique_ptr<juce::AudioProcessorEditor> b (second->createEditorIfNeeded());
    ASSERT_NE (a, nullptr);
    ASSERT_NE (b, nullptr);
    EXPECT_TRUE (lrxhost::renderBlock (*first, 256, true));
    EXPECT_TRUE (lrxhost::renderBlock (*second, 256, true));
    runMessages (100);

    first->editorBeingDeleted (a.get());
    a.reset();
    EXPECT_TRUE (lrxhost::renderBlock (*second, 256, true));
    second->editorBeingDeleted (b.get());
}

// LV2 is left out: the framework's LV2 host puts its editor window on the desktop at once, and
// under a display without a window manager (Xvfb in ./dev test) JUCE 7.0.5 then stops on an X
// error (it asks for a window-manager property whose atom does not exist).
INSTANTIATE_TEST_SUITE_P (Formats, EditorInHost, ::testing::Values (Format::vst2, Format::vst3),
                          [] (const auto& test) { return lrxhost::formatName (test.param); });
