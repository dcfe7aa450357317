// The zone's sample: opening its source, its sample memory, stream reads and the loop cross-fade.

#include "MZone.h"

#include "MEmbeddedSoundFile.h"
#include "InstrumentModel.h"
#include "MWaveFile.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <type_traits>

namespace lrx
{

namespace
{
    // The frames that did not arrive are set to 0, not left as they were: a stream buffer holds an
    // earlier fill's frames there, which the last reads near the end of the sample interpolate with.
    template <typename Sample>
    std::uint64_t readFrom (MSoundFile& file, Sample* buffer, std::uint64_t frames)
    {
        std::uint64_t got = 0;

        if constexpr (std::is_same_v<Sample, std::int16_t>)
            got = file.read16 (buffer, frames);
        else
            got = file.readFloat (buffer, frames);

        if (got < frames)
        {
            const auto channels = (std::uint64_t) file.getNumChannels();
            std::fill (buffer + got * channels, buffer + frames * channels, Sample {});
        }

        return got;
    }
}

bool MZone::attachWaveFile (const std::string& utf8Path, bool loadMemory)
{
    const bool hadSoundFile = soundFile != nullptr;
    soundFile.reset();

    auto wave = std::make_unique<MWaveFile>();
    const bool opened = wave->open (utf8Path);
    soundFile = std::move (wave);

    if (! opened)
    {
        mono = soundFile->getNumChannels() == 1;
        loaded = false;
        return false;
    }

    return attachOpenedFile (hadSoundFile, loadMemory);
}

bool MZone::attachEmbeddedSample (std::shared_ptr<SharedFile> instrumentFile, std::int64_t blockPosition, bool loadMemory)
{
    const bool hadSoundFile = soundFile != nullptr;
    soundFile.reset();

    auto embedded = std::make_unique<MEmbeddedSoundFile>();
    const bool opened = embedded->open (std::move (instrumentFile), blockPosition);
    soundFile = std::move (embedded);

    if (! opened)
    {
        mono = soundFile->getNumChannels() == 1;
        loaded = false;
        return false;
    }

    return attachOpenedFile (hadSoundFile, loadMemory);
}

bool MZone::attachSoundFile (std::unique_ptr<MSoundFile> openedFile, bool loadMemory)
{
    const bool hadSoundFile = soundFile != nullptr;
    soundFile = std::move (openedFile);

    if (soundFile == nullptr)
    {
        loaded = false;
        return false;
    }

    return attachOpenedFile (hadSoundFile, loadMemory);
}

bool MZone::attachOpenedFile (bool hadSoundFile, bool loadMemory)
{
    auto& file = *soundFile;
    auto& s = settings;

    mono = file.getNumChannels() == 1;
    file.fileName();
    s.sampleEnd = file.getNumFrames() - 1;

    if (! hadSoundFile)
    {
        s.playback = playbackToEnd;
        s.attack = 0.0f;
        s.sustainDb = 0.0f;
        s.release = 100.0f;
    }

    if (file.hasLoop())
    {
        if (! hadSoundFile)
            s.playback = playbackSustainLoop;

        s.loopStart = file.getLoopStartFrame();
        s.loopEnd = file.getLoopEndFrame();
    }
    else
    {
        s.loopStart = 0;
        s.loopEnd = s.sampleEnd;
    }

    if (file.hasRootKey() && ! hadSoundFile)
        s.rootKey = file.getRootKey();

    if (loadMemory)
        loadSampleMemory();

    if (model != nullptr)
        model->recomputeZoneValues (*this);

    loaded = true;
    return true;
}

void MZone::loadSampleMemory (SampleMemory::Cache* cache)
{
    if (streaming)
        prepareStreamHead (cache);
    else
        loadWholeSample (cache);
}

SampleMemory::Key MZone::sampleMemoryKey() const
{
    SampleMemory::Key key;

    if (soundFile == nullptr)
        return key;

    // A file identity says it all: two paths to one file share, and no address of this load's
    // objects enters a key that outlives the load.
    auto source = soundFile->identity();
    key.file = source.file;

    if (! key.file.isKnown())
    {
        key.local = source.local;
        key.path = std::move (source.path);
    }

    key.position = source.position;
    key.secondPosition = source.secondPosition;
    key.channels = soundFile->getNumChannels();
    key.sourceBytesPerSample = soundFile->getBytesPerSample();
    key.sourceFrames = soundFile->getNumFrames();
    key.sixteenBit = sixteenBit;

    if (streaming)
    {
        key.head = true;
        key.headFrames = streamBufferFrames;
        key.sampleStart = settings.sampleStart;
        key.playback = settings.playback;
        key.loopStart = settings.loopStart;
        key.loopEnd = settings.loopEnd;
        key.loopCrossfade = settings.loopCrossfade;
    }

    return key;
}

std::uint64_t MZone::sampleMemoryBytes() const noexcept
{
    if (soundFile == nullptr)
        return 0;

    const auto frames = streaming ? (std::uint64_t) streamBufferFrames : soundFile->getNumFrames();
    return frames * (std::uint64_t) soundFile->getNumChannels() * (sixteenBit ? 2u : 4u);
}

void MZone::loadWholeSample (SampleMemory::Cache* cache)
{
    if (soundFile == nullptr)
        return;

    // Memory that cannot be had leaves the zone silent rather than the load failing.
    const auto make = [this] (SampleArena* arena) -> std::shared_ptr<SampleMemory>
    {
        const auto channels = soundFile->getNumChannels();
        const auto frames = soundFile->getNumFrames();
        auto block = sixteenBit ? SampleMemory::makeShort (channels, frames, arena) : SampleMemory::makeFloat (channels, frames, arena);

        if (block != nullptr)
        {
            soundFile->seek (0);

            if (sixteenBit)
                block->clearFrom (soundFile->read16 (block->shortFramesToFill(), frames));
            else
                block->clearFrom (soundFile->readFloat (block->floatFramesToFill(), frames));
        }

        return block;
    };

    if (cache != nullptr)
    {
        memory = cache->obtain (sampleMemoryKey(), [this, &make] (SampleArena* arena) -> std::shared_ptr<SampleMemory>
        {
            return soundFile->reopen() ? make (arena) : nullptr;
        });
    }
    else
    {
        if (! soundFile->reopen())
            return;

        memory = make (nullptr);
    }

    soundFile->close();
}

void MZone::prepareStreamHead (SampleMemory::Cache* cache)
{
    if (soundFile == nullptr)
        return;

    const auto make = [this] (SampleArena* arena) -> std::shared_ptr<SampleMemory>
    {
        const auto channels = soundFile->getNumChannels();
        auto block = sixteenBit ? SampleMemory::makeShort (channels, streamBufferFrames, arena)
                                : SampleMemory::makeFloat (channels, streamBufferFrames, arena);

        if (block != nullptr)
        {
            if (sixteenBit)
                readStreamInto (settings.sampleStart, block->shortFramesToFill());
            else
                readStreamInto (settings.sampleStart, block->floatFramesToFill());
        }

        return block;
    };

    if (cache != nullptr)
    {
        memory = cache->obtain (sampleMemoryKey(), [this, &make] (SampleArena* arena) -> std::shared_ptr<SampleMemory>
        {
            return soundFile->reopen() ? make (arena) : nullptr;
        });
    }
    else
    {
        if (! soundFile->reopen())
            return;

        memory = make (nullptr);
    }

    soundFile->close();

    if (model != nullptr)
        lastAccessTime = model->getEngineMilliseconds();
}

std::uint64_t MZone::readStream (std::uint64_t position, float* buffer)
{
    return readStreamInto (position, buffer);
}

std::uint64_t MZone::readStream (std::uint64_t position, std::int16_t* buffer)
{
    return readStreamInto (position, buffer);
}

// A stream buffer of B frames from position a, where the sustain loop ends inside it:
//
//   file:    ... a ......... loopEnd          loopStart ........ loopEnd
//   buffer:  [ d frames up to loopEnd | L | L | ... | r frames from loopStart ]
//                               ^ fade      ^ fade
//
// Each copy's last min(L, 4000) frames fade into the audio just before loopStart (the preload), so
// the jump from loopEnd back to loopStart joins two stretches that already match.
template <typename Sample>
std::uint64_t MZone::readStreamInto (std::uint64_t position, Sample* buffer)
{
    if (buffer == nullptr)
        return position;

    // A source that cannot be read delivers nothing: silence, not what the buffer held before.
    if (soundFile == nullptr || ! soundFile->reopen())
    {
        std::fill (buffer, buffer + (size_t) streamBufferFrames * (size_t) getNumChannels(), Sample {});

        return position;
    }

    auto& file = *soundFile;
    const auto channels = (std::uint64_t) file.getNumChannels();
    const auto bufferFrames = (std::uint64_t) streamBufferFrames;
    const auto loopStart = loadField (settings.loopStart);
    const auto loopEnd = loadField (settings.loopEnd);
    const bool crossfade = loadField (settings.loopCrossfade) != 0;

    file.seek (position);

    // A loop that is empty or reversed (possible for a zone made outside a load) is not followed.
    if (loadField (settings.playback) == playbackSustainLoop && loopEnd > loopStart && loopEnd < position + bufferFrames)
    {
        const auto before = loopEnd > position ? loopEnd - position : 0;
        std::uint64_t next = 0;

        if (before > 0)
        {
            readFrom (file, buffer, before);
            next = before;

            if (crossfade)
                crossfadeLoopEnd (buffer, next, std::min<std::uint64_t> (before, loopPreloadFrames));
        }

        const auto loopLength = loopEnd - loopStart;
        const auto wholeLoops = (bufferFrames - before) / loopLength;

        // Every whole copy of the loop is the same audio: read and fade it once, then copy what is
        // already unrolled, doubling each time, so even a one-frame loop costs few copies.
        if (wholeLoops > 0)
        {
            file.seek (loopStart);
            readFrom (file, buffer + next * channels, loopLength);
            next += loopLength;

            if (crossfade)
                crossfadeLoopEnd (buffer, next, std::min<std::uint64_t> (loopLength, loopPreloadFrames));

            for (std::uint64_t copies = 1; copies < wholeLoops;)
            {
                const auto more = std::min (copies, wholeLoops - copies);
                std::memcpy (buffer + next * channels, buffer + before * channels,
                             (size_t) (more * loopLength * channels) * sizeof (Sample));
                next += more * loopLength;
                copies += more;
            }
        }

        file.seek (loopStart);
        position = loopStart;

        if (const auto rest = (bufferFrames - before) % loopLength; rest > 0)
            position += readFrom (file, buffer + next * channels, rest);
    }
    else
    {
        position += readFrom (file, buffer, bufferFrames);
    }

    file.close();

    if (model != nullptr)
        lastAccessTime = model->getEngineMilliseconds();

    return position;
}

template <typename Sample>
void MZone::crossfadeLoopEnd (Sample* buffer, std::uint64_t endFrame, std::uint64_t count) const noexcept
{
    if (count == 0)
        return;

    const auto channels = (std::uint64_t) getNumChannels();
    const bool havePreload = loopPreload.size() >= (size_t) loopPreloadFrames * channels;
    const auto n = (double) count;

    for (std::uint64_t i = 0; i < count; ++i)
    {
        const auto w = (float) ((double) i / n);

        for (std::uint64_t c = 0; c < channels; ++c)
        {
            auto& value = buffer[(endFrame - count + i) * channels + c];
            const float preload = havePreload ? loopPreload[(size_t) ((loopPreloadFrames - count + i) * channels + c)] : 0.0f;

            if constexpr (std::is_same_v<Sample, std::int16_t>)
            {
                // Cut to 16 bits after each step; the sum is held to the 16-bit range so that a loud
                // fade cannot wrap around into a click.
                const auto faded = std::trunc ((float) value * (1.0f - w));
                const auto mixed = std::trunc (faded + preload * w * 32768.0f);
                value = (std::int16_t) std::clamp (mixed, -32768.0f, 32767.0f);
            }
            else
            {
                value = value * (1.0f - w) + preload * w;
            }
        }
    }
}

void MZone::fillLoopPreload()
{
    loopPreload.assign ((size_t) loopPreloadFrames * 2, 0.0f);

    const auto loopStart = settings.loopStart;

    if (soundFile == nullptr || loopStart < (std::uint64_t) loopPreloadFrames || ! soundFile->reopen())
        return;

    soundFile->seek (loopStart - (std::uint64_t) loopPreloadFrames);
    soundFile->readFloat (loopPreload.data(), (std::uint64_t) loopPreloadFrames);
    soundFile->close();
}

} // namespace lrx
