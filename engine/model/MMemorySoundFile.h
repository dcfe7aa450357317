#pragma once

#include "MSoundFile.h"
#include "SampleMemory.h"

#include <cstdint>
#include <memory>

namespace lrx
{

// Frames decoded once into memory (a compressed sample of an import): 16-bit or float,
// interleaved, shared by every copy, so a copy costs a pointer. Reads deliver either format.
class MMemorySoundFile : public MSoundFile
{
public:
    // Invalid when frames is null or empty or the rate is out of the engine's range.
    MMemorySoundFile (std::shared_ptr<const SampleMemory> frames, int sampleRate);

    bool reopen() override { return isOpen(); }
    void close() override {}
    bool isOpen() const noexcept override { return valid; }

    void seek (std::uint64_t frame) override;
    std::uint64_t read16 (std::int16_t* buffer, std::uint64_t frames) override;
    std::uint64_t readFloat (float* buffer, std::uint64_t frames) override;

    int getNumChannels() const noexcept override { return valid ? memory->getNumChannels() : 1; }
    int getSampleRate() const noexcept override { return sampleRate; }
    std::uint64_t getNumFrames() const noexcept override { return valid ? memory->getNumFrames() : 0; }
    std::uint64_t getByteSize() const noexcept override { return valid ? memory->getNumBytes() : 0; }
    int getBytesPerSample() const noexcept override { return valid && memory->shortFrames() != nullptr ? 2 : 4; }
    std::string getPath() const override { return {}; }

    // The frames by address.
    Identity identity() const override { return { {}, reinterpret_cast<std::uintptr_t> (memory.get()), {}, 0, 0 }; }
    std::unique_ptr<MSoundFile> copySource() const override;

private:
    std::shared_ptr<const SampleMemory> memory;
    int sampleRate = 44100;
    bool valid = false;
    std::uint64_t readFrame = 0;
};

} // namespace lrx
