#pragma once

// Small fixtures for the voice and event tests: an instrument with plain voices, zones whose
// sample memory the test fills, block rendering, and measurements (frequency, level in dB).

#include "MInstrument.h"
#include "model/MSoundFile.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace lrx::test
{

// A sound file that only states its format; the zone holds the frames.
class InMemorySoundFile : public MSoundFile
{
public:
    InMemorySoundFile (int channelCount, int rate, std::uint64_t frameCount)
        : channels (channelCount), sampleRate (rate), frames (frameCount) {}

    // Only the format matters here: the tests fill the zone's sample memory themselves.
    bool reopen() override { return true; }
    void close() override {}
    bool isOpen() const noexcept override { return true; }
    void seek (std::uint64_t) override {}
    std::uint64_t read16 (std::int16_t*, std::uint64_t) override { return 0; }
    std::uint64_t readFloat (float*, std::uint64_t) override { return 0; }
    int getNumChannels() const noexcept override { return channels; }
    int getSampleRate() const noexcept override { return sampleRate; }
    std::uint64_t getNumFrames() const noexcept override { return frames; }
    std::uint64_t getByteSize() const noexcept override { return frames * (std::uint64_t) channels * 4; }
    int getBytesPerSample() const noexcept override { return 4; }
    std::string getPath() const override { return "memory"; }

private:
    int channels, sampleRate;
    std::uint64_t frames;
};

struct ZoneRecipe
{
    std::vector<float> left;            // one channel's frames
    std::vector<float> right;           // empty: mono
    bool sixteenBit = false;
    int sampleRate = 0;                 // 0: no sound file (44100 Hz)
    int rootKey = 60;
    int lowKey = 0, highKey = 127, lowVelocity = 0, highVelocity = 127;
};

inline MZone& addZone (InstrumentModel& model, MGroup& group, const ZoneRecipe& recipe)
{
    auto zone = std::make_unique<MZone> (model);
    const auto frames = recipe.left.size();
    const bool mono = recipe.right.empty();

    auto& s = zone->settings;
    s.rootKey = recipe.rootKey;
    s.lowKey = recipe.lowKey;
    s.highKey = recipe.highKey;
    s.lowVelocity = recipe.lowVelocity;
    s.highVelocity = recipe.highVelocity;
    s.sampleStart = 0;
    s.sampleEnd = frames;
    s.loopStart = 0;
    s.loopEnd = frames;

    zone->mono = mono;
    zone->streaming = false;
    zone->sixteenBit = recipe.sixteenBit;
    std::vector<float> interleaved;
    for (size_t i = 0; i < frames; ++i)
    {
        interleaved.push_back (recipe.left[i]);
        if (! mono)
            interleaved.push_back (recipe.right[i]);
    }

    if (recipe.sixteenBit)
    {
        std::vector<std::int16_t> values;
        for (auto x : interleaved)
            values.push_back ((std::int16_t) std::lround (std::clamp (x, -1.0f, 32767.0f / 32768.0f) * 32768.0f));
        zone->setFrames (std::move (values));
    }
    else
    {
        zone->setFrames (std::move (interleaved));
    }

    if (recipe.sampleRate > 0)
        zone->soundFile = std::make_unique<InMemorySoundFile> (mono ? 1 : 2, recipe.sampleRate, frames);

    auto& added = *group.addZone (std::move (zone));
    model.recomputeZoneValues (added);
    return added;
}

inline std::vector<float> sineWave (double hz, double rate, size_t frames, double amplitude = 0.5)
{
    std::vector<float> out (frames);
    for (size_t i = 0; i < frames; ++i)
        out[i] = (float) (amplitude * std::sin (2.0 * M_PI * hz * (double) i / rate));
    return out;
}

// Renders with the given code path for the voices while it lives, every voice that can go in
// lanes in them, even one alone; the settings before afterwards.
class ScopedVoicePath
{
public:
    explicit ScopedVoicePath (VoicePath path) : previous (voicePaths::active()), previousSmall (voicePaths::smallGroupsInLanes())
    {
        voicePaths::setActive (path);
        voicePaths::setSmallGroupsInLanes (true);
    }

    ~ScopedVoicePath()
    {
        voicePaths::setActive (previous);
        voicePaths::setSmallGroupsInLanes (previousSmall);
    }

    ScopedVoicePath (const ScopedVoicePath&) = delete;
    ScopedVoicePath& operator= (const ScopedVoicePath&) = delete;

private:
    VoicePath previous;
    bool previousSmall;
};

// Prepares an instrument for tests: plain voices, the given pool, a rate, no streaming.
inline void preparePlainVoices (MInstrument& instrument, int voices = 8, float rate = 44100.0f)
{
    instrument.model().settings.streaming = 0;
    instrument.model().settings.voiceCount = voices;
    instrument.buildVoicePool();
    instrument.setSampleRate (rate);
    instrument.player().updateSettings();
}

// Renders numFrames frames of numChannels channels in blocks of blockSize frames; before each
// block, beforeBlock (first frame, frames) may queue that block's events.
struct Rendered
{
    std::vector<std::vector<float>> channels;
    const std::vector<float>& left() const { return channels[0]; }
    const std::vector<float>& right() const { return channels[1]; }

    // Left, then right, as one sequence.
    std::vector<float> leftThenRight() const
    {
        auto both = left();
        both.insert (both.end(), right().begin(), right().end());
        return both;
    }
};

// The largest difference between two signals sample by sample; 1 when their lengths differ.
inline double largestDifference (const std::vector<float>& a, const std::vector<float>& b)
{
    double d = a.size() == b.size() ? 0.0 : 1.0;
    for (size_t i = 0; i < std::min (a.size(), b.size()); ++i)
        d = std::max (d, (double) std::fabs (a[i] - b[i]));
    return d;
}

inline Rendered render (PlayEngine& player, int numFrames, int blockSize = 64, int numChannels = 2,
                     const std::function<void (int, int)>& beforeBlock = {})
{
    Rendered out;
    out.channels.assign ((size_t) numChannels, std::vector<float> ((size_t) numFrames));
    std::vector<std::vector<float>> block ((size_t) numChannels, std::vector<float> ((size_t) blockSize));
    std::vector<float*> pointers;
    for (auto& b : block)
        pointers.push_back (b.data());

    for (int start = 0; start < numFrames; start += blockSize)
    {
        const int n = std::min (blockSize, numFrames - start);

        if (beforeBlock)
            beforeBlock (start, n);

        player.renderBlock (pointers.data(), numChannels, n);

        for (int c = 0; c < numChannels; ++c)
            std::copy (block[(size_t) c].begin(), block[(size_t) c].begin() + n, out.channels[(size_t) c].begin() + start);
    }

    return out;
}

// Frequency from the rising zero crossings, with linear interpolation between samples.
inline double measureFrequency (const std::vector<float>& x, double rate, size_t from = 0, size_t to = 0)
{
    if (to == 0 || to > x.size())
        to = x.size();

    double first = -1.0, last = -1.0;
    int crossings = 0;

    for (size_t i = std::max<size_t> (from, 1); i < to; ++i)
    {
        if (x[i - 1] < 0.0f && x[i] >= 0.0f)
        {
            const double t = (double) (i - 1) + (double) x[i - 1] / (double) (x[i - 1] - x[i]);

            if (crossings == 0)
                first = t;

            last = t;
            ++crossings;
        }
    }

    return crossings > 1 ? (crossings - 1) * rate / (last - first) : 0.0;
}

inline double toDb (double gain) { return 20.0 * std::log10 (std::fabs (gain)); }

// Root mean square of x over [from, to).
inline double rms (const std::vector<float>& x, size_t from, size_t to)
{
    double sum = 0.0;
    for (size_t i = from; i < to; ++i)
        sum += (double) x[i] * x[i];
    return std::sqrt (sum / (double) (to - from));
}

// How far measured lies from expected, in cents.
inline double cents (double measured, double expected) { return 1200.0 * std::log2 (measured / expected); }

inline int firstNonZero (const std::vector<float>& x)
{
    for (size_t i = 0; i < x.size(); ++i)
        if (x[i] != 0.0f)
            return (int) i;
    return -1;
}

inline int countPlaying (const PlayEngine& player)
{
    int n = 0;
    for (int i = 0; i < player.getNumVoices(); ++i)
        n += player.getVoice (i)->isPlaying() ? 1 : 0;
    return n;
}

} // namespace lrx::test
