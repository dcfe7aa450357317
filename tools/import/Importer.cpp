#include "Importer.h"

#include "writer/WavWriter.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <tuple>

namespace lrx::import
{

namespace fs = std::filesystem;

void ImportReport::warn (const std::string& message)
{
    if (std::find (warnings.begin(), warnings.end(), message) == warnings.end())
        warnings.push_back (message);
}

namespace
{
    // Longer samples are refused: 2^27 frames is 50 minutes at 44.1 kHz.
    constexpr std::int64_t maxSampleFrames = std::int64_t (1) << 27;

    fs::path u8path (const std::string& s)
    {
        return fs::path (std::u8string (s.begin(), s.end()));
    }

    std::string pathString (const fs::path& p)
    {
        const auto u8 = p.generic_u8string();
        return std::string (u8.begin(), u8.end());
    }

    bool number (const std::string* text, double& out)
    {
        if (text == nullptr)
            return false;

        char* end = nullptr;
        const auto v = std::strtod (text->c_str(), &end);

        if (end == text->c_str() || ! std::isfinite (v))
            return false;

        out = v;
        return true;
    }

    double numberOr (const SfzRegion& r, const char* name, double fallback)
    {
        double v = fallback;
        return number (r.find (name), v) ? v : fallback;
    }

    bool isInside (const fs::path& folder, const fs::path& path)
    {
        std::error_code e;
        const auto base = fs::weakly_canonical (folder, e);
        const auto target = fs::weakly_canonical (path, e);
        const auto relative = target.lexically_relative (base);
        return ! relative.empty() && *relative.begin() != ".." && ! relative.is_absolute();
    }

    double clampD (double v, double lo, double hi) { return std::min (hi, std::max (lo, v)); }

    // Referenced samples are named relative to the instrument; embedded ones by their file name
    // alone (the key of their block: the scratch folder they came from does not matter).
    std::string sampleNameFor (const ImportOptions& options, const std::string& instrumentPath, const std::string& wavPath)
    {
        if (options.embed)
            return pathString (u8path (wavPath).filename());

        return writer::relativeSampleName (instrumentPath, wavPath);
    }

    float msFromSeconds (double seconds) { return (float) std::max (0.0, seconds * 1000.0); }

    // ------------------------------------------------------------------------------------------
    // Samples

    struct Decoder
    {
        explicit Decoder (std::string f) : folder (std::move (f)) { formats.registerBasicFormats(); }

        bool convert (const std::string& source, SampleInfo& info, std::string& error)
        {
            const juce::File file (juce::String::fromUTF8 (source.c_str()));
            std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));

            if (reader == nullptr)
            {
                error = "cannot decode " + source + " (not a WAV, AIFF, FLAC or Ogg Vorbis file, or missing)";
                return false;
            }

            const auto length = reader->lengthInSamples;
            const auto rate = (int) std::lround (reader->sampleRate);

            if (length <= 0 || length > maxSampleFrames || reader->numChannels < 1 || rate < 1000 || rate > 768000)
            {
                error = "cannot use " + source + " (empty, longer than " + std::to_string (maxSampleFrames)
                        + " frames, or an odd sample rate)";
                return false;
            }

            const int channels = std::min (2, (int) reader->numChannels);
            std::vector<float> interleaved ((size_t) length * (size_t) channels);
            juce::AudioBuffer<float> block ((int) reader->numChannels, 65536);

            for (juce::int64 at = 0; at < length; at += block.getNumSamples())
            {
                const auto n = (int) std::min<juce::int64> (block.getNumSamples(), length - at);
                block.clear();

                if (! reader->read (&block, 0, n, at, true, true))
                {
                    error = "cannot decode " + source;
                    return false;
                }

                for (int c = 0; c < channels; ++c)
                    for (int i = 0; i < n; ++i)
                        interleaved[(size_t) (at + i) * (size_t) channels + (size_t) c] = block.getSample (c, i);
            }

            writer::WavSpec wav;
            wav.sampleRate = rate;
            wav.channels = channels;
            wav.bitsPerSample = reader->bitsPerSample <= 16 && ! reader->usesFloatingPointData ? 16 : 24;
            wav.samples = std::move (interleaved);

            info = {};
            info.frames = (std::uint64_t) length;
            info.channels = channels;
            info.sampleRate = rate;

            const auto& meta = reader->metadataValues;

            if (meta.containsKey ("MidiUnityNote"))
                info.rootKey = std::clamp (meta["MidiUnityNote"].getIntValue(), 0, 127);

            if (meta["NumSampleLoops"].getIntValue() > 0)
            {
                const auto start = meta["Loop0Start"].getLargeIntValue();
                const auto end = meta["Loop0End"].getLargeIntValue();

                if (start >= 0 && end > start)
                    info.loop = std::make_pair ((std::uint64_t) start, (std::uint64_t) end);
            }

            info.wavPath = uniqueName (fs::path (u8path (source)).stem().string());
            std::error_code e;
            fs::create_directories (u8path (folder), e);

            if (! writer::writeWav (info.wavPath, wav))
            {
                error = "cannot write " + info.wavPath;
                return false;
            }

            return true;
        }

        std::string uniqueName (const std::string& stem)
        {
            auto name = stem.empty() ? std::string ("sample") : stem;

            for (int n = 2; ! taken.insert (name).second; ++n)
                name = stem + "-" + std::to_string (n);

            return pathString (u8path (folder) / u8path (name + ".wav"));
        }

