/*
 * Opens a file or wraps bytes as a SharedFile and serves positioned reads from either. Reads of an
 * OS file share one stream under the lock and track its position to skip seeks; reads of bytes
 * copy straight from the vector without locking.
 */
#include "SharedFile.h"

#include <algorithm>
#include <cstring>

namespace lrx
{

std::shared_ptr<SharedFile> SharedFile::openForReading (const std::string& utf8Path)
{
    if (! platform::fileExists (utf8Path))
        return {};

    auto handle = platform::openFile (utf8Path, "rb");

    if (handle == nullptr)
        return {};

    return std::shared_ptr<SharedFile> (new SharedFile (std::move (handle)));
}

std::shared_ptr<SharedFile> SharedFile::fromBytes (std::vector<std::uint8_t> bytes)
{
    return std::shared_ptr<SharedFile> (new SharedFile (std::move (bytes)));
}

SharedFile::SharedFile (std::vector<std::uint8_t> bytes)
    : memory (std::move (bytes))
{
    size = (std::int64_t) memory.size();
}

SharedFile::SharedFile (platform::FileHandle handle)
    : file (std::move (handle)), identity (platform::fileIdentity (file.get()))
{
    // The identity's fstat already holds the size of a regular file.
    size = std::max<std::int64_t> (0, identity.isKnown() ? identity.size : platform::fileSize (file.get()));
    position = 0;
    // Puts the stream at 0 so that position agrees with it before the first read.
    platform::seekTo (file.get(), 0);
}

std::size_t SharedFile::readAt (std::int64_t at, void* destination, std::size_t numBytes)
{
    if (at < 0 || numBytes == 0 || destination == nullptr)
        return 0;

    if (file == nullptr)
    {
        if (at >= size)
            return 0;

        // Copies no more than what is left: at 90 of 100 bytes, a request for 20 gives 10.
        const auto count = (std::size_t) std::min<std::int64_t> ((std::int64_t) numBytes, size - at);
        std::memcpy (destination, memory.data() + at, count);
        return count;
    }

    std::lock_guard<std::mutex> guard (lock);

    if (at != position)
    {
        if (! platform::seekTo (file.get(), at))
        {
            // -1 equals no valid position, so the next read seeks again.
            position = -1;
            return 0;
        }

        position = at;
    }

    const auto got = std::fread (destination, 1, numBytes, file.get());

    if (got < numBytes)
    {
        // At the end the stream's error and end flags would stick; forget where we stand instead.
        std::clearerr (file.get());
        position = -1;
    }
    else
    {
        position += (std::int64_t) got;
    }

    return got;
}

} // namespace lrx
