#pragma once

#include <cstdint>

namespace lrx
{

// What a zone may add to the plain voice: the envelopes, LFOs, filter and note-start variations
// that sample libraries use. A zone without it (MZone::modulation empty) plays exactly as before;
// a zone with it replaces the zone's own attack/decay/release envelope with the volume envelope
// below. Every value is in musician's units; a default-constructed record changes nothing but
// the envelope law (instant attack, full sustain, instant release).
//
// Time keys (holdKeyTrack, decayKeyTrack): a stage lasts time * 2^((60 - key) * track / 1200),
// track in timecents per key.

struct EnvelopeStages
{
    float delay = 0.0f;     // seconds before the attack starts (level 0)
    float attack = 0.0f;    // seconds; rises linearly in amplitude from 0 to full
    float hold = 0.0f;      // seconds at full level
    float decay = 0.0f;     // seconds for a full-scale fall (see each envelope)
    float sustain = 1.0f;   // see each envelope
    float release = 0.0f;   // seconds for a full-scale fall, at a fixed rate whatever the level
    float holdKeyTrack = 0.0f;    // timecents per key
    float decayKeyTrack = 0.0f;   // timecents per key
};

enum class VoiceFilterType : std::int32_t
{
    none = 0,
    lowPass2 = 1,    // 2-pole (12 dB/octave) resonant low pass
    lowPass1 = 2,    // 1-pole (6 dB/octave) low pass, resonance ignored
    highPass2 = 3,   // 2-pole resonant high pass
    bandPass2 = 4    // 2-pole band pass (constant 0 dB peak)
};

// How velocity moves the cutoff, with cutoffVelocity in cents:
//   linear        cents * velocity / 127
//   inverse       cents * (127 - velocity) / 127
//   inverseUpper  as inverse from velocity 64 up, nothing below
enum class CutoffVelocityLaw : std::int32_t
{
    linear = 0,
    inverse = 1,
    inverseUpper = 2
};

enum class ZoneTrigger : std::int32_t
{
    always = 0,   // every note-on
    first = 1,    // only when no other key of the channel is held
    legato = 2    // only when another key of the channel is held
};

// A cross-fade range: the gain is 0 at or below `from` and 1 at or above `to` (fade in), or the
// other way round for a fade out (from < to in both). Inactive when from >= to.
struct CrossFade
{
    float from = 0.0f;
    float to = 0.0f;
};

struct ZoneModulation
{
    // Volume envelope. Decay and release fall linearly in dB at 100 dB per stage time; sustain is
    // the level in dB below full (0 = full, 100 = silence). The voice ends once the release has
    // fallen 100 dB below full.
    EnvelopeStages volume { 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f };

    // Modulation envelope: attack, decay and release linear in value (0..1); sustain 0..1; decay
    // and release move a full 1.0 per stage time.
    EnvelopeStages modulation { 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f };
    float modEnvToPitch = 0.0f;    // cents at envelope level 1
    float modEnvToCutoff = 0.0f;   // cents at envelope level 1

    // Vibrato LFO (to pitch) and modulation LFO: triangles starting at 0 and rising, after their
    // delay; value -1..1.
    float vibratoDelay = 0.0f;       // seconds
    float vibratoFrequency = 0.0f;   // Hz
    float vibratoToPitch = 0.0f;     // cents at LFO value 1
    float modWheelToVibrato = 0.0f;  // cents added to vibratoToPitch at mod wheel (CC 1) 127

    float modLfoDelay = 0.0f;
    float modLfoFrequency = 0.0f;
    float modLfoToPitch = 0.0f;      // cents at LFO value 1
    float modLfoToCutoff = 0.0f;     // cents at LFO value 1
    float modLfoToVolume = 0.0f;     // dB of gain at LFO value 1

    // Per-voice filter. Cutoff in Hz before modulation, moved in cents by velocity, key
    // (cutoffKeyTrack cents per key from keyTrackCenter), the modulation envelope and LFO; the
    // result is kept within 20 Hz and 0.45 times the rate. Resonance in dB: Q = 10^(dB/20), at
    // least 1/sqrt(2).
    VoiceFilterType filterType = VoiceFilterType::none;
    float cutoff = 20000.0f;
    float resonance = 0.0f;
    float cutoffVelocity = 0.0f;
    CutoffVelocityLaw cutoffVelocityLaw = CutoffVelocityLaw::linear;
    float cutoffKeyTrack = 0.0f;
    std::int32_t keyTrackCenter = 60;

    // Note-start variations, drawn from the process's random generator per note.
    float offsetRandom = 0.0f;     // up to this many frames added to the start
    float ampRandom = 0.0f;        // up to this many dB added to the gain
    float pitchRandom = 0.0f;      // up to this many cents, up or down

    ZoneTrigger trigger = ZoneTrigger::always;

    // Equal-power cross-fades over velocity and key (MIDI values; fractional ends allowed).
    CrossFade velocityFadeIn, velocityFadeOut, keyFadeIn, keyFadeOut;

    // Cents of pitch per key away from the root key (100: every key a semitone; the zone's
    // fixed-pitch setting still wins).
    float pitchKeyTrack = 100.0f;
};

} // namespace lrx
