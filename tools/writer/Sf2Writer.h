#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace lrx::writer
{

// A minimal SoundFont 2 file for tests: 16-bit samples, instruments and presets made of zones of
// generators and modulators. The writer adds what the format requires around them: the terminal
// records, the 46 zero frames after every sample, and the instrument or sample generator that
// ends each zone.
struct Sf2SampleRecipe
{
    std::string name = "sample";
    std::vector<std::int16_t> frames;
    std::uint32_t sampleRate = 44100;
    int originalPitch = 60;
    int pitchCorrection = 0;                  // cents
    std::uint32_t loopStart = 0, loopEnd = 0;  // relative to the sample's first frame
    int sampleType = 1;                       // 1 mono, 2 right, 4 left
    int sampleLink = 0;
};

// A modulator record as the format stores it. A source operator is its controller index (bits
// 0-6; 2 is note-on velocity, 3 the key number), bit 7 set for a MIDI controller, bit 8 for a
// falling direction, bit 9 for bipolar, and the curve in bits 10-15 (0 linear, 1 concave, 2
// convex, 3 switch); see sf2ModSource.
struct Sf2ModulatorRecipe
{
    int source = 0;
    int destination = 0;        // a generator
    int amount = 0;
    int amountSource = 0;
    int transform = 0;          // 0 linear, 2 absolute value
};

struct Sf2ZoneRecipe
{
    std::vector<std::pair<int, int>> generators;   // (generator, amount); ranges as low | high << 8
    int link = -1;                                 // instrument (preset zone) or sample; -1: global zone
    std::vector<Sf2ModulatorRecipe> modulators {};
};

struct Sf2InstrumentRecipe
{
    std::string name = "instrument";
    std::vector<Sf2ZoneRecipe> zones;
};

struct Sf2PresetRecipe
{
    std::string name = "preset";
    int bank = 0, program = 0;
    std::vector<Sf2ZoneRecipe> zones;
};

struct Sf2Recipe
{
    std::string name = "Test";
    // SF3: every sample stored as its own mono Ogg Vorbis stream (libvorbisenc at this quality,
    // -0.1 to 1). A sample header then gives the stream's byte range in the sample data (end
    // one past its last byte) and its loop in frames from the sample's start; its type carries
    // the compressed flag 0x10, and the version is 3.
    bool vorbis = false;
    float vorbisQuality = 0.6f;
    std::vector<Sf2SampleRecipe> samples;
    std::vector<Sf2InstrumentRecipe> instruments;
    std::vector<Sf2PresetRecipe> presets;
};

// Empty when a sample cannot be Vorbis-encoded (an SF3 recipe with a rate the encoder refuses).
std::vector<std::uint8_t> encodeSf2 (const Sf2Recipe& recipe);
bool writeSf2 (const std::string& utf8Path, const Sf2Recipe& recipe);

// A modulator source operator: controller index, MIDI controller or general, falling, bipolar,
// curve (0 linear, 1 concave, 2 convex, 3 switch).
constexpr int sf2ModSource (int index, bool midiController, bool falling, bool bipolar, int curve)
{
    return (index & 0x7f) | (midiController ? 0x80 : 0) | (falling ? 0x100 : 0) | (bipolar ? 0x200 : 0) | ((curve & 0x3f) << 10);
}

// A key or velocity range as a generator amount.
constexpr int sf2Range (int low, int high) { return (low & 0xff) | ((high & 0xff) << 8); }

} // namespace lrx::writer
