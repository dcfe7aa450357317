#pragma once

#include "Settings.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>

// What every control number means, written once: the host parameter it is (name, label, range,
// default, skew, the unit it shows), the settings field it writes, and how the panel's knobs,
// toggle buttons and combo boxes show that field (scaling both ways, double-click value, what a
// write sets off). The host's parameter tree, the panel's control table and the hand-over of the
// host's group parameters are built from these rows by loops. Plain data; any thread.
namespace lrx
{

// The panel's kinds of control. Each kind numbers its controls on its own (knob 1 is the glide
// time, combo 1 the interpolation); faders are knobs. The host's float parameters are knobs and
// its on/off parameters toggles, of the same numbers.
enum class ControlKind : std::uint8_t { knob, toggle, combo };

// The one settings field a control writes: a float or an integer of the instrument's record or of
// a group's record (applied to every group the control chooses). At most one pointer is set;
// none for the bend knob, which plays a pitch-bend event instead of writing a setting.
struct ControlField
{
    float MInstrumentSettings::* masterFloat = nullptr;
    std::int32_t MInstrumentSettings::* masterWhole = nullptr;
    float MGroupSettings::* groupFloat = nullptr;
    std::int32_t MGroupSettings::* groupWhole = nullptr;

    constexpr bool isGroup() const noexcept { return groupFloat != nullptr || groupWhole != nullptr; }
    constexpr bool isMaster() const noexcept { return masterFloat != nullptr || masterWhole != nullptr; }

    // Reading and writing whole values (loadField/storeField); an integer field takes the value
    // truncated toward zero. The record must be the one isGroup() names.
    double load (const MInstrumentSettings& s) const noexcept
    {
        return masterFloat != nullptr ? (double) loadField (s.*masterFloat) : (double) loadField (s.*masterWhole);
    }

    double load (const MGroupSettings& g) const noexcept
    {
        return groupFloat != nullptr ? (double) loadField (g.*groupFloat) : (double) loadField (g.*groupWhole);
    }

    void store (MInstrumentSettings& s, double v) const noexcept
    {
        if (masterFloat != nullptr)
            storeField (s.*masterFloat, (float) v);
        else
            storeField (s.*masterWhole, (std::int32_t) std::trunc (v));
    }

    void store (MGroupSettings& g, double v) const noexcept
    {
        if (groupFloat != nullptr)
            storeField (g.*groupFloat, (float) v);
        else
            storeField (g.*groupWhole, (std::int32_t) std::trunc (v));
    }
};

constexpr ControlField field (float MInstrumentSettings::* f) noexcept { return { f, nullptr, nullptr, nullptr }; }
constexpr ControlField field (std::int32_t MInstrumentSettings::* f) noexcept { return { nullptr, f, nullptr, nullptr }; }
constexpr ControlField field (float MGroupSettings::* f) noexcept { return { nullptr, nullptr, f, nullptr }; }
constexpr ControlField field (std::int32_t MGroupSettings::* f) noexcept { return { nullptr, nullptr, nullptr, f }; }

// Where a host parameter sits in the host's tree; `none`: the control is the panel's only.
enum class HostSection : std::uint8_t { none, instrument, distortion, delay, chorus, reverb, group };

// A host parameter. The plain value the host shows is the field's value in the host's unit:
// field = host value x fieldPerHostUnit. Group parameters are repeated for each of the ten
// groups, named "Group <n> <name>". Names, labels, ranges and defaults are part of saved host
// sessions: never change them.
struct HostParameter
{
    HostSection section = HostSection::none;
    const char* label = "";
    float minimum = 0.0f, maximum = 1.0f, defaultValue = 0.0f;
    float skew = 1.0f;
    float fieldPerHostUnit = 1.0f;
};

// A knob's value 0..1 and the field's value, both ways, in double. Not always exact inverses:
// where the panel writes a magnitude or an offset, the row says so.
struct PanelScale
{
    double (*toField) (double panel) = nullptr;
    double (*toPanel) (double field) = nullptr;
};

namespace panelScales
{
    inline constexpr PanelScale unit { [] (double v) { return v; }, [] (double f) { return f; } };
    inline constexpr PanelScale magnitude { [] (double v) { return std::abs (v); }, [] (double f) { return f; } };
    inline constexpr PanelScale bipolar { [] (double v) { return (v - 0.5) * 2.0; }, [] (double f) { return (f + 1.0) * 0.5; } };
    inline constexpr PanelScale twice { [] (double v) { return 2.0 * v; }, [] (double f) { return f * 0.5; } };
    inline constexpr PanelScale milliseconds { [] (double v) { return v * 1000.0; }, [] (double f) { return f / 1000.0; } };
    // -30 .. +6 dB across the knob, 0 dB at 5/6.
    inline constexpr PanelScale gainDb { [] (double v) { return (v - 1.0) * 36.0 + 6.0; }, [] (double f) { return (f - 6.0) / 36.0 + 1.0; } };
    // -12 .. +12 semitones.
    inline constexpr PanelScale semitones { [] (double v) { return (v - 0.5) * 24.0; }, [] (double f) { return (f + 12.0) / 24.0; } };
}

// What a panel write sets off after the field is stored.
enum class PanelWrite : std::uint8_t
{
    store,              // nothing more: the engine reads the field as it plays
    updateSettings,     // the instrument recomputes what depends on its settings
    recomputeZones,     // every chosen group recomputes its zones' values
    pitchBend,          // no field: a pitch-bend event for whatever plays
    requestGroupActive, // the audio thread switches the group at its next block
};

struct PanelControl
{
    PanelScale scale;                  // knobs only
    double doubleClick = -1.0;         // knobs: the value a double-click returns to, -1 none
    bool skewed = false;               // knobs: lower values get more travel
    PanelWrite write = PanelWrite::store;
    int maxIndex = std::numeric_limits<int>::max(); // combos: larger item positions are stored as this
};

struct ControlRow
{
    ControlKind kind;
    int number;
    const char* name;
    ControlField field;
    PanelControl panel;
    HostParameter host {};
    // Where the host and the panel see the field differently, on purpose.
    const char* differences = nullptr;