        std::string folder;
        juce::AudioFormatManager formats;
        std::set<std::string> taken;
    };

    // ------------------------------------------------------------------------------------------
    // SFZ

    enum class Opcode { carried, control, notCarried };

    bool startsWith (const std::string& s, const char* prefix) { return s.rfind (prefix, 0) == 0; }

    bool ccOpcode (const std::string& name, const char* prefix, int& cc)
    {
        if (! startsWith (name, prefix))
            return false;

        const auto digits = name.substr (std::strlen (prefix));

        if (digits.empty() || digits.size() > 3 || ! std::all_of (digits.begin(), digits.end(), [] (unsigned char c) { return std::isdigit (c) != 0; }))
            return false;

        cc = std::atoi (digits.c_str());
        return cc <= 127;
    }

    // Why an opcode that the model has no room for is left out, for the report.
    std::string notCarriedReason (const std::string& name)
    {
        int cc = 0;

        if (startsWith (name, "fil") || startsWith (name, "cutoff") || startsWith (name, "resonance"))
            return "opcode " + name + " (filters are not carried)";
        if (startsWith (name, "pitcheg") || startsWith (name, "fileg") || startsWith (name, "amplfo") || startsWith (name, "pitchlfo")
            || startsWith (name, "fillfo") || startsWith (name, "eg") || startsWith (name, "lfo"))
            return "opcode " + name + " (modulation envelopes and LFOs are not carried)";
        if (startsWith (name, "eq"))
            return "opcode " + name + " (EQ is not carried)";
        if (startsWith (name, "effect"))
            return "opcode " + name + " (effect sends are not carried)";
        if (startsWith (name, "ampeg_") || startsWith (name, "amp_"))
            return "opcode " + name + " (the envelope has attack, decay, sustain and release only)";
        if (ccOpcode (name, "set_cc", cc) || ccOpcode (name, "label_cc", cc) || startsWith (name, "label_key"))
            return "opcode " + name + " (controller defaults and labels are not carried)";
        return "opcode " + name;
    }

    Opcode classify (const std::string& name)
    {
        static const std::set<std::string> carried {
            "sample", "lokey", "hikey", "key", "lovel", "hivel", "pitch_keycenter", "pitch_keytrack", "tune", "transpose",
            "volume", "group_volume", "master_volume", "global_volume", "amplitude", "pan", "amp_veltrack",
            "offset", "end", "loop_mode", "loopmode", "loop_start", "loopstart", "loop_end", "loopend", "loop_crossfade",
            "ampeg_attack", "ampeg_decay", "ampeg_sustain", "ampeg_release", "ampeg_hold", "ampeg_delay",
            "trigger", "rt_decay", "seq_length", "seq_position", "lorand", "hirand",
            "sw_lokey", "sw_hikey", "sw_last", "sw_default", "lochan", "hichan", "group", "polyphony_group", "off_by", "output",
            "group_label", "master_label", "global_label", "region_label" };

        int cc = 0;

        if (carried.count (name) != 0 || ccOpcode (name, "locc", cc) || ccOpcode (name, "hicc", cc))
            return Opcode::carried;

        return Opcode::notCarried;
    }

    int keyOpcode (const SfzRegion& r, const char* name, int fallback, int offset, bool& bad)
    {
        const auto* text = r.find (name);

        if (text == nullptr)
            return fallback;

        const auto key = sfzKey (*text);

        if (key < 0)
        {
            bad = true;
            return fallback;
        }

        return key + offset;
    }

    // What a region asks of its group: regions that agree share one group of the instrument.
    struct GroupKey
    {
        int releaseTrigger = 0;
        float releaseDecayMs = 0.0f;
        int selection = 0;          // 0 stack, 1 round robin, 3 total random
        int seqLength = 1;
        int switchKey = -1;
        int channel = -1;
        int cc = -1, ccLow = 0, ccHigh = 127;
        int output = 0;

        auto tie() const { return std::tie (releaseTrigger, releaseDecayMs, selection, seqLength, switchKey, channel, cc, ccLow, ccHigh, output); }
        bool operator< (const GroupKey& o) const { return tie() < o.tie(); }
    };

    struct PlannedZone
    {
        writer::ZoneSpec zone;
        double cents = 0.0;
        int order = 0;              // round-robin position, for the zone order
        int exclusive = 0;          // the SFZ group number when it takes part in off_by
        double velTrack = 100.0;
    };

    struct PlannedGroup
    {
        GroupKey key;
        std::string name;
        std::vector<PlannedZone> zones;
    };

    int findSet (std::map<int, int>& parent, int x)
    {
        if (parent.count (x) == 0)
            parent[x] = x;

        while (parent[x] != x)
            x = parent[x] = parent[parent[x]];

        return x;
    }
}

// ------------------------------------------------------------------------------------------------

SampleConverter decodingConverter (const std::string& folder)
{
    auto decoder = std::make_shared<Decoder> (folder);
    return [decoder] (const std::string& source, SampleInfo& info, std::string& error) { return decoder->convert (source, info, error); };
}

std::string safeFileName (const std::string& name)
{
    std::string out;

    for (const char c : name)
        out.push_back (c == '/' || c == '\\' || c == ':' || c == '*' || c == '?' || c == '"' || c == '<' || c == '>' || c == '|'
                       || (unsigned char) c < 32 ? '_' : c);

    while (! out.empty() && (out.front() == '.' || out.front() == ' '))
        out.erase (out.begin());

    while (! out.empty() && out.back() == ' ')
        out.pop_back();

    return out.empty() ? std::string ("Untitled") : out.substr (0, 120);
}

