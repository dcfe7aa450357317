#include "MZone.h"

#include "InstrumentModel.h"

#include <cstring>

namespace lrx
{

MZone::MZone (InstrumentModel& owner)
    : model (&owner)
{
    std::memset (&settings, 0, sizeof (settings));
    settings.highKey = 127;
    settings.highVelocity = 127;
    settings.rootKey = 60;

    // The sample memory's format follows the instrument as it is when the zone is made.
    streaming = owner.settings.streaming != 0;
    sixteenBit = owner.settings.sixteenBitSamples != 0;
    streamBufferFrames = owner.settings.streamBufferFrames;
}

MZone::~MZone() = default;

} // namespace lrx
