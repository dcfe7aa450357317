#pragma once

#include "SampleArena.h"

#include "../platform/Files.h"

#include <compare>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace lrx
{

// Frames of one sample as a zone plays them from memory, interleaved by channel: 16-bit integers
// or floats. Filled once by whoever made it, then read-only and shared by every zone that plays
// the same frames (held as std::shared_ptr<const SampleMemory>). The audio thread reads the frames
// through raw pointers that the zones hand out; the last owner lets go on the thread that clears
// the zones, never on the audio thread.
class SampleMemory
{
public:
    // Storage for frames x channels values, not initialised: the maker writes every value (or
    // zeroes what a read did not deliver) before it shares the block. Cut from the arena when
    // there is one. Null when the memory is not there. Any thread but the audio thread.
    static std::shared_ptr<SampleMemory> makeShort (int channels, std::uint64_t frames, SampleArena* arena = nullptr);
    static std::shared_ptr<SampleMemory> makeFloat (int channels, std::uint64_t frames, SampleArena* arena = nullptr);

    // Takes the values as they stand; a trailing part frame is not counted.
    static std::shared_ptr<SampleMemory> fromValues (int channels, std::vector<std::int16_t> values);
    static std::shared_ptr<SampleMemory> fromValues (int channels, std::vector<float> values);

    // Null when the block holds the other format.
    const std::int16_t* shortFrames() const noexcept { return shorts; }
    const float* floatFrames() const noexcept { return floats; }

    std::int16_t* shortFramesToFill() noexcept { return shorts; }
    float* floatFramesToFill() noexcept { return floats; }

    int getNumChannels() const noexcept { return channels; }
    std::uint64_t getNumFrames() const noexcept { return frames; }
    std::uint64_t getNumValues() const noexcept { return frames * (std::uint64_t) channels; }
    std::uint64_t getNumBytes() const noexcept { return getNumValues() * (shorts != nullptr ? 2u : 4u); }

    // Sets every value of frames [from, end) to 0.
    void clearFrom (std::uint64_t fromFrame) noexcept;

    //==============================================================================================
    // What decides a block's values. Two zones whose keys are equal hold equal frames: the same
    // source (see MSoundFile::Identity: a file on disk by its identity and the data position, or
    // within one load an object in memory or a WAV's path), with its format as opened, the same
    // memory format, and for a stream head the same length, start and loop (and with
    // loopCrossfade the preload that a load fills from the same source before loopStart). A key
    // with a file identity holds for every load in the process: the identity changes with the
    // file. A source that cannot say what it is (no identity, object or path) is never shared.
    struct Key
    {
        platform::FileIdentity file;
        std::uintptr_t local = 0;
        std::string path;
        std::int64_t position = 0, secondPosition = 0;
        int channels = 0;
        int sourceBytesPerSample = 0;
        std::uint64_t sourceFrames = 0;
        bool sixteenBit = true;

        // Stream heads only; zero for a whole sample.
        bool head = false;
        std::uint32_t headFrames = 0;
        std::uint64_t sampleStart = 0;
        std::int32_t playback = 0;
        std::uint64_t loopStart = 0, loopEnd = 0;
        std::int32_t loopCrossfade = 0;

        bool isShareable() const noexcept { return file.isKnown() || local != 0 || ! path.empty(); }
        bool isShareableAcrossLoads() const noexcept { return file.isKnown(); }
        auto operator<=> (const Key&) const = default;
    };

    // The blocks of one load, by key: a zone whose key is here takes the block instead of reading
    // its own. A key with a file identity is looked up in the process's SharedSampleMemory next,
    // so that another instance's block of the same frames is taken too; only what neither holds
    // is read. Blocks that may be shared across loads have storage of their own, so that a block
    // another load still holds never keeps a large block of this load's arena alive; the rest are
    // cut from the arena. Lives no longer than the load. Loader thread.
    class Cache
    {
    public:
        // A maker fills a new block, cut from the arena it is given when that is not null; it
        // returns null when the frames cannot be had.
        using Maker = std::function<std::shared_ptr<SampleMemory> (SampleArena*)>;

        std::shared_ptr<const SampleMemory> obtain (const Key& key, const Maker& make);

        // The block this load holds for key, null when none: the load's memory budget counts
        // each block it holds once, shared with other loads or not.
        std::shared_ptr<const SampleMemory> find (const Key& key) const;

        SampleArena arena;

    private:
        std::map<Key, std::shared_ptr<const SampleMemory>> blocks;
    };

private:
    SampleMemory (int channelCount, std::uint64_t frameCount) : channels (channelCount), frames (frameCount) {}

    static std::shared_ptr<SampleMemory> make (int channels, std::uint64_t frames, std::size_t valueBytes, SampleArena* arena);

    std::shared_ptr<void> storage;       // owns the values (alone, or with other blocks of an arena)
    std::int16_t* shorts = nullptr;
    float* floats = nullptr;
    int channels = 1;
    std::uint64_t frames = 0;
};

} // namespace lrx
