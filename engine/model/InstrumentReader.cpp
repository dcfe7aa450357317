#include "InstrumentReader.h"

#include "FileCursor.h"
#include "MEmbeddedSoundFile.h"
#include "SamplePaths.h"
#include "SharedFile.h"
#include "ZoneModulationFields.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <set>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#if ! defined (_WIN32)
 #include <unistd.h>
#endif

namespace lrx
{

namespace
{
    constexpr std::size_t textLimit = 1024;
    constexpr std::size_t layoutLimit = 52428800;
    constexpr std::int32_t firstReadableVersion = 200;
    constexpr int maxMissingSampleFailures = 3;

    bool magicMatches (FileCursor& cursor)
    {
        char magic[4] {};
        return cursor.read (magic, 4) == 4 && std::memcmp (magic, "LRX ", 4) == 0;
    }

    // The position checks against the sample's length, in this order, all unsigned.
    void checkPositions (MZoneSettings& s, std::uint64_t length)
    {
        if (s.sampleEnd >= length)      s.sampleEnd = length - 1;
        if (s.sampleStart >= length)    s.sampleStart = length - 1;
        if (s.sampleEnd == 0)           s.sampleEnd = 1;
        if (s.sampleStart >= s.sampleEnd) s.sampleStart = s.sampleEnd - 1;
        if (s.loopEnd > s.sampleEnd)    s.loopEnd = s.sampleEnd;
        if (s.loopStart < s.sampleStart) s.loopStart = s.sampleStart;
        if (s.loopEnd == 0)             s.loopEnd = 1;
        if (s.loopStart >= s.loopEnd)   s.loopStart = s.loopEnd - 1;
    }

    std::uint64_t keyTableEntries (const MZoneSettings& s)
    {
        const auto span = [] (std::int32_t low, std::int32_t high)
        {
            // In 64 bits: a hostile file's range ends can be any 32-bit values.
            const auto count = (std::int64_t) std::min (high, 127) - (std::int64_t) std::max (low, 0) + 1;
            return (std::uint64_t) std::max<std::int64_t> (0, count);
        };

        return span (s.lowKey, s.highKey) * span (s.lowVelocity, s.highVelocity);
    }

    float progressFraction (std::int64_t z, std::int64_t zones, std::int64_t g, std::int64_t groups)
    {
        const auto f = (double) z / (double) zones / (double) groups + (double) g / (double) groups;
        return std::min ((float) f, std::nextafter (1.0f, 0.0f));
    }
}

//==================================================================================================
std::uint64_t InstrumentReader::defaultSampleMemoryBudget() noexcept
{
   #if defined (_WIN32)
    return 8ull << 30;
   #else
    const auto pages = sysconf (_SC_PHYS_PAGES), pageSize = sysconf (_SC_PAGESIZE);
    return pages > 0 && pageSize > 0 ? (std::uint64_t) pages * (std::uint64_t) pageSize / 2 : (8ull << 30);
   #endif
}

std::int32_t InstrumentReader::readInstrumentInfo (const std::string& utf8Path, bool chooseVendor, std::string& text)
{
    auto file = SharedFile::openForReading (utf8Path);

    if (file == nullptr)
        return 0;

    FileCursor cursor (*file);

    if (! magicMatches (cursor))
        return 0;

    cursor.readInt32();
    cursor.readByte();
    auto instrumentName = cursor.readText (textLimit);
    auto instrumentVendor = cursor.readText (textLimit);

    MInstrumentSettings record {};
    cursor.readRecord (record);

    text = chooseVendor ? std::move (instrumentVendor) : std::move (instrumentName);
    return (std::int32_t) record.panelColour;
}

//==================================================================================================
// What the read carries from zone to zone.
struct InstrumentReader::ReadState
{
    ReadState (SharedFile& file, const std::string& path, LRXDelegate* d) : cursor (file), utf8Path (path), delegate (d) {}

    FileCursor cursor;
    const std::string& utf8Path;
    LRXDelegate* const delegate;
    bool embedded = false;
    int sampleSize = 4;

    std::unordered_map<std::string, std::int64_t> blockPositions;
    SampleMemory::Cache sharedMemory;

    // Every sample that opened, by name: further zones naming it take a copy of the opened source
    // instead of opening and reading its header again.
    std::unordered_map<std::string, std::unique_ptr<MSoundFile>> openedSources;
    std::uint64_t keyEntries = 0, sampleMemory = 0;
    int missingFailures = 0;
    std::unordered_set<std::string> listedMissing;

