#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include <cstdlib>

// The main of the test programs that run plug-in code (the processor tests and the host tests):
// the code under test needs the framework's message manager, as in a host, and reads and writes
// its settings file under the user's home, where the LV2 host also looks for bundles. Every run
// gets a fresh, empty home of its own.
int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);

    const auto home = juce::File::createTempFile ("lrx-test-home");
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
