/*
 * Describes every member of ZoneModulation as a row of one table (key, kind, unit, range, choice
 * names, and a getter and setter over the record), and builds the binary and text forms on it.
 * encode() writes each row's value as 32 little-endian bits in table order and decode() reads them
 * back the same way, so the row order is the stored layout. decode() and setFromText() keep values
 * within each row's range, and valueText(), valuesText() and describeChanges() render values,
 * ranges and departures from the defaults for people.
 */
#include "ZoneModulationFields.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <type_traits>

namespace lrx::modulationfields
{

namespace
{
    // A row whose value lies at the end of a chain of members, e.g. volume, then attack.
    template <auto... path>
    constexpr Field real (const char* key, const char* unit, double minimum, double maximum)
    {
        // The fold applies the member pointers left to right: for volume then attack it reads
        // (m.*&M::volume).*&E::attack; the setter narrows the double to float.
        return { key, FieldKind::real, unit, minimum, maximum, nullptr,
                 [] (const ZoneModulation& m) { return (double) (m .* ... .* path); },
                 [] (ZoneModulation& m, double v) { (m .* ... .* path) = (float) v; } };
    }

    template <auto member>
    constexpr Field whole (const char* key, const char* unit, double minimum, double maximum)
    {
        // The setter converts toward zero, so 60.9 becomes key 60.
        return { key, FieldKind::whole, unit, minimum, maximum, nullptr,
                 [] (const ZoneModulation& m) { return (double) (m.*member); },
                 [] (ZoneModulation& m, double v) { m.*member = (std::int32_t) v; } };
    }

    template <auto member, std::size_t count>
    constexpr Field choice (const char* key, const char* const (&names)[count])
    {
        using Enum = std::remove_cvref_t<decltype (std::declval<ZoneModulation&>().*member)>;
        // The range is 0 to the last name's index, e.g. 0 to 4 for the five filter names; values
        // pass through int32 because the members are enums on int32.
        return { key, FieldKind::choice, "", 0.0, (double) (count - 1), names,
                 [] (const ZoneModulation& m) { return (double) (std::int32_t) (m.*member); },
                 [] (ZoneModulation& m, double v) { m.*member = (Enum) (std::int32_t) v; } };
    }

    // Each name's index is the value of its enum member, as valueText() and setFromText() go by
    // index.
    constexpr const char* filterNames[] { "none", "lp2", "lp1", "hp2", "bp2" };
    constexpr const char* velocityLawNames[] { "linear", "inverse", "inverse-upper" };
    constexpr const char* triggerNames[] { "always", "first", "legato" };

    constexpr double maxSeconds = 100.0, maxHertz = 100.0, maxCents = 12000.0, maxKeyTrack = 1200.0;

    using M = ZoneModulation;
    using E = EnvelopeStages;
    using X = CrossFade;

