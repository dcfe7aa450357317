/*
 * Answers whether the processor and operating system support AVX2 and a set of AVX-512 extensions,
 * each asked once on the first call and kept in a function-local static. The probes use the
 * GCC/Clang builtins or the MSVC intrinsics on x86 and report false on any other target. A feature
 * counts only when the CPU reports it and XCR0 shows that the operating system saves the matching
 * register state.
 */
#include "Cpu.h"

#if defined(_MSC_VER) && (defined(_M_X64) || defined(_M_IX86))
 #include <immintrin.h>
 #include <intrin.h>
#elif (defined(__GNUC__) || defined(__clang__)) && (defined(__x86_64__) || defined(__i386__))
 #include <cpuid.h>
 #define LRX_CPUID_GNU 1
#endif

#include <cstdint>

namespace lrx::platform
{

namespace
{
    bool askAvx2() noexcept
    {
       #if defined(LRX_CPUID_GNU)
        // GCC and Clang answer from their own CPU model, which has to be initialised before it is
        // asked.
        __builtin_cpu_init();
        return __builtin_cpu_supports ("avx2") != 0;
       #elif defined(_MSC_VER) && (defined(_M_X64) || defined(_M_IX86))
        int info[4] {};
        __cpuid (info, 0);

        // Leaf 0 returns the highest standard leaf; without leaf 7 there is no feature word to
        // read.
        if (info[0] < 7)
            return false;

        __cpuid (info, 1);
        // Bit 27 of leaf 1's ECX is the same OS-save flag as osXsave below; XCR0 bits 1 and 2
        // (mask 6) must both be on for the 256-bit registers to survive a context switch.
        const bool osSavesYmm = (info[2] & (1 << 27)) != 0 && (_xgetbv (0) & 6) == 6;
        __cpuidex (info, 7, 0);
        // Bit 5 of leaf 7's EBX is AVX2.
        return osSavesYmm && (info[1] & (1 << 5)) != 0;
       #else
        return false;
       #endif
    }

    bool askAvx512() noexcept
    {
        // Leaf 7's EBX: F (16), DQ (17), BW (30), VL (31). XCR0: the SSE and AVX state (bits 1,
        // 2), the mask registers (5) and both halves of the 512-bit registers (6, 7).
        constexpr std::uint32_t features = (1u << 16) | (1u << 17) | (1u << 30) | (1u << 31);
        constexpr std::uint64_t osState = (1u << 1) | (1u << 2) | (1u << 5) | (1u << 6) | (1u << 7);
        constexpr std::uint32_t osXsave = 1u << 27;

       #if defined(LRX_CPUID_GNU)
        unsigned a = 0, b = 0, c = 0, d = 0;

        // Without leaf 7 the AVX-512 feature bits cannot be read.
        if (__get_cpuid_max (0, nullptr) < 7)
            return false;

        __cpuid (1, a, b, c, d);

        if ((c & osXsave) == 0)
            return false;

        std::uint32_t low = 0, high = 0;
        // The xgetbv instruction is issued directly because there is no GNU builtin for it; ECX 0
        // selects XCR0.
        __asm__ volatile ("xgetbv" : "=a" (low), "=d" (high) : "c" (0));

        if (((((std::uint64_t) high << 32) | low) & osState) != osState)
            return false;

        __cpuid_count (7, 0, a, b, c, d);
        return (b & features) == features;
       #elif defined(_MSC_VER) && (defined(_M_X64) || defined(_M_IX86))
        int info[4] {};
        __cpuid (info, 0);

        if (info[0] < 7)
            return false;

        __cpuid (info, 1);

        if (((std::uint32_t) info[2] & osXsave) == 0 || (_xgetbv (0) & osState) != osState)
            return false;

        __cpuidex (info, 7, 0);
        return ((std::uint32_t) info[1] & features) == features;
       #else
        return false;
       #endif
    }
}

bool cpuHasAvx2() noexcept
{
    // Initialised once, safely across threads, on the first call.
    static const bool has = askAvx2();
    return has;
}

bool cpuHasAvx512() noexcept
{
    static const bool has = askAvx512();
    return has;
}

} // namespace lrx::platform
