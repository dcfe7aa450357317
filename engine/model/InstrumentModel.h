#pragma once

#include "LRXDelegate.h"
#include "MGroup.h"
#include "MZone.h"
#include "Settings.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace lrx
{

// What an instrument is, apart from playing it: the settings record, the texts and picture, the
// groups with their zones and samples, and the values derived from them. It knows nothing of
// voices, events or rendering; the play engine reads it, the instrument reader fills it.
//
// Threads: groups, zones and texts change only with the audio thread held out (construction,
// loading). The settings and derived values are plain fields written and read whole
// (loadField/storeField) from any thread.
class InstrumentModel
{
public:
    static constexpr int maxVoices = 4096;

    InstrumentModel();
    ~InstrumentModel();

    InstrumentModel (const InstrumentModel&) = delete;
    InstrumentModel& operator= (const InstrumentModel&) = delete;

    //==============================================================================================
    MInstrumentSettings settings {};
    std::string name = "Untitled";
    std::string vendor = "Corvend";
    std::vector<std::uint8_t> backgroundImage;   // encoded picture; empty: the built-in one
    std::string description;                      // third descriptive text, kept but not shown
    std::string layoutText;                       // the player layout XML
    std::vector<std::string> unusedTexts;         // texts of the file that the player does not use

    //==============================================================================================
    // Message thread (also the loader while the audio thread is held out).
    void setDelegate (LRXDelegate* newDelegate) noexcept { delegate = newDelegate; }
    LRXDelegate* getDelegate() const noexcept { return delegate; }

    float getSampleRate() const noexcept { return loadField (sampleRate); }
    const float* getSampleRateField() const noexcept { return &sampleRate; }

    // Any thread, real-time safe: the derived values of one zone, or of every zone.
    void recomputeZoneValues (MZone& zone) noexcept;
    void recomputeAllZoneValues() noexcept;

    //==============================================================================================
    // Groups. Structure changes happen with the audio thread held out.
    MGroup* createGroup (const std::string& groupName);
    int getNumGroups() const noexcept { return (int) groups.size(); }
    MGroup* getGroup (int index) const noexcept;
    int indexOfGroup (const MGroup* group) const noexcept;   // -1 when not one of ours
    const std::vector<std::unique_ptr<MGroup>>& getGroups() const noexcept { return groups; }
    MGroup* getCurrentGroup() const noexcept { return currentGroup; }
    void setCurrentGroup (int index) noexcept;
    int getCurrentGroupIndex() const noexcept { return indexOfGroup (currentGroup); }

    // Counts every replacement of the groups, so that a request naming a group by its index can
    // tell that the group it meant is gone.
    std::uint32_t getGeneration() const noexcept { return generation.load (std::memory_order_relaxed); }

    //==============================================================================================
    // The engine clock: milliseconds of audio rendered so far. It equals the wall clock when the
    // host plays in real time and keeps offline renders deterministic. The play engine advances
    // it; zones stamp their stream reads with it.
    double getEngineMilliseconds() const noexcept { return millisecondsAt (getFramesRendered()); }

    // The engine clock at a frame count (0 without a rate).
    double millisecondsAt (std::uint64_t frames) const noexcept;
    std::uint64_t getFramesRendered() const noexcept { return framesRendered.load (std::memory_order_relaxed); }

    // Audio thread (the play engine), at the end of each block.
    void advanceEngineClock (std::uint64_t frames) noexcept { framesRendered.fetch_add (frames, std::memory_order_relaxed); }

    //==============================================================================================
    // A model that a play engine plays changes these through its owner (MInstrument), which tells
    // the engine too.

    // Message thread: stores the rate and recomputes every zone's derived values.
    void setModelSampleRate (float rate) noexcept;

    // Loader thread, audio held out and no voice playing: empties the groups, the picture and the
    // texts that a load replaces.
    void clearModel();

private:
    std::vector<std::unique_ptr<MGroup>> groups;
    MGroup* currentGroup = nullptr;
    std::atomic<std::uint32_t> generation { 0 };
    LRXDelegate* delegate = nullptr;
    float sampleRate = 44100.0f;
    std::atomic<std::uint64_t> framesRendered { 0 };
};

} // namespace lrx
