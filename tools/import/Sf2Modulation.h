#pragma once

// A SoundFont zone's envelopes, LFOs and filter as the zone's modulation record, read the way
// FluidSynth (the renderer the fonts are balanced on) plays them; docs/import.md has the table.

#include "Importer.h"
#include "Sf2Reader.h"
#include "model/ZoneModulation.h"

#include <string>
#include <vector>

namespace lrx::import
{

// Seconds from timecents: -12000 and below are 0, the rest is capped at 100 s.
double sf2Seconds (int timecents);

// Hz from absolute cents (8.176 Hz at 0).
double sf2Hertz (double absoluteCents);

// What the zone's modulators, the format's defaults among them, ask of the record. The defaults
// are laid under the instrument zone's modulators (one of a kind replaces the default) and the
// preset zone's are added (one of a kind adds its amount). The record follows the mod wheel to
// vibrato depth and velocity to cutoff (the default one only when the options ask for it); the
// player follows the defaults of level, pan and pitch bend itself; notCarried names the rest.
struct Sf2ModulatorEffect
{
    float modWheelToVibrato = 0.0f;
    float cutoffVelocity = 0.0f;
    CutoffVelocityLaw cutoffVelocityLaw = CutoffVelocityLaw::linear;
    std::vector<std::string> notCarried;
};

Sf2ModulatorEffect sf2ModulatorEffect (const Sf2Zone& zone, const ImportOptions& options);

// The zone's record: both envelopes, both LFOs, the filter and the modulators above.
ZoneModulation sf2Modulation (const Sf2Zone& zone, const ImportOptions& options);

// The zone's gain in dB from initialAttenuation (scaled as the options say) and, for a zone
// whose filter is on, the gain the filter's resonance takes away (half its height).
double sf2GainDb (const Sf2Zone& zone, const ImportOptions& options);

} // namespace lrx::import
