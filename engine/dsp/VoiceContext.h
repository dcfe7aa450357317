#pragma once

#include "../model/Settings.h"

#include <cstdint>

namespace lrx
{

// What a voice reads of the instrument that plays it: the settings record and the playing values
// that all voices share. The owner writes each value whole (storeField); voices read them with
// loadField. Voices know nothing else of their owner.
struct VoiceContext
{
    const MInstrumentSettings* settings = nullptr;
    const float* sampleRate = nullptr;
    const std::int32_t* lastPlayedNote = nullptr;   // where a glide starts from
    const float* bendRatio = nullptr;               // outside a run of samples
    const bool* bendMoving = nullptr;
    const float* lfoValue = nullptr;

    // Audio thread: a streaming voice that posts fill requests sets it, and the owner wakes the
    // engine thread once at the end of the block, however many voices asked. Without it (null)
    // each request wakes the thread itself.
    bool* streamWakePending = nullptr;

    // The modulation wheel (controller 1), read by modulated notes' vibrato; null reads 0.
    const std::uint8_t* modWheel = nullptr;
};

} // namespace lrx
