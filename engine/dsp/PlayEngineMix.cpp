// The voices' part of a run: every voice renders it (side by side on a lane path), and their
// outputs are added into their groups' output pairs in pool order.

#include "PlayEngine.h"
#include "VoiceMix.h"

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

    for (size_t i = 0; i < voicePointers.size();)
    {
        if (useLanes && lanes.output ((int) i).count == count)
        {
            i = mixWholeLaneRuns (channels, numChannels, start, count, i);
            continue;
        }

        auto* voice = voicePointers[i];
        int k = 0;

        if (useLanes)
        {
            if (const auto lane = lanes.output ((int) i); lane.count > 0)
            {
                // The same modulation of the voice's output as its own run applies (already done
                // for voices that the lanes rendered whole, see VoiceLanes::modulateWholeRuns).
                const int b = outputChannelFor (*voice, numChannels);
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
        ++i;
    }
}

size_t PlayEngine::mixWholeLaneRuns (float* const* channels, int numChannels, int start, int count, size_t first) noexcept
{
    // The voice at first and the next ones in pool order that the lanes rendered for the whole
    // run and that go to the same pair, added in one pass per channel. Silent voices between them
    // add nothing and are passed over; any other voice ends the pass, as its samples come next.
    const int b = outputChannelFor (*voicePointers[first], numChannels);
    const float* left[voiceMix::maxVoicesPerPass];
    const float* right[voiceMix::maxVoicesPerPass];
    int taken = 0;
    size_t next = first;

    for (; next < voicePointers.size() && taken < voiceMix::maxVoicesPerPass; ++next)
    {
        const auto* voice = voicePointers[next];
        const auto lane = lanes.output ((int) next);

        if (lane.count == count && outputChannelFor (*voice, numChannels) == b)
        {
            left[taken] = lane.left;
            right[taken] = lane.right;
            ++taken;
        }
        else if (lane.count > 0 || voice->isPlaying())
        {
            break;
        }
    }

    voiceMix::add (channels[b] + start, left, taken, runGainLeft.data(), count);

    if (numChannels > 1)
        voiceMix::add (channels[b + 1] + start, right, taken, runGainRight.data(), count);

    for (size_t i = first; i < next; ++i)
        voicePointers[i]->endRun();

    return next;
}

} // namespace lrx