    constexpr bool isHostParameter() const noexcept { return host.section != HostSection::none; }
};

namespace controlRowsDetail
{
    using S = MInstrumentSettings;
    using G = MGroupSettings;
    using K = ControlKind;
    using H = HostSection;
    using W = PanelWrite;
    namespace scale = panelScales;

    constexpr PanelControl knob (PanelScale s, double doubleClick, W write) noexcept { return { s, doubleClick, false, write }; }
    constexpr PanelControl skewedKnob (PanelScale s, double doubleClick, W write) noexcept { return { s, doubleClick, true, write }; }
    constexpr PanelControl button (W write) noexcept { return { {}, -1.0, false, write }; }
    constexpr PanelControl combo (W write, int maxIndex = std::numeric_limits<int>::max()) noexcept { return { {}, -1.0, false, write, maxIndex }; }

    constexpr HostParameter host (H section, const char* label, float minimum, float maximum, float defaultValue,
                                  float skew = 1.0f, float fieldPerHostUnit = 1.0f) noexcept
    {
        return { section, label, minimum, maximum, defaultValue, skew, fieldPerHostUnit };
    }

    constexpr HostParameter onOff (H section) noexcept { return { section, "", 0.0f, 1.0f, 0.0f }; }

    constexpr double gainReset = 1.0 - 6.0 / 36.0; // 0 dB
    constexpr const char* gainRanges = "the panel spans -30..+6 dB, the host -60..+6 dB";

