/*
 * Turns one SFZ region's opcodes into a ZoneModulation record. sfzModulation builds the volume
 * envelope from the ampeg_ family, then fills the shared modulation envelope, the filter, the two
 * LFOs, the cross-fades and the start-time randomness in that order, and each helper writes only
 * its own fields. Values are read through numberOr and keyOpcode with SFZ defaults, then clamped
 * to fixed ranges before they narrow to float. Velocity reaches only the envelope values, through
 * the vel2 opcodes. Whatever the record cannot hold is described in report.notCarried.
 */
#include "SfzModulation.h"

#include "ImportCommon.h"
#include "SfzOpcodes.h"

#include <algorithm>
#include <cmath>
#include <string>

namespace lrx::import
{

namespace
{
    // Clamps while still in double and only then narrows, so the float result always lies within
    // [lo, hi].
    float clampF (double v, double lo, double hi) { return (float) std::clamp (v, lo, hi); }

    // An envelope opcode of one family (ampeg_, fileg_, pitcheg_) at a velocity: the value plus
    // its vel2 opcode (ampeg_vel2release) scaled by velocity / 127.
    struct Family
    {
        const SfzRegion& region;
        std::string prefix;
        double velocity;

        // Returns the stage opcode (or fallback) plus its vel2 counterpart weighted by velocity /
        // 127: ampeg_release=0.2 with ampeg_vel2release=0.5 gives 0.7 at velocity 127 and about
        // 0.45 at velocity 64.
        double operator() (const std::string& stage, double fallback) const
        {
            const auto base = numberOr (region, (prefix + stage).c_str(), fallback);
            return base + numberOr (region, (prefix + "vel2" + stage).c_str(), 0.0) * velocity / 127.0;
        }

        // Stage times default to 0 and are clamped to 0..100 s after the velocity term is added,
        // so a negative vel2 value cannot drive a time below zero.
        double seconds (const std::string& stage) const { return std::clamp ((*this) (stage, 0.0), 0.0, 100.0); }
    };

    // The volume envelope. Attack is linear in amplitude; sustain is a percentage of full
    // amplitude; decay reaches the sustain level in its time, falling linearly in dB, the way an
    // exponential player's decay lands near its sustain after its time; release falls at a fixed
    // rate in dB (recordFallSeconds).
    EnvelopeStages volumeEnvelope (const Family& eg)
    {
        EnvelopeStages e;
        e.delay = (float) eg.seconds ("delay");
        e.attack = (float) eg.seconds ("attack");
        e.hold = (float) eg.seconds ("hold");
        // Sustain defaults to 100 % and is stored as dB of attenuation below full level: 50 %
        // gives -20·log10(0.5) ≈ 6.02 dB. 0 % takes the 100 dB floor, because the log would be
        // infinite.
        const auto percent = std::clamp (eg ("sustain", 100.0), 0.0, 100.0);
        e.sustain = percent > 0.0 ? clampF (-20.0 * std::log10 (percent / 100.0), 0, 100) : 100.0f;
        const auto decay = eg.seconds ("decay");
        // Decay is stored as the time to fall 100 dB at the same dB rate, so the fall reaches the
        // sustain level in the SFZ decay time: a 1 s decay to 6.02 dB becomes about 16.6 s. At
        // full sustain (0 dB) there is nothing to fall, and the time is kept as given.
        e.decay = e.sustain > 0.0f ? clampF (decay * 100.0 / e.sustain, 0, 100) : (float) decay;
        // Release is not rescaled by sustain; only recordFallSeconds converts it.
        e.release = (float) recordFallSeconds (eg.seconds ("release"));
        return e;
    }

