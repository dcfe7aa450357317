/*
 * Reads a sample stored inside the instrument file. readHeader parses the 24-byte little-endian
 * header. open checks it and limits the frame count to what the file's bytes hold. Reads fetch
 * frames from the shared file at the block position plus the header plus the frame offset.
 * readFrame is the only per-object position: seek and both reads move it, and a copySource copy
 * shares the file but starts at frame 0. A read in the format the block does not hold converts in
 * pieces through a per-thread scratch buffer.
 */
#include "MEmbeddedSoundFile.h"

#include "MWaveFile.h"
#include "SampleConversion.h"

#include <algorithm>
#include <cstring>
#include <type_traits>

namespace lrx
{

bool MEmbeddedSoundFile::readHeader (SharedFile& file, std::int64_t position, Header& header)
{
    std::uint8_t raw[headerBytes];

    if (file.readAt (position, raw, sizeof (raw)) != sizeof (raw))
        return false;

    // Builds the value from the least significant byte up: bytes 1, 2, 0, 0 at offset 0 give
    // 0x0201, which is 513.
    auto le = [&raw] (int offset, int bytes)
    {
        std::uint64_t v = 0;
        for (int i = bytes - 1; i >= 0; --i)
            v = (v << 8) | raw[offset + i];
        return v;
    };

    header.sampleSize = (std::int32_t) (std::uint32_t) le (0, 4);
    header.sampleRate = (std::int32_t) (std::uint32_t) le (4, 4);
    header.channels = (std::int32_t) (std::uint32_t) le (8, 4);
    // Bytes 12 to 15 are not read; the frame count is the 8 bytes at offset 16.
    header.frameCount = (std::int64_t) le (16, 8);
    return true;
}

bool MEmbeddedSoundFile::open (std::shared_ptr<SharedFile> instrumentFile, std::int64_t position)
{
    source = std::move (instrumentFile);
    blockPosition = position;
    // Resetting valid and readFrame first leaves the object closed after any failed open.
    valid = false;
    readFrame = 0;

    Header header;

    if (source == nullptr || ! readHeader (*source, position, header))
        return false;

    if ((header.sampleSize != 2 && header.sampleSize != 4) || header.channels < 1 || header.channels > 2
        || header.sampleRate <= 0 || (std::uint32_t) header.sampleRate > MWaveFile::maxSampleRate || header.frameCount < 1)
        return false;

    sampleSize = header.sampleSize;
    sampleRate = header.sampleRate;
    channels = header.channels;

    const auto frameBytes = (std::int64_t) (sampleSize * channels);
    // Example: for stereo 16-bit, frameBytes is 4. With a 1,024-byte file and the block at 100,
    // 900 data bytes remain, which is 225 frames, so a header claiming 1,000 frames gives 225. A
    // partial trailing frame is dropped.
    const auto present = std::max<std::int64_t> (0, source->getSize() - position - headerBytes) / frameBytes;
    frameCount = (std::uint64_t) std::min (header.frameCount, present);

    valid = frameCount > 0;
    return valid;
}

std::unique_ptr<MSoundFile> MEmbeddedSoundFile::copySource() const
{
    if (! valid)
        return {};

    auto copy = std::make_unique<MEmbeddedSoundFile>();
    copy->source = source;
    copy->blockPosition = blockPosition;
    copy->valid = true;
    copy->sampleSize = sampleSize;
    copy->sampleRate = sampleRate;
    copy->channels = channels;
    copy->frameCount = frameCount;
    return copy;
}

void MEmbeddedSoundFile::seek (std::uint64_t frame)
{
    if (valid)
        readFrame = std::min (frame, frameCount);
}

template <typename Sample>
std::uint64_t MEmbeddedSoundFile::readFrames (Sample* buffer, std::uint64_t frames)
{
    if (! valid || buffer == nullptr)
        return 0;

    // seek clamps readFrame to frameCount, so this subtraction cannot wrap; at the end, frames
    // becomes 0.
    frames = std::min (frames, frameCount - readFrame);

    const auto values = (std::uint64_t) channels;
    const auto frameBytes = values * (std::uint64_t) sampleSize;
    const auto start = blockPosition + headerBytes;

    // The block's own format: straight into the buffer, one large read.
    if (sampleSize == (int) sizeof (Sample))
    {
        // Dividing the bytes read by frameBytes counts only whole frames.
        const auto got = source->readAt (start + (std::int64_t) (readFrame * frameBytes), buffer, (size_t) (frames * frameBytes)) / frameBytes;
        readFrame += got;
        return got;
    }

    auto* scratch = sampleconv::scratchForThisThread();
    // piece is how many whole frames fit in the scratch buffer.
    const auto piece = sampleconv::scratchBytes / frameBytes;
    std::uint64_t done = 0;

    while (done < frames)
    {
        const auto want = std::min (piece, frames - done);
        const auto got = source->readAt (start + (std::int64_t) ((readFrame + done) * frameBytes), scratch, (size_t) (want * frameBytes)) / frameBytes;
        const auto count = (size_t) (got * values);
        auto* out = buffer + done * values;

        // The sizes differ, so a float request means the block holds 16-bit values, and a 16-bit
        // request means it holds floats.
        if constexpr (std::is_same_v<Sample, float>)
        {
            std::int16_t* in = reinterpret_cast<std::int16_t*> (scratch);
            sampleconv::shortToFloat (in, out, count);
        }
        else
        {
            const float* in = reinterpret_cast<const float*> (scratch);
            sampleconv::floatToShort (in, out, count);
        }

        done += got;

        // A short read means the file ended, so the loop stops instead of asking again.
        if (got < want)
            break;
    }

    readFrame += done;
    return done;
}

std::uint64_t MEmbeddedSoundFile::read16 (std::int16_t* buffer, std::uint64_t frames)
{
    return readFrames (buffer, frames);
}

std::uint64_t MEmbeddedSoundFile::readFloat (float* buffer, std::uint64_t frames)
{
    return readFrames (buffer, frames);
}

} // namespace lrx
