#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

// The three settings records are stored byte for byte in instrument files and (the first two) in
// the plug-in state, so they stay plain, fixed-layout structures. Fields that one thread writes
// while the audio thread reads them go through loadField() and storeField(): each value is then
// written and read whole, without tearing and without a data race.

namespace lrx
{

template <typename T>
inline T loadField (const T& field) noexcept
{
    static_assert (std::is_trivially_copyable_v<T>);
    return std::atomic_ref<T> (const_cast<T&> (field)).load (std::memory_order_relaxed);
}

template <typename T, typename V>
inline void storeField (T& field, V value) noexcept
{
    std::atomic_ref<T> (field).store ((T) value, std::memory_order_relaxed);
}

// Copies a record whose fields other threads may be writing, one whole 32-bit word at a time.
template <typename Record>
inline void snapshotRecord (const Record& source, void* destination) noexcept
{
    static_assert (sizeof (Record) % sizeof (std::uint32_t) == 0);
    auto* words = reinterpret_cast<std::uint32_t*> (const_cast<Record*> (&source));
    auto* out = static_cast<unsigned char*> (destination);

    for (size_t i = 0; i < sizeof (Record) / sizeof (std::uint32_t); ++i)
    {
        const auto word = std::atomic_ref<std::uint32_t> (words[i]).load (std::memory_order_relaxed);
        __builtin_memcpy (out + i * sizeof (word), &word, sizeof (word));
    }
}

// Instrument-wide settings, 592 bytes. Four fields come with a stored twin: the file reader copies
// the twin over the field in effect, so an edited twin takes effect at the next load.
struct MInstrumentSettings
{
    std::uint32_t streamBufferFrames;       // 0
    std::uint32_t streamBufferFramesStored; // 4
    std::int32_t sixteenBitSamples;         // 8
    std::int32_t sixteenBitSamplesStored;   // 12
    std::int32_t streaming;                 // 16
    std::int32_t streamingStored;           // 20
    std::int32_t voiceCount;                // 24
    std::int32_t voiceCountStored;          // 28
    std::int32_t interpolation;             // 32: 0 Low, 1 Mid, 2 High
    std::int32_t velocityCurve;             // 36: 0 Normal, 1 Weak, 2 Strong
    std::int32_t playMode;                  // 40: 0 Poly, 1 Mono, 2 Legato
    float glideTime;                        // 44: ms
    float gainDb;                           // 48
    float pan;                              // 52: -1 .. +1
    std::int32_t lfoShape;                  // 56
    std::int32_t lfoTarget;                 // 60: 0 None, 1 Pitch, 2 Expression, 3 Pan
    std::int32_t lfoDepthSource;            // 64: 0 None, 1 Mod Wheel, 2 After Touch, 3 Velocity
    float lfoRate;                          // 68: Hz
    float lfoDepth;                         // 72: 0 .. 1
    float controller91Level;                // 76
    std::int32_t velocityFloorDb;           // 80
    std::int32_t velocitySpanDb;            // 84
    std::uint8_t unused88[4];               // 88
    std::int32_t filterType;                // 92: 0 None, 1 Low Pass, 2 High Pass
    float filterCutoff;                     // 96: 0 .. 1, 20 + 19980 x value Hz
    std::uint32_t panelColour;              // 100: ARGB
    std::int32_t clipOutput;                // 104
    std::int32_t distortionEnable;          // 108
    float distortionDrive;                  // 112
    float distortionGain;                   // 116
    float distortionMix;                    // 120
    std::int32_t fixedVelocity;             // 124
    std::int32_t convolutionEnable;         // 128
    std::int32_t delaySyncRight;            // 132
    std::int32_t delayEnable;               // 136
    float delayTime;                        // 140: s
    std::int32_t delaySyncLeft;             // 144
    float delayFeedback;                    // 148
    float delayMix;                         // 152
    std::int32_t chorusEnable;              // 156
    float chorusFrequency;                  // 160
    float chorusMod;                        // 164
    float chorusMix;                        // 168
    std::int32_t reverbEnable;              // 172
    float reverbSize;                       // 176
    float reverbDamping;                    // 180
    float reverbWidth;                      // 184
    float reverbMix;                        // 188
    std::uint8_t unused192[400];            // 192
};

// Per-group settings, 580 bytes.
struct MGroupSettings
{
    std::int32_t selectMode;        // 0: 0 Always, 1 Channel, 2 Note, 3 Controller, 4 Program, 5 Manual
    std::int32_t selectChannel;     // 4
    std::int32_t selectNote;        // 8
    std::int32_t selectController;  // 12
    std::int32_t selectLow;         // 16
    std::int32_t selectHigh;        // 20
    std::int32_t selectProgram;     // 24
    std::int32_t zoneSelection;     // 28: 0 Stack, 1 Round Robin, 2 Random Robin, 3 Total Random
    float attackScale;              // 32
    float decayScale;               // 36
    float sustainScale;             // 40
    float releaseScale;             // 44
    std::int32_t lowKey;            // 48
    std::int32_t highKey;           // 52
    std::int32_t highVelocity;      // 56
    std::int32_t lowVelocity;       // 60
    std::int32_t releaseTrigger;    // 64
    float releaseDecayTime;         // 68: ms
    float gainDb;                   // 72
    std::int32_t muted;             // 76
    std::int32_t outputPair;        // 80: 0 .. 15
    float pan;                      // 84
    std::int32_t active;            // 88
    float tune;                     // 92: semitones
    std::uint8_t unused96[484];     // 96
};

// Per-zone settings, 608 bytes.
struct MZoneSettings
{
    std::int32_t rootKey;           // 0
    std::int32_t lowKey;            // 4
    std::int32_t highKey;           // 8
    std::int32_t highVelocity;      // 12
    std::int32_t lowVelocity;       // 16
    std::int32_t playback;          // 20: 0 to the end, 1 one-shot, 2 sustain loop
    std::uint64_t sampleStart;      // 24
    std::uint64_t sampleEnd;        // 32
    std::uint64_t loopStart;        // 40
    std::uint64_t loopEnd;          // 48
    float gainDb;                   // 56
    float pan;                      // 60
    float attack;                   // 64: ms
    float decay;                    // 68: ms
    float sustainDb;                // 72
    float release;                  // 76: ms
    float fineTune;                 // 80: cents
    std::int32_t fixedPitch;        // 84
    std::int32_t velocityIgnored;   // 88
    std::int32_t exclusiveGroup;    // 92
    std::int32_t loopCrossfade;     // 96
    std::uint8_t unused100[508];    // 100
};

static_assert (std::is_trivially_copyable_v<MInstrumentSettings> && std::is_standard_layout_v<MInstrumentSettings>);
static_assert (std::is_trivially_copyable_v<MGroupSettings> && std::is_standard_layout_v<MGroupSettings>);
static_assert (std::is_trivially_copyable_v<MZoneSettings> && std::is_standard_layout_v<MZoneSettings>);
static_assert (sizeof (MInstrumentSettings) == 592);
static_assert (sizeof (MGroupSettings) == 580);
static_assert (sizeof (MZoneSettings) == 608);

// Defaults. The in-effect and stored fields, then the values that a settings reset restores.
void initialiseInstrumentSettings (MInstrumentSettings&) noexcept;
void resetInstrumentSettings (MInstrumentSettings&) noexcept;
void initialiseGroupSettings (MGroupSettings&) noexcept;

// Play modes, zone playback kinds and group select modes by name.
enum PlayMode : std::int32_t { playModePoly = 0, playModeMono = 1, playModeLegato = 2 };
enum Playback : std::int32_t { playbackToEnd = 0, playbackOneShot = 1, playbackSustainLoop = 2 };
enum SelectMode : std::int32_t { selectAlways = 0, selectChannel = 1, selectNote = 2,
                                 selectController = 3, selectProgram = 4, selectManual = 5 };
enum LfoTarget : std::int32_t { lfoTargetNone = 0, lfoTargetPitch = 1, lfoTargetExpression = 2, lfoTargetPan = 3 };

} // namespace lrx