    // A modulation envelope (fileg, pitcheg): linear in value, sustain in percent, decay reaching
    // the sustain in its time, release a full-scale fall per its time.
    EnvelopeStages modulationEnvelope (const Family& eg)
    {
        // The brace list zeroes every member, including any that the lines below do not set.
        EnvelopeStages e { 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f };
        e.delay = (float) eg.seconds ("delay");
        e.attack = (float) eg.seconds ("attack");
        e.hold = (float) eg.seconds ("hold");
        // Here sustain defaults to 0 %, unlike ampeg_'s 100 %, and it becomes a 0..1 fraction of
        // full scale.
        e.sustain = clampF (eg ("sustain", 0.0) / 100.0, 0, 1);
        const auto decay = eg.seconds ("decay");
        // Decay becomes the time for a full-scale fall at the same linear rate: a sustain of 50 %
        // with a 2 s decay gives 4 s. At a sustain of 1 there is no fall, so the SFZ time is kept
        // and the division by zero is avoided.
        e.decay = e.sustain < 1.0f ? clampF (decay / (1.0 - e.sustain), 0, 100) : (float) decay;
        e.release = (float) eg.seconds ("release");
        return e;
    }

    // Exact float equality works because both sides come from the same conversions; only the six
    // stage fields named here are compared.
    bool sameStages (const EnvelopeStages& a, const EnvelopeStages& b)
    {
        return a.delay == b.delay && a.attack == b.attack && a.hold == b.hold && a.decay == b.decay
            && a.sustain == b.sustain && a.release == b.release;
    }

    void mapModulationEnvelope (const SfzRegion& region, double velocity, ZoneModulation& m, ImportReport& report)
    {
        const Family fileg { region, "fileg_", velocity }, pitcheg { region, "pitcheg_", velocity };
        // The depths go through Family, so a vel2depth opcode also makes them follow velocity;
        // both default to 0 cents.
        const auto filterDepth = fileg ("depth", 0.0), pitchDepth = pitcheg ("depth", 0.0);
        m.modEnvToCutoff = clampF (filterDepth, -12000, 12000);
        m.modEnvToPitch = clampF (pitchDepth, -12000, 12000);

        // One modulation envelope drives both: fileg's stages when it moves the cutoff.
        const auto filterStages = modulationEnvelope (fileg), pitchStages = modulationEnvelope (pitcheg);
        // Uses fileg_'s stages when the filter depth is non-zero or when neither depth is set;
        // pitcheg_'s stages are used only when pitch alone moves.
        m.modulation = filterDepth != 0.0 || pitchDepth == 0.0 ? filterStages : pitchStages;

        // A mismatch is reported only when both depths are in use, because with one depth at zero
        // the other envelope's stages are not heard.
        if (filterDepth != 0.0 && pitchDepth != 0.0 && ! sameStages (filterStages, pitchStages))
            report.notCarried.insert ("pitcheg_ stages that differ from fileg_ (the one modulation envelope follows fileg_)");
    }

    VoiceFilterType filterType (const std::string& name, ImportReport& report)
    {
        if (name == "lpf_1p")
            return VoiceFilterType::lowPass1;
        if (name == "lpf_2p")
            return VoiceFilterType::lowPass2;
        if (name == "hpf_2p")
            return VoiceFilterType::highPass2;
        if (name == "bpf_2p")
            return VoiceFilterType::bandPass2;

        // Any other lpf_, hpf_ or bpf_ variant, such as lpf_4p or hpf_1p, falls back to the 2-pole
        // filter of its family, and other names give none. Both cases are reported, the
        // approximated one with the three-letter family.
        const auto family = name.substr (0, 4);
        const auto approximated = family == "lpf_" ? VoiceFilterType::lowPass2
                                : family == "hpf_" ? VoiceFilterType::highPass2
                                : family == "bpf_" ? VoiceFilterType::bandPass2
                                                   : VoiceFilterType::none;

        if (approximated == VoiceFilterType::none)
            report.notCarried.insert ("fil_type=" + name + " (no such filter; played unfiltered)");
        else
            report.notCarried.insert ("fil_type=" + name + " (played as the 2-pole " + family.substr (0, 3) + ")");

        return approximated;
    }

