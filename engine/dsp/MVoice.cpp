/*
 * Plays one note from a zone's sample memory. start sets position, pitch ratio, gains, envelope
 * and glide; the voice then steps itself, or hands its state to lanes through exportLane and takes
 * it back with importLane. A steal starts a fast release and parks the next note, which stop
 * starts once the release ends. Reads go through readInterpolated and gatherLaneFrames, which
 * build the same four-frame rows as the lanes, including the wrap of a stream ring. Zones with
 * modulation leave level shaping to a VoiceModulation, which also processes each run's output.
 */
#include "MVoice.h"
#include "VoiceConstants.h"
#include "VoiceLanes.h"
#include "VoiceMath.h"
#include "VoiceModulation.h"

#include "../model/MGroup.h"
#include "../model/MZone.h"

#include <algorithm>
#include <cmath>

namespace lrx
{

namespace
{
    using voice::attackTarget;
    using voice::fastReleaseCoefficient;
    using voice::releaseFloor;
    using voice::shortScale;
}

MVoice::MVoice (const VoiceContext& instrumentValues)
    : shared (instrumentValues), modulation (std::make_unique<VoiceModulation>())
{
}

MVoice::~MVoice() = default;

//==================================================================================================
bool MVoice::start (MZone* zoneToPlay, int noteToPlay, int velocity, int channelToUse)
{
    if (zoneToPlay == nullptr)
        return false;

    // While a steal's release runs, the new note is only recorded, and start returns false. stop
    // starts it once the old note is gone.
    if (stealPending)
    {
        pendingZone = zoneToPlay;
        pendingNote = (std::uint8_t) noteToPlay;
        pendingVelocity = (std::uint8_t) velocity;
        pendingChannel = (std::uint8_t) channelToUse;

        if (zoneToPlay->modulation.has_value())
            pendingDraws = VoiceModulation::draw (*zoneToPlay->modulation);

        return false;
    }

    const auto& s = (*shared.settings);
    const auto sampleRate = loadField (*shared.sampleRate);
    // A playing voice that gets a new note keeps its zone, position, envelope and modulation, and
    // only retargets its pitch.
    const bool legatoTakeOver = isPlaying();

    prevFrameL = prevFrameR = 0.0f;

    if (! legatoTakeOver)
    {
        // Must run before zone changes, so that output the old note has already written goes
        // through the old modulation.
        finishRunSegment();
        zone = zoneToPlay;
        mono = zone->mono;
        ringMode = loadField (s.streaming) != 0;
        ringSize = (std::int32_t) loadField (s.streamBufferFrames);
        sixteenBit = loadField (s.sixteenBitSamples) != 0;
        quality = loadField (s.interpolation);
        takeSampleMemory();

        const auto& z = zone->settings;
        position = (double) loadField (z.sampleStart);
        envLevel = 0.0f;
        killed = false;
        step = 1.0;
        releasing = false;
        attacking = true;
        note = startNote = (std::uint8_t) noteToPlay;
        glideRatio = 1.0f;

        // For example, a 44100 Hz zone played at 48000 Hz gives 0.91875.
        const float rateRatio = (float) zone->getSampleRate() / sampleRate;

        // The fields come from files and states unchecked: summed as floats, so that no pair of
        // them overflows (the same numbers as an integer sum for any sane pair).
        const auto floorDb = (float) loadField (s.velocityFloorDb);
        const auto spanDb = (float) loadField (s.velocitySpanDb);
        const float w = velocityCurveValue (loadField (s.velocityCurve), velocity);
        velocityGain = dbToGain (floorDb + w * std::abs (floorDb + spanDb));

        const auto zoneGain = loadField (zone->zoneGain);
        gainL = targetGain (zoneGain, loadField (zone->panGainLeft), velocityGain);
        gainR = targetGain (zoneGain, loadField (zone->panGainRight), velocityGain);

        const float groupTune = zone->group != nullptr ? loadField (zone->group->settings.tune) : 0.0f;
        // Group tune is in semitones and fine tune in cents: tune 1 with 50 cents gives 1.5
        // semitones.
        float semitones = (groupTune * 100.0f + loadField (z.fineTune)) / 100.0f;

        if (loadField (z.fixedPitch) == 0)
        {
            const auto keys = (float) (noteToPlay - loadField (z.rootKey));
            // Key tracking is in percent, with 100 meaning one semitone per key. At 50, note 64
            // over root 60 adds 4 × 0.5 = 2 semitones. The clamp keeps tracking within ±12
            // semitones per key.
            semitones += zone->modulation.has_value() && zone->modulation->pitchKeyTrack != 100.0f
                             ? keys * (std::clamp (zone->modulation->pitchKeyTrack, -1200.0f, 1200.0f) / 100.0f)
                             : keys;
        }

        baseRatio = (double) (semitonesToRatio (semitones) * rateRatio);

        // The level then moves from the curve's gain to 0 dB by the gain smoothing.
        if (loadField (z.velocityIgnored) != 0)
            velocityGain = 1.0f;

        beginModulation (noteToPlay, velocity, sampleRate);
    }

    const auto playMode = loadField (s.playMode);
    glideMs = (playMode == playModeMono || playMode == playModeLegato) ? loadField (s.glideTime) : 0.0f;

    float glideGoal;

    if (legatoTakeOver)
    {
        glideTarget = semitonesToRatio ((float) (noteToPlay - startNote));
        note = (std::uint8_t) noteToPlay;
        glideGoal = glideTarget;
    }
    else
    {
        // A fresh note starts at the ratio from the last played note. For last note 60 and new
        // note 67, semitonesToRatio (-7) ≈ 0.667, which then glides up to 1.
        glideRatio = semitonesToRatio ((float) (loadField (*shared.lastPlayedNote) - noteToPlay));
        glideTarget = 1.0f;
        glideGoal = 1.0f;
    }

    if (glideMs > 0.0f)
        glideStep = (glideGoal - glideRatio) / (glideMs * sampleRate / 1000.0f);
    else
        glideRatio = glideGoal;

    // Poly mode never glides, whatever the glide time.
    if (playMode == playModePoly)
        glideRatio = glideTarget = 1.0f;

    recomputeStep();

    channel = (std::uint8_t) channelToUse;
    storeField (playing, true);
    releasing = false;
    heldByPedal = false;
    return true;
}

void MVoice::finishRunSegment() noexcept
{
    // A restart inside a run: the samples the old note wrote go through its own modulation.
    if (runOutL != nullptr)
    {
        if (modulated)
            modulation->process (runOutL + runProcessed, runOutR + runProcessed, runWritten - runProcessed);

        runProcessed = runWritten;
    }
}

void MVoice::beginModulation (int noteToPlay, int velocity, float sampleRate) noexcept
{
    modulated = zone->modulation.has_value();

    if (! modulated)
        return;

    // A pending note drew when its note-on came; a fresh one draws now.
    const auto draws = startingPending ? pendingDraws : VoiceModulation::draw (*zone->modulation);
    modulation->begin (*zone->modulation, { noteToPlay, velocity, sampleRate, shared.modWheel, draws });
    auto offset = (double) modulation->getStartOffset();

    // A stream head holds only so many frames.
    if (ringMode)
        offset = std::min (offset, std::max (0.0, (double) ringSize - 1.0));

    position += offset;
}

void MVoice::takeSampleMemory() noexcept
{
    // A block holds one of the two formats.
    floatFrames = zone->floatFrames();
    shortFrames = zone->shortFrames();

    // Counted in the zone's channels, so it never reaches past the block; 0 without one.
    auto frames = zone->framesInMemory();

    // A zone made for streaming holds only its stream head.
    if (zone->streaming)
        frames = std::min<std::uint64_t> (frames, zone->streamBufferFrames);

    // Gives -1 without memory, which makes describeMemoryFrames refuse and readMemoryFrame return
    // silence.
    lastFrame = (std::int64_t) frames - 1;
}

//==================================================================================================
bool MVoice::exportLane (LaneVoiceState& state) noexcept
{
    // A quality outside 0 .. 2 cannot be exported; readInterpolated plays such a voice as silence.
    if (! isPlaying() || zone == nullptr || quality < 0 || quality > 2)
        return false;

    const auto& z = zone->settings;
    const auto gain = loadField (zone->zoneGain);

    // Gains still gliding to a new target stay with the voice until they arrive.
    if (gainL != targetGain (gain, loadField (zone->panGainLeft), velocityGain)
        || gainR != targetGain (gain, loadField (zone->panGainRight), velocityGain))
        return false;

    state = {};
    state.owner = this;

    // Only voices reading zone memory outside ring mode, with frames present, go to lanes.
    if (! describeLaneFrames (state))
        return false;

    state.quality = quality;
    state.mono = mono;
    state.position = position;
    state.step = step;
    state.gainL = gainL;
    state.gainR = gainR;
    state.envelope = envLevel;
    state.glide = glideRatio;
    state.glideStep = glideStep;
    state.glideTarget = glideTarget;
    state.baseRatio = (float) baseRatio;
    state.attacking = attacking;
    state.gliding = glideMs > 0.0f;
    state.releasing = kernelReleasing();
    state.modulated = isPitchModulated();
    const auto envelope = envelopeValues();
    state.attack = envelope.attack;
    state.decay = envelope.decay;
    state.release = envelope.release;
    // A stolen or killed voice also releases at the fast coefficient in the lanes, as stepEnvelope
    // does.
    state.releaseStep = (stealPending || killed) ? fastReleaseCoefficient : state.release;
    state.sustain = envelope.sustain;
    state.loops = loadField (z.playback) == playbackSustainLoop;
    state.loopStart = (double) loadField (z.loopStart);
    state.loopEnd = (double) loadField (z.loopEnd);
    state.sampleEnd = (double) loadField (z.sampleEnd);
    return true;
}

MVoice::EnvelopeValues MVoice::envelopeValues() const noexcept
{
    // An attack coefficient of 1 reaches the top in the first sample; a decay of 0 holds it.
    if (modulated)
        return { 1.0f, 0.0f, fastReleaseCoefficient, 1.0f };

    return { loadField (zone->attackCoefficient), loadField (zone->decayCoefficient),
             loadField (zone->releaseCoefficient), loadField (zone->sustainGain) };
}

bool MVoice::isPitchModulated() const noexcept
{
    return modulated && modulation->movesPitch();
}

void MVoice::applyModulation (float* left, float* right, int count) noexcept
{
    if (modulated)
        modulation->process (left, right, count);
}

void MVoice::endRun() noexcept
{
    // Ends a modulated note whose modulation has finished. With a steal pending, the note ends
    // through its release instead, which starts the parked note.
    if (modulated && isPlaying() && ! stealPending && modulation->finished())
        stop();
}

void MVoice::importLane (const LaneVoiceState& state) noexcept
{
    // Takes back what the lanes advanced; the frame bookkeeping is left to takeLaneFrames.
    position = state.position;
    step = state.step;
    envLevel = state.envelope;
    glideRatio = state.glide;
    attacking = state.attacking;
    takeLaneFrames (state);
}

bool MVoice::describeLaneFrames (LaneVoiceState& state) noexcept
{
    return readsZoneMemory && ! ringMode && describeMemoryFrames (state);
}

bool MVoice::describeMemoryFrames (LaneVoiceState& state) const noexcept
{
    if (lastFrame < 0)
        return false;

    state.frames = shortFrames != nullptr ? static_cast<const void*> (shortFrames) : static_cast<const void*> (floatFrames);
    state.sixteenBit = shortFrames != nullptr;
    state.streaming = false;
    // Lanes index frames with 32 bits; reads beyond leave the lanes before they get there.
    state.last = (std::int32_t) std::min<std::int64_t> (lastFrame, (std::int64_t) LaneGroup::positionLimit);
    return state.frames != nullptr;
}

const void* MVoice::memoryFrames (bool& sixteenBitFrames, std::int64_t& last) const noexcept
{
    sixteenBitFrames = shortFrames != nullptr;
    last = lastFrame;
    return shortFrames != nullptr ? static_cast<const void*> (shortFrames) : static_cast<const void*> (floatFrames);
}

void MVoice::interpolateFrames (const void* frames, bool sixteenBitFrames, std::int64_t first, float f,
                                float& outL, float& outR) const noexcept
{
    float l[4], r[4];
    const auto channels = mono ? 1 : 2;

    for (int k = 0; k < 4; ++k)
    {
        // Stereo frames are interleaved, so frame n starts at value 2n. first is the frame before
        // the read position.
        const auto at = (first + k) * channels;

        if (sixteenBitFrames)
        {
            const auto* values = static_cast<const std::int16_t*> (frames);
            l[k] = (float) values[at] * shortScale;
            r[k] = mono ? l[k] : (float) values[at + 1] * shortScale;
        }
        else
        {
            const auto* values = static_cast<const float*> (frames);
            l[k] = values[at];
            r[k] = mono ? l[k] : values[at + 1];
        }
    }

    // A whole position reads the frame itself, with no kernel.
    if (f == 0.0f)
    {
        outL = l[1];
        outR = r[1];
        return;
    }

    outL = interpolate (quality, f, l[0], l[1], l[2], l[3]);
    outR = mono ? outL : interpolate (quality, f, r[0], r[1], r[2], r[3]);
}

void MVoice::gatherLaneFrames (double x, float* row)
{
    float l[4] {}, r[4] {};
    x = safePosition (x);
    auto n = (std::int64_t) x;

    if (ringMode)
    {
        // Positions wrap into the ring: with ringSize 1000, x = 2500.3 reads around frame 500.
        n = ringSize > 0 ? n % ringSize : 0;

        if (n == 0)
        {
            // The frame before the ring's start is the one saved from the previous buffer.
            l[0] = prevFrameL;
            r[0] = prevFrameR;
        }
        else
        {
            readFrame (n - 1, l[0], r[0], false);
        }

        readFrame (n, l[1], r[1], false);

        // Near the ring's end, the following frames come from the next buffer's start. At n = 999
        // of 1000 the row holds frames 998 and 999, then 0 and 1 flagged fromNextBuffer.
        if (n == ringSize - 1)
        {
            readFrame (0, l[2], r[2], true);
            readFrame (1, l[3], r[3], true);
        }
        else if (n == ringSize - 2)
        {
            readFrame (n + 1, l[2], r[2], false);
            readFrame (0, l[3], r[3], true);
        }
        else
        {
            readFrame (n + 1, l[2], r[2], false);
            readFrame (n + 2, l[3], r[3], false);
        }
    }
    else
    {
        // Before the sample's first frame, l[0] keeps its initial 0.
        if (n - 1 >= 0)
            readFrame (n - 1, l[0], r[0], false);

        for (int k = 1; k < 4; ++k)
            readFrame (n - 1 + k, l[k], r[k], false);
    }

    // In mono the row uses row[0 .. 3]; in stereo it interleaves left and right over row[0 .. 7].
    for (int k = 0; k < 4; ++k)
    {
        if (mono)
        {
            row[k] = l[k];
        }
        else
        {
            row[2 * k] = l[k];
            row[2 * k + 1] = r[k];
        }
    }
}

// One envelope step on the members. renderRunWith makes the same step on its local copies; the
// two must stay alike.
void MVoice::stepEnvelope() noexcept
{
    const auto values = envelopeValues();

    if (kernelReleasing())
    {
        const auto releaseCoefficient = values.release;

        // A release coefficient of 0 ends the note in this step. The level drops to 0 and, without
        // a fast release, the update below keeps it at or below 0, so the voice stops.
        if (releaseCoefficient == 0.0f)
            envLevel = 0.0f;

        const float k = (stealPending || killed) ? fastReleaseCoefficient : releaseCoefficient;
        // Aiming below zero by releaseFloor makes the level cross 0 after finitely many steps
        // instead of only approaching it.
        envLevel -= (envLevel + releaseFloor) * k;

        if (envLevel <= 0.0f)
            stop();
    }
    else if (attacking)
    {
        // The attack ends only when the level passes 1. The level is then held at 1 and the decay
        // branch takes over.
        envLevel += (attackTarget - envLevel) * values.attack;

        if (envLevel > 1.0f)
        {
            envLevel = 1.0f;
            attacking = false;
        }
    }
    else
    {
        // A decay coefficient of 0 holds the level.
        if (const auto decay = values.decay; decay != 0.0f)
            envLevel += (values.sustain - envLevel) * decay;
    }
}

void MVoice::recomputeStep() noexcept
{
    // Inside a run the shared values are those of the run's current sample.
    const float bend = runContext != nullptr ? runContext->bendRatio[runIndex] : loadField (*shared.bendRatio);
    const float lfo = runContext != nullptr ? runContext->lfoValue[runIndex] : loadField (*shared.lfoValue);

    step = stepFor (baseRatio, bend, glideRatio,
                    lfoPitchFactor (loadField ((*shared.settings).lfoTarget) == lfoTargetPitch, lfo,
                                    loadField ((*shared.settings).lfoDepth)));
}

//==================================================================================================
void MVoice::startRelease() noexcept
{
    if (isPlaying())
    {
        releasing = true;

        if (modulated)
            modulation->noteOff();
    }
}

void MVoice::kill() noexcept
{
    if (isPlaying())
    {
        killed = true;
        // killed selects the fast release coefficient in stepEnvelope and exportLane.
        releasing = true;

        if (modulated)
            modulation->noteOff();
    }
}

void MVoice::stop()
{
    storeField (playing, false);
    killed = false;

    if (stealPending)
    {
        // Cleared before start, so that start plays the parked note instead of parking it again.
        stealPending = false;

        if (auto* pending = pendingZone)
        {
            pendingZone = nullptr;
            // Makes beginModulation use the draws taken at the parked note-on.
            startingPending = true;
            start (pending, pendingNote, pendingVelocity, pendingChannel);
            startingPending = false;
        }
    }
}

void MVoice::steal()
{
    // A second steal during the fast release ends the note at once, which also starts any parked
    // note.
    if (stealPending)
    {
        stop();
        return;
    }

    stealPending = true;
    startRelease();
}

void MVoice::cancelPending() noexcept
{
    stealPending = false;
    pendingZone = nullptr;
}

bool MVoice::pendingMatches (int noteToMatch, int channelToMatch) const noexcept
{
    // A parked channel of 0 matches any channel.
    return stealPending && pendingNote == noteToMatch && (pendingChannel == channelToMatch || pendingChannel == 0);
}

//==================================================================================================
void MVoice::readInterpolated (double x, float& outL, float& outR)
{
    // An unknown quality is silent, at whole positions as well.
    if (quality < 0 || quality > 2)
    {
        outL = outR = 0.0f;
        return;
    }

    x = safePosition (x);
    auto n = (std::int64_t) x;
    const auto f = (float) (x - (double) n);

    // The wrap serves the whole-position read; gatherLaneFrames wraps x on its own.
    if (ringMode)
        n = ringSize > 0 ? n % ringSize : 0;

    if (f == 0.0f)
    {
        readFrame (n, outL, outR, false);
        return;
    }

    // The same frames the lanes read, edges of the sample and of the stores included.
    float row[8];
    gatherLaneFrames (x, row);

    if (mono)
    {
        outL = outR = interpolate (quality, f, row[0], row[1], row[2], row[3]);
        return;
    }

    outL = interpolate (quality, f, row[0], row[2], row[4], row[6]);
    outR = interpolate (quality, f, row[1], row[3], row[5], row[7]);
}

void MVoice::readFrame (std::int64_t index, float& outL, float& outR, bool fromNextBuffer)
{
    (void) fromNextBuffer;
    // Only zone memory is read here, so the next-buffer flag has no effect on the result.
    readMemoryFrame (index, outL, outR);
}

void MVoice::readMemoryFrame (std::int64_t index, float& outL, float& outR) const noexcept
{
    // Before the first frame and past the last there is silence, as in a stream head or buffer
    // that the sample's end leaves partly empty.
    if (index < 0 || index > lastFrame)
    {
        outL = outR = 0.0f;
        return;
    }

    if (mono)
    {
        // Mono memory holds one value per frame; stereo holds two, interleaved.
        outL = outR = shortFrames != nullptr ? (float) shortFrames[index] * shortScale : floatFrames[index];
        return;
    }

    if (shortFrames != nullptr)
    {
        outL = (float) shortFrames[2 * index] * shortScale;
        outR = (float) shortFrames[2 * index + 1] * shortScale;
    }
    else
    {
        outL = floatFrames[2 * index];
        outR = floatFrames[2 * index + 1];
    }
}

} // namespace lrx
