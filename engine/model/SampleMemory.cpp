/*
 * Makes sample blocks whose values come from a load's arena or from malloc, with free as the
 * deleter. Blocks are handed out per load by key. make checks the size, builds the object, then
 * attaches storage, so a null result means either the object or its values could not be had.
 * Cache::obtain looks in this load's map first. For keys with a file identity it then asks the
 * process-wide SharedSampleMemory with a maker given no arena; other shareable keys are cut from
 * the load's arena. Unshareable keys bypass the map.
 */
#include "SampleMemory.h"

#include "SharedSampleMemory.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <new>

namespace lrx
{

std::shared_ptr<SampleMemory> SampleMemory::make (int channels, std::uint64_t frames, std::size_t valueBytes, SampleArena* arena)
{
    // The size is checked by division so the product itself cannot overflow. Example: two channels
    // of floats allow at most PTRDIFF_MAX / 8 frames.
    if (channels < 1 || frames == 0 || frames > (std::uint64_t) PTRDIFF_MAX / valueBytes / (std::uint64_t) channels)
        return {};

    const auto bytes = (std::size_t) (frames * (std::uint64_t) channels) * valueBytes;
    std::shared_ptr<SampleMemory> memory (new (std::nothrow) SampleMemory (channels, frames));

    if (memory == nullptr)
        return {};

    SampleArena::Piece piece;

    if (arena != nullptr)
    {
        piece = arena->allocate (bytes);
    }
    else if (auto* values = std::malloc (bytes); values != nullptr)
    {
        piece.data = values;
        piece.owner = std::shared_ptr<void> (values, std::free);
    }

    if (piece.data == nullptr)
        return {};

    memory->storage = std::move (piece.owner);

    if (valueBytes == sizeof (std::int16_t))
        memory->shorts = static_cast<std::int16_t*> (piece.data);
    else
        memory->floats = static_cast<float*> (piece.data);

    return memory;
}

std::shared_ptr<SampleMemory> SampleMemory::makeShort (int channels, std::uint64_t frames, SampleArena* arena)
{
    return make (channels, frames, sizeof (std::int16_t), arena);
}

std::shared_ptr<SampleMemory> SampleMemory::makeFloat (int channels, std::uint64_t frames, SampleArena* arena)
{
    return make (channels, frames, sizeof (float), arena);
}

std::shared_ptr<SampleMemory> SampleMemory::fromValues (int channels, std::vector<std::int16_t> values)
{
    // Integer division drops a trailing part frame: 7 values over 2 channels give 3 frames, so 6
    // values are copied. Channel counts below 1 give 0 frames, which make rejects.
    auto memory = makeShort (channels, channels > 0 ? values.size() / (size_t) channels : 0);

    if (memory != nullptr)
        std::copy_n (values.begin(), memory->getNumValues(), memory->shorts);

    return memory;
}

std::shared_ptr<SampleMemory> SampleMemory::fromValues (int channels, std::vector<float> values)
{
    auto memory = makeFloat (channels, channels > 0 ? values.size() / (size_t) channels : 0);

    if (memory != nullptr)
        std::copy_n (values.begin(), memory->getNumValues(), memory->floats);

    return memory;
}

void SampleMemory::clearFrom (std::uint64_t fromFrame) noexcept
{
    if (fromFrame >= frames)
        return;

    const auto first = fromFrame * (std::uint64_t) channels;

    if (shorts != nullptr)
        std::fill (shorts + first, shorts + getNumValues(), (std::int16_t) 0);

    if (floats != nullptr)
        std::fill (floats + first, floats + getNumValues(), 0.0f);
}

//==================================================================================================
std::shared_ptr<const SampleMemory> SampleMemory::Cache::find (const Key& key) const
{
    if (! key.isShareable())
        return {};

    const auto found = blocks.find (key);
    return found != blocks.end() ? found->second : nullptr;
}

std::shared_ptr<const SampleMemory> SampleMemory::Cache::obtain (const Key& key, const Maker& make)
{
    // Made afresh from the arena and never stored, so two such zones never share a block.
    if (! key.isShareable())
        return make (&arena);

    if (const auto found = blocks.find (key); found != blocks.end())
        return found->second;

    std::shared_ptr<const SampleMemory> block;

    // No arena is passed, so a block that other loads may keep owns its own storage rather than a
    // large block of this load.
    if (key.isShareableAcrossLoads())
        block = SharedSampleMemory::instance().obtain (key, [&make] { return make (nullptr); });
    else
        block = make (&arena);

    // Failed makes are not recorded, so a later obtain for the same key tries again.
    if (block != nullptr)
        blocks.emplace (key, block);

    return block;
}

} // namespace lrx
