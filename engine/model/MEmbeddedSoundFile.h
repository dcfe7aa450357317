#pragma once

#include "MSoundFile.h"
#include "SharedFile.h"

#include <cstdint>
#include <memory>

namespace lrx
{

// A sample stored inside the instrument file: a 24-byte header (sample size 2 or 4, rate, channels,
// 4 unused bytes, frame count) and the frames. It reads through the instrument file that the load
// opened, shared by every embedded sample of that instrument and closed with the last of them.
class MEmbeddedSoundFile : public MSoundFile
{
public:
    // Loader thread: reads the header at blockPosition. Valid when the sample size is 2 or 4, the
    // channel count 1 or 2, the rate positive, and the frame count at least 1; frames that the
    // file does not hold are not counted.
    bool open (std::shared_ptr<SharedFile> instrumentFile, std::int64_t blockPosition);

    bool reopen() override { return isOpen(); }
    void close() override {}
    bool isOpen() const noexcept override { return valid; }

    // Reads deliver either sample format, converting when the block holds the other one.
    void seek (std::uint64_t frame) override;
    std::uint64_t read16 (std::int16_t* buffer, std::uint64_t frames) override;
    std::uint64_t readFloat (float* buffer, std::uint64_t frames) override;

    int getNumChannels() const noexcept override { return channels; }
    int getSampleRate() const noexcept override { return sampleRate; }
    std::uint64_t getNumFrames() const noexcept override { return frameCount; }
    std::uint64_t getByteSize() const noexcept override { return frameCount * (std::uint64_t) (channels * sampleSize); }
    int getBytesPerSample() const noexcept override { return sampleSize; }
    std::string getPath() const override { return {}; }
    Identity identity() const override
    {
        return { source != nullptr ? source->getIdentity() : platform::FileIdentity {}, reinterpret_cast<std::uintptr_t> (source.get()),
                 {}, blockPosition, 0 };
    }
    std::unique_ptr<MSoundFile> copySource() const override;

    // The header fields as stored, for the reader that steps over the block.
    struct Header
    {
        std::int32_t sampleSize = 0;
        std::int32_t sampleRate = 0;
        std::int32_t channels = 0;
        std::int64_t frameCount = 0;
    };

    static constexpr int headerBytes = 24;
    static bool readHeader (SharedFile& file, std::int64_t position, Header& header);

private:
    template <typename Sample> std::uint64_t readFrames (Sample* buffer, std::uint64_t frames);

    std::shared_ptr<SharedFile> source;
    std::int64_t blockPosition = 0;
    bool valid = false;
    int sampleSize = 2;
    int sampleRate = 44100;
    int channels = 2;
    std::uint64_t frameCount = 0;
    std::uint64_t readFrame = 0;
};

} // namespace lrx
