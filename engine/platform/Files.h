#pragma once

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

// Raises the limit of simultaneously open files to at least the given number, as far as the
// system allows. Returns the limit in force afterwards (0 when it cannot be read).
std::uint64_t raiseOpenFileLimit (std::uint64_t wanted = 2048);

} // namespace lrx::platform
