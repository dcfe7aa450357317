/*
 * Turns a zone's modulators into the record's Sf2ModulatorEffect. sf2ModulatorRecords splits a raw
 * modulator list into records. sf2ModulatorEffect starts from the format's defaults, lays the
 * instrument zone's modulators over them with overlaySf2Modulators and adds the preset zone's
 * amounts. It then sorts the merged list: the mod wheel to vibrato and one velocity-to-cutoff law
 * are carried, zero amounts and followed defaults are dropped, and the rest is described in
 * notCarried.
 */
#include "Sf2Modulation.h"
#include "Sf2Source.h"

#include <algorithm>
#include <cstdio>

namespace lrx::import
{

namespace
{
    // Source operators: controller index, MIDI controller flag (0x80), falling (0x100), bipolar
    // (0x200), curve (<< 10: 0 linear, 1 concave, 3 switch).
    constexpr std::uint16_t velocity = 2, falling = 0x100, concave = 1 << 10, switchCurve = 3 << 10, midiController = 0x80;

    const Sf2Modulator velocityToAttenuation { velocity | falling | concave, genInitialAttenuation, 960, 0, 0 };
    const Sf2Modulator modWheelToVibrato { midiController | 1, genVibLfoToPitch, 50, 0, 0 };
    // The amount source is velocity through the switch curve on a falling source, so velocityLaw
    // reads this default as inverseUpper.
    const Sf2Modulator velocityToCutoff { velocity | falling, genInitialFilterFc, -2400, velocity | switchCurve, 0 };

    // The format's default modulators that the player follows by itself, as they stand:
    // velocity to attenuation (its velocity curve), volume, expression, pan and pitch bend
    // (channel controls), channel pressure to vibrato depth and the effect sends (left out,
    // as for every font).
    const std::vector<Sf2Modulator> followedDefaults {
        velocityToAttenuation,
        { 13, genVibLfoToPitch, 50, 0, 0 },
        { midiController | falling | concave | 7, genInitialAttenuation, 960, 0, 0 },
        { midiController | 0x200 | 10, genPan, 1000, 0, 0 },
        { midiController | falling | concave | 11, genInitialAttenuation, 960, 0, 0 },
        { midiController | 91, genReverbEffectsSend, 200, 0, 0 },
        { midiController | 93, genChorusEffectsSend, 200, 0, 0 },
        { 0x200 | 14, 59, 12700, 16, 0 },     // pitch wheel to initialPitch (59), by its sensitivity
    };

    // Uses std::find, so a font's modulator counts as followed only when the type's operator==
    // finds it equal to a listed default.
    bool isFollowedDefault (const Sf2Modulator& m)
    {
        return std::find (followedDefaults.begin(), followedDefaults.end(), m) != followedDefaults.end();
    }

    // A velocity-to-cutoff modulator the record's laws express: linear, unipolar, with no amount
    // source (rising: linear, falling: inverse) or the velocity switch (falling: inverseUpper).
    bool velocityLaw (const Sf2Modulator& m, CutoffVelocityLaw& law)
    {
        // Masking out only the falling bit rejects every other flag: 0x0102 gives 2 and passes,
        // while 0x0502 (concave) gives 0x0402 and is refused.
        if (m.destination != genInitialFilterFc || m.transform != 0 || (m.source & ~falling) != velocity)
            return false;

        const bool fallingSource = (m.source & falling) != 0;

        if (m.amountSource == 0)
            law = fallingSource ? CutoffVelocityLaw::inverse : CutoffVelocityLaw::linear;
        else if (m.amountSource == (velocity | switchCurve) && fallingSource)
            law = CutoffVelocityLaw::inverseUpper;
        else
            return false;

        return true;
    }

    std::string sourceName (std::uint16_t source)
    {
        // The low 7 bits are the controller index, so 0x0587 has the MIDI flag set and reads
        // "controller 7".
        const int index = source & 0x7f;

        if ((source & midiController) != 0)
            return "controller " + std::to_string (index);

        switch (index)
        {
            case 0: return "no controller";
            case velocity: return "velocity";
            case 3: return "key";
            case 10: return "poly pressure";
            case 13: return "channel pressure";
            case 14: return "pitch wheel";
            case 16: return "pitch wheel sensitivity";
            default: return "source " + std::to_string (index);
        }
    }

