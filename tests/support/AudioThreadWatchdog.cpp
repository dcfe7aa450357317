/*
 * Counts the allocations, frees, mutex locks, condition waits, file opens, reads and writes that
 * happen while a thread is inside a RealtimeScope, so tests can check that a render path does none
 * of them. Every counting path ends in note, which does nothing unless the calling thread's
 * rendering flag is set. When it is set, note adds to process-wide atomic counters, and
 * allocations also go to a per-thread tally. On glibc Linux without sanitizers, the file replaces
 * malloc, free, the pthread waits and the file calls with wrappers that count and then call the
 * real functions; elsewhere only the C++ new and delete operators count. Callers reset, run code
 * inside a scope, then read report.
 */
#include "AudioThreadWatchdog.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <new>

#if defined (__SANITIZE_ADDRESS__) || defined (__SANITIZE_THREAD__)
 // Sanitizer runtimes intercept malloc and the pthread functions themselves, so interposing is
 // turned off under them.
 #define LRX_WATCHDOG_INTERPOSES 0
#elif defined (__has_feature)
 #if __has_feature (address_sanitizer) || __has_feature (thread_sanitizer)
  #define LRX_WATCHDOG_INTERPOSES 0
 #endif
#endif

#ifndef LRX_WATCHDOG_INTERPOSES
 #if defined (__linux__) && defined (__GLIBC__)
  // Interposing needs glibc's __libc_malloc family and RTLD_NEXT lookups, which the wrappers below
  // call.
  #define LRX_WATCHDOG_INTERPOSES 1
 #else
  #define LRX_WATCHDOG_INTERPOSES 0
 #endif
#endif

#if LRX_WATCHDOG_INTERPOSES
 #include <dlfcn.h>
 #include <fcntl.h>
 #include <pthread.h>
 #include <sys/types.h>
#endif

namespace watchdog
{

namespace
{
    // Plain thread-locals without constructors: safe to read inside malloc.
    thread_local bool rendering = false;
    // Only allocations noted while this thread was rendering; other threads' work never reaches
    // it.
    thread_local std::uint64_t threadAllocations = 0;

    // Shared by all threads and indexed by Kind, so counts from several rendering threads add
    // together.
    std::atomic<std::uint64_t> counts[numKinds] {};

    inline void note (Kind kind) noexcept
    {
        // Calls made outside a scope, such as test setup, are ignored entirely.
        if (rendering)
        {
            counts[kind].fetch_add (1, std::memory_order_relaxed);

            if (kind == allocation)
                ++threadAllocations;
        }
    }
}

// The flag is per thread, so a scope marks only the thread that built it.
RealtimeScope::RealtimeScope() noexcept { rendering = true; }
RealtimeScope::~RealtimeScope() { rendering = false; }

// Clears the shared counters but only the calling thread's allocation tally.
void reset() noexcept
{
    for (auto& c : counts)
        c.store (0, std::memory_order_relaxed);

    threadAllocations = 0;
}

// Relaxed loads give a snapshot taken one counter at a time, not all at once.
Report report() noexcept
{
    Report r;

    for (int k = 0; k < numKinds; ++k)
        r.counts[(size_t) k] = counts[k].load (std::memory_order_relaxed);

    return r;
}

std::uint64_t allocationsOnThisThread() noexcept { return threadAllocations; }

// Lets tests know whether lock, wait and file counts can ever be nonzero on this build.
bool interposesSystemCalls() noexcept { return LRX_WATCHDOG_INTERPOSES != 0; }

std::uint64_t Report::total() const noexcept
{
    std::uint64_t sum = 0;

    for (auto c : counts)
        sum += c;

    return sum;
}

std::string Report::describe() const
{
    // Indexed by kind, so this order must match the Kind values used in counts.
    static const char* names[numKinds] = { "allocations", "releases", "mutex locks", "condition waits",
                                           "file opens", "file reads", "writes" };
    std::string text;

    for (int k = 0; k < numKinds; ++k)
        if (counts[(size_t) k] > 0)
            text += std::to_string (counts[(size_t) k]) + " " + names[k] + "; ";

    // For example, counts of 2 allocations and 1 lock give "2 allocations; 1 mutex locks; ", with
    // the trailing separator kept; if every count is zero, the result is "nothing".
    return text.empty() ? "nothing" : text;
}

// Used by the interposers below and by operator new.
void noteFromInterposer (Kind kind) noexcept { note (kind); }

} // namespace watchdog

//==================================================================================================
// The C++ allocation operators, on every build.
namespace
{
    // Where malloc and free are interposed they count; elsewhere the operators do.
    constexpr bool operatorsCount = LRX_WATCHDOG_INTERPOSES == 0;

