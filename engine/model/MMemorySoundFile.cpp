/*
 * Serves reads from frames already decoded into a shared SampleMemory, converting between 16-bit
 * and float on the way out when the stored format differs from the one asked for. The constructor
 * decides validity once; every other method checks it and returns nothing, or does nothing, when
 * it is false. Copies share the same memory and keep their own read position.
 */
#include "MMemorySoundFile.h"

#include "MWaveFile.h"
#include "SampleConversion.h"

#include <algorithm>
#include <cstring>

namespace lrx
{

MMemorySoundFile::MMemorySoundFile (std::shared_ptr<const SampleMemory> frames, int rate)
    : memory (std::move (frames)), sampleRate (rate)
{
    // Valid needs one or two channels, at least one of the two frame arrays, and a rate from 1 to
    // the wave reader's maximum.
    valid = memory != nullptr && memory->getNumFrames() > 0 && memory->getNumChannels() >= 1 && memory->getNumChannels() <= 2
         && (memory->shortFrames() != nullptr || memory->floatFrames() != nullptr)
         && rate > 0 && (std::uint32_t) rate <= MWaveFile::maxSampleRate;
}

std::unique_ptr<MSoundFile> MMemorySoundFile::copySource() const
{
    if (! valid)
        return {};

    // The copy shares the memory but starts reading at frame 0.
    auto copy = std::make_unique<MMemorySoundFile> (memory, sampleRate);
    copy->name = name;
    return copy;
}

void MMemorySoundFile::seek (std::uint64_t frame)
{
    // Clamped to the end, so a seek past it makes the next read return 0.
    if (valid)
        readFrame = std::min (frame, memory->getNumFrames());
}

std::uint64_t MMemorySoundFile::read16 (std::int16_t* buffer, std::uint64_t frames)
{
    if (! valid || buffer == nullptr)
        return 0;

    // Only the frames left are read: with 1000 frames, position 900 and 256 asked, 100 are
    // delivered.
    frames = std::min (frames, memory->getNumFrames() - readFrame);
    const auto channels = (std::uint64_t) memory->getNumChannels();
    // Offsets count interleaved samples: stereo frame 900 starts at sample 1800.
    const auto first = readFrame * channels, count = frames * channels;

    if (const auto* shorts = memory->shortFrames())
        std::memcpy (buffer, shorts + first, (size_t) count * sizeof (std::int16_t));
    else
        sampleconv::floatToShort (memory->floatFrames() + first, buffer, (size_t) count);

    readFrame += frames;
    return frames;
}

std::uint64_t MMemorySoundFile::readFloat (float* buffer, std::uint64_t frames)
{
    if (! valid || buffer == nullptr)
        return 0;

    frames = std::min (frames, memory->getNumFrames() - readFrame);
    const auto channels = (std::uint64_t) memory->getNumChannels();
    const auto first = readFrame * channels, count = frames * channels;

    if (const auto* floats = memory->floatFrames())
        std::memcpy (buffer, floats + first, (size_t) count * sizeof (float));
    else
        sampleconv::shortToFloat (memory->shortFrames() + first, buffer, (size_t) count);

    readFrame += frames;
    return frames;
}

} // namespace lrx