    std::string describe (const Sf2Modulator& m)
    {
        char text[64];
        std::snprintf (text, sizeof (text), " (operators 0x%04x, 0x%04x, %d)", m.source, m.amountSource, (int) m.transform);
        return "a modulator of the font: " + sourceName (m.source) + " to generator " + std::to_string (m.destination)
             + ", amount " + std::to_string (m.amount) + (m.amountSource != 0 ? " times " + sourceName (m.amountSource) : std::string()) + text;
    }
}

std::vector<Sf2Modulator> sf2ModulatorRecords (const std::vector<std::uint8_t>& raw)
{
    std::vector<Sf2Modulator> out;
    out.reserve (raw.size() / 10);

    // Records are 10 bytes each, and trailing bytes short of a whole record are ignored.
    for (size_t i = 0; i + 10 <= raw.size(); i += 10)
    {
        const auto* p = raw.data() + i;
        // The amount is read as signed 16 bits: 0xF6A0 becomes -2400.
        out.push_back ({ u16 (p), u16 (p + 2), (int) (std::int16_t) u16 (p + 4), u16 (p + 6), u16 (p + 8) });
    }

    return out;
}

void overlaySf2Modulators (std::vector<Sf2Modulator>& base, const std::vector<Sf2Modulator>& zone, bool& cut)
{
    for (const auto& m : zone)
    {
        // A modulator of the same kind replaces the one in place. A new kind is appended only
        // while the list is under maxModulatorsPerZone; otherwise cut is set and the modulator is
        // lost.
        const auto same = std::find_if (base.begin(), base.end(), [&] (const auto& b) { return b.sameKind (m); });

        if (same != base.end())
            *same = m;
        else if (base.size() < maxModulatorsPerZone)
            base.push_back (m);
        else
            cut = true;
    }
}

Sf2ModulatorEffect sf2ModulatorEffect (const Sf2Zone& z, const ImportOptions& options)
{
    // Defaults come first so the instrument overlay replaces them in place rather than sitting
    // beside them.
    std::vector<Sf2Modulator> list = followedDefaults;
    list.push_back (modWheelToVibrato);

    if (options.velocityToCutoff)
        list.push_back (velocityToCutoff);

    // Starts from the reader's own cut flag, so a cut made when reading the zone is reported too.
    bool cut = z.modulatorsCut;
    overlaySf2Modulators (list, z.instrumentModulators, cut);

    // Preset modulators are not capped, and a match adds its amount: an amount of 50 plus a
    // preset's 30 gives 80.
    for (const auto& m : z.presetModulators)
    {
        const auto same = std::find_if (list.begin(), list.end(), [&] (const auto& b) { return b.sameKind (m); });

        if (same != list.end())
            same->amount += m.amount;
        else
            list.push_back (m);
    }

    Sf2ModulatorEffect effect;
    bool cutoffTaken = false;

    if (cut)
        effect.notCarried.push_back ("modulators beyond " + std::to_string (maxModulatorsPerZone) + " in a zone");

    for (const auto& m : list)
    {
        CutoffVelocityLaw law {};

        // Checked before the zero test, so an amount of 0 in the font sets the vibrato depth to 0
        // instead of keeping the default 50.
        if (m.sameKind (modWheelToVibrato))
            effect.modWheelToVibrato = (float) std::clamp (m.amount, -12000, 12000);
        else if (m.amount == 0 || isFollowedDefault (m))
            continue;
        else if (! cutoffTaken && velocityLaw (m, law))
        {
            effect.cutoffVelocity = (float) std::clamp (m.amount, -12000, 12000);
            effect.cutoffVelocityLaw = law;
            cutoffTaken = true;
        }
        else
            effect.notCarried.push_back (describe (m));
    }

    return effect;
}

} // namespace lrx::import
