// The lane kernel for processors with AVX2: eight voices per instruction. This file alone is
// built for AVX2 (without fused multiply-add); it runs only where the processor has it.

#include "VoiceLanes.h"

#if defined(__AVX2__)
 #include "VoiceLanesKernel.h"
#endif

namespace lrx
{

bool laneKernelAvx2Built() noexcept
{
   #if defined(__AVX2__)
    return true;
   #else
    return false;
   #endif
}

void renderLaneGroupsAvx2 (LaneGroup* groups, int numGroups, const LaneRun& run) noexcept
{
   #if defined(__AVX2__)
    renderGroups (groups, numGroups, run);
   #else
    (void) groups; (void) numGroups; (void) run;
   #endif
}

} // namespace lrx
