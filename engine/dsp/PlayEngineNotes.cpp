// What notes do to voices: which zones of which groups a note starts, which voice each zone gets
// (poly, mono, legato, stealing), exclusive groups, and which voices a note-off, the sustain pedal
// and the all-off controllers release. Audio thread, inside renderBlock; no lock, no allocation.

#include "PlayEngine.h"

#include "../model/EngineTables.h"
#include "../platform/Random.h"

#include <cmath>

namespace lrx
{

namespace
{
    // Values of zoneSelection. Any value other than stack or round robin picks at random, and only
    // random robin avoids repeating the previous index.
    constexpr int zoneStack = 0;
    constexpr int zoneRoundRobin = 1;
    constexpr int zoneRandomRobin = 2;

    constexpr int depthSourceVelocity = 3;

    // All four bounds are inclusive.
    bool inGroupRanges (const MGroup& group, int note, int velocity) noexcept
    {
        const auto& s = group.settings;
        return loadField (s.lowKey) <= note && note <= loadField (s.highKey)
            && loadField (s.lowVelocity) <= velocity && velocity <= loadField (s.highVelocity);
    }
}

// Each channel keeps 128 keys in two 64-bit words. For example, note 70 is bit 6 of word 1. The
// copy clears the note's own bit, so the key itself never counts.
bool PlayEngine::otherKeysHeld (int channel, int note) const noexcept
{
    auto keys = heldKeys[(size_t) (channel & 15)];
    keys[(size_t) ((note & 127) >> 6)] &= ~(std::uint64_t (1) << (note & 63));
    return (keys[0] | keys[1]) != 0;
}

void PlayEngine::handleNoteOn (int statusAndChannel, int note, int velocity) noexcept
{
    const auto key = (size_t) (note & 127);
    const int channel = statusAndChannel & 0x0f;
    // This is computed before the note's own bit is set, so zone triggers see only the other keys.
    const bool othersHeld = otherKeysHeld (channel, note);
    heldKeys[(size_t) channel][key >> 6] |= std::uint64_t (1) << (key & 63);

    for (size_t i = 0; i < activeGroups.size(); ++i)
    {
        auto* group = activeGroups[i];

        // Release-trigger groups start their zones on note-off instead.
        if (loadField (group->settings.releaseTrigger) == 0)
            startNoteInGroup (*group, note, velocity, othersHeld);

        // The velocity and time recorded here give the note-off its start velocity and held time
        // for release-trigger groups.
        storeField (keyVelocity[key], (std::uint8_t) velocity);
        keyOnTime[key] = getRenderMilliseconds();
    }
}

void PlayEngine::handleNoteOff (int statusAndChannel, int note, int velocity) noexcept
{
    (void) velocity;
    const auto key = (size_t) (note & 127);
    heldKeys[(size_t) (statusAndChannel & 0x0f)][key >> 6] &= ~(std::uint64_t (1) << (key & 63));
    const bool othersHeld = otherKeysHeld (statusAndChannel & 0x0f, note);

    // With the pedal down, no release-trigger zone starts at all.
    if (! sustainPedal)
    {
        for (size_t i = 0; i < activeGroups.size(); ++i)
        {
            auto& group = *activeGroups[i];

            if (loadField (group.settings.releaseTrigger) == 0)
                continue;

            // A key with no recorded velocity starts its release sample at 127.
            const int v0 = keyVelocity[key] != 0 ? keyVelocity[key] : 127;
            const auto decayMs = (double) loadField (group.settings.releaseDecayTime);
            int v = v0;

            // The release sample fades with the time the key was held.
            if (decayMs > 0.0)
            {
                const auto held = getRenderMilliseconds() - keyOnTime[key];
                // For example, with a decay of 1000 ms, a key held for 250 ms and v0 of 100, v is
                // trunc(0.75 * 100) = 75. A key held for 1000 ms or more gives 0.
                v = held < decayMs ? (int) std::trunc ((1.0 - held / decayMs) * v0) : 0;
            }

            startNoteInGroup (group, note, v, othersHeld);
        }
    }

    // This is the 1-based channel that voices carry (see startNoteInGroup), where a voice channel
    // of 0 matches any channel.
    const int channel = (statusAndChannel & 0x0f) + 1;

    // Each pass releases one matching voice. With the pedal down, findVoiceToRelease marks the
    // matching voices as held by the pedal and returns nullptr.
    while (auto* voice = findVoiceToRelease (note, channel))
        voice->startRelease();
}

void PlayEngine::startNoteInGroup (MGroup& group, int note, int velocity, bool othersHeld) noexcept
{
    const auto& s = group.settings;
    // Only channel-selected groups bind their voices to a channel; the others use 0, which any
    // note-off matches.
    const int voiceChannel = loadField (s.selectMode) == selectChannel ? loadField (s.selectChannel) + 1 : 0;

    // Zones are chosen by the played velocity; the voices sound at the fixed one when it is set.
    const auto fixed = loadField (settings.fixedVelocity);
    const int voiceVelocity = fixed >= 1 && fixed <= 127 ? fixed : velocity;

    auto startZone = [&] (MZone& zone)
    {
        if (zone.modulation.has_value())
        {
            const auto trigger = zone.modulation->trigger;

            if ((trigger == ZoneTrigger::first && othersHeld) || (trigger == ZoneTrigger::legato && ! othersHeld))
                return;
        }

        // Exclusive voices are cut before allocation, so a voice killed here can be the one the
        // new zone gets.
        cutExclusive (loadField (zone.settings.exclusiveGroup));

        auto* voice = allocateVoice();

        if (voice == nullptr)
            return;

        voice->setStartTime (getRenderMilliseconds());
        voice->start (&zone, note, voiceVelocity, voiceChannel);
        storeField (lastPlayedNote, note);
    };

    // Every mode except stack starts at most one zone. Stack starts every zone of the cell through
    // the cursor in nextStackZone.
    if (loadField (s.zoneSelection) != zoneStack)
    {
        if (auto* zone = pickZone (group, note, velocity))
            startZone (*zone);
    }
    else
    {
        while (auto* zone = nextStackZone (group, note, velocity))
            startZone (*zone);
    }

    // The velocity source uses the played velocity, not the fixed one.
    if (loadField (settings.lfoDepthSource) == depthSourceVelocity)
        storeField (settings.lfoDepth, velocityCurveValue (loadField (settings.velocityCurve), velocity));
}

MZone* PlayEngine::pickZone (MGroup& group, int note, int velocity) noexcept
{
    if (! inGroupRanges (group, note, velocity))
        return nullptr;

    int count = 0;
    auto* const* zones = group.zonesFor (note, velocity, count);

    if (count == 0)
        return nullptr;

    const auto mode = loadField (group.settings.zoneSelection);
    const auto m = (std::uint32_t) count;
    // roundRobinIndex is kept per group and is shared by the round robin and random robin modes.
    const auto previous = (std::uint32_t) group.roundRobinIndex;
    std::uint32_t i;

    // For example, with 3 zones and a previous index of 2, round robin gives (2 + 1) % 3 = 0.
    if (mode == zoneRoundRobin)
        i = (previous + 1) % m;
    else
        i = platform::random::next() % m;   // Random Robin, Total Random

    // Random Robin never repeats the previous index; a cell of one zone has nothing else to
    // offer and plays its zone.
    if (mode == zoneRandomRobin && m >= 2)
    {
        const auto limit = 2 * m;
        std::uint32_t tries = 0;

        // One step moves i off previous when m >= 2. For example, with m 3, previous 1 and a
        // random draw of 1, i becomes 2.
        while (i == previous && tries <= m)
        {
            if (++tries >= limit)
                return nullptr;

            i = (i + 1) % m;
        }
    }

    group.roundRobinIndex = (std::int32_t) i;
    return zones[i];
}

// Repeated calls return the cell's zones in order. For example, with 2 zones the calls return
// zones[0], then zones[1], then nullptr, and the cursor goes back to 0, which ends the loop in
// startNoteInGroup.
MZone* PlayEngine::nextStackZone (MGroup& group, int note, int velocity) noexcept
{
    if (inGroupRanges (group, note, velocity))
    {
        int count = 0;
        auto* const* zones = group.zonesFor (note, velocity, count);

        if (group.stackCursor >= 0 && group.stackCursor < count)
            return zones[group.stackCursor++];
    }

    group.stackCursor = 0;
    return nullptr;
}

MVoice* PlayEngine::allocateVoice() noexcept
{
    if (voicePointers.empty())
        return nullptr;

    const auto mode = loadField (settings.playMode);

    // Mono kills every playing voice before looking for a free one, except while shutting down.
    if (mode == playModeMono)
    {
        if (! isShuttingDown())
            for (auto* v : voicePointers)
                if (v->isPlaying())
                    v->kill();
    }
    else if (mode == playModeLegato)
    {
        // Legato reuses the first playing voice in pool order, stealing it first if it is
        // releasing.
        for (auto* v : voicePointers)
        {
            if (v->isPlaying())
            {
                if (v->isReleasing())
                    v->steal();

                return v;
            }
        }
    }

    for (auto* v : voicePointers)
        if (! v->isPlaying())
            return v;

    auto* oldest = voicePointers.front();

    // The strict < means that on equal start times the voice earliest in the pool is stolen.
    for (auto* v : voicePointers)
        if (v->getStartTime() < oldest->getStartTime())
            oldest = v;

    oldest->steal();
    return oldest;
}

void PlayEngine::cutExclusive (int exclusiveGroup) noexcept
{
    // Exclusive group 0 means none, and such a zone cuts nothing.
    if (exclusiveGroup == 0)
        return;

    for (auto* v : voicePointers)
        if (v->isPlaying() && loadField (v->getZone()->settings.exclusiveGroup) == exclusiveGroup)
            v->kill();
}

MVoice* PlayEngine::findVoiceToRelease (int note, int channel) noexcept
{
    for (auto* v : voicePointers)
    {
        if (v->isPlaying() && ! v->isReleasing())
        {
            const auto* zone = v->getZone();

            // One-shot zones, other notes, voices bound to another channel and zones of
            // release-trigger groups are never released by a note-off.
            if (loadField (zone->settings.playback) == playbackOneShot
                || v->getNote() != note
                || (v->getChannel() != 0 && v->getChannel() != channel)
                || (zone->group != nullptr && loadField (zone->group->settings.releaseTrigger) != 0))
                continue;

            if (! sustainPedal)
                return v;

            v->setHeldByPedal (true);
        }
        else if (v->pendingMatches (note, channel))
        {
            // The waiting note is dropped; the fade goes on.
            v->cancelPending();
        }
    }

    return nullptr;
}

void PlayEngine::applySustainPedal (int value) noexcept
{
    // Values of 64 and above press the pedal; any lower value lifts it.
    if (value >= 64)
    {
        storeField (sustainPedal, true);
        return;
    }

    storeField (sustainPedal, false);

    if (isShuttingDown())
        return;

    // Only the voices that findVoiceToRelease marked while the pedal was down are released.
    for (auto* v : voicePointers)
        if (v->isPlaying() && v->isHeldByPedal())
            v->startRelease();
}

void PlayEngine::allSoundOff() noexcept
{
    if (isShuttingDown())
        return;

    // The held keys are cleared too, so the next note-on sees no other keys held.
    for (auto& keys : heldKeys)
        keys = {};

    for (auto* v : voicePointers)
        if (v->isPlaying())
            v->kill();
}

} // namespace lrx
