#include "Sf2Mapping.h"

#include "ImportCommon.h"
#include "Sf2Modulation.h"
#include "writer/WavWriter.h"

#include <algorithm>
#include <cmath>

namespace lrx::import
{

namespace fs = std::filesystem;

namespace
{
    double timecentsToMs (int tc)
    {
        if (tc <= -32768)
            return 0.0;
        return 1000.0 * std::pow (2.0, std::clamp (tc, -12000, 8000) / 1200.0);
    }

    struct ZoneFrames
    {
        std::int64_t start, end, loopStart, loopEnd;
    };

    ZoneFrames zoneFrames (const Sf2Zone& z, const Sf2SampleHeader& s)
    {
        const auto& g = z.gen;
        return { (std::int64_t) s.start + g[genStartAddrsOffset] + 32768ll * g[genStartAddrsCoarseOffset],
                 (std::int64_t) s.end + g[genEndAddrsOffset] + 32768ll * g[genEndAddrsCoarseOffset],
                 (std::int64_t) s.loopStart + g[genStartloopAddrsOffset] + 32768ll * g[genStartloopAddrsCoarseOffset],
                 (std::int64_t) s.loopEnd + g[genEndloopAddrsOffset] + 32768ll * g[genEndloopAddrsCoarseOffset] };
    }

    // A compressed sample is decoded at import, unless it is marked as a ROM sample: the font does
    // not hold a ROM sample's frames, and its data is read as plain frames wherever it is read.
    bool isDecodedAtImport (const Sf2SampleHeader& s)
    {
        return s.compressed() && (s.sampleType & 0x8000) == 0;
    }

