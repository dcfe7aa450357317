#include "CQRV.h"

#include "platform/Files.h"

// The wrappers of every format create the processor here.
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    lrx::platform::raiseOpenFileLimit (2048);
    return new CQRV();
}