std::vector<writer::ZoneSpec> splitForCentTable (const writer::ZoneSpec& zone, double cents)
{
    const auto& s = zone.settings;

    if (cents == std::round (cents / 100.0) * 100.0 && s.fixedPitch == 0)
    {
        // Whole semitones: every key's pitch is a whole number of semitones, which the table holds.
        auto z = zone;
        z.settings.fineTune = (float) cents;
        return { z };
    }

    // The bias for one key: away from zero inside the table, none outside (the power is exact).
    auto bias = [&] (int key)
    {
        const double total = cents + (s.fixedPitch != 0 ? 0.0 : 100.0 * (key - s.rootKey));

        if (std::fabs (total) + 0.5 <= 2400.0)
            return total >= 0.0 ? 0.5 : -0.5;

        return 0.0;
    };

    std::vector<writer::ZoneSpec> out;

    for (int key = s.lowKey; key <= s.highKey; ++key)
    {
        const auto b = bias (key);
        const auto tune = (float) (cents + b);

        if (! out.empty() && out.back().settings.fineTune == tune && out.back().settings.highKey == key - 1)
        {
            out.back().settings.highKey = key;
            continue;
        }

        auto z = zone;
        z.settings.lowKey = z.settings.highKey = key;
        z.settings.fineTune = tune;
        out.push_back (z);
    }

    return out;
}