    // Everything but the sample, its link and pan must agree for two halves to become one stereo zone.
    bool sameButPan (const Sf2Zone& a, const Sf2Zone& b)
    {
        if (a.lowKey != b.lowKey || a.highKey != b.highKey || a.lowVelocity != b.lowVelocity || a.highVelocity != b.highVelocity)
            return false;

        for (int i = 0; i < genCount; ++i)
            if (i != genPan && i != genSampleID && a.gen[(size_t) i] != b.gen[(size_t) i])
                return false;

        return a.instrumentModulators == b.instrumentModulators && a.presetModulators == b.presetModulators;
    }
}

Sf2Mapping::Sf2Mapping (const Sf2File& f, const std::string& folder, const ImportOptions& o, Sf2SampleCache& c,
                        ImportReport& r, const std::vector<std::uint8_t>* b, SampleStep s)
    : file (f), sampleFolder (folder), options (o), cache (c), report (r), bytes (b), step (std::move (s))
{
}

// ------------------------------------------------------------------------------------------------
// Read

std::vector<std::size_t> Sf2Mapping::choosePresets (const Sf2File& file, const ImportOptions& options, const std::string& sf2Path,
                                                    ImportReport& report)
{
    std::vector<std::size_t> chosen;

    for (size_t p = 0; p < file.presets.size(); ++p)
    {
        const auto& preset = file.presets[p];

        if (options.presets.empty()
            || std::find (options.presets.begin(), options.presets.end(), std::make_pair (preset.bank, preset.program)) != options.presets.end())
            chosen.push_back (p);
    }

    for (const auto& [bank, program] : options.presets)
        if (std::none_of (chosen.begin(), chosen.end(), [&, b = bank, pr = program] (auto p) { return file.presets[p].bank == b && file.presets[p].program == pr; }))
            report.warn ("no preset " + std::to_string (bank) + ":" + std::to_string (program) + " in " + sf2Path);

    return chosen;
}

// ------------------------------------------------------------------------------------------------
// Map: one preset

bool Sf2Mapping::map (std::size_t presetIndex, const std::string& instrumentPath, writer::InstrumentRecipe& recipe, std::string& error)
{
    if (presetIndex >= file.presets.size())
    {
        error = "no such preset";
        return false;
    }

    const auto& preset = file.presets[presetIndex];
    std::vector<std::string> warnings;
    const auto zones = presetZones (file, presetIndex, warnings);

    for (const auto& w : warnings)
        report.warn (w);

    recipe = writer::defaultInstrument();
    recipe.name = preset.name.empty() ? "Preset " + std::to_string (preset.program) : preset.name;
    recipe.vendor = file.name.empty() ? std::string ("Imported") : file.name;
    recipe.embed = options.embed;
    recipe.settings.streaming = recipe.settings.streamingStored = options.streaming ? 1 : 0;
    recipe.settings.voiceCount = recipe.settings.voiceCountStored = 64;
    // Fonts are voiced on 4-point cubic interpolation (FluidSynth's default); the High kernel,
    // made for samples with nothing above a quarter of their rate, would dull the top octave of
    // a sample played below its root (a snare a few keys down loses 7 dB above 8 kHz).
    recipe.settings.interpolation = 1;
    // The default velocity-to-attenuation curve (concave, 96 dB) is close to 40 log10 (v / 127),
    // which the Normal curve over 48 dB follows.
    recipe.settings.velocityCurve = 0;
    recipe.settings.velocityFloorDb = -48;
    recipe.settings.velocitySpanDb = 0;

    writer::GroupRecipe group;
    group.name = recipe.name;
    group.settings = writer::defaultGroupSettings();
    std::vector<bool> used (zones.size(), false);

    // The zones' samples side by side, for the partner search that scans them for each zone.
    zoneSamples.resize (zones.size());
    for (size_t i = 0; i < zones.size(); ++i)
        zoneSamples[i] = zones[i].sample;

    for (size_t i = 0; i < zones.size(); ++i)
    {
        if (used[i])
            continue;

        used[i] = true;
        const auto& z = zones[i];
        const auto* resolved = usableSample (z);

        if (resolved == nullptr)
            continue;

        const auto& s = *resolved;
        reportGenerators (z);

        // The WAV: the sample's frames (both halves interleaved left, right for a stereo pair).
        const int partner = findPartner (zones, used, i, s);
        const auto* partnerZone = partner < 0 ? nullptr : &zones[(size_t) partner];
        const int leftSample = partner < 0 ? z.sample : (s.sampleType == 4 ? z.sample : partnerZone->sample);
        const int rightSample = partner < 0 ? -1 : (s.sampleType == 4 ? partnerZone->sample : z.sample);
        const SampleInfo* info = nullptr;
        const auto written = writeSample (leftSample, rightSample, info, error);

        if (written == Written::failed)
            return false;

        if (written == Written::skipped)
            continue;

        double cents = 0.0;
        const auto zone = mapZone (z, partnerZone, s, *info, instrumentPath, recipe.name, cents);

        for (auto& piece : splitForCentTable (zone, cents))
            group.zones.push_back (piece);
    }

    if (group.zones.empty())
    {
        error = "the preset '" + recipe.name + "' has no zone that can be imported";
        return false;
    }

    report.zones += group.zones.size();
    recipe.groups.push_back (group);
    return true;
}

// ------------------------------------------------------------------------------------------------
// Resolve

// The header of sample i as the import reads it, and the number of frames its positions refer
// to. An SF3 compressed sample is decoded once; its header then starts at frame 0 of the
// decoded frames (its loop already counts from there). Null when it cannot be decoded.
const Sf2SampleHeader* Sf2Mapping::sampleFor (int i, std::uint32_t& dataFrames)
{
    const auto& s = file.samples[(size_t) i];

    if (! isDecodedAtImport (s))
    {
        dataFrames = file.sampleDataFrames;
        return &s;
    }

    if (cache.undecodable.count (i) != 0)
        return nullptr;

    auto found = cache.decoded.find (i);

    if (found == cache.decoded.end())
    {
        Sf2SampleCache::Decoded d;
        std::string why;

        if (! decodeSf2CompressedSample (file, s, (std::uint32_t) maxSampleFrames, d.frames, why, bytes))
        {
            cache.undecodable.emplace (i, why);
            report.warn ("the SF3 sample '" + s.name + "' cannot be decoded: " + why + "; its zones are left out");
            return nullptr;
        }

        // Decoded, it is a plain sample: without the flag, a linked half pairs as in an SF2.
        d.header = s;
        d.header.sampleType &= ~0x10;
        d.header.start = 0;
        d.header.end = (std::uint32_t) d.frames.size();
        found = cache.decoded.emplace (i, std::move (d)).first;
    }

    dataFrames = found->second.header.end;
    return &found->second.header;
}

// The first count frames of sample i from where its resolved header starts.
bool Sf2Mapping::sampleFrames (int i, const Sf2SampleHeader& header, std::uint32_t count, std::vector<std::int16_t>& out)
{
    const auto& s = file.samples[(size_t) i];

    if (! isDecodedAtImport (s))
        return readSf2Frames (file, header.start, count, out, bytes);

    // The decoded frames are let go once their WAV is written; a later pairing decodes again.
    const auto found = cache.decoded.find (i);

    if (found == cache.decoded.end())
        return false;

    auto& d = found->second;
    std::string why;

    if (d.frames.size() < count
        && (! decodeSf2CompressedSample (file, s, (std::uint32_t) maxSampleFrames, d.frames, why, bytes) || d.frames.size() < count))
        return false;

    out.assign (d.frames.begin(), d.frames.begin() + count);
    return true;
}

// The zone's resolved sample header, or null (reported) when the zone is left out.
const Sf2SampleHeader* Sf2Mapping::usableSample (const Sf2Zone& z)
{
    std::uint32_t dataFrames = 0;
    const auto* resolved = sampleFor (z.sample, dataFrames);

    if (resolved == nullptr)
        return nullptr;

    const auto& s = *resolved;

    if ((s.sampleType & 0x8000) != 0)
    {
        report.notCarried.insert ("ROM samples (" + s.name + ")");
        return nullptr;
    }

    if (s.end <= s.start || s.end > dataFrames || s.end - s.start > maxSampleFrames
        || s.sampleRate < 1000 || s.sampleRate > 768000)
    {
        report.warn ("the sample '" + s.name + "' lies outside the sample data or has an odd rate; its zones are left out");
        return nullptr;
    }

    return resolved;
}

// A linked half finds its partner among the preset's other zones after zone i: its index, marked
// used, or -1.
int Sf2Mapping::findPartner (const std::vector<Sf2Zone>& zones, std::vector<bool>& used, std::size_t i, const Sf2SampleHeader& s)
{
    const auto& z = zones[i];

    if ((s.sampleType != 2 && s.sampleType != 4) || s.sampleLink >= (int) file.samples.size())
        return -1;

    for (size_t j = i + 1; j < zones.size(); ++j)
    {
        if (zoneSamples[j] != s.sampleLink || used[j])
            continue;

        std::uint32_t partnerFrames = 0;
        const auto* partnerHeader = sampleFor (zones[j].sample, partnerFrames);

        if (partnerHeader == nullptr)
            continue;

        const auto& t = *partnerHeader;
        const auto fa = zoneFrames (z, s), fb = zoneFrames (zones[j], t);

        if (sameButPan (z, zones[j]) && t.end - t.start == s.end - s.start && t.sampleRate == s.sampleRate
            && t.originalPitch == s.originalPitch && t.pitchCorrection == s.pitchCorrection
            && t.end <= partnerFrames && t.end > t.start
            && fa.loopStart - (std::int64_t) s.start == fb.loopStart - (std::int64_t) t.start
            && fa.loopEnd - (std::int64_t) s.start == fb.loopEnd - (std::int64_t) t.start)
        {
            used[j] = true;
            return (int) j;
        }
    }

    return -1;
}

// The WAV of a sample, or of a stereo pair when rightSample is not -1: written once, then found
// in the cache.
Sf2Mapping::Written Sf2Mapping::writeSample (int leftSample, int rightSample, const SampleInfo*& info, std::string& error)
{
    const auto cacheKey = std::make_pair (leftSample, rightSample);

    if (const auto cached = cache.written.find (cacheKey); cached != cache.written.end())
    {
        info = &cached->second;
        return Written::ok;
    }

    std::uint32_t unused = 0;
    const auto& ls = *sampleFor (leftSample, unused);
    const auto frames = ls.end - ls.start;

    if (step)
        return nameSample (leftSample, rightSample, ls, info, error);

    std::vector<std::int16_t> left, right;

    if (! sampleFrames (leftSample, ls, frames, left)
        || (rightSample >= 0 && ! sampleFrames (rightSample, *sampleFor (rightSample, unused), frames, right)))
    {
        report.warn ("cannot read the frames of the sample '" + ls.name + "'; its zones are left out");
        return Written::skipped;
    }

    writer::WavRecipe wav;
    wav.sampleRate = (int) ls.sampleRate;
    wav.channels = rightSample >= 0 ? 2 : 1;
    std::vector<std::uint8_t> raw;
    raw.reserve ((size_t) frames * (size_t) wav.channels * 2);

    for (size_t f = 0; f < frames; ++f)
        for (int c = 0; c < wav.channels; ++c)
        {
            const auto v = (std::uint16_t) (c == 0 ? left[f] : right[f]);
            raw.push_back ((std::uint8_t) (v & 0xff));
            raw.push_back ((std::uint8_t) (v >> 8));
        }

    wav.rawData = std::move (raw);

    SampleInfo written;
    written.frames = frames;
    written.channels = wav.channels;
    written.sampleRate = wav.sampleRate;
    auto stem = std::to_string (leftSample);
    if (rightSample >= 0)
        stem.append ("+").append (std::to_string (rightSample));
    stem.append (" ").append (safeFileName (ls.name));
    written.wavPath = pathString (u8path (sampleFolder) / u8path (stem + ".wav"));
    std::error_code e;
    fs::create_directories (u8path (sampleFolder), e);

    if (! writer::writeWav (written.wavPath, wav))
    {
        error = "cannot write " + written.wavPath;
        return Written::failed;
    }

    info = &cache.written.emplace (cacheKey, written).first->second;

    for (const auto half : { leftSample, rightSample })
        if (const auto d = cache.decoded.find (half); d != cache.decoded.end())
            d->second.frames = {};

    return Written::ok;
}

// The same through the step that names samples instead of writing them.
Sf2Mapping::Written Sf2Mapping::nameSample (int leftSample, int rightSample, const Sf2SampleHeader& ls, const SampleInfo*& info,
                                            std::string& error)
{
    std::uint32_t unused = 0;
    SampleToName sample;
    sample.left = leftSample;
    sample.right = rightSample;
    sample.leftHeader = &ls;
    sample.rightHeader = rightSample >= 0 ? sampleFor (rightSample, unused) : nullptr;
    sample.inFont = ! isDecodedAtImport (file.samples[(size_t) leftSample])
                 && (rightSample < 0 || ! isDecodedAtImport (file.samples[(size_t) rightSample]));
    sample.frames = ls.end - ls.start;
    sample.readFrames = [&] (std::vector<std::int16_t>& left, std::vector<std::int16_t>& right)
    {
        return sampleFrames (leftSample, ls, sample.frames, left)
            && (rightSample < 0 || sampleFrames (rightSample, *sample.rightHeader, sample.frames, right));
    };

    SampleInfo named;
    std::string why;
    const auto result = step (sample, named, why);

    if (result == Written::failed)
        error = why;
    else if (result == Written::skipped)
        report.warn (why.empty() ? "cannot read the frames of the sample '" + ls.name + "'; its zones are left out" : why);

    if (result != Written::ok)
        return result;

    info = &cache.written.emplace (std::make_pair (leftSample, rightSample), named).first->second;

    for (const auto half : { leftSample, rightSample })
        if (const auto d = cache.decoded.find (half); d != cache.decoded.end())
            d->second.frames = {};

    return Written::ok;
}

// ------------------------------------------------------------------------------------------------
// Map: one zone

writer::ZoneRecipe Sf2Mapping::mapZone (const Sf2Zone& z, const Sf2Zone* partner, const Sf2SampleHeader& s, const SampleInfo& info,
                                      const std::string& instrumentPath, const std::string& recipeName, double& cents)
{
    const auto& g = z.gen;
    const auto frames = zoneFrames (z, s);
    const auto last = (std::int64_t) info.frames - 1;

    writer::ZoneRecipe zone;
    const auto nameKey = instrumentPath + '\0' + info.wavPath;
    auto named = sampleNames.find (nameKey);

    if (named == sampleNames.end())
        named = sampleNames.emplace (nameKey, sampleNameFor (options, instrumentPath, info.wavPath)).first;

    zone.sampleName = named->second;
    zone.sourcePath = info.wavPath;
    auto& zs = zone.settings;
    zs = writer::defaultZoneSettings();
    zs.lowKey = z.lowKey;
    zs.highKey = z.highKey;
    zs.lowVelocity = z.lowVelocity;
    zs.highVelocity = z.highVelocity;

    auto relative = [&] (std::int64_t frame) { return std::clamp<std::int64_t> (frame - (std::int64_t) s.start, 0, last); };

    if (frames.start < (std::int64_t) s.start || frames.end > (std::int64_t) s.end)
        report.warn ("a zone of '" + recipeName + "' moves the start or end of '" + s.name + "' beyond the sample; it is cut to the sample");

    zs.sampleStart = (std::uint64_t) relative (frames.start);
    zs.sampleEnd = (std::uint64_t) std::max<std::int64_t> ((std::int64_t) zs.sampleStart + 1, relative (frames.end));

    const auto mode = g[genSampleModes] & 3;

    if (mode == 1 || mode == 3)
    {
        if (frames.loopStart < frames.start || frames.loopEnd > frames.end || frames.loopEnd <= frames.loopStart)
            report.warn ("the loop of '" + s.name + "' lies outside the sample; it is cut to the sample");

        zs.playback = playbackSustainLoop;
        zs.loopStart = (std::uint64_t) relative (frames.loopStart);
        zs.loopEnd = (std::uint64_t) std::max<std::int64_t> ((std::int64_t) zs.loopStart + 1, relative (frames.loopEnd));

        if (mode == 3)
            report.notCarried.insert ("sampleModes 3 (the loop also plays during the release)");
    }
    else
    {
        zs.playback = playbackToEnd;
    }

    const int root = g[genOverridingRootKey] >= 0 && g[genOverridingRootKey] <= 127 ? g[genOverridingRootKey]
                   : (s.originalPitch <= 127 ? s.originalPitch : 60);
    zs.rootKey = root;
    zs.fixedPitch = g[genScaleTuning] == 0 ? 1 : 0;
    cents = 100.0 * g[genCoarseTune] + g[genFineTune] + s.pitchCorrection;

    zs.gainDb = (float) sf2GainDb (z, options);
    const double pan = partner != nullptr ? (z.gen[genPan] + partner->gen[genPan]) / 2.0 : z.gen[genPan];
    zs.pan = (float) clampD (pan / 500.0, -1, 1);

    // The modulation record carries the envelopes (it replaces the zone's own envelope). The
    // zone's attack-decay-release below is what a reader without the record plays: the attack
    // is linear over its time; decay falls 100 dB in its time, linearly in dB, and the zone's
    // decay is exponential, so starting at the same dB per second needs the time constant
    // below; release likewise runs 100 dB, and the zone's ends after its time, which is set to
    // where the source has fallen 40 dB.
    zone.modulation = sf2Modulation (z, options);
    zs.attack = (float) timecentsToMs (g[genAttackVolEnv]);
    const auto sustainCb = std::clamp (g[genSustainVolEnv], 0, 1440);
    zs.sustainDb = (float) (-sustainCb / 10.0);
    const double sustainGain = std::pow (10.0, -sustainCb / 200.0);
    const double decayMs = timecentsToMs (g[genDecayVolEnv]);
    zs.decay = sustainCb == 0 ? 0.0f : (float) ((1.0 - sustainGain) * decayMs * 20.0 / (100.0 * std::log (10.0)));
    zs.release = (float) (timecentsToMs (g[genReleaseVolEnv]) * 0.4);
    zs.exclusiveGroup = std::max (0, g[genExclusiveClass]);
    return zone;
}

// ------------------------------------------------------------------------------------------------
// Report

// Generators that the instrument has no room for, with why.
void Sf2Mapping::reportGenerators (const Sf2Zone& z)
{
    const auto& g = z.gen;

    if (g[genChorusEffectsSend] != 0 || g[genReverbEffectsSend] != 0)
        report.notCarried.insert ("chorus and reverb sends");
    if (g[genKeynum] >= 0)
        report.notCarried.insert ("keynum (a fixed key for every note)");
    if (g[genVelocity] >= 0)
        report.notCarried.insert ("velocity (a fixed velocity for every note)");
    for (const auto& left : sf2ModulatorEffect (z, options).notCarried)
        report.notCarried.insert (left);
}

} // namespace lrx::import