    void mapFilter (const SfzRegion& region, int keyOffset, ZoneModulation& m, ImportReport& report)
    {
        // The filter runs only where the region gives a cutoff, as in SFZ.
        if (region.find ("cutoff") == nullptr)
            return;

        const auto* type = region.find ("fil_type");
        // A region that has a cutoff but no fil_type gets lpf_2p, which filterType accepts without
        // a report.
        m.filterType = filterType (type != nullptr ? *type : std::string ("lpf_2p"), report);
        // The 20000 fallback applies only when the cutoff text is present but not a number.
        m.cutoff = clampF (numberOr (region, "cutoff", 20000.0), 1, 100000);
        m.resonance = clampF (numberOr (region, "resonance", 0.0), 0, 96);
        m.cutoffVelocity = clampF (numberOr (region, "fil_veltrack", 0.0), -12000, 12000);
        m.cutoffVelocityLaw = CutoffVelocityLaw::linear;
        m.cutoffKeyTrack = clampF (numberOr (region, "fil_keytrack", 0.0), -1200, 1200);
        bool bad = false;
        // An unreadable fil_keycenter returns 60 without keyOffset and sets bad. A key that reads
        // is shifted and then clamped to 0..127.
        m.keyTrackCenter = std::clamp (keyOpcode (region, "fil_keycenter", 60, keyOffset, bad), 0, 127);

        if (bad)
            report.warn ("the region at " + region.where + " has a fil_keycenter that is not a note; 60 is used");
    }

    void mapLfos (const SfzRegion& region, ZoneModulation& m, ImportReport& report)
    {
        m.vibratoDelay = clampF (numberOr (region, "pitchlfo_delay", 0.0), 0, 100);
        m.vibratoFrequency = clampF (numberOr (region, "pitchlfo_freq", 0.0), 0, 100);
        m.vibratoToPitch = clampF (numberOr (region, "pitchlfo_depth", 0.0), -12000, 12000);
        // The mod-wheel depth comes from pitchlfo_depthcc1, else from pitchlfo_depth_oncc1, else
        // 0.
        m.modWheelToVibrato = clampF (numberOr (region, "pitchlfo_depthcc1", numberOr (region, "pitchlfo_depth_oncc1", 0.0)), -12000, 12000);

        // The modulation LFO serves amplfo and fillfo: one frequency and delay for both.
        const auto ampDepth = numberOr (region, "amplfo_depth", 0.0), filterDepth = numberOr (region, "fillfo_depth", 0.0);
        const bool amp = ampDepth != 0.0, filter = filterDepth != 0.0;
        // The shared rate and delay come from amplfo_ unless only fillfo_ has a depth; when
        // neither has a depth, amplfo_ is still read.
        const char* rate = amp || ! filter ? "amplfo_freq" : "fillfo_freq";
        const char* delay = amp || ! filter ? "amplfo_delay" : "fillfo_delay";
        m.modLfoFrequency = clampF (numberOr (region, rate, 0.0), 0, 100);
        m.modLfoDelay = clampF (numberOr (region, delay, 0.0), 0, 100);
        m.modLfoToVolume = clampF (ampDepth, -96, 96);
        m.modLfoToCutoff = clampF (filterDepth, -12000, 12000);

        // A mismatch matters only when both LFOs have depth; otherwise the one in use already
        // supplies the rate and delay.
        if (amp && filter
            && (numberOr (region, "fillfo_freq", 0.0) != numberOr (region, "amplfo_freq", 0.0)
                || numberOr (region, "fillfo_delay", 0.0) != numberOr (region, "amplfo_delay", 0.0)))
            report.notCarried.insert ("fillfo_freq and fillfo_delay that differ from amplfo_ (one LFO plays both at amplfo_freq)");

        // Any positive fade time is reported under its own opcode name.
        for (const char* fade : { "amplfo_fade", "fillfo_fade", "pitchlfo_fade" })
            if (numberOr (region, fade, 0.0) > 0.0)
                report.notCarried.insert (std::string (fade) + " (the LFOs start at full depth after their delay)");
    }

