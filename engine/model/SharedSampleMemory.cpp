/*
 * Hands out one sample block per key across the process. obtain() enters a shared future that
 * other loads wait on, the maker publishes the result as a weak pointer, and sweep() drops entries
 * whose blocks have died and that no load is making.
 */
#include "SharedSampleMemory.h"

namespace lrx
{

SharedSampleMemory& SharedSampleMemory::instance()
{
    static SharedSampleMemory memory;
    return memory;
}

SharedSampleMemory::Block SharedSampleMemory::obtain (const SampleMemory::Key& key, const std::function<Block()>& make)
{
    // A key without a file identity is never entered in the map; every such load makes its own
    // block.
    if (! key.isShareableAcrossLoads())
        return make();

    std::promise<Block> made;

    {
        std::unique_lock<std::mutex> held (lock);
        auto [entry, added] = entries.try_emplace (key);

        if (! added)
        {
            if (auto live = entry->second.block.lock())
                return live;

            if (entry->second.pending.valid())
            {
                auto pending = entry->second.pending;
                // The lock is released before waiting, since the maker needs it to publish.
                held.unlock();

                // The other load could not have the frames either: this one tries on its own,
                // without offering its block.
                if (auto block = pending.get())
                    return block;

                return make();
            }
        }

        entry->second.block.reset();
        entry->second.pending = made.get_future().share();

        // With 100 entries the sweep runs on the 115th block made since the last one.
        if (++addedSinceSweep > entries.size() / 2 + 64)
            sweep();
    }

    Block block;

    try
    {
        block = make();
    }
    catch (...)
    {
        // Removing the entry and then answering the waiters with null makes each of them call its
        // own make().
        publish (key, nullptr);
        made.set_value (nullptr);
        throw;
    }

    publish (key, block);
    made.set_value (block);
    return block;
}

void SharedSampleMemory::publish (const SampleMemory::Key& key, const Block& block)
{
    const std::lock_guard<std::mutex> held (lock);
    const auto entry = entries.find (key);

    if (entry == entries.end())
        return;

    if (block == nullptr)
    {
        entries.erase (entry);
    }
    else
    {
        entry->second.block = block;
        entry->second.pending = {};
    }
}

// Lock held.
void SharedSampleMemory::sweep()
{
    addedSinceSweep = 0;

    for (auto entry = entries.begin(); entry != entries.end();)
    {
        if (! entry->second.pending.valid() && entry->second.block.expired())
            entry = entries.erase (entry);
        else
            ++entry;
    }
}

std::size_t SharedSampleMemory::countEntries()
{
    const std::lock_guard<std::mutex> held (lock);
    sweep();
    return entries.size();
}

} // namespace lrx
