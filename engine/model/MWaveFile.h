#pragma once

#include "MSoundFile.h"

#include "../platform/Files.h"

#include <cstdint>
#include <string>

namespace lrx
{

// A RIFF/WAVE file of integer PCM, 8 to 32 bits, mono or stereo, with its root key and first loop
// from the "smpl" chunk. The chunk walk runs once per open; reopening after close() keeps what it
// found as long as the file's size has not changed, so stream refills do not walk again.
class MWaveFile : public MSoundFile
{
public:
    MWaveFile() = default;
    ~MWaveFile() override;

    // Loader or engine thread: opens a WAV by its UTF-8 path and walks its chunks. Fails for a file
    // that cannot be opened or is not a regular file, lacks RIFF/WAVE, has no integer PCM "fmt "
    // with 1 or 2 channels of 1 to 4 bytes, or has no frames of data after its "fmt ".
    bool open (const std::string& utf8Path);

    bool reopen() override;
    void close() override;
    bool isOpen() const noexcept override { return file != nullptr; }

    void seek (std::uint64_t frame) override;
    std::uint64_t read16 (std::int16_t* buffer, std::uint64_t frames) override;
    std::uint64_t readFloat (float* buffer, std::uint64_t frames) override;

    int getNumChannels() const noexcept override { return channels; }
    int getSampleRate() const noexcept override { return sampleRate; }
    std::uint64_t getNumFrames() const noexcept override { return length; }
    std::uint64_t getByteSize() const noexcept override { return riffSize; }
    int getBytesPerSample() const noexcept override { return bytesPerSample; }
    std::string getPath() const override { return path; }

    bool hasRootKey() const noexcept override { return rootKeyFound; }
    bool hasLoop() const noexcept override { return loopFound; }
    std::uint64_t getLoopStartFrame() const noexcept override { return loopStart; }
    std::uint64_t getLoopEndFrame() const noexcept override { return loopEnd; }
    std::uint8_t getRootKey() const noexcept override { return rootKey; }
    Identity identity() const override { return { walkedIdentity, 0, path, dataOffset, 0 }; }
    std::unique_ptr<MSoundFile> copySource() const override;

    // The largest sample rate a WAV may declare.
    static constexpr std::uint32_t maxSampleRate = 1000000;

private:
    bool walkChunks (std::int64_t fileBytes);
    template <typename Sample> std::uint64_t readFrames (Sample* buffer, std::uint64_t frames);

    platform::FileHandle file;
    std::string path;

    std::int64_t dataOffset = 0;
    std::int64_t fileSizeWhenWalked = -1;   // -1: no successful walk yet
    platform::FileIdentity walkedIdentity;   // the file the walk read
    int sampleRate = 44100;
    int channels = 2;
    bool rootKeyFound = false;
    bool loopFound = false;
    int bytesPerSample = 2;
    std::uint64_t loopStart = 0, loopEnd = 0;
    std::uint32_t riffSize = 0;
    std::uint64_t length = 0;
    std::uint8_t rootKey = 0;
    int frameSize = 4;

    std::uint64_t readFrame = 0;   // the frame the next read delivers
};

} // namespace lrx
