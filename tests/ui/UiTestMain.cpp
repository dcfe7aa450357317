#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include <cstdlib>

// The processor needs the framework's message manager, as in a host. Its settings file lives
// under the user's home: every run gets a fresh, empty home of its own.
int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);

    const auto home = juce::File::createTempFile ("lrx-ui-home");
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