    CrossFade fade (const SfzRegion& region, const char* from, const char* to, double fromDefault, double toDefault,
                    bool keys, int keyOffset)
    {
        // Velocity fades read plain numbers, clamped to 0..127.
        if (! keys)
            return { clampF (numberOr (region, from, fromDefault), 0, 127), clampF (numberOr (region, to, toDefault), 0, 127) };

        // Key fades accept note names and are moved by keyOffset. Both reads share bad, which is
        // then discarded, so an unreadable key quietly takes its default, and that default is not
        // shifted.
        bool bad = false;
        return { clampF (keyOpcode (region, from, (int) fromDefault, keyOffset, bad), 0, 127),
                 clampF (keyOpcode (region, to, (int) toDefault, keyOffset, bad), 0, 127) };
    }

    void mapCrossFades (const SfzRegion& region, int keyOffset, ZoneModulation& m, ImportReport& report)
    {
        // SFZ's defaults leave every fade inactive: fade-ins 0..0, fade-outs 127..127.
        m.velocityFadeIn = fade (region, "xfin_lovel", "xfin_hivel", 0, 0, false, 0);
        m.velocityFadeOut = fade (region, "xfout_lovel", "xfout_hivel", 127, 127, false, 0);
        m.keyFadeIn = fade (region, "xfin_lokey", "xfin_hikey", 0, 0, true, keyOffset);
        m.keyFadeOut = fade (region, "xfout_lokey", "xfout_hikey", 127, 127, true, keyOffset);

        // Any curve value other than power is reported; a missing curve opcode adds nothing.
        for (const char* curve : { "xf_velcurve", "xf_keycurve" })
            if (const auto* value = region.find (curve); value != nullptr && *value != "power")
                report.notCarried.insert (std::string (curve) + "=" + *value + " (cross-fades are equal-power)");
    }
}

bool sfzEnvelopesFollowVelocity (const SfzRegion& region)
{
    // This is a prefix test on every opcode name, so any vel2 opcode of the three families makes
    // the envelopes depend on velocity, even one that the mapping does not read.
    for (const auto& [name, value] : region.opcodes)
        for (const char* family : { "ampeg_vel2", "fileg_vel2", "pitcheg_vel2" })
            if (name.rfind (family, 0) == 0)
                return true;

    return false;
}

ZoneModulation sfzModulation (const SfzRegion& region, double velocity, int keyOffset, ImportReport& report)
{
    ZoneModulation m;
    // ampeg_ comes first. mapFilter may return early and leave the filter fields at
    // ZoneModulation's defaults.
    m.volume = volumeEnvelope ({ region, "ampeg_", velocity });
    mapModulationEnvelope (region, velocity, m, report);
    mapFilter (region, keyOffset, m, report);
    mapLfos (region, m, report);
    mapCrossFades (region, keyOffset, m, report);

    m.offsetRandom = clampF (numberOr (region, "offset_random", 0.0), 0, 1.0e8);
    m.ampRandom = clampF (numberOr (region, "amp_random", 0.0), 0, 24);
    m.pitchRandom = clampF (numberOr (region, "pitch_random", 0.0), 0, 12000);
    // pitch_keytrack defaults to 100 cents per key, as in SFZ; each random amount is clamped to
    // its own fixed range.
    m.pitchKeyTrack = clampF (numberOr (region, "pitch_keytrack", 100.0), -1200, 1200);

    // first and legato map to their own triggers, and any other value such as release plays as
    // always. With no trigger opcode the record keeps its default.
    if (const auto* trigger = region.find ("trigger"))
        m.trigger = *trigger == "first" ? ZoneTrigger::first : *trigger == "legato" ? ZoneTrigger::legato : ZoneTrigger::always;

    return m;
}

} // namespace lrx::import