bool sfzRecipe (const SfzDocument& document, const std::string& sfzPath, const std::string& instrumentPath,
                const ImportOptions& options, const SampleConverter& convert, writer::InstrumentSpec& recipe,
                ImportReport& report, std::string& error)
{
    const auto sfzFolder = u8path (sfzPath).parent_path();

    auto control = [&] (const char* name) -> const std::string*
    {
        const auto it = document.control.find (name);
        return it == document.control.end() ? nullptr : &it->second;
    };

    for (const auto& [name, value] : document.control)
        if (name != "default_path" && name != "note_offset" && name != "octave_offset")
            report.notCarried.insert ("<control> " + notCarriedReason (name));

    double noteOffsetValue = 0.0, octaveOffsetValue = 0.0;
    number (control ("note_offset"), noteOffsetValue);
    number (control ("octave_offset"), octaveOffsetValue);
    const int keyOffset = (int) clampD (noteOffsetValue, -127, 127) + 12 * (int) clampD (octaveOffsetValue, -10, 10);

    std::string defaultPath = control ("default_path") != nullptr ? *control ("default_path") : std::string();
    std::replace (defaultPath.begin(), defaultPath.end(), '\\', '/');

    for (const auto& w : document.warnings)
        report.warn (w);

    std::map<std::string, SampleInfo> samples;
    std::set<std::string> failedSamples;
    std::vector<PlannedGroup> groups;
    std::map<GroupKey, size_t> groupIndex;
    std::map<int, int> exclusiveParent;
    std::set<std::pair<int, int>> chokes;   // (group, off_by)
    int switchDefault = -1;

    for (const auto& region : document.regions)
    {
        for (const auto& [name, value] : region.opcodes)
            if (classify (name) == Opcode::notCarried)
                report.notCarried.insert (notCarriedReason (name));

        const auto* sampleName = region.find ("sample");

        if (sampleName == nullptr || sampleName->empty())
        {
            report.warn ("the region at " + region.where + " has no sample and is left out");
            continue;
        }

        if ((*sampleName)[0] == '*')
        {
            report.notCarried.insert ("sample=" + *sampleName + " (generated waveforms are not carried)");
            continue;
        }

        auto relative = defaultPath + *sampleName;
        std::replace (relative.begin(), relative.end(), '\\', '/');
        const auto source = u8path (relative).is_absolute() ? u8path (relative) : sfzFolder / u8path (relative);
        const auto sourcePath = pathString (source.lexically_normal());

        if (options.confine && ! isInside (sfzFolder, source))
        {
            error = "the sample " + *sampleName + " (" + region.where + ") lies outside the folder of " + sfzPath + " (--confine)";
            return false;
        }

        if (failedSamples.count (sourcePath) != 0)
            continue;

        auto found = samples.find (sourcePath);

        if (found == samples.end())
        {
            SampleInfo info;
            std::string why;

            if (! convert (sourcePath, info, why))
            {
                report.warn (why + "; its regions are left out");
                failedSamples.insert (sourcePath);
                continue;
            }

            found = samples.emplace (sourcePath, info).first;
        }

        const auto& sample = found->second;
        bool badKey = false;
        PlannedZone planned;
        auto& z = planned.zone.settings;
        z = writer::defaultZoneSettings();

        // Keys: "key" sets all three, the specific opcodes win.
        const int key = keyOpcode (region, "key", -1, 0, badKey);
        int lowKey = keyOpcode (region, "lokey", key >= 0 ? key : 0, 0, badKey);
        int highKey = keyOpcode (region, "hikey", key >= 0 ? key : 127, 0, badKey);
        int root = 60;

        if (const auto* centre = region.find ("pitch_keycenter"); centre != nullptr && *centre == "sample")
            root = sample.rootKey.value_or (60);
        else
            root = keyOpcode (region, "pitch_keycenter", key >= 0 ? key : 60, 0, badKey);

        if (badKey)
            report.warn ("the region at " + region.where + " has a key that is not a note; the default is used");

        lowKey += keyOffset;
        highKey += keyOffset;
        root += keyOffset;
        lowKey = std::max (0, lowKey);
        highKey = std::min (127, highKey);

        const int lowVel = (int) clampD (numberOr (region, "lovel", 1), 0, 127);
        const int highVel = (int) clampD (numberOr (region, "hivel", 127), 0, 127);

        if (lowKey > highKey || lowVel > highVel)
        {
            report.warn ("the region at " + region.where + " covers no key or velocity and is left out");
            continue;
        }

        z.lowKey = lowKey;
        z.highKey = highKey;
        z.lowVelocity = lowVel == 1 ? 0 : lowVel;
        z.highVelocity = highVel;
        z.rootKey = std::clamp (root, -127, 254);

        planned.cents = numberOr (region, "tune", 0) + 100.0 * numberOr (region, "transpose", 0);
        planned.cents = clampD (planned.cents, -12700, 12700);

        if (const auto track = numberOr (region, "pitch_keytrack", 100); track == 0)
            z.fixedPitch = 1;
        else if (track != 100)
            report.notCarried.insert ("pitch_keytrack other than 0 or 100 (played as 100)");

        double gain = numberOr (region, "volume", 0) + numberOr (region, "group_volume", 0)
                    + numberOr (region, "master_volume", 0) + numberOr (region, "global_volume", 0);

        if (const auto amp = numberOr (region, "amplitude", 100); amp != 100)
            gain += amp > 0 ? 20.0 * std::log10 (amp / 100.0) : -144.0;

        z.gainDb = (float) clampD (gain, -144, 24);
        z.pan = (float) clampD (numberOr (region, "pan", 0) / 100.0, -1, 1);

        planned.velTrack = numberOr (region, "amp_veltrack", 100);
        if (planned.velTrack == 0)
            z.velocityIgnored = 1;
        else if (planned.velTrack < 0)
            report.notCarried.insert ("negative amp_veltrack (played as positive)");

        // Sample range: SFZ's end is the last frame played; the zone stops at its sampleEnd.
        const auto last = sample.frames - 1;
        const auto offset = numberOr (region, "offset", 0);
        z.sampleStart = (std::uint64_t) clampD (offset, 0, (double) last);

        if (const auto* endText = region.find ("end"))
        {
            double end = 0;

            if (number (endText, end) && end <= 0)
            {
                report.warn ("the region at " + region.where + " has end=" + *endText + " and is left out");
                continue;
            }

            if (end > (double) last)
                report.warn ("the region at " + region.where + " ends past its sample; it plays to the sample's end");

            z.sampleEnd = (std::uint64_t) clampD (end + 1, 1, (double) last);
        }

        // Loop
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
            double start = sample.loop ? (double) sample.loop->first : 0.0;
            double end = sample.loop ? (double) sample.loop->second - 1 : (double) last;
            number (region.find ("loop_start"), start) || number (region.find ("loopstart"), start);
            number (region.find ("loop_end"), end) || number (region.find ("loopend"), end);

            if (end > (double) last || start < 0 || start >= end)
                report.warn ("the loop of the region at " + region.where + " lies outside its sample; it is cut to the sample");

            z.loopStart = (std::uint64_t) clampD (start, 0, (double) last);
            z.loopEnd = (std::uint64_t) clampD (end + 1, (double) z.loopStart + 1, (double) last);

            if (loopMode == "loop_sustain")
                report.notCarried.insert ("loop_mode=loop_sustain (the loop also plays during the release)");
        }
        else if (loopMode != "no_loop")
            report.warn ("unknown loop_mode '" + loopMode + "' (played without a loop)");

        if (numberOr (region, "loop_crossfade", 0) > 0)
        {
            z.loopCrossfade = 1;
            report.notCarried.insert ("loop_crossfade length (the cross-fade is always 4000 frames)");
        }

        // Envelope
        z.attack = msFromSeconds (numberOr (region, "ampeg_attack", 0));
        z.decay = msFromSeconds (numberOr (region, "ampeg_decay", 0));
        const auto sustain = clampD (numberOr (region, "ampeg_sustain", 100), 0, 100);
        z.sustainDb = sustain > 0 ? (float) (20.0 * std::log10 (sustain / 100.0)) : -144.0f;
        z.release = msFromSeconds (numberOr (region, "ampeg_release", 0));

        if (numberOr (region, "ampeg_hold", 0) > 0)
            report.notCarried.insert ("ampeg_hold (the envelope has no hold stage)");
        if (numberOr (region, "ampeg_delay", 0) > 0)
            report.notCarried.insert ("ampeg_delay (the envelope has no delay stage)");

        // The group this region needs.
        GroupKey gk;
        const auto* trigger = region.find ("trigger");

        if (trigger != nullptr && *trigger == "release")
        {
            gk.releaseTrigger = 1;

            // rt_decay is dB per second since the note-on; the group's velocity falls to 0 over the
            // time the source takes to fall by the velocity range (48 dB).
            if (const auto rt = numberOr (region, "rt_decay", 0); rt > 0)
                gk.releaseDecayMs = (float) (48.0 / rt * 1000.0);
        }
        else if (trigger != nullptr && *trigger != "attack")
            report.notCarried.insert ("trigger=" + *trigger + " (played as trigger=attack)");

        const int seqLength = (int) clampD (numberOr (region, "seq_length", 1), 1, 100);
        const int seqPosition = (int) clampD (numberOr (region, "seq_position", 1), 1, 100);

        if (seqLength > 1)
        {
            gk.selection = 1;
            gk.seqLength = seqLength;
            planned.order = seqPosition % seqLength;    // the first pick of a group is its second zone
        }
        else if (region.find ("lorand") != nullptr || region.find ("hirand") != nullptr)
        {
            gk.selection = 3;
            const auto width = clampD (numberOr (region, "hirand", 1), 0, 1) - clampD (numberOr (region, "lorand", 0), 0, 1);
            planned.order = (int) std::lround (width * 1000);
        }

        if (region.find ("sw_last") != nullptr)
        {
            bool bad = false;
            gk.switchKey = keyOpcode (region, "sw_last", -1, keyOffset, bad);

            if (bad || gk.switchKey < 0 || gk.switchKey > 127)
            {
                report.warn ("the region at " + region.where + " has a key switch that is not a note; it plays always");
                gk.switchKey = -1;
            }

            if (switchDefault < 0 && region.find ("sw_default") != nullptr)
                switchDefault = keyOpcode (region, "sw_default", -1, keyOffset, bad);
        }

        for (const char* other : { "sw_down", "sw_up", "sw_previous" })
            if (region.find (other) != nullptr)
                report.notCarried.insert (std::string (other) + " (only sw_last key switches are carried)");

        int ccFound = 0;

        for (const auto& [name, value] : region.opcodes)
        {
            int cc = 0;
            const bool low = ccOpcode (name, "locc", cc);

            if (! low && ! ccOpcode (name, "hicc", cc))
                continue;

            const int lo = (int) clampD (numberOr (region, ("locc" + std::to_string (cc)).c_str(), 0), 0, 127);
            const int hi = (int) clampD (numberOr (region, ("hicc" + std::to_string (cc)).c_str(), 127), 0, 127);

            if (lo == 0 && hi == 127)
                continue;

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

        const int output = (int) numberOr (region, "output", 0);
        gk.output = std::clamp (output, 0, 15);
        if (output != gk.output)
            report.warn ("output=" + std::to_string (output) + " is beyond the 16 output pairs; it is clamped");

        // Exclusive groups: every SFZ group that stops another (or is stopped) gets a number.
        const int sfzGroup = (int) numberOr (region, "group", numberOr (region, "polyphony_group", 0));
        const int offBy = (int) numberOr (region, "off_by", 0);

        if (sfzGroup != 0 && offBy != 0)
        {
            chokes.insert ({ sfzGroup, offBy });
            findSet (exclusiveParent, offBy);
            exclusiveParent[findSet (exclusiveParent, sfzGroup)] = findSet (exclusiveParent, offBy);
        }

        planned.exclusive = sfzGroup;

        // Channels: one group per channel of a range.
        const int lowChannel = (int) clampD (numberOr (region, "lochan", 1), 1, 16);
        const int highChannel = (int) clampD (numberOr (region, "hichan", 16), 1, 16);
        std::vector<int> channels;

        if (lowChannel == 1 && highChannel == 16)
            channels.push_back (-1);
        else
            for (int c = lowChannel; c <= highChannel; ++c)
                channels.push_back (c - 1);

        planned.zone.sampleName = sampleNameFor (options, instrumentPath, sample.wavPath);
        planned.zone.sourcePath = sample.wavPath;

        const auto* label = region.find ("group_label");

        for (const auto channel : channels)
        {
            auto k = gk;
            k.channel = channel;
            auto [it, added] = groupIndex.emplace (k, groups.size());

            if (added)
            {
                PlannedGroup g;
                g.key = k;
                g.name = label != nullptr ? *label : "Group " + std::to_string (groups.size() + 1);
                groups.push_back (g);
            }

            groups[it->second].zones.push_back (planned);
        }
    }

    if (groups.empty())
    {
        error = "no region of " + sfzPath + " could be imported";
        return false;
    }

    // Exclusive numbers: only SFZ groups linked by off_by get one.
    std::map<int, int> exclusiveNumber;

    for (const auto& [from, by] : chokes)
    {
        if (from != by && chokes.count ({ by, from }) == 0)
            report.notCarried.insert ("one-way off_by (the groups now stop each other both ways)");

        for (const auto g : { from, by })
        {
            const auto root = findSet (exclusiveParent, g);

            if (exclusiveNumber.count (root) == 0)
            {
                const auto n = (int) exclusiveNumber.size() + 1;
                exclusiveNumber[root] = n;
            }
        }
    }

    // Velocity: the most common amp_veltrack sets the instrument's range.
    std::map<double, int> velTracks;
    for (const auto& g : groups)
        for (const auto& z : g.zones)
            if (z.velTrack != 0)
                ++velTracks[std::fabs (z.velTrack)];

    double velTrack = 100.0;
    if (! velTracks.empty())
        velTrack = std::max_element (velTracks.begin(), velTracks.end(), [] (const auto& a, const auto& b) { return a.second < b.second; })->first;
    if (velTracks.size() > 1)
        report.notCarried.insert ("different amp_veltrack values in one instrument (the most common one is used)");

    recipe = writer::defaultInstrument();
    recipe.name = options.name.empty() ? u8path (sfzPath).stem().string() : options.name;
    recipe.vendor = "Imported";
    recipe.embed = options.embed;
    recipe.settings.streaming = recipe.settings.streamingStored = options.streaming ? 1 : 0;
    recipe.settings.voiceCount = recipe.settings.voiceCountStored = 64;
    // The Normal curve over 48 dB follows 40 log10 (v / 127), the square law of amp_veltrack=100.
    recipe.settings.velocityCurve = 0;
    recipe.settings.velocityFloorDb = (int) std::lround (-48.0 * std::min (velTrack, 100.0) / 100.0);
    recipe.settings.velocitySpanDb = 0;

    bool defaultFound = false;
    for (const auto& g : groups)
        defaultFound = defaultFound || (g.key.switchKey >= 0 && g.key.switchKey == switchDefault);

    bool firstSwitch = true;

    for (auto& planned : groups)
    {
        writer::GroupSpec group;
        group.name = planned.name;
        group.settings = writer::defaultGroupSettings();
        auto& s = group.settings;
        const auto& k = planned.key;
        s.releaseTrigger = k.releaseTrigger;
        s.releaseDecayTime = k.releaseDecayMs;
        s.zoneSelection = k.selection;
        s.outputPair = k.output;

        if (k.switchKey >= 0)
        {
            s.selectMode = selectNote;
            s.selectNote = k.switchKey;
            s.active = (defaultFound ? k.switchKey == switchDefault : firstSwitch) ? 1 : 0;
            firstSwitch = false;
        }
        else if (k.channel >= 0)
        {
            s.selectMode = selectChannel;
            s.selectChannel = k.channel;
            s.active = k.channel == 0 ? 1 : 0;
        }
        else if (k.cc >= 0)
        {
            s.selectMode = selectController;
            s.selectController = k.cc;
            s.selectLow = k.ccLow;
            s.selectHigh = k.ccHigh;
            s.active = k.ccLow == 0 ? 1 : 0;
        }

        std::stable_sort (planned.zones.begin(), planned.zones.end(), [] (const auto& a, const auto& b) { return a.order < b.order; });

        // Total Random picks every zone of a cell alike; SFZ's random ranges may weigh them.
        if (k.selection == 3 && planned.zones.front().order != planned.zones.back().order)
            report.notCarried.insert ("lorand/hirand ranges of different widths (every region is equally likely)");

        for (auto& z : planned.zones)
        {
            if (z.exclusive != 0)
                if (const auto it = exclusiveNumber.find (findSet (exclusiveParent, z.exclusive)); it != exclusiveNumber.end())
                    z.zone.settings.exclusiveGroup = it->second;

            for (auto& piece : splitForCentTable (z.zone, z.cents))
                group.zones.push_back (piece);
        }

        report.zones += group.zones.size();
        recipe.groups.push_back (group);
    }

    return true;
}

