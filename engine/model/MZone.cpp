#include "MZone.h"

#include <cstring>

namespace lrx
{

MZone::MZone (MInstrument& owner)
    : instrument (&owner)
{
    std::memset (&settings, 0, sizeof (settings));
    settings.highKey = 127;
    settings.highVelocity = 127;
    settings.rootKey = 60;
}

MZone::~MZone() = default;

} // namespace lrx
