#include "MWaveFile.h"

#include "SampleConversion.h"

#include <algorithm>
#include <cstring>
#include <type_traits>

namespace lrx
{

namespace
{
    std::uint32_t u32 (const std::uint8_t* p) noexcept
    {
        return (std::uint32_t) p[0] | ((std::uint32_t) p[1] << 8) | ((std::uint32_t) p[2] << 16) | ((std::uint32_t) p[3] << 24);
    }

    std::uint16_t u16 (const std::uint8_t* p) noexcept
    {
        return (std::uint16_t) (p[0] | (p[1] << 8));
    }

    bool readExactly (std::FILE* f, void* destination, std::size_t bytes)
    {
        return std::fread (destination, 1, bytes, f) == bytes;
    }

    constexpr std::uint16_t formatPcm = 1;
    constexpr std::uint16_t formatExtensible = 0xfffe;
}

MWaveFile::~MWaveFile()
{
    close();
}

bool MWaveFile::open (const std::string& utf8Path)
{
    close();
    path = utf8Path;
    fileSizeWhenWalked = -1;

    // Only regular files: a device or a pipe named by a hostile instrument could block the reader.
    if (! platform::fileExists (utf8Path))
        return false;

    file = platform::openFile (utf8Path, "rb");

    if (file == nullptr)
        return false;

    // One fstat gives both the identity and the size of a regular file; only where the identity
    // cannot be told is the size asked for on its own. Pseudo-files report no size and may block
    // when read; no WAV is that short anyway.
    const auto identity = platform::fileIdentity (file.get());
    const auto bytes = identity.isKnown() ? identity.size : platform::fileSize (file.get());

    if (bytes < 12 || ! walkChunks (bytes))
    {
        close();
        return false;
    }

    fileSizeWhenWalked = bytes;
    walkedIdentity = identity;
    readFrame = 0;
    return true;
}

bool MWaveFile::reopen()
{
    if (file != nullptr)
        return true;

    if (fileSizeWhenWalked < 0)
        return open (path);

    file = platform::openFile (path, "rb");

    // The walk's findings hold for the same file; a file that was replaced or written since (or,
    // where that cannot be told, changed size) is walked again.
    if (file == nullptr)
        return open (path);

    if (const auto now = platform::fileIdentity (file.get()); now.isKnown() ? now != walkedIdentity
                                                                            : platform::fileSize (file.get()) != fileSizeWhenWalked)
        return open (path);

    readFrame = 0;
    return true;
}

void MWaveFile::close()
{
    file.reset();
}

std::unique_ptr<MSoundFile> MWaveFile::copySource() const
{
    // Only a walk that succeeded tells the copy where the frames are.
    if (fileSizeWhenWalked < 0)
        return {};

    auto copy = std::make_unique<MWaveFile>();
    copy->path = path;
    copy->dataOffset = dataOffset;
    copy->fileSizeWhenWalked = fileSizeWhenWalked;
    copy->walkedIdentity = walkedIdentity;
    copy->sampleRate = sampleRate;
    copy->channels = channels;
    copy->rootKeyFound = rootKeyFound;
    copy->loopFound = loopFound;
    copy->bytesPerSample = bytesPerSample;
    copy->loopStart = loopStart;
    copy->loopEnd = loopEnd;
    copy->riffSize = riffSize;
    copy->length = length;
    copy->rootKey = rootKey;
    copy->frameSize = frameSize;
    return copy;
}

bool MWaveFile::walkChunks (std::int64_t fileBytes)
{
    auto* f = file.get();
    std::uint8_t head[12];

    if (! readExactly (f, head, 12) || std::memcmp (head, "RIFF", 4) != 0 || std::memcmp (head + 8, "WAVE", 4) != 0)
        return false;

    riffSize = u32 (head + 4);
    rootKeyFound = loopFound = false;
    loopStart = loopEnd = 0;
    rootKey = 0;
    length = 0;
    sampleRate = 44100;
    channels = 2;

    bool formatFound = false, dataFound = false;
    std::int64_t chunk = 12;

    if (riffSize <= 4)
        return false;

    // Every chunk moves the walk on by at least its 8-byte header, and a header that cannot be read
    // ends it, so a lying RIFF size cannot keep the walk going past the file's end.
    while (chunk - 8 < (std::int64_t) riffSize)
    {
        std::uint8_t header[8];

        if (! platform::seekTo (f, chunk) || ! readExactly (f, header, 8))
            break;

        const auto size = u32 (header + 4);
        const auto dataStart = chunk + 8;

        if (std::memcmp (header, "fmt ", 4) == 0)
        {
            std::uint8_t fmt[40] {};

            if (size < 16 || ! readExactly (f, fmt, std::min<std::size_t> (size, sizeof (fmt))))
                return false;

            auto tag = u16 (fmt);

            // WAVE_FORMAT_EXTENSIBLE with an integer PCM sub-format is the same data.
            if (tag == formatExtensible && size >= 40)
                tag = u16 (fmt + 24);

            const auto numChannels = u16 (fmt + 2);
            const auto rate = u32 (fmt + 4);
            const auto blockAlign = u16 (fmt + 12);
            const auto bits = u16 (fmt + 14);
            const int bytes = (bits + 7) / 8;

            if (tag != formatPcm || numChannels < 1 || numChannels > 2 || bytes < 1 || bytes > 4
                || rate == 0 || rate > maxSampleRate)
                return false;

            channels = numChannels;
            sampleRate = (int) rate;
            bytesPerSample = bytes;
            frameSize = blockAlign != 0 ? blockAlign : channels * bytes;

            // A frame must hold every channel's value, or conversion would read past the frame.
            if (frameSize < channels * bytesPerSample)
                return false;

            formatFound = true;
        }
        else if (std::memcmp (header, "data", 4) == 0)
        {
            // Without a format there is no frame size to count frames by.
            if (! formatFound)
                return false;

            // The size is unsigned 32-bit; frames that the file does not hold are not counted.
            const auto present = std::max<std::int64_t> (0, fileBytes - dataStart);
            const auto bytes = std::min<std::int64_t> ((std::int64_t) size, present);
            length = (std::uint64_t) bytes / (std::uint64_t) frameSize;
            dataOffset = dataStart;
            dataFound = true;
        }
        else if (std::memcmp (header, "smpl", 4) == 0)
        {
            std::uint8_t smpl[36];

            if (size >= 36 && readExactly (f, smpl, 36))
            {
                rootKey = (std::uint8_t) (u32 (smpl + 12) & 0xff);
                rootKeyFound = true;

                // Only the first loop record matters; a count without a record means no loop.
                std::uint8_t loop[24];

                if (u32 (smpl + 28) != 0 && size >= 36 + 24 && readExactly (f, loop, 24))
                {
                    {
                        loopFound = true;
                        loopStart = u32 (loop + 8);
                        loopEnd = u32 (loop + 12);
                    }
                }
            }
        }

        chunk = dataStart + (std::int64_t) size + (size & 1);
    }

    return formatFound && dataFound && length > 0;
}

void MWaveFile::seek (std::uint64_t frame)
{
    readFrame = std::min (frame, length);

    if (file != nullptr)
        platform::seekTo (file.get(), dataOffset + (std::int64_t) (readFrame * (std::uint64_t) frameSize));
}

template <typename Sample>
std::uint64_t MWaveFile::readFrames (Sample* buffer, std::uint64_t frames)
{
    if (file == nullptr || buffer == nullptr)
        return 0;

    // Reads stop at the end of the "data" chunk: what follows it is other chunks, not audio.
    frames = std::min (frames, length - readFrame);

    auto* f = file.get();
    const auto values = (std::uint64_t) channels;
    std::uint64_t done = 0;

    // 16-bit data in tightly packed frames is the memory format itself: one read, no conversion.
    if constexpr (std::is_same_v<Sample, std::int16_t>)
    {
        if (bytesPerSample == 2 && frameSize == 2 * channels)
        {
            done = std::fread (buffer, (size_t) frameSize, (size_t) frames, f);
            readFrame += done;
            return done;
        }
    }

    auto* scratch = sampleconv::scratchForThisThread();
    const auto piece = std::max<std::uint64_t> (1, sampleconv::scratchBytes / (std::uint64_t) frameSize);

    while (done < frames)
    {
        const auto want = std::min (piece, frames - done);
        const auto got = (std::uint64_t) std::fread (scratch, (size_t) frameSize, (size_t) want, f);
        auto* out = buffer + done * values;

        if (frameSize == channels * bytesPerSample)
        {
            if constexpr (std::is_same_v<Sample, std::int16_t>)
                sampleconv::toShort (scratch, bytesPerSample, out, (size_t) (got * values));
            else
                sampleconv::toFloat (scratch, bytesPerSample, out, (size_t) (got * values));
        }
        else
        {
            for (std::uint64_t i = 0; i < got; ++i)
            {
                if constexpr (std::is_same_v<Sample, std::int16_t>)
                    sampleconv::toShort (scratch + i * (std::uint64_t) frameSize, bytesPerSample, out + i * values, (size_t) values);
                else
                    sampleconv::toFloat (scratch + i * (std::uint64_t) frameSize, bytesPerSample, out + i * values, (size_t) values);
            }
        }

        done += got;

        if (got < want)
            break;
    }

    readFrame += done;
    return done;
}

std::uint64_t MWaveFile::read16 (std::int16_t* buffer, std::uint64_t frames)
{
    return readFrames (buffer, frames);
}

std::uint64_t MWaveFile::readFloat (float* buffer, std::uint64_t frames)
{
    return readFrames (buffer, frames);
}

} // namespace lrx