// ------------------------------------------------------------------------------------------------
// SF2

namespace
{
    double timecentsToMs (int tc)
    {
        if (tc <= -32768)
            return 0.0;
        return 1000.0 * std::pow (2.0, std::clamp (tc, -12000, 8000) / 1200.0);
    }

    // Generators that the instrument has no room for, with why.
    void reportSf2Generators (const Sf2Zone& z, ImportReport& report)
    {
        const auto& g = z.gen;

        if (g[genInitialFilterFc] < 13500 || g[genInitialFilterQ] != 0 || g[genModLfoToFilterFc] != 0 || g[genModEnvToFilterFc] != 0)
            report.notCarried.insert ("the filter (initialFilterFc, initialFilterQ and their modulation)");
        if (g[genModLfoToPitch] != 0 || g[genVibLfoToPitch] != 0 || g[genModLfoToVolume] != 0)
            report.notCarried.insert ("the modulation and vibrato LFOs");
        if (g[genModEnvToPitch] != 0)
            report.notCarried.insert ("the modulation envelope");
        if (g[genChorusEffectsSend] != 0 || g[genReverbEffectsSend] != 0)
            report.notCarried.insert ("chorus and reverb sends");
        if (g[genDelayVolEnv] > -7973)   // longer than 10 ms
            report.notCarried.insert ("delayVolEnv (the envelope has no delay stage)");
        if (g[genHoldVolEnv] > -7973)
            report.notCarried.insert ("holdVolEnv (the envelope has no hold stage)");
        if (g[genKeynumToVolEnvHold] != 0 || g[genKeynumToVolEnvDecay] != 0)
            report.notCarried.insert ("keynumToVolEnvHold and keynumToVolEnvDecay");
        if (g[genKeynum] >= 0)
            report.notCarried.insert ("keynum (a fixed key for every note)");
        if (g[genVelocity] >= 0)
            report.notCarried.insert ("velocity (a fixed velocity for every note)");
        if (g[genScaleTuning] != 100 && g[genScaleTuning] != 0)
            report.notCarried.insert ("scaleTuning other than 0 or 100 (played as 100)");
        if (z.usesModulators)
            report.notCarried.insert ("modulators (only the default velocity-to-level curve is followed)");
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

    // The header of sample i as the import reads it, and the number of frames its positions refer
    // to. An SF3 compressed sample is decoded once; its header then starts at frame 0 of the
    // decoded frames (its loop already counts from there). Null when it cannot be decoded.
    const Sf2SampleHeader* sampleFor (const Sf2File& file, int i, Sf2SampleCache& cache, ImportReport& report,
                                      const std::vector<std::uint8_t>* bytes, std::uint32_t& dataFrames)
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
    bool sampleFrames (const Sf2File& file, int i, const Sf2SampleHeader& header, std::uint32_t count, Sf2SampleCache& cache,
                       std::vector<std::int16_t>& out, const std::vector<std::uint8_t>* bytes)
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

    // Everything but the sample, its link and pan must agree for two halves to become one stereo zone.
    bool sameButPan (const Sf2Zone& a, const Sf2Zone& b)
    {
        if (a.lowKey != b.lowKey || a.highKey != b.highKey || a.lowVelocity != b.lowVelocity || a.highVelocity != b.highVelocity)
            return false;

        for (int i = 0; i < genCount; ++i)
            if (i != genPan && i != genSampleID && a.gen[(size_t) i] != b.gen[(size_t) i])
                return false;

        return true;
    }
}

bool sf2Recipe (const Sf2File& file, std::size_t presetIndex, const std::string& instrumentPath, const std::string& sampleFolder,
                const ImportOptions& options, Sf2SampleCache& cache, writer::InstrumentSpec& recipe,
                ImportReport& report, std::string& error, const std::vector<std::uint8_t>* bytes)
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
    // The default velocity-to-attenuation curve (concave, 96 dB) is close to 40 log10 (v / 127),
    // which the Normal curve over 48 dB follows.
    recipe.settings.velocityCurve = 0;
    recipe.settings.velocityFloorDb = -48;
    recipe.settings.velocitySpanDb = 0;

