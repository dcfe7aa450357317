// Group activation: the active list of the render side, and the requests other threads queue for
// it (see the class comment of PlayEngine).

#include "PlayEngine.h"

#include <algorithm>

namespace lrx
{

// Does nothing for null or for a group that is already active, so groupsChanged fires only on a
// real change. activeGroups keeps the order of activation, and handleNoteOn walks the groups in
// that order.
void PlayEngine::activateGroup (MGroup* group)
{
    if (group == nullptr || std::find (activeGroups.begin(), activeGroups.end(), group) != activeGroups.end())
        return;

    activeGroups.push_back (group);
    storeField (group->settings.active, 1);

    if (auto* delegate = model.getDelegate())
        delegate->groupsChanged();
}

// A group that is not in the list is left alone, without a groupsChanged call.
void PlayEngine::deactivateGroup (MGroup* group)
{
    auto it = std::find (activeGroups.begin(), activeGroups.end(), group);

    if (it == activeGroups.end())
        return;

    activeGroups.erase (it);
    storeField (group->settings.active, 0);

    if (auto* delegate = model.getDelegate())
        delegate->groupsChanged();
}

bool PlayEngine::requestGroupActive (MGroup* group, bool shouldBeActive) noexcept
{
    const auto index = model.indexOfGroup (group);

    if (index < 0)
        return false;

    const auto write = groupRequestWrite.load (std::memory_order_relaxed);

    // The counters are unsigned, so write minus read counts the pending requests even after they
    // wrap. With a capacity of 64, write 70 and read 6 means the ring is full, and the request is
    // refused with false.
    if (write - groupRequestRead.load (std::memory_order_acquire) >= (std::uint32_t) groupRequestCapacity)
        return false;

    // The slot is filled before the release store of write, so a reader that acquires write sees
    // the whole record.
    groupRequests[write % groupRequestCapacity] = { model.getGeneration(),
                                                    (std::int32_t) index,
                                                    shouldBeActive };
    groupRequestWrite.store (write + 1, std::memory_order_release);
    return true;
}

void PlayEngine::applyGroupRequests() noexcept
{
    const auto generation = model.getGeneration();
    auto read = groupRequestRead.load (std::memory_order_relaxed);
    // Only requests written before this load are applied; any that arrive during the loop wait for
    // the next call.
    const auto write = groupRequestWrite.load (std::memory_order_acquire);

    for (; read != write; ++read)
    {
        const auto request = groupRequests[read % groupRequestCapacity];

        // A request made before the groups were replaced names a group that is gone.
        if (request.generation != generation)
            continue;

        if (auto* group = model.getGroup (request.groupIndex))
        {
            if (request.activate)
                activateGroup (group);
            else
                deactivateGroup (group);
        }
    }

    // Skipped stale requests are consumed too. The release store lets the writer reuse those slots
    // only after they have been read.
    groupRequestRead.store (read, std::memory_order_release);
}

void PlayEngine::recheckGroup (MGroup* group) noexcept
{
    if (group == nullptr)
        return;

    const auto& s = group->settings;

    // Only controller and program groups are re-evaluated, and only through a queued request. Any
    // other mode asks for nothing.
    switch (loadField (s.selectMode))
    {
        case selectController:
        {
            const auto controller = std::clamp (loadField (s.selectController), 0, 127);
            const int value = loadField (controllers[(size_t) controller]);
            requestGroupActive (group, loadField (s.selectLow) <= value && value <= loadField (s.selectHigh));
            break;
        }

        case selectProgram:
            requestGroupActive (group, (int) loadField (controllers[128]) == loadField (s.selectProgram));
            break;

        default:
            break;
    }
}

// Every group is dropped without groupsChanged, unlike deactivateGroup.
void PlayEngine::clearActiveGroups() noexcept
{
    for (auto* group : activeGroups)
        storeField (group->settings.active, 0);

    activeGroups.clear();
}

} // namespace lrx