    // When malloc is interposed, the malloc call below does the counting, so counting here as well
    // would count each new twice.
    void* allocate (std::size_t size)
    {
        if (operatorsCount)
            watchdog::noteFromInterposer (watchdog::allocation);

        // A zero-byte request becomes one byte, because malloc(0) may return null, which would be
        // taken as failure and throw.
        if (void* p = std::malloc (size == 0 ? 1 : size))
            return p;

        throw std::bad_alloc();
    }

    void* allocateAligned (std::size_t size, std::align_val_t alignment)
    {
        // aligned_alloc is not interposed.
        watchdog::noteFromInterposer (watchdog::allocation);
        // The alignment is raised to at least a pointer's size, and the size is rounded up to a
        // multiple of it, as aligned_alloc requires. For example, size 10 with alignment 16 gives
        // (10+15)/16*16 = 16 bytes.
        const auto a = std::max<std::size_t> ((std::size_t) alignment, sizeof (void*));

        if (void* p = std::aligned_alloc (a, (size + a - 1) / a * a))
            return p;

        throw std::bad_alloc();
    }

    // Null deletes are not counted, which matches the free wrapper.
    void releaseMemory (void* p) noexcept
    {
        if (operatorsCount && p != nullptr)
            watchdog::noteFromInterposer (watchdog::release);

        std::free (p);
    }
}

void* operator new (std::size_t size) { return allocate (size); }
void* operator new[] (std::size_t size) { return allocate (size); }
// The nothrow forms turn the bad_alloc from allocate into a null return.
void* operator new (std::size_t size, const std::nothrow_t&) noexcept { try { return allocate (size); } catch (...) { return nullptr; } }
void* operator new[] (std::size_t size, const std::nothrow_t&) noexcept { try { return allocate (size); } catch (...) { return nullptr; } }
void* operator new (std::size_t size, std::align_val_t a) { return allocateAligned (size, a); }
void* operator new[] (std::size_t size, std::align_val_t a) { return allocateAligned (size, a); }
void operator delete (void* p) noexcept { releaseMemory (p); }
void operator delete[] (void* p) noexcept { releaseMemory (p); }
void operator delete (void* p, std::size_t) noexcept { releaseMemory (p); }
void operator delete[] (void* p, std::size_t) noexcept { releaseMemory (p); }
void operator delete (void* p, std::align_val_t) noexcept { releaseMemory (p); }
void operator delete[] (void* p, std::align_val_t) noexcept { releaseMemory (p); }
void operator delete (void* p, std::size_t, std::align_val_t) noexcept { releaseMemory (p); }
void operator delete[] (void* p, std::size_t, std::align_val_t) noexcept { releaseMemory (p); }

//==================================================================================================
#if LRX_WATCHDOG_INTERPOSES
// The C library's own entry points. The program's definitions take precedence over the C
// library's for every caller in the process (JUCE, the C++ library, our code); each counts and
// then calls through to the real function.
extern "C"
{
    void* __libc_malloc (size_t);
    void* __libc_calloc (size_t, size_t);
    void* __libc_realloc (void*, size_t);
    void __libc_free (void*);

    void* malloc (size_t size)
    {
        watchdog::noteFromInterposer (watchdog::allocation);
        return __libc_malloc (size);
    }

    void* calloc (size_t count, size_t size)
    {
        watchdog::noteFromInterposer (watchdog::allocation);
        return __libc_calloc (count, size);
    }

    void* realloc (void* p, size_t size)
    {
        // Every realloc counts as one allocation, whether it grows, shrinks or moves the block.
        watchdog::noteFromInterposer (watchdog::allocation);
        return __libc_realloc (p, size);
    }

    void free (void* p)
    {
        // free(nullptr) does nothing, so it is not counted as a release.
        if (p != nullptr)
            watchdog::noteFromInterposer (watchdog::release);

        __libc_free (p);
    }
}

namespace
{
    template <typename Function>
    Function real (const char* name)
    {
        // RTLD_NEXT finds the next definition after this program's, which is the C library's own
        // function.
        return reinterpret_cast<Function> (dlsym (RTLD_NEXT, name));
    }

    using MutexLock = int (*) (pthread_mutex_t*);
    using CondWait = int (*) (pthread_cond_t*, pthread_mutex_t*);
    using CondTimedWait = int (*) (pthread_cond_t*, pthread_mutex_t*, const struct timespec*);
    using Open = int (*) (const char*, int, ...);
    using OpenAt = int (*) (int, const char*, int, ...);
    using FOpen = FILE* (*) (const char*, const char*);
    using Read = ssize_t (*) (int, void*, size_t);
    using PRead = ssize_t (*) (int, void*, size_t, off_t);
    using FRead = size_t (*) (void*, size_t, size_t, FILE*);
    using Write = ssize_t (*) (int, const void*, size_t);