    writer::GroupSpec group;
    group.name = recipe.name;
    group.settings = writer::defaultGroupSettings();
    std::vector<bool> used (zones.size(), false);

    for (size_t i = 0; i < zones.size(); ++i)
    {
        if (used[i])
            continue;

        used[i] = true;
        const auto& z = zones[i];
        std::uint32_t dataFrames = 0;
        const auto* resolved = sampleFor (file, z.sample, cache, report, bytes, dataFrames);

        if (resolved == nullptr)
            continue;

        const auto& s = *resolved;

        if ((s.sampleType & 0x8000) != 0)
        {
            report.notCarried.insert ("ROM samples (" + s.name + ")");
            continue;
        }

        if (s.end <= s.start || s.end > dataFrames || s.end - s.start > maxSampleFrames
            || s.sampleRate < 1000 || s.sampleRate > 768000)
        {
            report.warn ("the sample '" + s.name + "' lies outside the sample data or has an odd rate; its zones are left out");
            continue;
        }

        reportSf2Generators (z, report);

        // A linked half finds its partner among the preset's other zones.
        int partner = -1;

        if ((s.sampleType == 2 || s.sampleType == 4) && s.sampleLink < (int) file.samples.size())
        {
            for (size_t j = i + 1; j < zones.size(); ++j)
            {
                if (used[j] || zones[j].sample != s.sampleLink)
                    continue;

                std::uint32_t partnerFrames = 0;
                const auto* partnerHeader = sampleFor (file, zones[j].sample, cache, report, bytes, partnerFrames);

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
                    partner = (int) j;
                    used[j] = true;
                    break;
                }
            }
        }

