/*
 * Plays an instrument model block by block. Events queued from any thread are moved into a
 * processing list at each block start, and renderBlock cuts the block into runs that end at the
 * next event able to start, stop or change a voice. Each run first steps the shared per-sample
 * values (bend, gain, LFO, pan) into run arrays, then renders the voices, then finishes the output
 * pairs with the master filter, effects and clip. updateSettings turns the settings into derived
 * values and hands the filter design to the audio thread as one atomic word. buildVoicePool
 * rebuilds the voices from the settings, and serviceStreams refills the streaming ones.
 */
#include "PlayEngine.h"

#include "MDSVoice.h"

#include "../model/EngineTables.h"
#include "../model/EngineThread.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace lrx
{

namespace
{
    // Moves current toward target by 0.01 per sample, snapping when closer than 0.01.
    float smoothTowards (float current, float target) noexcept
    {
        // Example: current 0.5 and target 0.505 snap to 0.505, while current 0.5 and target 0.8
        // give 0.51, so a gain move from 1 to 0 takes about 100 samples.
        if (std::fabs (current - target) < 0.01f)
            return target;

        return current < target ? current + 0.01f : current - 0.01f;
    }
}

//==================================================================================================
PlayEngine::PlayEngine (InstrumentModel& instrumentModel)
    : model (instrumentModel),
      settings (instrumentModel.settings),
      voiceContext { &settings, instrumentModel.getSampleRateField(), &lastPlayedNote, &bendRatio, &bendMoving, &lfoValue, &streamWakePending, &controllers[1] }
{
    keyVelocity.fill (127);
    keyOnTime.fill (0.0);
    controllers.fill (0);
    // Sized once to the queue's capacity, so dispatchEvents can drain the whole queue without
    // allocating on the audio thread.
    processingEvents = std::make_unique<MidiEventRecord[]> (MidiEventQueue::capacity);

    lfo.setLfoSampleRate (44100.0f);
    effects.setEffectsSampleRate (model.getSampleRate(), tempo, timeSignatureDenominator);
}

PlayEngine::~PlayEngine()
{
    // Shutdown is flagged before the voice lists are emptied; renderBlock, releaseAllVoices and
    // serviceStreams return early from then on.
    beginShutdown();
    activeGroups.clear();
    // voicePointers is emptied before voices, so no raw pointer outlives its voice.
    voicePointers.clear();
    voices.clear();
}

void PlayEngine::sampleRateChanged (float rate)
{
    effects.setEffectsSampleRate (rate, getTempo(), getTimeSignatureDenominator());
    // A rate of zero or below gives the LFO 44100 Hz.
    lfo.setLfoSampleRate (rate > 0.0f ? rate : 44100.0f);

    // The LFO step and the filter, drive, delay and chorus designs were made for the old rate
    // (the effects' new lines even start with the chorus at its default speed): a host's rate
    // must not wait for the next settings change to be heard.
    updateSettings();
}

void PlayEngine::stopForModelChange() noexcept
{
    // Only the list is emptied here; the groups' active flags are left alone, unlike
    // clearActiveGroups.
    activeGroups.clear();
    stopAllVoices();
}

void PlayEngine::reserveGroups()
{
    activeGroups.reserve ((size_t) model.getNumGroups());
}

double PlayEngine::getRenderMilliseconds() const noexcept
{
    // The model's frames rendered so far plus the offset inside the current block, turned into
    // milliseconds by the model.
    return model.millisecondsAt (model.getFramesRendered() + (std::uint64_t) renderSampleIndex);
}

bool PlayEngine::hasPendingFills() const noexcept
{
    for (auto* voice : voicePointers)
        if (voice->isStreamingVoice() && voice->isPlaying() && static_cast<const MDSVoice*> (voice)->getPendingFills() > 0)
            return true;

    return false;
}

void PlayEngine::setTempo (float bpm, int denominator) noexcept
{
    // Example: at 120 in 4/4, a tempo of 120.05 with denominator 4 changes nothing, while 120.2 or
    // a denominator of 8 stores both and retimes the effects.
    if (std::fabs (bpm - getTempo()) <= 0.1f && denominator == getTimeSignatureDenominator())
        return;

    storeField (tempo, bpm);
    storeField (timeSignatureDenominator, denominator);
    effects.setTempo (bpm, denominator);

    // The effect settings are applied again for the new tempo only while the delay is on.
    if (loadField (settings.delayEnable) != 0)
        effects.applyEffectSettings (settings);
}

void PlayEngine::updateSettings() noexcept
{
    // Decibels to linear: 0 dB gives 1 and -6 dB about 0.5; anything under 1e-6 (below -120 dB) is
    // stored as silence.
    const auto gain = std::pow (10.0f, loadField (settings.gainDb) / 20.0f);
    storeField (outputGainTarget, gain < 1.0e-6f ? 0.0f : gain);

    float left, right;
    panGains (loadField (settings.pan), left, right);
    storeField (panGainLeft, left);
    storeField (panGainRight, right);

    lfo.setLfoRate (loadField (settings.lfoRate));
    lfo.setLfoShape (loadField (settings.lfoShape));

    // With the filter off the last design stays, for when it is switched on again.
    if (const auto type = loadField (settings.filterType); type > 0)
    {
        const auto rate = model.getSampleRate();
        // The cutoff setting maps linearly onto 20 to 20000 Hz, truncated to whole hertz: 0.5
        // gives 10010 Hz, which limitFilterFrequency then caps at 0.49 of the rate.
        const auto cutoff = (float) limitFilterFrequency (std::trunc (20.0 + 19980.0 * (double) loadField (settings.filterCutoff)),
                                                          (double) rate);
        // The sign carries the shape: type 1 stays positive (low-pass in designFromWord) and any
        // other type goes negative (high-pass), so one 64-bit store hands over shape, cutoff and
        // rate together and the audio thread never sees halves of two designs.
        const auto signedCutoff = type == 1 ? cutoff : -cutoff;
        std::uint32_t cutoffBits, rateBits;
        std::memcpy (&cutoffBits, &signedCutoff, sizeof cutoffBits);
        std::memcpy (&rateBits, &rate, sizeof rateBits);
        // Release pairs with the acquire loads in takeFilterDesign and getFilterSection.
        filterDesign.store (((std::uint64_t) cutoffBits << 32) | rateBits, std::memory_order_release);
    }

    effects.applyEffectSettings (settings);

    // The delegate is told last, after every derived value is stored.
    if (auto* delegate = model.getDelegate())
        delegate->settingsChanged();
}

void PlayEngine::designFromWord (BiquadSection& section, std::uint64_t design) noexcept
{
    float cutoff, rate;
    const auto cutoffBits = (std::uint32_t) (design >> 32), rateBits = (std::uint32_t) design;
    std::memcpy (&cutoff, &cutoffBits, sizeof cutoff);
    std::memcpy (&rate, &rateBits, sizeof rate);

    // A word of 0 is the initial value, before any design; the section then keeps its
    // coefficients. Every design uses a Q of 1.
    if (design != 0)
        designFilter (section, cutoff >= 0.0f ? 0 : 1, (double) std::fabs (cutoff), (double) rate, 1.0);
}

BiquadSection PlayEngine::getFilterSection (int) const noexcept
{
    BiquadSection section;
    // Designs from the word as it is now into a fresh section whose history is zero.
    designFromWord (section, filterDesign.load (std::memory_order_acquire));
    return section;
}

void PlayEngine::takeFilterDesign() noexcept
{
    const auto design = filterDesign.load (std::memory_order_acquire);

    // Redesigning only when the word changes keeps sin and cos out of most runs; the sections keep
    // their history, so a new design does not restart the filter.
    if (design == appliedFilterDesign)
        return;

    for (auto& section : filter)
        designFromWord (section, design);

    appliedFilterDesign = design;
}

void PlayEngine::releaseAllVoices (bool onlySustained, bool fast) noexcept
{
    if (isShuttingDown())
        return;

    for (auto* v : voicePointers)
    {
        // Stopped voices are always skipped; with onlySustained, a voice the pedal does not hold
        // keeps playing.
        if (! v->isPlaying() || (onlySustained && ! v->isHeldByPedal()))
            continue;

        if (fast)
            v->kill();
        else
            v->startRelease();
    }
}

void PlayEngine::stopAllVoices() noexcept
{
    for (auto* v : voicePointers)
    {
        v->cancelPending();
        v->stop();
    }
}

void PlayEngine::buildVoicePool()
{
    // Voices are stopped before the pool is emptied; the caller keeps the audio and engine threads
    // out.
    stopAllVoices();
    voicePointers.clear();
    voices.clear();

    // With a count of 0 no voice and no silent store is made, and getVoice returns null for every
    // index.
    const auto count = std::clamp ((int) settings.voiceCount, 0, InstrumentModel::maxVoices);
    const bool streamingVoices = settings.streaming != 0;
    // At least one frame per buffer, so a zero setting still gives a usable size.
    const auto frames = std::max<std::uint32_t> (1, settings.streamBufferFrames);

    const bool sixteenBit = settings.sixteenBitSamples != 0;
    // The old stores go only after the old voices were destroyed above, since those voices may
    // point at them.
    silentFloatStore.reset();
    silentShortStore.reset();
    const void* silentStore = nullptr;

    if (streamingVoices && count > 0)
    {
        // Two values per frame, all zero through make_unique's value-initialisation.
        if (sixteenBit)
            silentStore = (silentShortStore = std::make_unique<std::int16_t[]> ((size_t) frames * 2)).get();
        else
            silentStore = (silentFloatStore = std::make_unique<float[]> ((size_t) frames * 2)).get();
    }

    voices.reserve ((size_t) count);

    for (int i = 0; i < count; ++i)
    {
        if (streamingVoices)
            voices.push_back (std::make_unique<MDSVoice> (voiceContext, frames, sixteenBit, silentStore));
        else
            voices.push_back (std::make_unique<MVoice> (voiceContext));

        voicePointers.push_back (voices.back().get());
    }

    // The lanes are prepared for the new count once the pool is full.
    lanes.prepare (count);
}

MVoice* PlayEngine::getVoice (int index) const noexcept
{
    // Negative and too-large indices give null.
    return index >= 0 && index < (int) voicePointers.size() ? voicePointers[(size_t) index] : nullptr;
}

bool PlayEngine::queueMidiEvent (int status, int channel, int data1, int data2, int offset) noexcept
{
    MidiEventRecord event;
    // The high nibble of status and the low nibble of channel form one byte: 0x90 with channel 3
    // gives 0x93.
    event.status = (std::uint8_t) ((status & 0xf0) | (channel & 0x0f));
    event.data1 = (std::uint8_t) data1;
    event.data2 = (std::uint8_t) data2;

    if (offset == -1)
    {
        // Milliseconds since this block's events were taken, divided by the rate in Hz: 0 in
        // practice, so such events act at the start of the next block.
        const auto rate = (double) model.getSampleRate();
        offset = rate > 0.0 ? (int) ((model.getEngineMilliseconds() - blockEventTime.load (std::memory_order_relaxed)) / rate) : 0;
    }

    event.offset = offset;
    return eventQueue.push (event);
}

bool PlayEngine::queuePanelEvent (int status, int channel, int data1, int data2) noexcept
{
    MidiEventRecord event;
    event.status = (std::uint8_t) ((status & 0xf0) | (channel & 0x0f));
    event.data1 = (std::uint8_t) data1;
    event.data2 = (std::uint8_t) data2;
    // fromPanel marks the event so that it skips group selection.
    event.fromPanel = 1;
    event.offset = 0;
    return eventQueue.push (event);
}

bool PlayEngine::queueMidiEvent (const std::uint8_t* bytes, int numBytes, int offset) noexcept
{
    if (bytes == nullptr || numBytes < 1)
        return false;

    // A one-byte message gets 0 for both data bytes, and a two-byte one gets 0 for the second.
    return queueMidiEvent (bytes[0] & 0xf0, bytes[0] & 0x0f,
                           numBytes > 1 ? bytes[1] : 0,
                           numBytes > 2 ? bytes[2] : 0,
                           offset);
}

void PlayEngine::dispatchEvents (int sampleIndex, bool flush) noexcept
{
    if (sampleIndex == 0)
    {
        // The processing list is empty here: the last sample of every block flushes it.
        blockEventTime.store (model.getEngineMilliseconds(), std::memory_order_relaxed);
        processingCount = 0;
        readIndex = 0;

        // The drain stops at the list's capacity; anything left waits in the queue for the next
        // block.
        while (processingCount < (std::int32_t) MidiEventQueue::capacity
               && eventQueue.pop (processingEvents[(size_t) processingCount]))
            ++processingCount;
    }

    while (readIndex < processingCount
           && (flush || (std::uint32_t) processingEvents[(size_t) readIndex].offset <= (std::uint32_t) sampleIndex))
    {
        processEvent (processingEvents[(size_t) readIndex]);
        ++readIndex;
    }

    // Once every event is taken the list is reset for the next block's drain.
    if (readIndex >= processingCount && processingCount > 0)
    {
        processingCount = 0;
        readIndex = 0;
    }
}

void PlayEngine::renderBlock (float* const* channels, int numChannels, int numSamples) noexcept
{
    if (channels == nullptr || numChannels <= 0 || numSamples <= 0)
        return;

    // The buffers are zeroed before the shutdown check, so a block rendered during shutdown is
    // silent.
    for (int c = 0; c < numChannels; ++c)
        std::fill (channels[c], channels[c] + numSamples, 0.0f);

    if (isShuttingDown())
        return;

    // Group changes asked for by other threads take effect here, before any event of the block.
    applyGroupRequests();

    for (int i = 0; i < numSamples;)
    {
        renderSampleIndex = i;
        // The flush on the last sample makes every remaining event act within this block.
        dispatchEvents (i, i == numSamples - 1);

        // The run ends where the next event that may start, stop or change a voice is taken:
        // at its offset (the last sample at the latest), and not before the events queued ahead
        // of it. Pitch bends only move the shared bend: the run's first step takes each at its
        // own sample, so a moving wheel does not cut the voices' runs short.
        int end = std::min (numSamples, i + maxRunLength);
        int bendsUntil = i;

        for (auto r = readIndex; r < processingCount; ++r)
        {
            const auto& event = processingEvents[(size_t) r];
            // An offset past the block, or a negative one read as unsigned, counts as due at the
            // last sample.
            const auto due = (int) std::min ((std::uint32_t) event.offset, (std::uint32_t) (numSamples - 1));

            if (isPitchBend (event))
            {
                bendsUntil = std::max (bendsUntil, due);
                continue;
            }

            // Example from i = 0 with a bend at 10, a bend at 30, then a note at 20: bendsUntil
            // becomes 30 and end becomes max(20, 30) = 30, so the note acts only after the bends
            // queued ahead of it.
            end = std::min (end, std::max (due, bendsUntil));
            break;
        }

        // blockLength lets stepSharedValues clamp bend offsets the same way.
        blockLength = numSamples;
        renderRun (channels, numChannels, i, end - i);
        i = end;
    }

    model.advanceEngineClock ((std::uint64_t) numSamples);

    // One wake-up for all the fill requests of the block: hundreds of voices that reach the end
    // of a buffer together would otherwise post (and, with the thread waiting, make a system
    // call for) one each.
    if (streamWakePending)
    {
        // The flag is cleared before the wake, so the next block starts with none pending.
        streamWakePending = false;
        engineThread::wake();
    }
}

int PlayEngine::outputChannelFor (const MVoice& voice, int numChannels) const noexcept
{
    int b = 0;

    if (const auto* zone = voice.getZone(); zone != nullptr && zone->group != nullptr)
        b = 2 * loadField (zone->group->settings.outputPair);

    // A pair that does not fit the channels, or a negative one, falls back to pair 0: outputPair 2
    // with 4 channels gives b = 4, and since 5 >= 4 the voice goes to channels 0 and 1.
    return b < 0 || b + 1 >= numChannels ? 0 : b;
}

void PlayEngine::renderRun (float* const* channels, int numChannels, int start, int count) noexcept
{
    // The order matters: the voices read the run arrays filled first, and the master chain works
    // on what the voices mixed.
    stepSharedValues (start, count);
    renderVoices (channels, numChannels, start, count);
    finishOutputs (channels, numChannels, start, count);
}

void PlayEngine::stepSharedValues (int start, int count) noexcept
{
    // The shared values of every sample: bend and output-gain smoothing, the LFO step and its
    // Expression and Pan overrides.
    for (int k = 0; k < count; ++k)
    {
        // The pitch bends due at this sample, in queue order (see renderBlock).
        while (readIndex < processingCount && isPitchBend (processingEvents[(size_t) readIndex])
               && (int) std::min ((std::uint32_t) processingEvents[(size_t) readIndex].offset, (std::uint32_t) (blockLength - 1)) <= start + k)
        {
            // The clock is set to the bend's own sample before the event runs.
            renderSampleIndex = start + k;
            processEvent (processingEvents[(size_t) readIndex]);
            ++readIndex;
        }

        const auto bendNow = loadField (bendRatio);
        const auto bendGoal = loadField (bendTarget);
        // Both flags record whether the bend was still off its target before this sample's step.
        storeField (bendMoving, bendNow != bendGoal);
        runBendMoving[(size_t) k] = bendNow != bendGoal ? 1 : 0;

        if (bendNow != bendGoal)
            storeField (bendRatio, smoothTowards (bendNow, bendGoal));

        runBendRatio[(size_t) k] = loadField (bendRatio);

        // Gain smoothing comes before the LFO, so with the Expression target the LFO value
        // replaces the smoothed gain on every sample.
        storeField (outputGain, smoothTowards (loadField (outputGain), loadField (outputGainTarget)));

        const auto v = lfo.tickLfo();
        storeField (lfoValue, v);
        runLfoValue[(size_t) k] = v;

        switch (loadField (settings.lfoTarget))
        {
            case lfoTargetExpression:
                // Example: with depth 1, v = -1 gives gain 0 and v = 1 gives 1; fabs keeps a depth
                // above 1 from making the gain negative.
                storeField (outputGain, std::fabs (v * loadField (settings.lfoDepth) * 0.5f + 0.5f));
                break;

            case lfoTargetPan:
            {
                const auto p = v * loadField (settings.lfoDepth);
                // The Pan target writes the LFO's pan into the settings record itself.
                storeField (settings.pan, p);
                float left, right;
                panGains (p, left, right);
                storeField (panGainLeft, left);
                storeField (panGainRight, right);
                break;
            }

            default:
                break;
        }

        const auto gain = loadField (outputGain);
        // The output gain and the pan combine into one left and one right gain per sample of the
        // run.
        runGainLeft[(size_t) k] = gain * loadField (panGainLeft);
        runGainRight[(size_t) k] = gain * loadField (panGainRight);
    }
}

void PlayEngine::finishOutputs (float* const* channels, int numChannels, int start, int count) noexcept
{
    // The master chain on pair 0 and the clip on every pair, sample by sample.
    const int pairs = numChannels / 2;
    const bool clip = loadField (settings.clipOutput) != 0;
    const bool filtered = loadField (settings.filterType) != 0;

    // A new design is taken once per run, before its first sample.
    if (filtered)
        takeFilterDesign();

    for (int k = start; k < start + count; ++k)
    {
        for (int j = 0; j < pairs; ++j)
        {
            auto& left = channels[2 * j][k];
            auto& right = channels[2 * j + 1][k];

            if (j == 0)
            {
                // Only pair 0 goes through the filter and effects; filter[0] and filter[1] keep
                // their history across runs and blocks.
                if (filtered)
                {
                    left = filterSample (filter[0], left);
                    right = filterSample (filter[1], right);
                }

                effects.processSample (settings, left, right);
            }

            if (clip)
            {
                // The clip comes after the effects, so their output is held within -1 to 1 as
                // well.
                left = std::clamp (left, -1.0f, 1.0f);
                right = std::clamp (right, -1.0f, 1.0f);
            }
        }
    }
}

void PlayEngine::serviceStreams()
{
    // Nothing is served with streaming off or while shutting down.
    if (loadField (settings.streaming) == 0 || isShuttingDown())
        return;

    for (auto* voice : voicePointers)
        if (voice->isStreamingVoice() && voice->isPlaying())
            static_cast<MDSVoice*> (voice)->serviceBuffers();
}

} // namespace lrx
