#pragma once

// An SFZ region's envelopes, filter, LFOs, cross-fades and note-start variations as the zone's
// modulation record; docs/import.md has the table and the laws.

#include "Importer.h"
#include "SfzParser.h"
#include "model/ZoneModulation.h"

namespace lrx::import
{

// The record of a region played at the given velocity (what the ampeg_, fileg_ and pitcheg_
// velocity opcodes need; the others do not depend on it). keyOffset moves the key opcodes as
// the <control> header says. What the record cannot hold is reported.
ZoneModulation sfzModulation (const SfzRegion& region, double velocity, int keyOffset, ImportReport& report);

// Whether the region's envelopes depend on velocity (an ampeg_vel2*, fileg_vel2* or
// pitcheg_vel2* opcode): the mapping then gives each band of velocities a record of its own.
bool sfzEnvelopesFollowVelocity (const SfzRegion& region);

// The band of velocities that shares one record.
constexpr int sfzVelocityBand = 16;

} // namespace lrx::import
