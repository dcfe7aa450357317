// The voices' part of a run: every voice renders it (side by side on a lane path), and their
// outputs are added into their groups' output pairs in pool order.

#include "PlayEngine.h"

namespace lrx
{

void PlayEngine::renderVoices (float* const* channels, int numChannels, int start, int count) noexcept
{
    // Every voice over the whole run, in pool order, so that each sample's sum is taken in the
    // same order as sample by sample. A run of a voice ends early when it stops or restarts with
    // its pending note: the restarted note's sample goes to its own group's pair.
    auto mix = [&] (int b, int from, int to, int offset)
    {
        for (int k = from; k < to; ++k)
            channels[b][start + k] += voiceLeft[(size_t) (k - offset)] * runGainLeft[(size_t) k];

        if (numChannels > 1)
            for (int k = from; k < to; ++k)
                channels[b + 1][start + k] += voiceRight[(size_t) (k - offset)] * runGainRight[(size_t) k];
    };

    // On a lane path the voices that can go there render side by side first; each keeps its
    // own output, and the mix below still adds the voices in pool order.
    const auto path = voicePaths::active();
    const bool useLanes = path != VoicePath::scalar;

    if (useLanes)
    {
        const VoiceRunContext context { runBendRatio.data(), runBendMoving.data(), runLfoValue.data() };
        lanes.beginRun (path, context, count, loadField (settings.lfoDepth), loadField (settings.lfoTarget) == lfoTargetPitch);

        for (size_t i = 0; i < voicePointers.size(); ++i)
            lanes.add (*voicePointers[i], (int) i);

        lanes.render();
        lanes.modulateWholeRuns();
    }

    for (size_t i = 0; i < voicePointers.size(); ++i)
    {
        auto* voice = voicePointers[i];
        int k = 0;

        if (useLanes)
        {
            const auto lane = lanes.output ((int) i);

            // A voice the lanes rendered whole waits for its pair's next pass (see
            // queueWholeLaneRun); any other voice that sounds adds its samples now, after the
            // voices before it in pool order.
            if (lane.count == count && queueWholeLaneRun (channels, numChannels, start, count, outputChannelFor (*voice, numChannels), lane))
            {
                voice->endRun();
                continue;
            }

            if (lane.count > 0 || voice->isPlaying())
                mixQueuedLaneRuns (channels, numChannels, start, count);

            if (lane.count > 0)
            {
                // The same modulation of the voice's output as its own run applies (already done
                // for voices that the lanes rendered whole, see VoiceLanes::modulateWholeRuns).
                const int b = outputChannelFor (*voice, numChannels);

                if (lane.count < count)
                    voice->applyModulation (lane.left, lane.right, lane.count);

                for (int j = 0; j < lane.count; ++j)
                    channels[b][start + j] += lane.left[j] * runGainLeft[(size_t) j];

                if (numChannels > 1)
                    for (int j = 0; j < lane.count; ++j)
                        channels[b + 1][start + j] += lane.right[j] * runGainRight[(size_t) j];

                k = lane.count;
            }
        }

        // The rest of the run (all of it for a voice without a lane) one voice at a time.
        while (k < count && voice->isPlaying())
        {
            const int before = outputChannelFor (*voice, numChannels);
            const VoiceRunContext context { runBendRatio.data() + k, runBendMoving.data() + k, runLfoValue.data() + k };
            const int rendered = voice->renderRun (context, count - k, voiceLeft.data(), voiceRight.data());

            if (rendered <= 0)
                break;

            mix (before, k, k + rendered - 1, k);

            if (voice->isPlaying())
                mix (outputChannelFor (*voice, numChannels), k + rendered - 1, k + rendered, k);

            k += rendered;
        }

        voice->endRun();
    }

    mixQueuedLaneRuns (channels, numChannels, start, count);
}

bool PlayEngine::queueWholeLaneRun (float* const* channels, int numChannels, int start, int count, int b,
                                    const VoiceLanes::Output& lane) noexcept
{
    // Each pair collects the voices that the lanes rendered whole, in pool order, and adds them
    // in one pass per channel when its list is full or before any other voice adds its samples.
    // Voices on other pairs in between change nothing: each sample of a pair still takes that
    // pair's voices in pool order.
    const auto pair = (size_t) (b / 2);

    if (pair >= queuedMix.size())
        return false;

    auto& queue = queuedMix[pair];

    if (queue.count == voiceMix::maxVoicesPerPass)
        mixQueuedLaneRuns (channels, numChannels, start, count, pair);

    queue.left[(size_t) queue.count] = lane.left;
    queue.right[(size_t) queue.count] = lane.right;
    ++queue.count;
    queuedPairs |= 1u << pair;
    return true;
}

void PlayEngine::mixQueuedLaneRuns (float* const* channels, int numChannels, int start, int count, size_t pair) noexcept
{
    auto& queue = queuedMix[pair];
    voiceMix::add (channels[2 * pair] + start, queue.left.data(), queue.count, runGainLeft.data(), count);

    if (numChannels > 1)
        voiceMix::add (channels[2 * pair + 1] + start, queue.right.data(), queue.count, runGainRight.data(), count);

    queue.count = 0;
    queuedPairs &= ~(1u << pair);
}

void PlayEngine::mixQueuedLaneRuns (float* const* channels, int numChannels, int start, int count) noexcept
{
    while (queuedPairs != 0)
        mixQueuedLaneRuns (channels, numChannels, start, count, (size_t) __builtin_ctz (queuedPairs));
}

} // namespace lrx
