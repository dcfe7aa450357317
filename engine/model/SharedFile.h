#pragma once

#include "../platform/Files.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace lrx
{

// A file read at explicit positions by several owners: the instrument reader walks it while the
// embedded sound files of its zones read their blocks from it, and after the load the engine thread
// reads stream refills from it. Each read positions and reads under one lock, so readers never
// see another reader's position. The file closes when its last owner lets go. A file may also be
// bytes in memory (an instrument made by an import that never touched the disk); it reads alike.
//
// Threads: any thread except the audio thread (it takes a lock and reads the disk).
class SharedFile
{
public:
    // Opens a file for binary reading; null when it cannot be opened or is not a regular file.
    static std::shared_ptr<SharedFile> openForReading (const std::string& utf8Path);

    // The bytes as a file, read in place.
    static std::shared_ptr<SharedFile> fromBytes (std::vector<std::uint8_t> bytes);

    // Reads up to numBytes at position; returns the bytes delivered (fewer at the end of the file).
    std::size_t readAt (std::int64_t position, void* destination, std::size_t numBytes);

    // The size when the file was opened.
    std::int64_t getSize() const noexcept { return size; }

    // What the file on disk was when it was opened; unknown for bytes in memory.
    const platform::FileIdentity& getIdentity() const noexcept { return identity; }

private:
    explicit SharedFile (platform::FileHandle handle);
    explicit SharedFile (std::vector<std::uint8_t> bytes);

    std::mutex lock;
    platform::FileHandle file;
    std::vector<std::uint8_t> memory;   // the contents when there is no OS file
    platform::FileIdentity identity;
    std::int64_t size = 0;
    std::int64_t position = 0;   // where the OS file stands, to skip needless seeks
};

} // namespace lrx
