#include "SampleMemory.h"

#include <algorithm>
#include <new>
#include <sys/mman.h>
#include <unistd.h>

namespace lrx
{

namespace
{
    // Default-initialised (so not zeroed) arrays; null when the memory is not there.
    template <typename Sample>
    std::unique_ptr<Sample[]> uninitialised (std::uint64_t values)
    {
        if (values > (std::uint64_t) PTRDIFF_MAX / sizeof (Sample))
            return {};

        auto p = std::unique_ptr<Sample[]> (new (std::nothrow) Sample[(size_t) values]);
        if (p != nullptr && values * sizeof (Sample) >= (1u << 16))
        {
            const auto page = (std::uintptr_t) 4096;
            auto begin = ((std::uintptr_t) p.get() + page - 1) & ~(page - 1);
            auto end = ((std::uintptr_t) (p.get() + values)) & ~(page - 1);
            if (end > begin) madvise ((void*) begin, end - begin, MADV_POPULATE_WRITE);
        }
        return p;
    }
}

std::shared_ptr<SampleMemory> SampleMemory::makeShort (int channels, std::uint64_t frames)
{
    std::shared_ptr<SampleMemory> memory (new (std::nothrow) SampleMemory (channels, frames));

    if (memory == nullptr || channels < 1 || frames == 0)
        return {};

    memory->shorts = uninitialised<std::int16_t> (memory->getNumValues());
    return memory->shorts != nullptr ? memory : nullptr;
}

std::shared_ptr<SampleMemory> SampleMemory::makeFloat (int channels, std::uint64_t frames)
{
    std::shared_ptr<SampleMemory> memory (new (std::nothrow) SampleMemory (channels, frames));

    if (memory == nullptr || channels < 1 || frames == 0)
        return {};

    memory->floats = uninitialised<float> (memory->getNumValues());
    return memory->floats != nullptr ? memory : nullptr;
}

std::shared_ptr<SampleMemory> SampleMemory::fromValues (int channels, std::vector<std::int16_t> values)
{
    auto memory = makeShort (channels, channels > 0 ? values.size() / (size_t) channels : 0);

    if (memory != nullptr)
        std::copy_n (values.begin(), memory->getNumValues(), memory->shorts.get());

    return memory;
}

std::shared_ptr<SampleMemory> SampleMemory::fromValues (int channels, std::vector<float> values)
{
    auto memory = makeFloat (channels, channels > 0 ? values.size() / (size_t) channels : 0);

    if (memory != nullptr)
        std::copy_n (values.begin(), memory->getNumValues(), memory->floats.get());

    return memory;
}

void SampleMemory::clearFrom (std::uint64_t fromFrame) noexcept
{
    if (fromFrame >= frames)
        return;

    const auto first = fromFrame * (std::uint64_t) channels;

    if (shorts != nullptr)
        std::fill (shorts.get() + first, shorts.get() + getNumValues(), (std::int16_t) 0);

    if (floats != nullptr)
        std::fill (floats.get() + first, floats.get() + getNumValues(), 0.0f);
}

//==================================================================================================
std::shared_ptr<const SampleMemory> SampleMemory::Cache::find (const Key& key) const
{
    if (! key.isShareable())
        return {};

    const auto found = blocks.find (key);
    return found != blocks.end() ? found->second : nullptr;
}

void SampleMemory::Cache::add (const Key& key, std::shared_ptr<const SampleMemory> memory)
{
    if (key.isShareable() && memory != nullptr)
        blocks.emplace (key, std::move (memory));
}

} // namespace lrx
