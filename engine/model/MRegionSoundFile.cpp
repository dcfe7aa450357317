/*
 * Reads 16-bit frames from byte regions of a shared file, one region per channel, and interleaves
 * a stereo pair. The constructor fixes frameCount to what every region can actually supply; bad
 * arguments leave it 0, which isOpen reports as closed. seek and both reads move one readFrame
 * counted in frames, and readFloat goes through readInto in blocks before converting.
 */
#include "MRegionSoundFile.h"

#include "MWaveFile.h"
#include "SampleConversion.h"

#include <algorithm>

namespace lrx
{

MRegionSoundFile::MRegionSoundFile (std::shared_ptr<SharedFile> file, const std::int64_t* channelPositions, int channelCount,
                                    std::uint64_t frames, int rate)
    : source (std::move (file)), channels (channelCount), sampleRate (rate)
{
    if (source == nullptr || channelPositions == nullptr || channels < 1 || channels > 2 || rate <= 0
        || (std::uint32_t) rate > MWaveFile::maxSampleRate)
        return;

    // Cut below to what the file holds.
    frameCount = frames;

    for (int c = 0; c < channels; ++c)
    {
        positions[c] = channelPositions[c];

        if (positions[c] < 0)
        {
            // One negative position invalidates the whole source, even when the other channel is
            // fine.
            frameCount = 0;
            return;
        }

        // Two bytes per frame per channel: a 10000-byte file and position 8000 hold 1000 frames,
        // so 1500 asked become 1000; a pair keeps the smaller of its two counts.
        const auto present = (std::uint64_t) (std::max<std::int64_t> (0, source->getSize() - positions[c]) / 2);
        frameCount = std::min (frameCount, present);
    }
}

MSoundFile::Identity MRegionSoundFile::identity() const
{
    // A mono region gives 0 as its second position.
    return { source != nullptr ? source->getIdentity() : platform::FileIdentity {}, reinterpret_cast<std::uintptr_t> (source.get()), {},
             positions[0], channels == 2 ? positions[1] : 0 };
}

std::unique_ptr<MSoundFile> MRegionSoundFile::copySource() const
{
    if (! isOpen())
        return {};

    auto copy = std::make_unique<MRegionSoundFile> (*this);
    // The copy constructor also copies the read position, so it is reset.
    copy->readFrame = 0;
    return copy;
}

void MRegionSoundFile::seek (std::uint64_t frame)
{
    readFrame = std::min (frame, frameCount);
}

// A mono region reads straight into the buffer; a pair reads each half through the thread's
// scratch block and interleaves. The values are little-endian, as on every platform the engine
// builds for.
std::uint64_t MRegionSoundFile::readInto (std::int16_t* buffer, std::uint64_t frames)
{
    if (! isOpen() || buffer == nullptr)
        return 0;

    frames = std::min (frames, frameCount - readFrame);

    if (channels == 1)
    {
        // readAt's count is halved to frames, so a short read advances readFrame only by what
        // arrived.
        const auto got = source->readAt (positions[0] + (std::int64_t) readFrame * 2, buffer, (size_t) frames * 2) / 2;
        readFrame += got;
        return got;
    }

    auto* scratch = reinterpret_cast<std::int16_t*> (sampleconv::scratchForThisThread());
    // The scratch block is split in two halves of piece samples each, left channel first, right
    // channel after.
    const auto piece = (std::uint64_t) sampleconv::scratchBytes / 4;
    std::uint64_t done = 0;

    while (done < frames)
    {
        const auto want = std::min (piece, frames - done);
        const auto at = (std::int64_t) (readFrame + done) * 2;
        const auto gotLeft = source->readAt (positions[0] + at, scratch, (size_t) want * 2) / 2;
        const auto gotRight = source->readAt (positions[1] + at, scratch + piece, (size_t) want * 2) / 2;
        // Only frames present in both halves are interleaved; a shortfall ends the loop.
        const auto got = std::min<std::uint64_t> (gotLeft, gotRight);
        auto* out = buffer + done * 2;

        for (std::uint64_t i = 0; i < got; ++i)
        {
            out[2 * i] = scratch[i];
            out[2 * i + 1] = scratch[piece + i];
        }

        done += got;

        if (got < want)
            break;
    }

    readFrame += done;
    return done;
}

std::uint64_t MRegionSoundFile::read16 (std::int16_t* buffer, std::uint64_t frames)
{
    return readInto (buffer, frames);
}

std::uint64_t MRegionSoundFile::readFloat (float* buffer, std::uint64_t frames)
{
    if (buffer == nullptr)
        return 0;

    // Through a small block on the stack: the 16-bit scratch is the pair's interleaving space.
    std::int16_t shorts[4096];
    // The stack block holds 4096 samples: 4096 mono frames or 2048 stereo frames per pass.
    const auto piece = (std::uint64_t) (4096 / channels);
    std::uint64_t done = 0;

    while (done < frames)
    {
        const auto want = std::min (piece, frames - done);
        const auto got = readInto (shorts, want);
        sampleconv::shortToFloat (shorts, buffer + done * (std::uint64_t) channels, (size_t) (got * (std::uint64_t) channels));
        done += got;

        // A short read means the end of the region or a failed read, so the loop stops there.
        if (got < want)
            break;
    }

    return done;
}

} // namespace lrx
