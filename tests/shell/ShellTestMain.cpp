#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

// The processor needs the framework's message manager, as in a host.
int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);
    juce::ScopedJuceInitialiser_GUI framework;
    return RUN_ALL_TESTS();
}
