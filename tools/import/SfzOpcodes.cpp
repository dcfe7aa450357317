/*
 * Decides which SFZ opcodes the import carries and reads opcode values from a region.
 * isCarriedOpcode accepts a fixed name set, any stage, vel2 stage or depth of the three envelope
 * families, and locc/hicc controller opcodes. notCarriedReason gives the report text for other
 * opcodes, and ccOpcode parses the controller suffix for both. numberOr and keyOpcode turn opcode
 * text into numbers and keys, with a fallback.
 */
#include "SfzOpcodes.h"

#include "ImportCommon.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <set>

namespace lrx::import
{

namespace
{
    bool startsWith (const std::string& s, const char* prefix) { return s.rfind (prefix, 0) == 0; }
}

// Needs one to three digits after the prefix and a value of at most 127. locc64 sets cc to 64 and
// succeeds; locc200 sets cc to 200 but fails; locc and locc1x fail before cc is written.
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

std::string notCarriedReason (const std::string& name)
{
    int cc = 0;

    // The prefixes are tested in this order and the first match picks the text, so an earlier,
    // broader prefix wins over a later one.
    if (startsWith (name, "fil") || startsWith (name, "cutoff") || startsWith (name, "resonance"))
        return "opcode " + name + " (the filter takes fil_type, cutoff, resonance and their velocity and key tracking)";
    if (startsWith (name, "pitcheg") || startsWith (name, "fileg") || startsWith (name, "amplfo") || startsWith (name, "pitchlfo")
        || startsWith (name, "fillfo"))
        return "opcode " + name + " (envelopes and LFOs take their stages, depths and rates, without controllers)";
    if (startsWith (name, "eg") || startsWith (name, "lfo"))
        return "opcode " + name + " (free envelopes and LFOs are not carried)";
    if (startsWith (name, "eq"))
        return "opcode " + name + " (EQ is not carried)";
    if (startsWith (name, "effect"))
        return "opcode " + name + " (effect sends are not carried)";
    if (startsWith (name, "ampeg_") || startsWith (name, "amp_"))
        return "opcode " + name + " (the envelope takes its stages and their velocity tracking, without controllers)";
    // set_cc and label_cc count only with a valid controller number; anything unmatched gets the
    // bare opcode name.
    if (ccOpcode (name, "set_cc", cc) || ccOpcode (name, "label_cc", cc) || startsWith (name, "label_key"))
        return "opcode " + name + " (controller defaults and labels are not carried)";
    return "opcode " + name;
}

bool isCarriedOpcode (const std::string& name)
{
    static const std::set<std::string> carried {
        "sample", "lokey", "hikey", "key", "lovel", "hivel", "pitch_keycenter", "pitch_keytrack", "tune", "transpose",
        "volume", "group_volume", "master_volume", "global_volume", "amplitude", "pan", "amp_veltrack",
        "offset", "end", "loop_mode", "loopmode", "loop_start", "loopstart", "loop_end", "loopend", "loop_crossfade",
        "ampeg_attack", "ampeg_decay", "ampeg_sustain", "ampeg_release", "ampeg_hold", "ampeg_delay",
        "fil_type", "cutoff", "resonance", "fil_veltrack", "fil_keytrack", "fil_keycenter", "fileg_depth", "pitcheg_depth",
        "pitchlfo_delay", "pitchlfo_freq", "pitchlfo_depth", "pitchlfo_depthcc1", "pitchlfo_depth_oncc1",
        "amplfo_delay", "amplfo_freq", "amplfo_depth", "fillfo_delay", "fillfo_freq", "fillfo_depth",
        "amplfo_fade", "fillfo_fade", "pitchlfo_fade",
        "xfin_lovel", "xfin_hivel", "xfout_lovel", "xfout_hivel", "xfin_lokey", "xfin_hikey", "xfout_lokey", "xfout_hikey",
        "xf_velcurve", "xf_keycurve", "offset_random", "amp_random", "pitch_random",
        "trigger", "rt_decay", "seq_length", "seq_position", "lorand", "hirand",
        "sw_lokey", "sw_hikey", "sw_last", "sw_default", "lochan", "hichan", "group", "polyphony_group", "off_by", "output",
        "group_label", "master_label", "global_label", "region_label" };

    // The stages of the three envelopes and their velocity tracking.
    static const std::set<std::string> stages { "delay", "attack", "hold", "decay", "sustain", "release" };

    // An envelope opcode is carried when the part after its family, with one leading vel2 removed,
    // is a stage or depth. fileg_vel2decay passes; ampeg_attackcc1 does not and falls through to
    // the name set.
    for (const char* family : { "ampeg_", "fileg_", "pitcheg_" })
        if (startsWith (name, family))
        {
            auto stage = name.substr (std::strlen (family));

            if (startsWith (stage, "vel2"))
                stage = stage.substr (4);

            if (stages.count (stage) != 0 || stage == "depth")
                return true;
        }

    int cc = 0;
    // locc and hicc are accepted for any controller from 0 to 127.
    return carried.count (name) != 0 || ccOpcode (name, "locc", cc) || ccOpcode (name, "hicc", cc);
}

double numberOr (const SfzRegion& r, const char* name, double fallback)
{
    double v = fallback;
    // The fallback is returned outright whenever number reports failure, so a partly written v is
    // never used.
    return number (r.find (name), v) ? v : fallback;
}

int keyOpcode (const SfzRegion& r, const char* name, int fallback, int offset, bool& bad)
{
    const auto* text = r.find (name);

    if (text == nullptr)
        return fallback;

    const auto key = sfzKey (*text);

    // sfzKey returns a negative value for text that is neither a note name nor a number in 0..127.
    if (key < 0)
    {
        bad = true;
        return fallback;
    }

    // The offset is added only to keys that were read, and the sum is not clamped here; callers
    // clamp it.
    return key + offset;
}

} // namespace lrx::import
