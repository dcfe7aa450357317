#pragma once

#include "MSoundFile.h"
#include "SharedFile.h"

#include <cstdint>
#include <memory>

namespace lrx
{

// 16-bit little-endian PCM frames lying in another file (a font's sample data), one region per
// channel: a mono sample is one region, a stereo pair two regions at their own positions, which
// reads interleave. Streams in place: every read goes to the shared file, so the loader thread
// and afterwards the engine thread are its only readers (never the audio thread).
class MRegionSoundFile : public MSoundFile
{
public:
    // channelPositions: the byte position of each channel's first frame (1 or 2 of them). Frames
    // that the file does not hold are not counted; the source is invalid when none are left.
    MRegionSoundFile (std::shared_ptr<SharedFile> file, const std::int64_t* channelPositions, int channels,
                      std::uint64_t frames, int sampleRate);

    bool reopen() override { return isOpen(); }
    void close() override {}
    bool isOpen() const noexcept override { return frameCount > 0; }

    void seek (std::uint64_t frame) override;
    std::uint64_t read16 (std::int16_t* buffer, std::uint64_t frames) override;
    std::uint64_t readFloat (float* buffer, std::uint64_t frames) override;

    int getNumChannels() const noexcept override { return channels; }
    int getSampleRate() const noexcept override { return sampleRate; }
    std::uint64_t getNumFrames() const noexcept override { return frameCount; }
    std::uint64_t getByteSize() const noexcept override { return frameCount * (std::uint64_t) channels * 2u; }
    int getBytesPerSample() const noexcept override { return 2; }
    std::string getPath() const override { return {}; }

    // The font by its identity (by address when it has none) and the first channel's position; a
    // pair's second position tells two pairs that share their left half apart.
    Identity identity() const override;
    std::unique_ptr<MSoundFile> copySource() const override;

private:
    std::uint64_t readInto (std::int16_t* buffer, std::uint64_t frames);

    std::shared_ptr<SharedFile> source;
    std::int64_t positions[2] {};
    int channels = 1;
    int sampleRate = 44100;
    std::uint64_t frameCount = 0;
    std::uint64_t readFrame = 0;
};

} // namespace lrx
