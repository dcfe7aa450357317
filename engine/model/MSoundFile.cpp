/*
 * Writes a sound source out as an embedded block: a 24-byte little-endian header, then every frame
 * read in pieces of 65536 frames through read16 or readFloat. A closed source is reopened for this
 * and closed again, while an open one is left open but repositioned at frame 0. fileName derives
 * the stored name from the source's path.
 */
#include "MSoundFile.h"

#include "SampleConversion.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace lrx
{

namespace
{
    // Stores the lowest `bytes` bytes of value, least significant first; for example, 44100 as 4
    // bytes gives 44 AC 00 00.
    void putLE (std::uint8_t* p, std::uint64_t value, int bytes) noexcept
    {
        for (int i = 0; i < bytes; ++i)
            p[i] = (std::uint8_t) (value >> (8 * i));
    }
}

bool MSoundFile::embed (std::FILE* output, int sampleSize)
{
    if (output == nullptr || (sampleSize != 2 && sampleSize != 4))
        return false;

    const auto channels = getNumChannels();
    const auto frames = getNumFrames();

    std::uint8_t header[24] {};
    putLE (header + 0, (std::uint32_t) sampleSize, 4);
    putLE (header + 4, (std::uint32_t) getSampleRate(), 4);
    putLE (header + 8, (std::uint32_t) channels, 4);
    // Bytes 12 to 15 stay zero from the initializer.
    putLE (header + 16, frames, 8);

    if (std::fwrite (header, 1, sizeof (header), output) != sizeof (header))
        return false;

    const bool openedHere = ! isOpen();

    if (openedHere && ! reopen())
        return false;

    seek (0);

    // Large pieces keep the copy near disk speed; the values are written in the machine's order,
    // which is little-endian on every platform the engine builds for.
    constexpr std::uint64_t piece = 65536;
    std::vector<std::uint8_t> block ((size_t) (piece * (std::uint64_t) channels * (std::uint64_t) sampleSize));
    bool ok = true;

    for (std::uint64_t done = 0; done < frames && ok;)
    {
        const auto want = std::min (piece, frames - done);
        // Reads leave undelivered frames untouched, so zeroing first makes a short read write
        // silence for the missing frames.
        std::fill (block.begin(), block.end(), (std::uint8_t) 0);

        if (sampleSize == 2)
            read16 (reinterpret_cast<std::int16_t*> (block.data()), want);
        else
            readFloat (reinterpret_cast<float*> (block.data()), want);

        const auto bytes = (size_t) (want * (std::uint64_t) channels * (std::uint64_t) sampleSize);
        ok = std::fwrite (block.data(), 1, bytes, output) == bytes;
        done += want;
    }

    if (openedHere)
        close();

    return ok;
}

const std::string& MSoundFile::fileName()
{
    const auto path = getPath();
    const auto slash = path.find_last_of ("\\/");

    // Without a separator, the previous name is kept rather than replaced by the whole path.
    if (slash != std::string::npos)
        name = path.substr (slash + 1);

    return name;
}

} // namespace lrx
