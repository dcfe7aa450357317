/*
 * Serialises the plug-in state and restores it. `write` lays out a NUL-terminated UTF-8 path, then
 * a snapshot of the instrument record, the group count, the current group index and one snapshot
 * per group. `writePending` pairs a path with settings bytes that are already serialised. `parse`
 * splits a state back into path and settings, and `apply` copies chosen 32-bit words of the saved
 * records into the live model with relaxed atomic stores before telling the player.
 * `hasValidCounts` is shared by `parse` and `apply`, so both refuse the same settings whose group
 * count needs more bytes than they hold.
 */
#include "PluginState.h"

#include <cstring>
#include <vector>

namespace pluginState
{

namespace
{
    constexpr size_t instrumentRecordSize = sizeof (lrx::MInstrumentSettings);
    constexpr size_t groupRecordSize = sizeof (lrx::MGroupSettings);
    // The header is the instrument record followed by two little-endian 32-bit words: the group
    // count, then the current group index.
    constexpr size_t headerSize = instrumentRecordSize + 8;

    juce::int32 readInt32 (const unsigned char* p)
    {
        // Copying through `memcpy` allows an unaligned read. The stored bytes are little-endian,
        // so only a big-endian machine swaps them.
        juce::uint32 value;
        std::memcpy (&value, p, sizeof (value));
        return (juce::int32) juce::ByteOrder::swapIfBigEndian (value);
    }

    void appendInt32 (juce::MemoryBlock& block, juce::int32 value)
    {
        const auto little = juce::ByteOrder::swapIfBigEndian ((juce::uint32) value);
        block.append (&little, sizeof (little));
    }

    bool hasValidCounts (const unsigned char* bytes, size_t size)
    {
        if (size < headerSize)
            return false;

        const auto groupCount = readInt32 (bytes + instrumentRecordSize);
        // Dividing the bytes left by the record size avoids multiplying a large stored count. With
        // room for two whole group records and part of a third, a count of 2 passes and a count of
        // 3 is refused. A negative count is always refused.
        return groupCount >= 0 && (size - headerSize) / groupRecordSize >= (size_t) groupCount;
    }

    // The path as UTF-8, cut to the bytes a state may hold, and its NUL.
    void appendPath (const juce::String& path, juce::MemoryBlock& destination)
    {
        // The zero-filled buffer keeps `strlen` inside it. `copyToUTF8` counts the terminator in
        // its limit, so at most `maxPathBytes` - 1 path bytes and a NUL are written, which is
        // exactly what `parse` looks for.
        std::vector<char> pathBytes (maxPathBytes, 0);
        path.copyToUTF8 (pathBytes.data(), maxPathBytes);
        destination.append (pathBytes.data(), std::strlen (pathBytes.data()) + 1);
    }