    // The host parameters come first, in host order within each section (the order is the
    // parameter index of saved sessions); then the panel's own controls.
    inline constexpr ControlRow rows[] = {
        // Instrument
        { K::knob, 2, "Gain", field (&S::gainDb), knob (scale::gainDb, gainReset, W::updateSettings),
          host (H::instrument, "dB", -60.0f, 6.0f, 0.0f), gainRanges },
        { K::knob, 3, "Pan", field (&S::pan), knob (scale::bipolar, 0.5, W::updateSettings),
          host (H::instrument, "", -1.0f, 1.0f, 0.0f) },
        { K::knob, 1, "Glide Time", field (&S::glideTime),
          skewedKnob ({ [] (double v) { return std::abs (v * 1000.0); }, [] (double f) { return f / 1000.0; } }, 0.5, W::store),
          host (H::instrument, "s", 0.0f, 1.0f, 0.0f, 0.2f, 1000.0f),
          "the field is in ms; the host shows seconds; a host write updates the settings, a panel write does not" },
        { K::knob, 10, "Filter Cutoff Frequency", field (&S::filterCutoff), skewedKnob (scale::unit, 1.0, W::updateSettings),
          host (H::instrument, "", 0.0f, 1.0f, 1.0f, 0.2f) },
        { K::knob, 4, "LFO Rate", field (&S::lfoRate),
          knob ({ [] (double v) { return std::abs (v + 0.001) * 20.0; }, [] (double f) { return f / 20.0; } }, 0.0, W::updateSettings),
          host (H::instrument, "hz", 0.001f, 20.0f, 1.0f),
          "the panel writes 0.02..20.02 Hz and reads the field / 20 (0.001 above its inverse); the host spans 0.001..20 Hz" },
        { K::knob, 5, "LFO Depth", field (&S::lfoDepth), knob (scale::magnitude, 0.0, W::store),
          host (H::instrument, "", 0.0f, 1.0f, 1.0f), "a host write updates the settings, a panel write does not" },

        // Distortion
        { K::toggle, 200, "Distortion Enable", field (&S::distortionEnable), button (W::updateSettings), onOff (H::distortion) },
        { K::knob, 400, "Distortion Drive", field (&S::distortionDrive), knob (scale::unit, 0.5, W::updateSettings), host (H::distortion, "", 0.0f, 1.0f, 0.0f) },
        { K::knob, 401, "Distortion Gain", field (&S::distortionGain), knob (scale::unit, 0.5, W::updateSettings), host (H::distortion, "", 0.0f, 1.0f, 0.0f) },
        { K::knob, 402, "Distortion Mix", field (&S::distortionMix), knob (scale::unit, 0.5, W::updateSettings), host (H::distortion, "", 0.0f, 1.0f, 0.0f) },

        // Delay
        { K::toggle, 201, "Delay Enable", field (&S::delayEnable), button (W::updateSettings), onOff (H::delay) },
        { K::knob, 405, "Delay Time", field (&S::delayTime), knob (scale::unit, 0.25, W::updateSettings),
          host (H::delay, "s", 0.0f, 8.0f, 0.0f), "the panel spans 0..1 s, the host 0..8 s" },
        { K::knob, 406, "Delay Feedback", field (&S::delayFeedback), knob (scale::unit, 0.3, W::updateSettings), host (H::delay, "", 0.0f, 1.0f, 0.0f) },
        { K::knob, 407, "Delay Mix", field (&S::delayMix), knob (scale::unit, 0.5, W::updateSettings), host (H::delay, "", 0.0f, 1.0f, 0.0f) },

        // Chorus
        { K::toggle, 202, "Chorus Enable", field (&S::chorusEnable), button (W::updateSettings), onOff (H::chorus) },
        { K::knob, 409, "Chorus Mod", field (&S::chorusMod), knob (scale::unit, 0.5, W::updateSettings), host (H::chorus, "", 0.0f, 1.0f, 0.0f) },
        { K::knob, 408, "Chorus Frequency", field (&S::chorusFrequency), knob (scale::unit, 0.5, W::updateSettings), host (H::chorus, "", 0.0f, 1.0f, 0.0f) },
        { K::knob, 410, "Chorus Mix", field (&S::chorusMix), knob (scale::unit, 0.5, W::updateSettings), host (H::chorus, "", 0.0f, 1.0f, 0.0f) },

        // Reverb
        { K::toggle, 203, "Reverb Enable", field (&S::reverbEnable), button (W::updateSettings), onOff (H::reverb) },
        { K::knob, 411, "Reverb Size", field (&S::reverbSize), knob (scale::unit, 0.5, W::updateSettings), host (H::reverb, "", 0.0f, 1.0f, 0.0f) },
        { K::knob, 412, "Reverb Damping", field (&S::reverbDamping), knob (scale::unit, 0.5, W::updateSettings), host (H::reverb, "", 0.0f, 1.0f, 0.0f) },
        { K::knob, 413, "Reverb Width", field (&S::reverbWidth), knob (scale::unit, 0.5, W::updateSettings), host (H::reverb, "", 0.0f, 1.0f, 0.0f) },
        { K::knob, 414, "Reverb Mix", field (&S::reverbMix), knob (scale::unit, 0.5, W::updateSettings), host (H::reverb, "", 0.0f, 1.0f, 0.0f) },

        // Each group
        { K::knob, 100, "Gain", field (&G::gainDb), knob (scale::gainDb, gainReset, W::recomputeZones),
          host (H::group, "dB", -60.0f, 6.0f, 0.0f), gainRanges },
        { K::knob, 106, "Pan", field (&G::pan), knob (scale::bipolar, 0.5, W::recomputeZones), host (H::group, "", -1.0f, 1.0f, 0.0f) },
        { K::knob, 107, "Tune", field (&G::tune), knob (scale::semitones, 0.5, W::store),
          host (H::group, "semitone", -12.0f, 12.0f, 0.0f), "a host write recomputes the group's zones, a panel write does not" },
        { K::knob, 101, "Attack", field (&G::attackScale), knob (scale::twice, 0.5, W::recomputeZones), host (H::group, "", 0.0f, 2.0f, 1.0f) },
        { K::knob, 102, "Decay", field (&G::decayScale), knob (scale::twice, 0.5, W::recomputeZones), host (H::group, "", 0.0f, 2.0f, 1.0f) },
        { K::knob, 103, "Sustain", field (&G::sustainScale), knob (scale::twice, 0.5, W::recomputeZones), host (H::group, "", 0.0f, 2.0f, 1.0f) },
        { K::knob, 104, "Release", field (&G::releaseScale), knob (scale::twice, 0.5, W::recomputeZones), host (H::group, "", 0.0f, 2.0f, 1.0f) },

        // The panel's own knobs. Knob numbers 200..399 have no row: each sends controller n - 200.
        { K::knob, 6, "Controller 91 Level", field (&S::controller91Level), knob (scale::magnitude, 0.0, W::store) },
        { K::knob, 7, "Velocity Floor", field (&S::velocityFloorDb),
          knob ({ [] (double v) { return (v - 1.0) * 60.0; }, [] (double f) { return f / 60.0 + 1.0; } }, 0.0, W::updateSettings) },
        { K::knob, 8, "Velocity Span", field (&S::velocitySpanDb),
          knob ({ [] (double v) { return (v - 1.0) * 30.0; }, [] (double f) { return f / 30.0 + 1.0; } }, 1.0, W::updateSettings) },
        // The "field" is the last bend, -1..+1, held by the instrument.
        { K::knob, 9, "Pitch Bend", {},
          knob ({ [] (double v) { return std::clamp ((v - 0.5) * 2.0, -1.0, 1.0); }, [] (double f) { return f * 0.5 + 0.5; } }, 0.5, W::pitchBend) },
        { K::knob, 11, "Fixed Velocity", field (&S::fixedVelocity),
          knob ({ [] (double v) { return v * 127.0; }, [] (double f) { return f / 127.0; } }, -1.0, W::store) },
        { K::knob, 105, "Release Decay Time", field (&G::releaseDecayTime), knob (scale::milliseconds, 0.0, W::recomputeZones) },

        { K::toggle, 204, "Convolution Enable", field (&S::convolutionEnable), button (W::updateSettings) },
        { K::toggle, 100, "Release Trigger", field (&G::releaseTrigger), button (W::store) },
        { K::toggle, 101, "Mute", field (&G::muted), button (W::store) },
        // Reads the group's own flag: the list of active groups belongs to the audio thread.
        { K::toggle, 102, "Active", field (&G::active), button (W::requestGroupActive) },

        { K::combo, 1, "Interpolation", field (&S::interpolation), combo (W::store) },
        { K::combo, 2, "Velocity Curve", field (&S::velocityCurve), combo (W::store) },
        { K::combo, 3, "Play Mode", field (&S::playMode), combo (W::store) },
        { K::combo, 4, "LFO Shape", field (&S::lfoShape), combo (W::updateSettings) },
        { K::combo, 5, "LFO Target", field (&S::lfoTarget), combo (W::store) },
        { K::combo, 6, "LFO Depth Source", field (&S::lfoDepthSource), combo (W::store) },
        { K::combo, 7, "Filter Type", field (&S::filterType), combo (W::updateSettings) },
        { K::combo, 200, "Delay Sync Left", field (&S::delaySyncLeft), combo (W::updateSettings) },
        { K::combo, 201, "Delay Sync Right", field (&S::delaySyncRight), combo (W::updateSettings) },
        { K::combo, 100, "Select Mode", field (&G::selectMode), combo (W::store) },
        { K::combo, 101, "Zone Selection", field (&G::zoneSelection), combo (W::store) },
        { K::combo, 102, "Output Pair", field (&G::outputPair), combo (W::store, 15) },
    };
} // namespace controlRowsDetail

inline constexpr auto& controlRows = controlRowsDetail::rows;

// The row of a control; nullptr for a number without one.
constexpr const ControlRow* findControl (ControlKind kind, int number) noexcept
{
    for (const auto& row : controlRows)
        if (row.kind == kind && row.number == number)
            return &row;

    return nullptr;
}

// The host parameter of a number (a knob or a toggle); nullptr when the host has none.
constexpr const ControlRow* findHostControl (int number) noexcept
{
    for (const auto& row : controlRows)
        if (row.isHostParameter() && row.number == number)
            return &row;

    return nullptr;
}

// The field's value for a host value and back, in float as the host's parameters compute.
constexpr float hostToField (const ControlRow& row, float hostValue) noexcept { return hostValue * row.host.fieldPerHostUnit; }
constexpr float fieldToHost (const ControlRow& row, float fieldValue) noexcept { return fieldValue / row.host.fieldPerHostUnit; }

// The rows of the host's group parameters, in host order (each group repeats them).
inline constexpr std::size_t numGroupHostControls =
    (std::size_t) std::count_if (std::begin (controlRows), std::end (controlRows),
                                 [] (const ControlRow& r) { return r.host.section == HostSection::group; });

inline constexpr auto groupHostControls = []
{
    std::array<const ControlRow*, numGroupHostControls> chosen {};
    std::size_t n = 0;

    for (const auto& row : controlRows)
        if (row.host.section == HostSection::group)
            chosen[n++] = &row;

    return chosen;
}();

} // namespace lrx
