#pragma once

#include "SampleMemory.h"

#include <cstddef>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>

namespace lrx
{

// The sample memory of every load in the process whose frames come from a file on disk that says
// what it is (SampleMemory::Key with a file identity): two instances of one instrument, or two
// instruments and font presets that play the same frames, hold one block. A file written or
// replaced on disk has another identity, so its keys are new and a later load reads its frames
// anew; the loads that hold the old block keep it.
//
// The blocks are held weakly: a block lives as long as zones hold it, whichever load made it, and
// its entry is dropped after (the dead entries are swept as new ones come, so the map stays within
// a fixed multiple of the live blocks).
//
// Threads: the loader threads of any number of instances at once, never the audio thread (it
// locks and may wait). Two loads that want a block at the same moment share one: the first makes
// it, the second waits for that one block (a load waits only while it makes none itself, so no two
// loads wait for each other). The last zone that lets a block go frees it on its own thread, as
// before; nothing here runs then.
class SharedSampleMemory
{
public:
    using Block = std::shared_ptr<const SampleMemory>;

    static SharedSampleMemory& instance();

    // The block for key: one held somewhere in the process, the one another load is making, or
    // what make() returns, which is then offered to every other load. Null when make() returns
    // null; nothing is kept then. key must have a file identity.
    Block obtain (const SampleMemory::Key& key, const std::function<Block()>& make);

    // The entries after a sweep of the dead ones: the blocks alive, and those being made.
    std::size_t countEntries();

private:
    struct Entry
    {
        std::weak_ptr<const SampleMemory> block;
        std::shared_future<Block> pending;   // valid while a load makes the block
    };

    void publish (const SampleMemory::Key& key, const Block& block);
    void sweep();

    std::mutex lock;
    std::map<SampleMemory::Key, Entry> entries;
    std::size_t addedSinceSweep = 0;
};

} // namespace lrx
