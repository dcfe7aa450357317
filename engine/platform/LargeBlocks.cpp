#include "LargeBlocks.h"

#include <cstdint>
#include <cstdlib>

#if defined (_WIN32)
 #include <malloc.h>
#elif defined (__linux__)
 #include <sys/mman.h>
#endif

namespace lrx::platform
{

void* allocateLargeBlock (std::size_t bytes) noexcept
{
    if (bytes == 0 || bytes > SIZE_MAX - largePageBytes)
        return nullptr;

   #if defined (_WIN32)
    return _aligned_malloc (bytes, 64);
   #else
    // aligned_alloc wants a multiple of the alignment.
    const auto rounded = (bytes + largePageBytes - 1) / largePageBytes * largePageBytes;
    auto* block = std::aligned_alloc (largePageBytes, rounded);

    #if defined (__linux__) && defined (MADV_HUGEPAGE)
     // Only advice: without transparent huge pages the block is an ordinary one.
     if (block != nullptr)
         madvise (block, rounded, MADV_HUGEPAGE);
    #endif

    return block;
   #endif
}

void freeLargeBlock (void* block) noexcept
{
   #if defined (_WIN32)
    _aligned_free (block);
   #else
    std::free (block);
   #endif
}

} // namespace lrx::platform
