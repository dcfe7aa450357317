#pragma once

#include "MSoundFile.h"
#include "Settings.h"

#include <cstdint>
#include <memory>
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
};

} // namespace lrx