    // decode() and encode() walk these rows in order, so moving, inserting or removing a row
    // changes how stored bytes are read.
    constexpr std::array<Field, fieldCount> table {{
        real<&M::volume, &E::delay> ("volenv.delay", "s", 0.0, maxSeconds),
        real<&M::volume, &E::attack> ("volenv.attack", "s", 0.0, maxSeconds),
        real<&M::volume, &E::hold> ("volenv.hold", "s", 0.0, maxSeconds),
        real<&M::volume, &E::decay> ("volenv.decay", "s", 0.0, maxSeconds),
        real<&M::volume, &E::sustain> ("volenv.sustain", "dB below full", 0.0, 100.0),
        real<&M::volume, &E::release> ("volenv.release", "s", 0.0, maxSeconds),
        real<&M::volume, &E::holdKeyTrack> ("volenv.hold-key", "timecents/key", -maxKeyTrack, maxKeyTrack),
        real<&M::volume, &E::decayKeyTrack> ("volenv.decay-key", "timecents/key", -maxKeyTrack, maxKeyTrack),

        real<&M::modulation, &E::delay> ("modenv.delay", "s", 0.0, maxSeconds),
        real<&M::modulation, &E::attack> ("modenv.attack", "s", 0.0, maxSeconds),
        real<&M::modulation, &E::hold> ("modenv.hold", "s", 0.0, maxSeconds),
        real<&M::modulation, &E::decay> ("modenv.decay", "s", 0.0, maxSeconds),
        real<&M::modulation, &E::sustain> ("modenv.sustain", "", 0.0, 1.0),
        real<&M::modulation, &E::release> ("modenv.release", "s", 0.0, maxSeconds),
        real<&M::modulation, &E::holdKeyTrack> ("modenv.hold-key", "timecents/key", -maxKeyTrack, maxKeyTrack),
        real<&M::modulation, &E::decayKeyTrack> ("modenv.decay-key", "timecents/key", -maxKeyTrack, maxKeyTrack),
        real<&M::modEnvToPitch> ("modenv.to-pitch", "cents", -maxCents, maxCents),
        real<&M::modEnvToCutoff> ("modenv.to-cutoff", "cents", -maxCents, maxCents),

        real<&M::vibratoDelay> ("vibrato.delay", "s", 0.0, maxSeconds),
        real<&M::vibratoFrequency> ("vibrato.freq", "Hz", 0.0, maxHertz),
        real<&M::vibratoToPitch> ("vibrato.to-pitch", "cents", -maxCents, maxCents),
        real<&M::modWheelToVibrato> ("vibrato.wheel", "cents", -maxCents, maxCents),

        real<&M::modLfoDelay> ("modlfo.delay", "s", 0.0, maxSeconds),
        real<&M::modLfoFrequency> ("modlfo.freq", "Hz", 0.0, maxHertz),
        real<&M::modLfoToPitch> ("modlfo.to-pitch", "cents", -maxCents, maxCents),
        real<&M::modLfoToCutoff> ("modlfo.to-cutoff", "cents", -maxCents, maxCents),
        real<&M::modLfoToVolume> ("modlfo.to-volume", "dB", -100.0, 100.0),

        choice<&M::filterType> ("filter", filterNames),
        real<&M::cutoff> ("cutoff", "Hz", 1.0, 100000.0),
        real<&M::resonance> ("resonance", "dB", -6.0, 96.0),
        real<&M::cutoffVelocity> ("cutoff.velocity", "cents", -maxCents, maxCents),
        choice<&M::cutoffVelocityLaw> ("cutoff.velocity-law", velocityLawNames),
        real<&M::cutoffKeyTrack> ("cutoff.key-track", "cents/key", -maxKeyTrack, maxKeyTrack),
        whole<&M::keyTrackCenter> ("cutoff.key-center", "key", 0.0, 127.0),

        real<&M::offsetRandom> ("random.offset", "frames", 0.0, 1.0e8),
        real<&M::ampRandom> ("random.amp", "dB", 0.0, 24.0),
        real<&M::pitchRandom> ("random.pitch", "cents", 0.0, maxCents),

        choice<&M::trigger> ("trigger", triggerNames),

        real<&M::velocityFadeIn, &X::from> ("vel-fade-in.from", "velocity", 0.0, 127.0),
        real<&M::velocityFadeIn, &X::to> ("vel-fade-in.to", "velocity", 0.0, 127.0),
        real<&M::velocityFadeOut, &X::from> ("vel-fade-out.from", "velocity", 0.0, 127.0),
        real<&M::velocityFadeOut, &X::to> ("vel-fade-out.to", "velocity", 0.0, 127.0),
        real<&M::keyFadeIn, &X::from> ("key-fade-in.from", "key", 0.0, 127.0),
        real<&M::keyFadeIn, &X::to> ("key-fade-in.to", "key", 0.0, 127.0),
        real<&M::keyFadeOut, &X::from> ("key-fade-out.from", "key", 0.0, 127.0),
        real<&M::keyFadeOut, &X::to> ("key-fade-out.to", "key", 0.0, 127.0),

        real<&M::pitchKeyTrack> ("pitch.key-track", "cents/key", -maxKeyTrack, maxKeyTrack),
    }};

    // A row left out would leave the last one empty; a member of the record without a row would
    // make the record larger than its rows.
    static_assert (table.back().key != nullptr);
    static_assert (sizeof (ZoneModulation) == recordBytes);

    // Real fields compare and encode as the float's bit pattern, so -0.0 differs from 0.0; whole
    // and choice fields as their int32 value.
    std::uint32_t bitsOf (const Field& field, const ZoneModulation& record) noexcept
    {
        const auto value = field.get (record);
        return field.kind == FieldKind::real ? std::bit_cast<std::uint32_t> ((float) value)
                                             : (std::uint32_t) (std::int32_t) value;
    }