        // The WAV: the sample's frames (both halves interleaved left, right for a stereo pair).
        const int leftSample = partner < 0 ? z.sample : (s.sampleType == 4 ? z.sample : zones[(size_t) partner].sample);
        const int rightSample = partner < 0 ? -1 : (s.sampleType == 4 ? zones[(size_t) partner].sample : z.sample);
        const auto cacheKey = std::make_pair (leftSample, rightSample);
        auto cached = cache.written.find (cacheKey);

        if (cached == cache.written.end())
        {
            std::uint32_t unused = 0;
            const auto& ls = *sampleFor (file, leftSample, cache, report, bytes, unused);
            const auto frames = ls.end - ls.start;
            std::vector<std::int16_t> left, right;

            if (! sampleFrames (file, leftSample, ls, frames, cache, left, bytes)
                || (rightSample >= 0 && ! sampleFrames (file, rightSample, *sampleFor (file, rightSample, cache, report, bytes, unused), frames, cache, right, bytes)))
            {
                report.warn ("cannot read the frames of the sample '" + ls.name + "'; its zones are left out");
                continue;
            }

            writer::WavSpec wav;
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

            SampleInfo info;
            info.frames = frames;
            info.channels = wav.channels;
            info.sampleRate = wav.sampleRate;
            const auto stem = std::to_string (leftSample) + (rightSample >= 0 ? "+" + std::to_string (rightSample) : std::string())
                            + " " + safeFileName (ls.name);
            info.wavPath = pathString (u8path (sampleFolder) / u8path (stem + ".wav"));
            std::error_code e;
            fs::create_directories (u8path (sampleFolder), e);

            if (! writer::writeWav (info.wavPath, wav))
            {
                error = "cannot write " + info.wavPath;
                return false;
            }

            cached = cache.written.emplace (cacheKey, info).first;

            for (const auto written : { leftSample, rightSample })
                if (const auto d = cache.decoded.find (written); d != cache.decoded.end())
                    d->second.frames = {};
        }

        const auto& info = cached->second;
        const auto& g = z.gen;
        const auto frames = zoneFrames (z, s);
        const auto last = (std::int64_t) info.frames - 1;

        writer::ZoneSpec zone;
        zone.sampleName = sampleNameFor (options, instrumentPath, info.wavPath);
        zone.sourcePath = info.wavPath;
        auto& zs = zone.settings;
        zs = writer::defaultZoneSettings();
        zs.lowKey = z.lowKey;
        zs.highKey = z.highKey;
        zs.lowVelocity = z.lowVelocity;
        zs.highVelocity = z.highVelocity;

