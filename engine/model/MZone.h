#pragma once

#include "MSoundFile.h"
#include "Settings.h"
#include "SharedFile.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace lrx
{

class MGroup;
class MInstrument;

// One sample mapped over a key and velocity range, with its loop, envelope, gain and pan.
class MZone
{
public:
    explicit MZone (MInstrument& owner);
    ~MZone();

    MZone (const MZone&) = delete;
    MZone& operator= (const MZone&) = delete;

    MZoneSettings settings {};

    // Derived from the settings and the group by MInstrument::recomputeZoneValues. Written on the
    // thread that changed a setting and read by the audio thread: use loadField/storeField.
    float attackCoefficient = 1.0f;
    float decayCoefficient = 0.0f;
    float releaseCoefficient = 0.0f;
    float sustainGain = 1.0f;
    float panGainLeft = 1.0f;
    float panGainRight = 1.0f;
    float zoneGain = 1.0f;

    MInstrument* instrument = nullptr;  // not owned
    MGroup* group = nullptr;            // not owned; null until the zone is added to a group

    bool loaded = false;
    double lastAccessTime = 0.0;

    std::unique_ptr<MSoundFile> soundFile;

    bool mono = false;
    bool streaming = false;
    bool sixteenBit = true;
    std::uint32_t streamBufferFrames = 44100;

    // Sample memory, interleaved by channel: the whole sample, or with streaming its stream head
    // of streamBufferFrames frames from sampleStart. One of the two blocks is used.
    std::vector<float> floatData;
    std::vector<std::int16_t> shortData;
    std::uint64_t framesHeld = 0;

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

    // The whole sample without streaming, the stream head with it.
    void loadSampleMemory();
    void loadWholeSample();
    void prepareStreamHead();

    // Fills streamBufferFrames frames of buffer (channels values per frame) from the file position,
    // following the sustain loop and cross-fading its end; returns the position after the last
    // frame read. The buffer's type decides the format read.
    std::uint64_t readStream (std::uint64_t position, float* buffer);
    std::uint64_t readStream (std::uint64_t position, std::int16_t* buffer);

    // Clears the loop preload and, when loopStart is at least loopPreloadFrames, fills it with the
    // frames just before loopStart.
    void fillLoopPreload();

private:
    bool attachOpenedFile (bool hadSoundFile, bool loadMemory);
    template <typename Sample> std::uint64_t readStreamInto (std::uint64_t position, Sample* buffer);
    template <typename Sample> void crossfadeLoopEnd (Sample* buffer, std::uint64_t endFrame, std::uint64_t count) const noexcept;
};

} // namespace lrx
