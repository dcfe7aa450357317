#include "HostHarness.h"

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include <cstdlib>

// The loaded plug-ins read and write their settings file under the user's home folder and the
// LV2 host searches it for bundles: give every run a fresh, empty home of its own.
namespace
{
    // The loaded formats hold plug-in libraries that must go before the framework shuts down.
    class FormatsEnvironment : public ::testing::Environment
    {
    public:
        void TearDown() override { lrxhost::releaseFormats(); }
    };
}

int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);
    ::testing::AddGlobalTestEnvironment (new FormatsEnvironment());

    const auto home = juce::File::createTempFile ("lrx-host-home");
    home.createDirectory();
    setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);
    setenv ("XDG_CONFIG_HOME", home.getChildFile (".config").getFullPathName().toRawUTF8(), 1);

    int result = 0;

    {
        juce::ScopedJuceInitialiser_GUI framework;
        result = RUN_ALL_TESTS();
    }

    home.deleteRecursively();
    return result;
}
