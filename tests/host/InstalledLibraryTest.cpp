#include "HostHarness.h"

#include "writer/InstrumentWriter.h"
#include "writer/WavWriter.h"

#include <gtest/gtest.h>

// A plug-in installed with an instrument folder beside it, named after its binary or bundle,
// offers those instruments as programs, loads the first one by itself, changes program through
// the host, and comes back from a saved state with its instrument and edited settings.
using namespace lrxhost;

namespace
{
    // 26 characters, 30 bytes of UTF-8: a version-2 host gets it cut to at most 24 bytes, at a
    // character boundary.
    const std::string longName = "Flügel – Konzertsaal Ärger";

    struct Installation
    {
        juce::File root = juce::File::createTempFile ("lrx-installed");
        std::unique_ptr<juce::AudioPluginFormat> format;
        juce::String identifier;

        explicit Installation (Format kind, bool withInstruments = true)
        {
            root.createDirectory();
            const juce::File built (kind == Format::vst2 ? juce::String (vst2Path())
                                  : kind == Format::vst3 ? juce::String (LRX_VST3_PATH)
                                                         : juce::String (LRX_LV2_FOLDER) + "/VORNTAL_Piano_v3.lv2");

            switch (kind)
            {
                case Format::vst2:
                    built.copyFileTo (root.getChildFile ("Player.so"));
                    identifier = root.getChildFile ("Player.so").getFullPathName();
                    format = std::make_unique<juce::VSTPluginFormat>();
                    break;

                case Format::vst3:
                {
                    // The library inside a bundle carries the bundle's name.
                    const auto bundle = root.getChildFile ("Player.vst3");
                    built.copyDirectoryTo (bundle);
                    const auto binaries = bundle.getChildFile ("Contents").getChildFile ("x86_64-linux");
                    binaries.getChildFile ("VORNTAL_Piano_v3.so").moveFileTo (binaries.getChildFile ("Player.so"));
                    identifier = bundle.getFullPathName();
                    format = std::make_unique<juce::VST3PluginFormat>();
                    break;
                }

                case Format::lv2:
                {
                    built.copyDirectoryTo (root.getChildFile ("Player.lv2"));
                    auto lv2 = std::make_unique<juce::LV2PluginFormat>();
                    lv2->searchPathsForPlugins (juce::FileSearchPath (root.getFullPathName()), false, false);
                    identifier = LRX_LV2_URI;
                    format = std::move (lv2);
                    break;
                }
            }

            if (! withInstruments)
                return;

            const auto folder = root.getChildFile ("Player.instruments");
            writeInstrument (folder.getChildFile ("A.lrx"), "Alpha");
            writeInstrument (folder.getChildFile ("B.lrx"), "Beta");
            writeInstrument (folder.getChildFile ("C.lrx"), longName);
        }

        ~Installation()
        {
            format.reset();
            root.deleteRecursively();
        }

        static void writeInstrument (const juce::File& file, const std::string& name)
        {
            file.getParentDirectory().createDirectory();
            const auto wav = file.getSiblingFile (juce::String (name) + ".wav");
            lrx::writer::WavRecipe tone;
            tone.samples = lrx::writer::sine (261.6, 44100.0, 44100, 1);
            ASSERT_TRUE (lrx::writer::writeWav (wav.getFullPathName().toStdString(), tone));

            auto recipe = lrx::writer::defaultInstrument();
            recipe.name = name;
            recipe.vendor = "Pellmark";
            lrx::writer::GroupRecipe group;
            group.settings = lrx::writer::defaultGroupSettings();
            group.settings.active = 1;
            group.zones.push_back ({ wav.getFileName().toStdString(), {}, lrx::writer::defaultZoneSettings (60), {} });
            recipe.groups.push_back (group);

            std::string error;
            ASSERT_TRUE (lrx::writer::writeInstrument (recipe, file.getFullPathName().toStdString(), error)) << error;
        }

        std::unique_ptr<juce::AudioPluginInstance> load()
        {
            juce::OwnedArray<juce::PluginDescription> found;
            format->findAllTypesForFile (found, identifier);

            if (found.size() != 1)
            {
                ADD_FAILURE() << "found " << found.size() << " plug-ins in " << identifier;
                return {};
            }

            juce::String error;
            auto instance = format->createInstanceFromDescription (*found[0], 44100.0, 512, error);
            EXPECT_NE (instance, nullptr) << error;

            if (instance != nullptr)
                instance->prepareToPlay (44100.0, 512);

            return instance;
        }
    };

    // Waits until the plug-in's state names the given instrument and a note sounds.
    bool waitForInstrument (Format kind, juce::AudioPluginInstance& instance, const juce::String& fileName)
    {
        for (int attempt = 0; attempt < 400; ++attempt)
        {
            const auto chunk = parseChunk (pluginChunk (kind, instance));

            if (chunk.wellFormed && juce::String::fromUTF8 (chunk.path.c_str()).endsWith (fileName))
            {
                float peak = 0.0f;
                renderBlock (instance, 512, true, &peak);

                for (int i = 0; i < 4 && peak < 0.01f; ++i)
                    renderBlock (instance, 512, false, &peak);

                if (peak > 0.01f)
                    return true;
            }

            renderBlock (instance, 64, false);
            juce::Thread::sleep (25);
        }

        return false;
    }
}

