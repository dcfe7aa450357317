#pragma once

#include "MSoundFile.h"
#include "SampleMemory.h"
#include "Settings.h"
#include "SharedFile.h"
#include "ZoneModulation.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace lrx
{

class MGroup;
class InstrumentModel;

// One sample mapped over a key and velocity range, with its loop, envelope, gain and pan.
class MZone
{
public:
    explicit MZone (InstrumentModel& owner);
    ~MZone();

    MZone (const MZone&) = delete;
    MZone& operator= (const MZone&) = delete;

    MZoneSettings settings {};

    // The zone's envelopes, LFOs, filter and note-start variations; empty for a plain zone. Set
    // while no voice can reach the zone (a load), read-only afterwards.
    std::optional<ZoneModulation> modulation;

    // Derived from the settings and the group by InstrumentModel::recomputeZoneValues. Written on the
    // thread that changed a setting and read by the audio thread: use loadField/storeField.
    float attackCoefficient = 1.0f;
    float decayCoefficient = 0.0f;
    float releaseCoefficient = 0.0f;
    float sustainGain = 1.0f;
    float panGainLeft = 1.0f;
    float panGainRight = 1.0f;
    float zoneGain = 1.0f;

    InstrumentModel* model = nullptr;   // not owned
    MGroup* group = nullptr;            // not owned; null until the zone is added to a group

    bool loaded = false;
    double lastAccessTime = 0.0;

    std::unique_ptr<MSoundFile> soundFile;

    bool mono = false;
    bool streaming = false;
    bool sixteenBit = true;
    std::uint32_t streamBufferFrames = 44100;

    //==============================================================================================
    // Sample memory, interleaved by channel: the whole sample, or with streaming its stream head
    // of streamBufferFrames frames from sampleStart. Zones that play the same frames share one
    // block. Any thread may read these while the zone is reachable; the block only changes on a
    // thread that owns a zone no voice can reach (a load, a test).

    // Null when the zone holds no frames of that format.
    const std::int16_t* shortFrames() const noexcept { return memory != nullptr ? memory->shortFrames() : nullptr; }
    const float* floatFrames() const noexcept { return memory != nullptr ? memory->floatFrames() : nullptr; }

    // The whole frames that the memory holds, counted in the zone's own channels (so a block of
    // another channel count is never read past its end); for a streaming zone its stream head.
    std::uint64_t framesInMemory() const noexcept
    {
        return memory != nullptr ? memory->getNumValues() / (std::uint64_t) getNumChannels() : 0;
    }

    const std::shared_ptr<const SampleMemory>& getSampleMemory() const noexcept { return memory; }
    void setSampleMemory (std::shared_ptr<const SampleMemory> newMemory) noexcept { memory = std::move (newMemory); }

    // Interleaved values in the zone's channels (set mono first); a trailing part frame is dropped.
    void setFrames (std::vector<std::int16_t> values) { memory = SampleMemory::fromValues (getNumChannels(), std::move (values)); }
    void setFrames (std::vector<float> values) { memory = SampleMemory::fromValues (getNumChannels(), std::move (values)); }

    // 4000 stereo frames just before loopStart, for the loop cross-fade; empty when not needed.
    static constexpr int loopPreloadFrames = 4000;
    std::vector<float> loopPreload;

    int getNumChannels() const noexcept { return mono ? 1 : 2; }
    int getSampleRate() const noexcept { return soundFile != nullptr ? soundFile->getSampleRate() : 44100; }

    //==============================================================================================
    // The sample behind the zone (MZoneSamples.cpp). Loader thread, or any thread that owns a zone
    // that no voice can reach yet; readStream also on the engine thread. None of these may run on
    // the audio thread: they read files and allocate.

    // Replaces the sound file with a WAV file or an embedded block and opens it. On success the
    // zone takes the sample's length as its end, its loop (and, for a zone that had no sample
    // before, its root key and looping playback), loads its sample memory unless told not to,
    // recomputes its values and becomes loaded. Returns whether the sample opened.
    bool attachWaveFile (const std::string& utf8Path, bool loadMemory = true);
    bool attachEmbeddedSample (std::shared_ptr<SharedFile> instrumentFile, std::int64_t blockPosition,
                               bool loadMemory = true);

    // The same with a source that is already open, or a copy of one (MSoundFile::copySource);
    // false for null.
    bool attachSoundFile (std::unique_ptr<MSoundFile> openedFile, bool loadMemory = true);

    // The whole sample without streaming, the stream head with it. With a cache, a block that an
    // earlier zone made from the same frames is taken instead of read, and a block read here is
    // added for the zones that follow.
    void loadSampleMemory (SampleMemory::Cache* cache = nullptr);
    void loadWholeSample (SampleMemory::Cache* cache = nullptr);
    void prepareStreamHead (SampleMemory::Cache* cache = nullptr);

    // What loadSampleMemory would hold, and its size in bytes, from the settings as they stand.
    SampleMemory::Key sampleMemoryKey() const;
    std::uint64_t sampleMemoryBytes() const noexcept;

    // Fills streamBufferFrames frames of buffer (channels values per frame) from the file position,
    // following the sustain loop and cross-fading its end; returns the position after the last
    // frame read. Frames the file does not have (past its end) are 0. The buffer's type decides
    // the format read.
    std::uint64_t readStream (std::uint64_t position, float* buffer);
    std::uint64_t readStream (std::uint64_t position, std::int16_t* buffer);

    // Clears the loop preload and, when loopStart is at least loopPreloadFrames, fills it with the
    // frames just before loopStart.
    void fillLoopPreload();

private:
    std::shared_ptr<const SampleMemory> memory;

    bool attachOpenedFile (bool hadSoundFile, bool loadMemory);
    template <typename Sample> std::uint64_t readStreamInto (std::uint64_t position, Sample* buffer);
    template <typename Sample> void crossfadeLoopEnd (Sample* buffer, std::uint64_t endFrame, std::uint64_t count) const noexcept;
};

} // namespace lrx
