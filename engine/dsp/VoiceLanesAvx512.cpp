// The lane kernel for processors with AVX-512 (F, BW, DQ, VL): sixteen voices per instruction.
// This file alone is built for AVX-512 (without contraction into fused multiply-adds); it runs only
// where the processor has it (chosen at run time).

#include "VoiceLanes.h"

#if defined(__AVX512F__) && defined(__AVX512BW__) && defined(__AVX512DQ__) && defined(__AVX512VL__)
 #define LRX_LANES_AVX512 1
 #include "VoiceLanesKernel.h"
#endif

namespace lrx
{

bool laneKernelAvx512Built() noexcept
{
   #if defined(LRX_LANES_AVX512)
    return true;
   #else
    return false;
   #endif
}

void renderLaneGroupsAvx512 (LaneGroup* groups, int numGroups, const LaneRun& run) noexcept
{
   #if defined(LRX_LANES_AVX512)
    renderGroups (groups, numGroups, run);
   #else
    (void) groups; (void) numGroups; (void) run;
   #endif
}

} // namespace lrx
