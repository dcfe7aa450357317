#pragma once

#include <cstdint>

namespace lrx
{

// A source of sample data behind a zone: a WAV file or a block embedded in the instrument file.
class MSoundFile
{
public:
    virtual ~MSoundFile() = default;

    virtual int getNumChannels() const noexcept = 0;
    virtual int getSampleRate() const noexcept = 0;
    virtual std::uint64_t getNumFrames() const noexcept = 0;
};

} // namespace lrx
