/*
 * Sets the flush-to-zero and denormals-are-zero bits in the calling thread's floating-point
 * control register: MXCSR on x86 with SSE, FPCR on AArch64, nothing elsewhere. readControl,
 * withFlushBits and writeControl form a read-modify-write that keeps every other bit, so the
 * rounding mode and exception masks are left as they were.
 */
#include "Denormals.h"

#if defined (__SSE__) || defined (_M_X64) || defined (_M_IX86)
 #include <xmmintrin.h>
 #define LRX_HAS_MXCSR 1
#else
 #define LRX_HAS_MXCSR 0
#endif

namespace lrx::platform
{

namespace
{
   #if LRX_HAS_MXCSR
    constexpr unsigned int flushToZero = 0x8000;
    constexpr unsigned int denormalsAreZero = 0x0040;
   #endif

    std::uint64_t readControl() noexcept
    {
       #if LRX_HAS_MXCSR
        return _mm_getcsr();
       #elif defined (__aarch64__)
        std::uint64_t fpcr;
        asm volatile ("mrs %0, fpcr" : "=r" (fpcr));
        return fpcr;
       #else
        return 0;
       #endif
    }

    void writeControl (std::uint64_t value) noexcept
    {
       #if LRX_HAS_MXCSR
        _mm_setcsr ((unsigned int) value);
       #elif defined (__aarch64__)
        asm volatile ("msr fpcr, %0" : : "r" (value));
       #else
        (void) value;
       #endif
    }

    std::uint64_t withFlushBits (std::uint64_t value) noexcept
    {
       #if LRX_HAS_MXCSR
        return value | flushToZero | denormalsAreZero;
       #elif defined (__aarch64__)
        // AArch64 sets a single bit, bit 24 of FPCR.
        return value | (1ull << 24);
       #else
        return value;
       #endif
    }
}

void enableFlushDenormals() noexcept
{
    writeControl (withFlushBits (readControl()));
}

bool flushDenormalsEnabled() noexcept
{
   #if LRX_HAS_MXCSR || defined (__aarch64__)
    const auto value = readControl();
    // Enabled exactly when or-ing in the flush bits changes nothing, that is when all of them are
    // already set.
    return value == withFlushBits (value);
   #else
    return false;
   #endif
}

ScopedFlushDenormals::ScopedFlushDenormals() noexcept
    : saved (readControl())
{
    // The value as it was on entry is kept in saved before the bits are switched on.
    writeControl (withFlushBits (saved));
}

ScopedFlushDenormals::~ScopedFlushDenormals() noexcept
{
    // Writes back the whole saved word, which also undoes any other change made to the control
    // register inside the scope.
    writeControl (saved);
}

} // namespace lrx::platform