    // Per group read, its zones in the file's order: the zone the group holds, or null for one
    // left out. The modulation block names zones by these indices.
    std::vector<std::vector<MZone*>> fileZones;
    std::size_t zonesInFile = 0;
};

bool InstrumentReader::read (std::shared_ptr<SharedFile> file, const std::string& utf8Path)
{
    ReadState state (*file, utf8Path, model.getDelegate());

    if (! readHead (state))
        return false;

    boundSettings();
    state.sampleSize = model.settings.sixteenBitSamples != 0 ? 2 : 4;

    auto& cursor = state.cursor;
    const auto groupCount = cursor.readInt32();

    for (std::int32_t g = 0; g < groupCount && ! cursor.atEnd(); ++g)
    {
        auto* group = model.createGroup (cursor.readText (textLimit));
        cursor.readRecord (group->settings);

        const auto zoneCount = cursor.readInt32();
        auto& fileZones = state.fileZones.emplace_back();

        for (std::int32_t z = 0; z < zoneCount && ! cursor.atEnd(); ++z)
        {
            const auto held = group->zones.size();

            if (! readZone (state, file, *group, progressFraction (z, zoneCount, g, groupCount)))
                return false;

            fileZones.push_back (group->zones.size() > held ? group->zones.back().get() : nullptr);
            ++state.zonesInFile;
        }

        group->rebuildKeyTable();

        for (auto& zone : group->zones)
            model.recomputeZoneValues (*zone);

        ++completeGroups;
    }

    readModulationBlock (state);
    return true;
}

bool InstrumentReader::readHead (ReadState& state)
{
    auto& cursor = state.cursor;

    if (! magicMatches (cursor))
    {
        error = "not an instrument file: " + state.utf8Path;
        return false;
    }

    if (const auto version = cursor.readInt32(); version < firstReadableVersion)
    {
        error = "instrument file version " + std::to_string (version) + " is older than "
                + std::to_string (firstReadableVersion) + ": " + state.utf8Path;
        return false;
    }

    state.embedded = cursor.readByte() != 0;
    model.name = cursor.readText (textLimit);
    model.vendor = cursor.readText (textLimit);
    cursor.readRecord (model.settings);
    settingsRead = true;
    model.description = cursor.readText (textLimit);

    // The picture cannot be larger than what is left of the file.
    if (const auto imageLength = cursor.readInt32(); imageLength > 0)
    {
        model.backgroundImage.assign ((size_t) std::min<std::int64_t> (imageLength, cursor.remaining()), 0);
        cursor.read (model.backgroundImage.data(), model.backgroundImage.size());
    }

    model.layoutText = cursor.readText (layoutLimit);

    // Counts are trusted only as far as the file has bytes for the items.
    for (std::int32_t i = 0, n = cursor.readInt32(); i < n && ! cursor.atEnd(); ++i)
        model.unusedTexts.push_back (cursor.readText (textLimit));

    return true;
}

void InstrumentReader::boundSettings()
{
    auto& settings = model.settings;

    // The stored twins take effect, within the engine's bounds.
    settings.streamBufferFrames = settings.streamBufferFramesStored;
    settings.sixteenBitSamples = settings.sixteenBitSamplesStored;
    settings.streaming = settings.streamingStored;
    settings.voiceCount = settings.voiceCountStored;

    const auto bufferFrames = std::clamp (settings.streamBufferFrames, minStreamBufferFrames, maxStreamBufferFrames);

    if (bufferFrames != settings.streamBufferFrames)
        warnings.push_back ("stream buffer length " + std::to_string (settings.streamBufferFrames)
                            + " bounded to " + std::to_string (bufferFrames));

    settings.streamBufferFrames = bufferFrames;

    auto voiceCount = std::clamp<std::int32_t> (settings.voiceCount, 1, InstrumentModel::maxVoices);

    if (settings.streaming != 0)
    {
        const auto bytesPerVoice = (std::uint64_t) bufferFrames * 2 /* buffers */ * 2 /* channels */
                                   * (settings.sixteenBitSamples != 0 ? 2u : 4u);
        const auto poolBytes = std::min (maxStreamBufferBytes, sampleMemoryBudget);
        voiceCount = std::min<std::int32_t> (voiceCount, (std::int32_t) std::max<std::uint64_t> (1, poolBytes / bytesPerVoice));
    }

    if (voiceCount != settings.voiceCount)
        warnings.push_back ("voice count " + std::to_string (settings.voiceCount) + " bounded to "
                            + std::to_string (voiceCount));

    settings.voiceCount = voiceCount;
}

// Opens the zone's sample: a copy of a source opened before, the sample source's, the embedded
// block (stepping the cursor over it the first time), or the file on disk. False when it did not
// open.
bool InstrumentReader::openSample (ReadState& state, const std::shared_ptr<SharedFile>& file, MZone& zone,
                                   const std::string& sampleName, const std::string& resolved)
{
    auto& cursor = state.cursor;
    auto& openedSources = state.openedSources;
    bool opened = false;
    const auto known = openedSources.find (sampleName);

    if (known != openedSources.end())
    {
        opened = zone.attachSoundFile (known->second->copySource(), false);
    }
    else if (auto given = sampleSource != nullptr ? sampleSource->open (sampleName, resolved) : nullptr)
    {
        opened = zone.attachSoundFile (std::move (given), false);
    }
    else if (state.embedded)
    {
        std::int64_t blockPosition = cursor.position;

        if (const auto seen = state.blockPositions.find (sampleName); seen != state.blockPositions.end())
        {
            blockPosition = seen->second;
        }
        else
        {
            state.blockPositions.emplace (sampleName, blockPosition);

            // A block of the other sample size is stepped over by its own size: the two can
            // only disagree in a damaged file, and its own size is where its data ends.
            MEmbeddedSoundFile::Header header;
            MEmbeddedSoundFile::readHeader (*file, blockPosition, header);
            const auto valueBytes = (header.sampleSize == 2 || header.sampleSize == 4) ? header.sampleSize : state.sampleSize;
            const auto frameBytes = (std::int64_t) valueBytes * std::max (0, header.channels);
            const auto available = std::max<std::int64_t> (0, file->getSize() - blockPosition - MEmbeddedSoundFile::headerBytes);

            // A block that claims more than the file holds ends the file; one with a
            // negative count holds no data. Either way the reader only moves forward.
            std::int64_t dataBytes = 0;

            if (frameBytes > 0 && header.frameCount > 0)
                dataBytes = header.frameCount > available / frameBytes ? available : header.frameCount * frameBytes;

            cursor.position = blockPosition + MEmbeddedSoundFile::headerBytes + dataBytes;
        }

        opened = zone.attachEmbeddedSample (file, blockPosition, false);
    }
    else
    {
        auto path = resolved;

        if (! platform::fileExists (path))
            if (auto matched = samplepaths::findIgnoringCase (path); ! matched.empty())
                path = std::move (matched);

        opened = zone.attachWaveFile (path, false);
    }

    if (opened && known == openedSources.end())
        if (auto copy = zone.soundFile->copySource())
            openedSources.emplace (sampleName, std::move (copy));

    return opened;
}

// One zone of the group: its sample (or the one the delegate names instead), its record, within
// the key-table and memory bounds. False when the delegate cancelled the load.
bool InstrumentReader::readZone (ReadState& state, const std::shared_ptr<SharedFile>& file, MGroup& group, float progress)
{
    const auto sampleName = state.cursor.readText (textLimit);
    const auto resolved = samplepaths::resolve (sampleName, state.utf8Path);

    auto zone = std::make_unique<MZone> (model);
    const bool opened = openSample (state, file, *zone, sampleName, resolved);

    if (state.delegate != nullptr
        && ! state.delegate->loadProgress (progress, group.name.c_str(), sampleName.c_str()))
    {
        error = "loading cancelled";
        return false;
    }

    if (! opened)
    {
        zone.reset();

        if (state.delegate != nullptr && state.missingFailures < maxMissingSampleFailures)
        {
            char answer[512] {};
            state.delegate->locateMissingSample (resolved.c_str(), answer);
            answer[sizeof (answer) - 1] = 0;

            if (answer[0] != 0)
            {
                zone = std::make_unique<MZone> (model);

                if (! zone->attachWaveFile (answer, false))
                    zone.reset();
            }

            if (zone == nullptr)
                ++state.missingFailures;
        }

        if (zone == nullptr)
        {
            MZoneSettings dropped {};
            state.cursor.readRecord (dropped);
            warnings.push_back ("missing sample: " + resolved + " (group \"" + group.name + "\")");

            if (state.listedMissing.insert (resolved).second)
                missingSamples.push_back (resolved);

            return true;
        }
    }

    state.cursor.readRecord (zone->settings);

    auto& s = zone->settings;
    checkPositions (s, zone->soundFile->getNumFrames());

    const auto entries = keyTableEntries (s);

    if (state.keyEntries + entries > maxKeyTableEntries)
    {
        warnings.push_back ("zone of " + sampleName + " skipped: the key tables would exceed "
                            + std::to_string (maxKeyTableEntries) + " entries");
        return true;
    }

    // Memory that an earlier zone of this load already holds for the same frames costs nothing
    // more. A block that another instance holds too counts in full: the budget bounds what this
    // instrument would hold alone, so whether a zone loads never depends on the other instances.
    const auto memory = state.sharedMemory.find (zone->sampleMemoryKey()) != nullptr ? 0 : zone->sampleMemoryBytes();

    if (state.sampleMemory + memory > sampleMemoryBudget)
    {
        warnings.push_back ("zone of " + sampleName + " skipped: the samples would need more than "
                            + std::to_string (sampleMemoryBudget >> 20) + " MB of memory");
        return true;
    }

    state.keyEntries += entries;
    state.sampleMemory += memory;

    // The preload comes first: the stream head's loop ends fade into it.
    if (s.loopCrossfade != 0)
        zone->fillLoopPreload();
    else
        zone->loopPreload.clear();

    zone->loadSampleMemory (&state.sharedMemory);
    group.addZone (std::move (zone), false);

    return true;
}

// The modulation block after the last group (docs/file-format.md). Nothing in it can fail the
// load: a damaged block costs zones their modulation, and every refusal, skipped record or changed
// value is a warning.
void InstrumentReader::readModulationBlock (ReadState& state)
{
    namespace fields = modulationfields;
    auto& cursor = state.cursor;

    if (cursor.atEnd())
        return;

    const auto ignored = [this] (const std::string& why) { warnings.push_back ("modulation block ignored: " + why); };
    char tag[4] {};

    if (cursor.read (tag, 4) != 4 || std::memcmp (tag, fields::blockTag, 4) != 0)
    {
        warnings.push_back ("the bytes after the last group are not a modulation block: ignored");
        return;
    }

    if (cursor.remaining() < (std::int64_t) (fields::blockHeaderBytes - 4))
        return ignored ("it is cut short");

    const auto version = cursor.readInt32();
    const auto recordSize = cursor.readInt32();
    const auto count = cursor.readInt32();

    if (version != fields::blockVersion)
        return ignored ("version " + std::to_string (version) + " is not read by this player");

    if (recordSize < (std::int32_t) fields::recordBytes || recordSize > fields::maxRecordBytes)
        return ignored ("records of " + std::to_string (recordSize) + " bytes (this player reads "
                        + std::to_string (fields::recordBytes) + " to " + std::to_string (fields::maxRecordBytes) + ")");

    if (count < 0 || (std::uint64_t) count > state.zonesInFile)
        return ignored (std::to_string (count) + " records for " + std::to_string (state.zonesInFile) + " zones");

    // A newer writer's longer record keeps the prefix this player knows; the rest is read past.
    std::vector<std::uint8_t> record ((std::size_t) recordSize);
    std::set<std::pair<std::int32_t, std::int32_t>> seen;

    for (std::int32_t i = 0; i < count; ++i)
    {
        if (cursor.remaining() < (std::int64_t) fields::entryHeaderBytes + recordSize)
        {
            warnings.push_back ("modulation block cut short: " + std::to_string (i) + " of " + std::to_string (count)
                                + " records read");
            return;
        }

        const auto g = cursor.readInt32();
        const auto z = cursor.readInt32();
        cursor.read (record.data(), record.size());

        const auto where = "modulation of zone " + std::to_string ((std::int64_t) z + 1) + " of group "
                           + std::to_string ((std::int64_t) g + 1);

        if (g < 0 || (std::size_t) g >= state.fileZones.size() || z < 0 || (std::size_t) z >= state.fileZones[(std::size_t) g].size())
        {
            warnings.push_back (where + ": no such zone, skipped");
            continue;
        }

        if (! seen.emplace (g, z).second)
        {
            warnings.push_back (where + ": a second record for the zone, skipped");
            continue;
        }

        // A zone left out of the load (its sample missing, a bound reached) has its own warning.
        auto* zone = state.fileZones[(std::size_t) g][(std::size_t) z];

        if (zone == nullptr)
            continue;

        std::vector<std::string> changes;
        zone->modulation = fields::decode (record.data(), changes);

        for (const auto& change : changes)
            warnings.push_back (where + ": " + change);

        model.recomputeZoneValues (*zone);
    }
}

} // namespace lrx
