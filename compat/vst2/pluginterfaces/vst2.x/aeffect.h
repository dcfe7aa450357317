// The plug-in wrapper and host classes of the framework include this header for the
// version-2 plug-in interface. It forwards to the free FST headers (Debian's fst-dev).
#pragma once

#ifndef FST2VST
 #define FST2VST 1
#endif

// FST declares the speaker arrangement with a flexible array of speakers, while the framework
// sizes it as a structure holding 8 of them and writes up to 8 entries into an allocation of
// sizeof (VstSpeakerArrangement). We keep FST's definition under another name and give the
// framework a layout-identical structure with the fixed array.
#define VstSpeakerArrangement LrxFstFlexibleSpeakerArrangement
#include <fst.h>
#undef VstSpeakerArrangement

struct VstSpeakerArrangement
{
    int type;
    int numChannels;
    VstSpeakerProperties speakers[8];
};

static_assert (sizeof (VstSpeakerProperties) == 112, "speaker properties layout");
static_assert (sizeof (VstSpeakerArrangement) == 8 + 8 * sizeof (VstSpeakerProperties), "speaker arrangement layout");
