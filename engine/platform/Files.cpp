/*
 * Wraps stdio and the filesystem library so that callers can open, seek, size and identify files
 * by UTF-8 path with 64-bit offsets on Windows and POSIX alike, and can raise the process's
 * open-file limit. Paths go through std::u8string so that their bytes are read as UTF-8 rather
 * than in the local code page. The functions that take a FILE* accept null and report failure for
 * it.
 */
#include "Files.h"

#include <filesystem>

#if defined (_WIN32)
 #include <io.h>
 #include <windows.h>
#else
 #include <sys/resource.h>
 #include <sys/stat.h>
#endif

namespace lrx::platform
{

namespace
{
    std::filesystem::path toPath (const std::string& utf8Path)
    {
        return std::filesystem::path (std::u8string (utf8Path.begin(), utf8Path.end()));
    }
}

FileHandle openFile (const std::string& utf8Path, const char* mode)
{
    // An embedded NUL would cut the path short at the C call, so such paths, and empty ones, open
    // nothing.
    if (utf8Path.empty() || utf8Path.find ('\0') != std::string::npos)
        return {};

   #if defined (_WIN32)
    const auto wide = toPath (utf8Path).wstring();
    std::wstring wideMode;
    // The fopen mode letters are ASCII, so widening each char on its own is enough.
    for (const char* m = mode; *m != 0; ++m)
        wideMode.push_back ((wchar_t) *m);
    return FileHandle (_wfopen (wide.c_str(), wideMode.c_str()));
   #else
    return FileHandle (std::fopen (utf8Path.c_str(), mode));
   #endif
}

bool fileExists (const std::string& utf8Path)
{
    std::error_code error;
    // The error_code overload turns a missing or unreadable path into false instead of an
    // exception.
    return ! utf8Path.empty() && std::filesystem::is_regular_file (toPath (utf8Path), error);
}

bool directoryExists (const std::string& utf8Path)
{
    std::error_code error;
    return ! utf8Path.empty() && std::filesystem::is_directory (toPath (utf8Path), error);
}

bool seekTo (std::FILE* file, std::int64_t position)
{
    if (file == nullptr || position < 0)
        return false;

   #if defined (_WIN32)
    return _fseeki64 (file, position, SEEK_SET) == 0;
   #else
    return fseeko (file, (off_t) position, SEEK_SET) == 0;
   #endif
}

std::int64_t tellPosition (std::FILE* file)
{
    if (file == nullptr)
        return -1;

   #if defined (_WIN32)
    return _ftelli64 (file);
   #else
    return (std::int64_t) ftello (file);
   #endif
}

std::int64_t fileSize (std::FILE* file)
{
    if (file == nullptr)
        return -1;

   #if ! defined (_WIN32)
    // One call instead of four seeks (reopening a sample for every stream refill asks for it).
    struct stat info {};

    // Anything that is not a regular file, such as a pipe, falls through to the seek method below.
    if (fstat (fileno (file), &info) == 0 && S_ISREG (info.st_mode))
        return (std::int64_t) info.st_size;
   #endif

    const auto saved = tellPosition (file);

   #if defined (_WIN32)
    if (_fseeki64 (file, 0, SEEK_END) != 0)
        return -1;
   #else
    if (fseeko (file, 0, SEEK_END) != 0)
        return -1;
   #endif

    const auto size = tellPosition (file);
    // Puts the stream back where it was, so reading can go on after the size has been asked for.
    seekTo (file, saved);
    return size;
}

FileIdentity fileIdentity (std::FILE* file)
{
    FileIdentity identity;

    if (file == nullptr)
        return identity;

   #if defined (_WIN32)
    BY_HANDLE_FILE_INFORMATION info {};
    const auto handle = reinterpret_cast<HANDLE> (_get_osfhandle (_fileno (file)));

    if (handle != INVALID_HANDLE_VALUE && GetFileType (handle) == FILE_TYPE_DISK && GetFileInformationByHandle (handle, &info) != 0)
    {
        // One is added here too, as in the POSIX branch, so that a real file never reads as
        // unknown.
        identity.device = (std::uint64_t) info.dwVolumeSerialNumber + 1;
        identity.index = ((std::uint64_t) info.nFileIndexHigh << 32) | info.nFileIndexLow;
        identity.size = (std::int64_t) (((std::uint64_t) info.nFileSizeHigh << 32) | info.nFileSizeLow);
        // FILETIME counts 100-nanosecond ticks, so multiplying by 100 gives nanoseconds; 7 ticks
        // become 700 ns.
        identity.modifiedNanoseconds = (std::int64_t) ((((std::uint64_t) info.ftLastWriteTime.dwHighDateTime << 32)
                                                        | info.ftLastWriteTime.dwLowDateTime) * 100u);
    }
   #else
    struct stat info {};

    if (fstat (fileno (file), &info) == 0 && S_ISREG (info.st_mode))
    {
        // The device is offset by one so that no identity of a real file reads as unknown.
        identity.device = (std::uint64_t) info.st_dev + 1;
        identity.index = (std::uint64_t) info.st_ino;
        identity.size = (std::int64_t) info.st_size;
       #if defined (__APPLE__)
        identity.modifiedNanoseconds = (std::int64_t) info.st_mtimespec.tv_sec * 1000000000 + info.st_mtimespec.tv_nsec;
       #else
        identity.modifiedNanoseconds = (std::int64_t) info.st_mtim.tv_sec * 1000000000 + info.st_mtim.tv_nsec;
       #endif
    }
   #endif

    return identity;
}

std::uint64_t raiseOpenFileLimit (std::uint64_t wanted)
{
   #if defined (_WIN32)
    // _setmaxstdio returns the new maximum or -1 on failure, which becomes 0.
    const auto result = _setmaxstdio ((int) wanted);
    return result < 0 ? 0 : (std::uint64_t) result;
   #else
    rlimit limit {};

    if (getrlimit (RLIMIT_NOFILE, &limit) != 0)
        return 0;

    // Only the soft limit is raised, and it is never lowered: soft 1024, hard 4096 and wanted 2048
    // give 2048, while a hard limit of 1500 gives 1500.
    if (limit.rlim_cur < wanted)
    {
        auto raised = limit;
        raised.rlim_cur = limit.rlim_max == RLIM_INFINITY ? (rlim_t) wanted
                                                           : std::min ((rlim_t) wanted, limit.rlim_max);

        // When setrlimit fails, the old limit stays in force and is the value returned.
        if (setrlimit (RLIMIT_NOFILE, &raised) == 0)
            limit = raised;
    }

    return (std::uint64_t) limit.rlim_cur;
   #endif
}

} // namespace lrx::platform
