#include "Cpu.h"

#if defined(_MSC_VER) && (defined(_M_X64) || defined(_M_IX86))
 #include <immintrin.h>
 #include <intrin.h>
#endif

namespace lrx::platform
{

namespace
{
    bool askAvx2() noexcept
    {
       #if (defined(__GNUC__) || defined(__clang__)) && (defined(__x86_64__) || defined(__i386__))
        __builtin_cpu_init();
        return __builtin_cpu_supports ("avx2") != 0;
       #elif defined(_MSC_VER) && (defined(_M_X64) || defined(_M_IX86))
        int info[4] {};
        __cpuid (info, 0);

        if (info[0] < 7)
            return false;

        __cpuid (info, 1);
        const bool osSavesYmm = (info[2] & (1 << 27)) != 0 && (_xgetbv (0) & 6) == 6;
        __cpuidex (info, 7, 0);
        return osSavesYmm && (info[1] & (1 << 5)) != 0;
       #else
        return false;
       #endif
    }
}

bool cpuHasAvx2() noexcept
{
    static const bool has = askAvx2();
    return has;
}

} // namespace lrx::platform