    // The shortest text that reads back as the same float: plain decimals, except for values so
    // close to 0 that they would need many zeros.
    std::string numberText (double value, FieldKind kind)
    {
        char text[128];
        const auto real = (float) value;
        // Reals are narrowed to float before printing, so a double bound prints as that float's
        // shortest round-trip form; whole and choice kinds print as int32 and ignore the format.
        const auto format = std::abs (value) >= 1.0e-3 || ! std::isfinite (value) ? std::chars_format::fixed
                                                                                   : std::chars_format::general;
        const auto end = kind == FieldKind::real ? std::to_chars (text, text + sizeof (text), real, format).ptr
                                                 : std::to_chars (text, text + sizeof (text), (std::int32_t) value).ptr;
        return std::string (text, end);
    }
}

// For a number field, e.g. volenv.delay gives "0 to 100 s" and modenv.sustain, with no unit, "0 to
// 1"; for a choice the names are joined with commas and a final "or", e.g. "none, lp2, lp1, hp2 or
// bp2".
std::string valuesText (const Field& field)
{
    if (field.kind != FieldKind::choice)
        return numberText (field.minimum, field.kind) + " to " + numberText (field.maximum, field.kind)
               + (*field.unit != 0 ? " " : "") + field.unit;

    std::string names;

    for (int i = 0; i <= (int) field.maximum; ++i)
        names += std::string (i == 0 ? "" : i == (int) field.maximum ? " or " : ", ") + field.choices[i];

    return names;
}

const std::array<Field, fieldCount>& fields()
{
    return table;
}

// bytes needs room for fieldBytes per row; the low byte comes first whatever the host's byte
// order.
void encode (const ZoneModulation& record, std::uint8_t* bytes) noexcept
{
    for (const auto& field : table)
    {
        const auto bits = bitsOf (field, record);

        for (std::size_t i = 0; i < fieldBytes; ++i)
            *bytes++ = (std::uint8_t) (bits >> (8 * i));
    }
}

ZoneModulation decode (const std::uint8_t* bytes, std::vector<std::string>& changes)
{
    // Every row is set from the bytes, so the defaults only supply the values that are replaced.
    const ZoneModulation defaults;
    ZoneModulation record;

    for (const auto& field : table)
    {
        const auto bits = (std::uint32_t) bytes[0] | ((std::uint32_t) bytes[1] << 8)
                          | ((std::uint32_t) bytes[2] << 16) | ((std::uint32_t) bytes[3] << 24);
        bytes += fieldBytes;

        // Whole and choice bits are read as a signed int32, so 0xFFFFFFFF is -1 and lies outside
        // any choice's range.
        const auto value = field.kind == FieldKind::real ? (double) std::bit_cast<float> (bits)
                                                         : (double) (std::int32_t) bits;

        // Non-finite reals and out-of-range choices take the row's default instead of being
        // clamped, e.g. "filter 7 replaced by none".
        if (! std::isfinite (value) || (field.kind == FieldKind::choice && (value < field.minimum || value > field.maximum)))
        {
            field.set (record, field.get (defaults));
            changes.push_back (std::string (field.key) + " " + numberText (value, field.kind) + " replaced by "
                               + valueText (field, record));
            continue;
        }

        // Other values are clamped and reported, e.g. "volenv.attack 250 bounded to 100"; messages
        // are appended to changes, which is never cleared here.
        const auto bounded = std::clamp (value, field.minimum, field.maximum);
        field.set (record, bounded);

        if (value < field.minimum || value > field.maximum)
            changes.push_back (std::string (field.key) + " " + numberText (value, field.kind) + " bounded to "
                               + numberText (bounded, field.kind));
    }

    return record;
}

std::string valueText (const Field& field, const ZoneModulation& record)
{
    const auto value = field.get (record);

    // A choice holding a value outside its names, which decode() and setFromText() never leave,
    // prints as its number.
    if (field.kind == FieldKind::choice && value >= field.minimum && value <= field.maximum)
        return field.choices[(int) value];

    return numberText (value, field.kind);
}

std::string describeChanges (const ZoneModulation& record)
{
    // Produces space-separated key=value pairs for the rows whose bits differ from a
    // default-constructed record, e.g. "filter=lp2 cutoff=800"; empty when none differ.
    const ZoneModulation defaults;
    std::string text;

    for (const auto& field : table)
    {
        if (bitsOf (field, record) == bitsOf (field, defaults))
            continue;

        if (! text.empty())
            text += ' ';

        text.append (field.key).append ("=").append (valueText (field, record));
    }

    return text;
}

const Field* findField (const std::string& key) noexcept
{
    // Exact, case-sensitive comparison against each row's key in table order; null when no row has
    // the key.
    const auto found = std::find_if (table.begin(), table.end(), [&] (const Field& f) { return key == f.key; });
    return found != table.end() ? &*found : nullptr;
}

bool setFromText (const Field& field, ZoneModulation& record, const std::string& text, std::string& error)
{
    double value = 0.0;
    bool parsed = false;

    // A choice accepts only a name spelled exactly as in its list; its index becomes the value.
    if (field.kind == FieldKind::choice)
    {
        for (int i = 0; i <= (int) field.maximum && ! parsed; ++i)
            if (text == field.choices[i])
            {
                value = i;
                parsed = true;
            }
    }
    else
    {
        const auto* end = text.data() + text.size();
        float real = 0.0f;
        std::int32_t integer = 0;
        // The whole text must parse as one number of the row's kind, finite and within range;
        // unlike decode() nothing is clamped, so "60.5" fails for cutoff.key-center because
        // parsing stops at the dot, and "200" fails as above 127.
        const auto result = field.kind == FieldKind::real ? std::from_chars (text.data(), end, real)
                                                          : std::from_chars (text.data(), end, integer);
        value = field.kind == FieldKind::real ? (double) real : (double) integer;
        parsed = ! text.empty() && result.ec == std::errc() && result.ptr == end && std::isfinite (value)
                 && value >= field.minimum && value <= field.maximum;
    }

    // On failure the record is left as it was and error reads e.g. "cutoff.key-center takes 0 to
    // 127 key".
    if (! parsed)
    {
        error = std::string (field.key) + " takes " + valuesText (field);
        return false;
    }

    field.set (record, value);
    return true;
}

} // namespace lrx::modulationfields
