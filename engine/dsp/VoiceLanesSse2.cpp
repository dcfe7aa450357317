// The lane kernel for the x86-64 baseline: four voices per instruction.

#include "VoiceLanes.h"

#if defined(__SSE2__) || defined(_M_X64)
 #include "VoiceLanesKernel.h"
#endif

namespace lrx
{

void renderLaneGroupsSse2 (LaneGroup* groups, int numGroups, const LaneRun& run) noexcept
{
   #if defined(__SSE2__) || defined(_M_X64)
    renderGroups (groups, numGroups, run);
   #else
    (void) groups; (void) numGroups; (void) run;
   #endif
}

} // namespace lrx