class InstalledLibrary : public ::testing::TestWithParam<Format> {};

TEST_P (InstalledLibrary, ProgramsLoadingAndRestore)
{
    const auto kind = GetParam();
    Installation installation (kind);

    juce::MemoryBlock saved;

    {
        auto instance = installation.load();
        ASSERT_NE (instance, nullptr);

        ASSERT_TRUE (waitForInstrument (kind, *instance, "A.lrx"));

        // LV2 declares its programs in the bundle's manifest when it is built, so an installed
        // library cannot appear there as programs.
        if (kind != Format::lv2)
        {
            ASSERT_EQ (instance->getNumPrograms(), 3);
            EXPECT_EQ (instance->getProgramName (0), "Alpha");
            EXPECT_EQ (instance->getProgramName (1), "Beta");

            const auto full = juce::String::fromUTF8 (longName.c_str());
            const auto shown = instance->getProgramName (2);

            if (kind == Format::vst2)
            {
                EXPECT_LE (shown.getNumBytesAsUTF8(), 24u);
                EXPECT_GE (shown.getNumBytesAsUTF8(), 21u);
                EXPECT_TRUE (full.startsWith (shown)) << shown;
            }
            else
            {
                EXPECT_EQ (shown, full);
            }

            instance->setCurrentProgram (1);
            ASSERT_TRUE (waitForInstrument (kind, *instance, "B.lrx"));
        }

        // Gain, host index 0: -12 dB.
        auto* gain = parametersInTableOrder (kind, *instance)[0];
        ASSERT_NE (gain, nullptr);

        // The value reaches the plug-in with a block (LV2: its control port). A load still under
        // way when it arrives replaces the settings with the instrument's own, and an LV2 control
        // port is passed on only when its value changes, so the value is nudged until it holds.
        bool set = false;
        for (int attempt = 0; attempt < 200 && ! set; ++attempt)
        {
            gain->setValueNotifyingHost ((attempt % 2 == 0 ? 48.0f : 47.0f) / 66.0f);
            renderBlock (*instance, 64, false);
            set = std::abs (parseChunk (pluginChunk (kind, *instance)).field<float> (48) + 12.0f) < 1e-3f;

            if (! set)
                juce::Thread::sleep (10);
        }

        EXPECT_TRUE (set);
        instance->getStateInformation (saved);
    }

    auto fresh = installation.load();
    ASSERT_NE (fresh, nullptr);
    // The fresh instance starts loading its first instrument; the restored state replaces it.
    fresh->setStateInformation (saved.getData(), (int) saved.getSize());
    ASSERT_TRUE (waitForInstrument (kind, *fresh, kind != Format::lv2 ? "B.lrx" : "A.lrx"));

    bool restored = false;
    for (int attempt = 0; attempt < 200 && ! restored; ++attempt)
    {
        restored = std::abs (parseChunk (pluginChunk (kind, *fresh)).field<float> (48) + 12.0f) < 1e-3f;
        renderBlock (*fresh, 64, false);
        juce::Thread::sleep (10);
    }

    EXPECT_TRUE (restored);
}

INSTANTIATE_TEST_SUITE_P (Formats, InstalledLibrary, ::testing::Values (Format::vst2, Format::vst3, Format::lv2),
                          [] (const auto& instance) { return formatName (instance.param); });

// Two formats installed side by side in their own folders, one settings file: the VST3 build with
// the library beside it, the version-2 build without. The version-2 build offers the library the
// VST3 build found; a second VST3 copy with instruments of its own keeps those.
TEST (InstalledLibrary, AFormatWithoutInstrumentsFindsTheLibraryAnotherFound)
{
    Installation withLibrary (Format::vst3);
    Installation without (Format::vst2, false);

    {
        auto instance = withLibrary.load();
        ASSERT_NE (instance, nullptr);
        ASSERT_TRUE (waitForInstrument (Format::vst3, *instance, "A.lrx"));
    }

    {
        auto instance = without.load();
        ASSERT_NE (instance, nullptr);
        EXPECT_EQ (instance->getNumPrograms(), 3);
        EXPECT_EQ (instance->getProgramName (1), "Beta");
        EXPECT_TRUE (waitForInstrument (Format::vst2, *instance, "A.lrx"));
    }

    // Two instruments: a VST3 host sees a program list only for more than one program.
    Installation other (Format::vst3, false);
    Installation::writeInstrument (other.root.getChildFile ("Player.instruments").getChildFile ("Own 1.lrx"), "Own 1");
    Installation::writeInstrument (other.root.getChildFile ("Player.instruments").getChildFile ("Own 2.lrx"), "Own 2");
    auto instance = other.load();
    ASSERT_NE (instance, nullptr);
    ASSERT_TRUE (waitForInstrument (Format::vst3, *instance, "Own 1.lrx"));
    EXPECT_EQ (instance->getNumPrograms(), 2);
    EXPECT_EQ (instance->getProgramName (1), "Own 2");
}
