#pragma once

// A SoundFont zone's envelopes, LFOs and filter as the zone's modulation record, read the way
// FluidSynth (the renderer the fonts are balanced on) plays them; docs/import.md has the table.

#include "Importer.h"
#include "Sf2Reader.h"
#include "model/ZoneModulation.h"

namespace lrx::import
{

// Seconds from timecents: -12000 and below are 0, the rest is capped at 100 s.
double sf2Seconds (int timecents);

// Hz from absolute cents (8.176 Hz at 0).
double sf2Hertz (double absoluteCents);

// The zone's record: both envelopes, both LFOs, the filter and the default modulators (mod
// wheel to vibrato depth; velocity to cutoff when the options ask for it).
ZoneModulation sf2Modulation (const Sf2Zone& zone, const ImportOptions& options);

// The zone's gain in dB from initialAttenuation (scaled as the options say) and, for a zone
// whose filter is on, the gain the filter's resonance takes away (half its height).
double sf2GainDb (const Sf2Zone& zone, const ImportOptions& options);

} // namespace lrx::import