    // Each real function is looked up on its first call: dlsym allocates through __libc_malloc
    // and locks only the dynamic loader's own lock, so none of this recurses into the wrappers.
    template <typename Function>
    Function lookUp (std::atomic<Function>& slot, const char* name)
    {
        auto f = slot.load (std::memory_order_acquire);

        // Two threads may both find the slot empty and look the function up; both store the same
        // address, so the only cost is the repeated lookup.
        if (f == nullptr)
        {
            f = real<Function> (name);
            slot.store (f, std::memory_order_release);
        }

        return f;
    }

    // Each expansion makes its own lambda, so each wrapper keeps its own static slot for its
    // function.
    #define LRX_REAL(type, name) ([] { static std::atomic<type> slot { nullptr }; return lookUp (slot, #name); }())

    int modeArgument (int flags, va_list args)
    {
        // open takes a third mode argument only with O_CREAT or O_TMPFILE. O_TMPFILE shares bits
        // with O_DIRECTORY, so every one of its bits must be set to match. Otherwise nothing is
        // read and 0 is passed on.
        return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE ? va_arg (args, int) : 0;
    }
}

extern "C"
{
    int pthread_mutex_lock (pthread_mutex_t* m)
    {
        watchdog::noteFromInterposer (watchdog::lock);
        return LRX_REAL (MutexLock, pthread_mutex_lock) (m);
    }

    int pthread_cond_wait (pthread_cond_t* c, pthread_mutex_t* m)
    {
        watchdog::noteFromInterposer (watchdog::wait);
        return LRX_REAL (CondWait, pthread_cond_wait) (c, m);
    }

    int pthread_cond_timedwait (pthread_cond_t* c, pthread_mutex_t* m, const struct timespec* t)
    {
        watchdog::noteFromInterposer (watchdog::wait);
        return LRX_REAL (CondTimedWait, pthread_cond_timedwait) (c, m, t);
    }

    int open (const char* path, int flags, ...)
    {
        va_list args;
        va_start (args, flags);
        // The mode is read before va_end, because the variadic arguments are invalid after it.
        const auto mode = modeArgument (flags, args);
        va_end (args);
        watchdog::noteFromInterposer (watchdog::fileOpen);
        // The mode is always passed as a third argument; when the flags need no mode, the real
        // open does not use it.
        return LRX_REAL (Open, open) (path, flags, mode);
    }

    int open64 (const char* path, int flags, ...)
    {
        va_list args;
        va_start (args, flags);
        const auto mode = modeArgument (flags, args);
        va_end (args);
        watchdog::noteFromInterposer (watchdog::fileOpen);
        return LRX_REAL (Open, open64) (path, flags, mode);
    }

    int openat (int folder, const char* path, int flags, ...)
    {
        va_list args;
        va_start (args, flags);
        const auto mode = modeArgument (flags, args);
        va_end (args);
        watchdog::noteFromInterposer (watchdog::fileOpen);
        return LRX_REAL (OpenAt, openat) (folder, path, flags, mode);
    }

    FILE* fopen (const char* path, const char* mode)
    {
        watchdog::noteFromInterposer (watchdog::fileOpen);
        return LRX_REAL (FOpen, fopen) (path, mode);
    }

    FILE* fopen64 (const char* path, const char* mode)
    {
        watchdog::noteFromInterposer (watchdog::fileOpen);
        return LRX_REAL (FOpen, fopen64) (path, mode);
    }

    ssize_t read (int fd, void* buffer, size_t size)
    {
        // Each call counts once, whatever size is asked for or returned, and for any descriptor,
        // including pipes and sockets.
        watchdog::noteFromInterposer (watchdog::fileRead);
        return LRX_REAL (Read, read) (fd, buffer, size);
    }

    ssize_t pread (int fd, void* buffer, size_t size, off_t offset)
    {
        watchdog::noteFromInterposer (watchdog::fileRead);
        return LRX_REAL (PRead, pread) (fd, buffer, size, offset);
    }

    ssize_t pread64 (int fd, void* buffer, size_t size, off_t offset)
    {
        watchdog::noteFromInterposer (watchdog::fileRead);
        return LRX_REAL (PRead, pread64) (fd, buffer, size, offset);
    }

    size_t fread (void* buffer, size_t size, size_t count, FILE* file)
    {
        watchdog::noteFromInterposer (watchdog::fileRead);
        return LRX_REAL (FRead, fread) (buffer, size, count, file);
    }

    ssize_t write (int fd, const void* buffer, size_t size)
    {
        // Every write counts, including writes to standard output and standard error made while
        // rendering.
        watchdog::noteFromInterposer (watchdog::write);
        return LRX_REAL (Write, write) (fd, buffer, size);
    }
}
#endif
