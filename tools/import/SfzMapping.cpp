/*
 * Maps a parsed SFZ document onto an instrument recipe. run reads the control header first,
 * because its key offset and default sample path apply to every region. It then maps the regions
 * in document order and lastly hands the collected SfzGroupPlan to the recipe. Samples are
 * converted once per normalised path and cached, and failed ones are remembered. Each region
 * becomes zone settings, a group key and one or more velocity bands; what the recipe cannot hold
 * goes to the report, and only a sample outside the confine folder stops the mapping.
 */
#include "SfzMapping.h"

#include "ImportCommon.h"
#include "SfzModulation.h"
#include "SfzOpcodes.h"

#include <algorithm>
#include <cmath>

namespace lrx::import
{

namespace fs = std::filesystem;

// Every reference member points at the caller's objects, which must outlive the mapping. sfzFolder
// is the base for relative sample paths.
SfzMapping::SfzMapping (const SfzDocument& d, const std::string& sfz, const std::string& instrument,
                        const ImportOptions& o, const SampleConverter& c, ImportReport& r)
    : document (d), sfzPath (sfz), instrumentPath (instrument), options (o), convert (c), report (r),
      sfzFolder (u8path (sfz).parent_path())
{
}

bool SfzMapping::run (writer::InstrumentRecipe& recipe, std::string& error)
{
    readControl();

    // The first region that returns false stops the import; regions that are only left out return
    // true.
    for (const auto& region : document.regions)
        if (! mapRegion (region, error))
            return false;

    // Empty when every region was left out, for example when no sample could be converted.
    if (plan.empty())
    {
        error = "no region of " + sfzPath + " could be imported";
        return false;
    }

    mapInstrument (recipe);
    return true;
}

// ------------------------------------------------------------------------------------------------
// Read

bool SfzMapping::read (const std::string& sfzPath, const ImportOptions& options, SfzDocument& document, std::string& error)
{
    // #include files are confined to confineTo when it is given, and otherwise to the SFZ file's
    // own folder.
    const auto folder = options.confineTo.empty() ? u8path (sfzPath).parent_path() : u8path (options.confineTo);
    const SfzLimits limits;
    const auto disk = diskReader (limits.maxFileBytes);
    std::string confineError;

    // Wraps the disk reader with the confine check. A refusal is remembered so that its message
    // replaces whatever error parseSfz sets.
    const SfzFileReader reader = [&] (const std::string& path, std::string& contents)
    {
        if (options.confine && ! isInside (folder, u8path (path)))
        {
            confineError = "the #include file " + path + " lies outside "
                         + (options.confineTo.empty() ? "the folder of " + sfzPath + " (--confine)" : "the library folder " + options.confineTo);
            return false;
        }

        return disk (path, contents);
    };

    if (! parseSfz (sfzPath, reader, limits, document, error))
    {
        if (! confineError.empty())
            error = confineError;
        return false;
    }

    return true;
}

void SfzMapping::readControl()
{
    auto control = [&] (const char* name) -> const std::string*
    {
        const auto it = document.control.find (name);
        return it == document.control.end() ? nullptr : &it->second;
    };

    // Every control opcode except the three read below is reported as not carried.
    for (const auto& [name, value] : document.control)
        if (name != "default_path" && name != "note_offset" && name != "octave_offset")
            report.notCarried.insert ("<control> " + notCarriedReason (name));

    double noteOffsetValue = 0.0, octaveOffsetValue = 0.0;
    number (control ("note_offset"), noteOffsetValue);
    number (control ("octave_offset"), octaveOffsetValue);
    // Offsets are clamped, then truncated to whole keys: note_offset=2 with octave_offset=-1 gives
    // keyOffset 2 - 12 = -10, which later shifts every region's keys, root and key switch.
    keyOffset = (int) clampD (noteOffsetValue, -127, 127) + 12 * (int) clampD (octaveOffsetValue, -10, 10);

    // Backslashes become forward slashes so that Windows-style paths split into folders on any
    // platform.
    defaultPath = control ("default_path") != nullptr ? *control ("default_path") : std::string();
    std::replace (defaultPath.begin(), defaultPath.end(), '\\', '/');

    for (const auto& w : document.warnings)
        report.warn (w);
}

// ------------------------------------------------------------------------------------------------
// Resolve

bool SfzMapping::resolveSample (const SfzRegion& region, const SampleInfo*& sample, std::string& error)
{
    // sample stays null on every early return that leaves the region out.
    sample = nullptr;
    const auto* sampleName = region.find ("sample");

    if (sampleName == nullptr || sampleName->empty())
    {
        report.warn ("the region at " + region.where + " has no sample and is left out");
        return true;
    }

    // A name starting with '*' has no file to convert.
    if ((*sampleName)[0] == '*')
    {
        report.notCarried.insert ("sample=" + *sampleName + " (generated waveforms are not carried)");
        return true;
    }

    // default_path is prefixed as text with no separator added, so it is used exactly as written.
    auto relative = defaultPath + *sampleName;
    std::replace (relative.begin(), relative.end(), '\\', '/');
    const auto source = u8path (relative).is_absolute() ? u8path (relative) : sfzFolder / u8path (relative);
    // Normalising collapses '.' and '..', so two spellings of one file share one cache entry and
    // one conversion.
    const auto sourcePath = pathString (source.lexically_normal());

    // This is the only case that stops the whole import; every other problem leaves just the
    // region out.
    if (options.confine && ! isInside (options.confineTo.empty() ? sfzFolder : u8path (options.confineTo), source))
    {
        error = "the sample " + *sampleName + " (" + region.where + ") lies outside "
              + (options.confineTo.empty() ? "the folder of " + sfzPath + " (--confine)" : "the library folder " + options.confineTo);
        return false;
    }

    // A source that already failed is skipped silently, so its warning appears once.
    if (failedSamples.count (sourcePath) != 0)
        return true;

    auto found = samples.find (sourcePath);

    if (found == samples.end())
    {
        SampleInfo info;
        std::string why;

        if (! convert (sourcePath, info, why))
        {
            report.warn (why + "; its regions are left out");
            failedSamples.insert (sourcePath);
            return true;
        }

        // std::map nodes do not move on insertion, so the pointer handed out below stays valid as
        // more samples are cached.
        found = samples.emplace (sourcePath, info).first;
    }

    sample = &found->second;
    return true;
}

// ------------------------------------------------------------------------------------------------
// Map: one region

bool SfzMapping::mapRegion (const SfzRegion& region, std::string& error)
{
    // Opcodes are reported before anything can leave the region out, so a skipped region still
    // lists what it would lose.
    reportOpcodes (region);

    const SampleInfo* sample = nullptr;

    if (! resolveSample (region, sample, error))
        return false;

    if (sample == nullptr)
        return true;

    PlannedZone planned;
    auto& z = planned.zone.settings;

    // mapKeys resets the zone settings to their defaults, so it must run before the other steps
    // write into them.
    if (! mapKeys (region, *sample, z))
        return true;

    mapPitchAndLevel (region, planned);

    if (! mapSampleRange (region, *sample, z))
        return true;

    mapLoop (region, *sample, z);
    mapEnvelope (region, z);

    // The key is taken once and shared by every velocity band made below.
    const auto key = mapGroupKey (region, planned);
    mapExclusive (region, planned);

    planned.zone.sampleName = sampleNameFor (options, instrumentPath, sample->wavPath);
    planned.zone.sourcePath = sample->wavPath;

    // Channels: one group per channel of a range.
    const int lowChannel = (int) clampD (numberOr (region, "lochan", 1), 1, 16);
    // Both ends are clamped to 1-16; add turns the range into groups.
    const int highChannel = (int) clampD (numberOr (region, "hichan", 16), 1, 16);

    // Every band goes in with the same key and channels. group_label names only a group that this
    // region creates.
    for (auto& band : mapModulation (region, planned))
        plan.add (key, band, lowChannel, highChannel, region.find ("group_label"));

    return true;
}

// The zone with its modulation record; envelopes that follow velocity give one zone per band of
// velocities, each with the envelopes at the band's middle velocity.
std::vector<SfzMapping::PlannedZone> SfzMapping::mapModulation (const SfzRegion& region, const PlannedZone& planned)
{
    const auto& z = planned.zone.settings;
    std::vector<PlannedZone> bands;
    // bandedZones counts over all regions.
    const bool banded = sfzEnvelopesFollowVelocity (region);

    // The bands multiply the zones by up to 8; past a budget the rest play at their middle velocity.
    if (banded && bandedZones >= maxBandedZones)
        report.notCarried.insert ("envelope velocity tracking beyond " + std::to_string (maxBandedZones)
                                  + " zones (the rest follow their middle velocity)");

    // The budget is checked before a region is split, so the last banded region may take the total
    // past maxBandedZones.
    if (! banded || bandedZones >= maxBandedZones)
    {
        bands.push_back (planned);
        // An unbanded zone's envelopes use its middle velocity: a range of 0-127 gives 63.5.
        bands.back().zone.modulation = sfzModulation (region, 0.5 * (z.lowVelocity + z.highVelocity), keyOffset, report);
        return bands;
    }

    for (int low = z.lowVelocity; low <= z.highVelocity;)
    {
        // Each band ends one below the next multiple of sfzVelocityBand, so only the first and
        // last band can be partial. Were the width 16, velocities 10-40 would give 10-15, 16-31
        // and 32-40, evaluated at 12.5, 23.5 and 36.
        const int high = std::min (z.highVelocity, (low / sfzVelocityBand + 1) * sfzVelocityBand - 1);
        auto band = planned;
        band.zone.settings.lowVelocity = low;
        band.zone.settings.highVelocity = high;
        band.zone.modulation = sfzModulation (region, 0.5 * (low + high), keyOffset, report);
        bands.push_back (band);
        ++bandedZones;
        low = high + 1;
    }

    return bands;
}

bool SfzMapping::mapKeys (const SfzRegion& region, const SampleInfo& sample, MZoneSettings& z)
{
    bool badKey = false;
    z = writer::defaultZoneSettings();

    // Keys: "key" sets all three, the specific opcodes win.
    const int key = keyOpcode (region, "key", -1, 0, badKey);
    // key only changes the defaults of lokey, hikey and pitch_keycenter. keyOffset is added
    // afterwards rather than inside keyOpcode.
    int lowKey = keyOpcode (region, "lokey", key >= 0 ? key : 0, 0, badKey);
    int highKey = keyOpcode (region, "hikey", key >= 0 ? key : 127, 0, badKey);
    int root = 60;

    // pitch_keycenter=sample takes the root stored in the sample, or 60 when it has none.
    if (const auto* centre = region.find ("pitch_keycenter"); centre != nullptr && *centre == "sample")
        root = sample.rootKey.value_or (60);
    else
        root = keyOpcode (region, "pitch_keycenter", key >= 0 ? key : 60, 0, badKey);

    if (badKey)
        report.warn ("the region at " + region.where + " has a key that is not a note; the default is used");

    lowKey += keyOffset;
    highKey += keyOffset;
    root += keyOffset;
    // Only the outer ends are clamped, so an offset can push a range out entirely: key=125 with
    // keyOffset 12 gives lowKey 137 and highKey 127, and the check below leaves the region out.
    lowKey = std::max (0, lowKey);
    highKey = std::min (127, highKey);

    const int lowVel = (int) clampD (numberOr (region, "lovel", 1), 0, 127);
    const int highVel = (int) clampD (numberOr (region, "hivel", 127), 0, 127);

    if (lowKey > highKey || lowVel > highVel)
    {
        report.warn ("the region at " + region.where + " covers no key or velocity and is left out");
        return false;
    }

    z.lowKey = lowKey;
    z.highKey = highKey;
    // lovel=1, the default, is stored as 0 so that the zone's range starts at the bottom.
    z.lowVelocity = lowVel == 1 ? 0 : lowVel;
    z.highVelocity = highVel;
    // The root is kept within -127..254 rather than 0-127, so an offset root beyond the keyboard
    // is stored as it is.
    z.rootKey = std::clamp (root, -127, 254);
    return true;
}

void SfzMapping::mapPitchAndLevel (const SfzRegion& region, PlannedZone& planned)
{
    auto& z = planned.zone.settings;
    // tune=-20 with transpose=2 gives 180 cents; the sum is clamped to ±12700.
    planned.cents = numberOr (region, "tune", 0) + 100.0 * numberOr (region, "transpose", 0);
    planned.cents = clampD (planned.cents, -12700, 12700);

    // Only pitch_keytrack=0 is carried, as a fixed pitch; any other value leaves fixedPitch at its
    // default.
    if (numberOr (region, "pitch_keytrack", 100) == 0)
        z.fixedPitch = 1;

    double gain = numberOr (region, "volume", 0) + numberOr (region, "group_volume", 0)
                + numberOr (region, "master_volume", 0) + numberOr (region, "global_volume", 0);

    // amplitude is a percentage turned into dB: 50 gives 20 log10 0.5, about -6.02 dB. Zero or
    // less gives -144 dB, the floor of the clamp below.
    if (const auto amp = numberOr (region, "amplitude", 100); amp != 100)
        gain += amp > 0 ? 20.0 * std::log10 (amp / 100.0) : -144.0;

    z.gainDb = (float) clampD (gain, -144, 24);
    // pan from -100..100 maps to -1..1.
    z.pan = (float) clampD (numberOr (region, "pan", 0) / 100.0, -1, 1);

    // The raw value is kept for commonVelTrack, which picks one velocity range for the whole
    // instrument.
    planned.velTrack = numberOr (region, "amp_veltrack", 100);
    if (planned.velTrack == 0)
        z.velocityIgnored = 1;
    else if (planned.velTrack < 0)
        report.notCarried.insert ("negative amp_veltrack (played as positive)");
}

bool SfzMapping::mapSampleRange (const SfzRegion& region, const SampleInfo& sample, MZoneSettings& z)
{
    // SFZ's end is the last frame played; the zone stops at its sampleEnd.
    const auto last = sample.frames - 1;
    const auto offset = numberOr (region, "offset", 0);
    // An offset beyond the sample is clamped to its last frame.
    z.sampleStart = (std::uint64_t) clampD (offset, 0, (double) last);

    if (const auto* endText = region.find ("end"))
    {
        double end = 0;

        // A non-positive end leaves the region out; this is checked only when end parses as a
        // number.
        if (number (endText, end) && end <= 0)
        {
            report.warn ("the region at " + region.where + " has end=" + *endText + " and is left out");
            return false;
        }

        if (end > (double) last)
            report.warn ("the region at " + region.where + " ends past its sample; it plays to the sample's end");

        // sampleEnd is one past the last frame played, so end=999 gives 1000. It is then clamped
        // to 1..last, where last is frames - 1.
        z.sampleEnd = (std::uint64_t) clampD (end + 1, 1, (double) last);
    }

    return true;
}

void SfzMapping::mapLoop (const SfzRegion& region, const SampleInfo& sample, MZoneSettings& z)
{
    const auto last = sample.frames - 1;
    // Without loop_mode the sample's own loop decides: loop_continuous when it has one, no_loop
    // otherwise.
    std::string loopMode = sample.loop.has_value() ? "loop_continuous" : "no_loop";

    if (const auto* mode = region.find ("loop_mode"))
        loopMode = *mode;
    else if (const auto* mode2 = region.find ("loopmode"))
        loopMode = *mode2;

    if (loopMode == "one_shot")
        z.playback = playbackOneShot;
    else if (loopMode == "loop_continuous" || loopMode == "loop_sustain")
    {
        z.playback = playbackSustainLoop;
        // The sample's loop end is one past its last frame, so 1 is taken off to match SFZ's
        // inclusive loop_end before the opcodes may override it.
        double start = sample.loop ? (double) sample.loop->first : 0.0;
        double end = sample.loop ? (double) sample.loop->second - 1 : (double) last;
        // The || stops at the first name that yields a number, so loop_start wins over loopstart,
        // and loop_end over loopend.
        number (region.find ("loop_start"), start) || number (region.find ("loopstart"), start);
        number (region.find ("loop_end"), end) || number (region.find ("loopend"), end);

        if (end > (double) last || start < 0 || start >= end)
            report.warn ("the loop of the region at " + region.where + " lies outside its sample; it is cut to the sample");

        z.loopStart = (std::uint64_t) clampD (start, 0, (double) last);
        // loopEnd is stored one past the last looped frame and at least one frame after loopStart:
        // loop_start=100 with loop_end=199 gives 100 and 200.
        z.loopEnd = (std::uint64_t) clampD (end + 1, (double) z.loopStart + 1, (double) last);

        if (loopMode == "loop_sustain")
            report.notCarried.insert ("loop_mode=loop_sustain (the loop also plays during the release)");
    }
    else if (loopMode != "no_loop")
        report.warn ("unknown loop_mode '" + loopMode + "' (played without a loop)");

    // Any positive loop_crossfade turns the cross-fade on, but its length is dropped.
    if (numberOr (region, "loop_crossfade", 0) > 0)
    {
        z.loopCrossfade = 1;
        report.notCarried.insert ("loop_crossfade length (the cross-fade is always 4000 frames)");
    }
}

// The zone's own envelope, which a reader without the modulation record plays.
void SfzMapping::mapEnvelope (const SfzRegion& region, MZoneSettings& z)
{
    z.attack = msFromSeconds (numberOr (region, "ampeg_attack", 0));
    z.decay = msFromSeconds (numberOr (region, "ampeg_decay", 0));
    const auto sustain = clampD (numberOr (region, "ampeg_sustain", 100), 0, 100);
    // Sustain is a percentage turned into dB: 50 gives about -6.02 dB, and 0 gives -144 dB.
    z.sustainDb = sustain > 0 ? (float) (20.0 * std::log10 (sustain / 100.0)) : -144.0f;
    z.release = msFromSeconds (numberOr (region, "ampeg_release", 0));
}

// ------------------------------------------------------------------------------------------------
// Map: the group a region needs

SfzMapping::GroupKey SfzMapping::mapGroupKey (const SfzRegion& region, PlannedZone& planned)
{
    GroupKey gk;
    // attack, first and legato all keep the default group settings. Only release changes the key,
    // and any other value is reported.
    const auto* trigger = region.find ("trigger");

    if (trigger != nullptr && *trigger == "release")
    {
        // rt_decay=12 dB/s gives 48 / 12 s, which is 4000 ms.
        gk.releaseTrigger = 1;

        // rt_decay is dB per second since the note-on; the group's velocity falls to 0 over the
        // time the source takes to fall by the velocity range (48 dB).
        if (const auto rt = numberOr (region, "rt_decay", 0); rt > 0)
            gk.releaseDecayMs = (float) (48.0 / rt * 1000.0);
    }
    else if (trigger != nullptr && *trigger != "attack" && *trigger != "first" && *trigger != "legato")
        report.notCarried.insert ("trigger=" + *trigger + " (played as trigger=attack)");

    // Each of these may set fields of the key, so regions that differ in any of them land in
    // different groups.
    mapSelection (region, gk, planned);
    mapKeySwitch (region, gk);
    mapController (region, gk);

    const int output = (int) numberOr (region, "output", 0);
    // output is truncated to an integer before it is clamped to the 16 pairs.
    gk.output = std::clamp (output, 0, 15);
    if (output != gk.output)
        report.warn ("output=" + std::to_string (output) + " is beyond the 16 output pairs; it is clamped");

    return gk;
}

void SfzMapping::mapSelection (const SfzRegion& region, GroupKey& gk, PlannedZone& planned)
{
    // Both values are clamped to 1..100. seq_length is part of the key, so regions with different
    // lengths never share a group.
    const int seqLength = (int) clampD (numberOr (region, "seq_length", 1), 1, 100);
    const int seqPosition = (int) clampD (numberOr (region, "seq_position", 1), 1, 100);

    if (seqLength > 1)
    {
        gk.selection = 1;
        gk.seqLength = seqLength;
        // With seq_length=3, positions 1, 2 and 3 get orders 1, 2 and 0, so after buildGroup's
        // sort the zone of position 3 comes first.
        planned.order = seqPosition % seqLength;    // the first pick of a group is its second zone
    }
    else if (region.find ("lorand") != nullptr || region.find ("hirand") != nullptr)
    {
        gk.selection = 3;
        // Only the width of the random range is kept: lorand=0.25 with hirand=0.5 gives order 250.
        // buildGroup sorts by it and reports when the widths in a group differ.
        const auto width = clampD (numberOr (region, "hirand", 1), 0, 1) - clampD (numberOr (region, "lorand", 0), 0, 1);
        planned.order = (int) std::lround (width * 1000);
    }
}

void SfzMapping::mapKeySwitch (const SfzRegion& region, GroupKey& gk)
{
    if (region.find ("sw_last") != nullptr)
    {
        bool bad = false;
        // keyOffset is applied inside keyOpcode here, unlike in mapKeys.
        gk.switchKey = keyOpcode (region, "sw_last", -1, keyOffset, bad);

        // An unusable switch leaves switchKey at -1, so the region plays without key switching.
        if (bad || gk.switchKey < 0 || gk.switchKey > 127)
        {
            report.warn ("the region at " + region.where + " has a key switch that is not a note; it plays always");
            gk.switchKey = -1;
        }

        // Only the first sw_default seen on a region that has sw_last counts.
        if (! plan.hasSwitchDefault() && region.find ("sw_default") != nullptr)
            plan.offerSwitchDefault (keyOpcode (region, "sw_default", -1, keyOffset, bad));
    }

    for (const char* other : { "sw_down", "sw_up", "sw_previous" })
        if (region.find (other) != nullptr)
            report.notCarried.insert (std::string (other) + " (only sw_last key switches are carried)");
}

void SfzMapping::mapController (const SfzRegion& region, GroupKey& gk)
{
    int ccFound = 0;

    // For each locc or hicc opcode both bounds of its controller are read, so a lone hicc64 still
    // uses locc64's default of 0.
    for (const auto& [name, value] : region.opcodes)
    {
        int cc = 0;
        const bool low = ccOpcode (name, "locc", cc);

        if (! low && ! ccOpcode (name, "hicc", cc))
            continue;

        const int lo = (int) clampD (numberOr (region, ("locc" + std::to_string (cc)).c_str(), 0), 0, 127);
        const int hi = (int) clampD (numberOr (region, ("hicc" + std::to_string (cc)).c_str(), 127), 0, 127);

        // A full 0-127 range sets no condition.
        if (lo == 0 && hi == 127)
            continue;

        // The first controller with a narrower range wins. Later different controllers are counted
        // and reported, while a repeat of the same controller rewrites the same values.
        if (gk.cc >= 0 && gk.cc != cc)
        {
            ++ccFound;
            continue;
        }

        gk.cc = cc;
        gk.ccLow = lo;
        gk.ccHigh = hi;
    }

    if (ccFound > 0)
        report.notCarried.insert ("more than one locc/hicc condition per region (the first controller is used)");
}

void SfzMapping::mapExclusive (const SfzRegion& region, PlannedZone& planned)
{
    // Exclusive groups: every SFZ group that stops another (or is stopped) gets a number.
    const int sfzGroup = (int) numberOr (region, "group", numberOr (region, "polyphony_group", 0));
    const int offBy = (int) numberOr (region, "off_by", 0);

    // group falls back to polyphony_group, then to 0. A choke is recorded only when both numbers
    // are non-zero, but exclusive is set either way; buildGroup numbers only the groups that took
    // part in a choke.
    if (sfzGroup != 0 && offBy != 0)
    {
        plan.addChoke (sfzGroup, offBy);
    }

    planned.exclusive = sfzGroup;
}

// ------------------------------------------------------------------------------------------------
// Map: the instrument

void SfzMapping::mapInstrument (writer::InstrumentRecipe& recipe)
{
    // The recipe is reset first, so its only groups are the ones build adds.
    recipe = writer::defaultInstrument();
    // Without a name option the SFZ file's stem is used: piano.sfz gives piano.
    recipe.name = options.name.empty() ? u8path (sfzPath).stem().string() : options.name;
    recipe.vendor = "Imported";
    recipe.embed = options.embed;
    recipe.settings.streaming = recipe.settings.streamingStored = options.streaming ? 1 : 0;
    recipe.settings.voiceCount = recipe.settings.voiceCountStored = 64;
    // Runs last, after every region has been planned.
    plan.build (recipe, report);
}

// ------------------------------------------------------------------------------------------------
// Report

void SfzMapping::reportOpcodes (const SfzRegion& region)
{
    // isCarriedOpcode decides which opcodes are carried; each one that is not adds its reason.
    for (const auto& [name, value] : region.opcodes)
        if (! isCarriedOpcode (name))
            report.notCarried.insert (notCarriedReason (name));
}

} // namespace lrx::import