        auto relative = [&] (std::int64_t frame) { return std::clamp<std::int64_t> (frame - (std::int64_t) s.start, 0, last); };

        if (frames.start < (std::int64_t) s.start || frames.end > (std::int64_t) s.end)
            report.warn ("a zone of '" + recipe.name + "' moves the start or end of '" + s.name + "' beyond the sample; it is cut to the sample");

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
        const double cents = 100.0 * g[genCoarseTune] + g[genFineTune] + s.pitchCorrection;

        // Level: initialAttenuation in centibels.
        zs.gainDb = (float) (-std::clamp (g[genInitialAttenuation], 0, 1440) / 10.0);
        const double pan = partner >= 0 ? (z.gen[genPan] + zones[(size_t) partner].gen[genPan]) / 2.0 : z.gen[genPan];
        zs.pan = (float) clampD (pan / 500.0, -1, 1);

        // Envelope. The attack is linear over its time; the engine's reaches full level after the
        // same time. Decay falls 100 dB in its time, linearly in dB; the engine's decay is
        // exponential, and starting at the same dB per second needs the time constant below.
        // Release likewise runs 100 dB; the engine's ends after its time, which is set to where
        // the source has fallen 40 dB.
        zs.attack = (float) timecentsToMs (g[genAttackVolEnv]);
        const auto sustainCb = std::clamp (g[genSustainVolEnv], 0, 1440);
        zs.sustainDb = (float) (-sustainCb / 10.0);
        const double sustainGain = std::pow (10.0, -sustainCb / 200.0);
        const double decayMs = timecentsToMs (g[genDecayVolEnv]);
        zs.decay = sustainCb == 0 ? 0.0f : (float) ((1.0 - sustainGain) * decayMs * 20.0 / (100.0 * std::log (10.0)));
        zs.release = (float) (timecentsToMs (g[genReleaseVolEnv]) * 0.4);
        zs.exclusiveGroup = std::max (0, g[genExclusiveClass]);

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

bool importSfz (const std::string& sfzPath, const std::string& outPath, const ImportOptions& options,
                ImportReport& report, std::string& error)
{
    const auto folder = u8path (sfzPath).parent_path();
    const SfzLimits limits;
    const auto disk = diskReader (limits.maxFileBytes);
    std::string confineError;

    const SfzFileReader reader = [&] (const std::string& path, std::string& contents)
    {
        if (options.confine && ! isInside (folder, u8path (path)))
        {
            confineError = "the #include file " + path + " lies outside the folder of " + sfzPath + " (--confine)";
            return false;
        }

        return disk (path, contents);
    };

    SfzDocument document;

    if (! parseSfz (sfzPath, reader, limits, document, error))
    {
        if (! confineError.empty())
            error = confineError;
        return false;
    }

    // Samples go beside the instrument; with --embed they are written to a scratch folder first.
    const auto out = u8path (outPath);
    const auto sampleFolder = options.embed ? fs::temp_directory_path() / ("lrx-import-" + std::to_string (std::random_device{}()))
                                            : out.parent_path() / u8path (out.stem().string() + " Samples");
    writer::InstrumentSpec recipe;
    bool ok = sfzRecipe (document, sfzPath, outPath, options, decodingConverter (pathString (sampleFolder)), recipe, report, error)
           && writer::writeInstrument (recipe, outPath, error);

    if (ok)
        report.instruments.push_back (outPath);

    if (options.embed)
    {
        std::error_code e;
        fs::remove_all (sampleFolder, e);
    }

    return ok;
}

bool importSf2 (const std::string& sf2Path, const std::string& outFolder, const ImportOptions& options,
                ImportReport& report, std::string& error)
{
    Sf2File file;

    if (! readSf2 (sf2Path, file, error))
        return false;

    for (const auto& w : file.warnings)
        report.warn (w);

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

    if (chosen.empty())
    {
        error = "no presets to import from " + sf2Path;
        return false;
    }

    const auto folder = u8path (outFolder);
    std::error_code e;
    fs::create_directories (folder, e);

    if (e)
    {
        error = "cannot make the folder " + outFolder;
        return false;
    }

    const auto sampleFolder = options.embed ? fs::temp_directory_path() / ("lrx-import-" + std::to_string (std::random_device{}()))
                                            : folder / "samples";
    Sf2SampleCache cache;
    bool ok = true;

    for (const auto p : chosen)
    {
        const auto& preset = file.presets[p];
        char prefix[16];
        std::snprintf (prefix, sizeof (prefix), "%03d-%03d ", std::clamp (preset.bank, 0, 999), std::clamp (preset.program, 0, 999));
        const auto path = pathString (folder / u8path (prefix + safeFileName (preset.name) + ".lrx"));
        writer::InstrumentSpec recipe;
        std::string why;

        if (! sf2Recipe (file, p, path, pathString (sampleFolder), options, cache, recipe, report, why))
        {
            report.warn (why);
            continue;
        }

        if (! writer::writeInstrument (recipe, path, error))
        {
            ok = false;
            break;
        }

        report.instruments.push_back (path);
    }

    if (options.embed)
        fs::remove_all (sampleFolder, e);

    if (ok && report.instruments.empty())
    {
        error = "no preset of " + sf2Path + " could be imported";
        return false;
    }

    return ok;
}

} // namespace lrx::import