    // Copies whole 32-bit words of a saved record into a live one, for the byte ranges given.
    void copyWords (void* live, const unsigned char* saved, size_t from, size_t to)
    {
        auto* words = static_cast<juce::uint32*> (live);

        // `offset` indexes the live record as 32-bit words, so `from` and `to` are expected to be
        // multiples of 4. Each store is a whole word, so a reader on another thread sees either
        // the old field or the new one.
        for (size_t offset = from; offset < to; offset += 4)
        {
            juce::uint32 word;
            std::memcpy (&word, saved + offset, 4);
            std::atomic_ref<juce::uint32> (words[offset / 4]).store (word, std::memory_order_relaxed);
        }
    }
}

void write (const lrx::MInstrument& instrument, const juce::String& path, juce::MemoryBlock& destination)
{
    appendPath (path, destination);

    unsigned char record[instrumentRecordSize];
    // The group count is read once, so the count written and the number of group records appended
    // always agree.
    lrx::snapshotRecord (instrument.model().settings, record);
    destination.append (record, sizeof (record));

    const auto groupCount = instrument.model().getNumGroups();
    appendInt32 (destination, groupCount);
    appendInt32 (destination, instrument.model().getCurrentGroupIndex());

    for (int i = 0; i < groupCount; ++i)
    {
        unsigned char groupRecord[groupRecordSize];
        lrx::snapshotRecord (instrument.model().getGroup (i)->settings, groupRecord);
        destination.append (groupRecord, sizeof (groupRecord));
    }
}

void writePending (const juce::String& path, const juce::MemoryBlock& settings, juce::MemoryBlock& destination)
{
    appendPath (path, destination);
    destination.append (settings.getData(), settings.getSize());
}

std::optional<Parsed> parse (const void* data, size_t size)
{
    // An empty or missing buffer yields no state at all, not an empty path.
    if (data == nullptr || size == 0)
        return std::nullopt;

    const auto* bytes = static_cast<const unsigned char*> (data);
    // The NUL must fall within the first `maxPathBytes` bytes, or within the buffer when it is
    // shorter.
    const auto* nul = static_cast<const unsigned char*> (std::memchr (bytes, 0, std::min (size, maxPathBytes)));

    if (nul == nullptr)
        return std::nullopt;

    const auto pathLength = (size_t) (nul - bytes);
    const auto* rest = nul + 1;
    // This cannot underflow, because the NUL lies inside the buffer. For the 2-byte state "a" NUL,
    // `pathLength` is 1 and `restSize` is 0, so the state is a path alone.
    const auto restSize = size - pathLength - 1;

    // An empty path carries nothing to restore; a path needs well-formed settings behind it, or
    // none at all.
    if (pathLength > 0 && restSize > 0 && ! hasValidCounts (rest, restSize))
        return std::nullopt;

    // A path that is not UTF-8 would be read as some other path.
    if (! juce::CharPointer_UTF8::isValidString (reinterpret_cast<const char*> (bytes), (int) pathLength))
        return std::nullopt;

    Parsed parsed;
    parsed.path = juce::String::fromUTF8 (reinterpret_cast<const char*> (bytes), (int) pathLength);
    // The settings keep the raw bytes after the NUL. Their group records are checked again only
    // when they are applied.
    parsed.settings.append (rest, restSize);
    return parsed;
}

bool apply (lrx::MInstrument& instrument, const juce::MemoryBlock& settings)
{
    // Empty settings mean the instrument keeps the settings from its own file, which counts as
    // success.
    if (settings.getSize() == 0)
        return true;

    const auto* saved = static_cast<const unsigned char*> (settings.getData());

    if (! hasValidCounts (saved, settings.getSize()))
        return false;

    // The playing fields only: streaming and memory fields, the unused words, the panel colour and
    // the clip flag stay as the instrument file has them.
    copyWords (&instrument.model().settings, saved, 32, 76);      // interpolation .. lfoDepth
    copyWords (&instrument.model().settings, saved, 80, 88);      // velocityFloorDb, velocitySpanDb
    copyWords (&instrument.model().settings, saved, 92, 100);     // filterType, filterCutoff
    copyWords (&instrument.model().settings, saved, 108, 192);    // distortionEnable .. reverbMix
    // The player is told about the new instrument fields before any group is touched, even when
    // the group records below are then skipped.
    instrument.player().updateSettings();

    const auto groupCount = readInt32 (saved + instrumentRecordSize);
    const auto current = readInt32 (saved + instrumentRecordSize + 4);

    // When the group count differs from the loaded instrument, the instrument fields stay applied,
    // the groups are left as loaded, and the call still reports success.
    if (groupCount != instrument.model().getNumGroups())
        return true;

    // Every group is deactivated first, so the only active groups afterwards are those whose saved
    // record has the flag set.
    instrument.player().clearActiveGroups();

    for (int i = 0; i < groupCount; ++i)
    {
        auto* group = instrument.model().getGroup (i);
        copyWords (&group->settings, saved + headerSize + (size_t) i * groupRecordSize, 0, groupRecordSize);

        // Each zone's derived values are recomputed from the group settings that were just copied.
        for (auto& zone : group->zones)
            instrument.model().recomputeZoneValues (*zone);

        if (lrx::loadField (group->settings.active) != 0)
        {
            // The copied flag is reset to 0 and the group is handed to `activateGroup`, so the
            // active state comes from that player call rather than from the copied word.
            lrx::storeField (group->settings.active, 0);
            instrument.player().activateGroup (group);
        }
    }

    // A saved index outside 0 to `groupCount` - 1 leaves no current group (-1).
    instrument.model().setCurrentGroup (current >= 0 && current < groupCount ? current : -1);
    return true;
}

} // namespace pluginState
