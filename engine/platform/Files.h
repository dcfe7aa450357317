#pragma once

#include <compare>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

namespace lrx::platform
{

struct FileCloser
{
    void operator() (std::FILE* f) const noexcept { if (f != nullptr) std::fclose (f); }
};

// An open file, closed when it goes out of scope.
using FileHandle = std::unique_ptr<std::FILE, FileCloser>;

// Opens a file by its UTF-8 path (wide characters on Windows). mode is an fopen mode such as "rb".
// Returns null when the file cannot be opened.
FileHandle openFile (const std::string& utf8Path, const char* mode);

bool fileExists (const std::string& utf8Path);
bool directoryExists (const std::string& utf8Path);

// 64-bit seek and tell; false or -1 on failure.
bool seekTo (std::FILE* file, std::int64_t position);
std::int64_t tellPosition (std::FILE* file);

// The size of a file opened for reading (of one being written: what has reached the system).
std::int64_t fileSize (std::FILE* file);

// What a file on disk is: which file (device and index) and which contents (size and last
// modification time). Two opens of one unchanged file give equal identities, whatever path led to
// it; a file written or replaced since gives another. Unknown (all zero) for what is not a
// regular file or cannot say.
struct FileIdentity
{
    std::uint64_t device = 0, index = 0;
    std::int64_t size = 0, modifiedNanoseconds = 0;

    bool isKnown() const noexcept { return device != 0 || index != 0; }
    auto operator<=> (const FileIdentity&) const = default;
};

FileIdentity fileIdentity (std::FILE* file);

// Raises the limit of simultaneously open files to at least the given number, as far as the
// system allows. Returns the limit in force afterwards (0 when it cannot be read).
std::uint64_t raiseOpenFileLimit (std::uint64_t wanted = 2048);

} // namespace lrx::platform
