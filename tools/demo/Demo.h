#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The demo that `./dev run` plays: a small instrument of synthesised tones and a song for it.
// Both come out the same on every run and every machine.
namespace lrx::demo
{

// The instrument's shape, for the song and the tests.
//   "Keys":       sustained tones, one zone pair every 6 keys from 36 to 90 (roots), keys 33..95,
//                 a soft layer (velocity 0..89) and a bright one (90..127), looped
//   "Percussion": a wood-block hit in three variations played in turn, keys 24..32, one-shot
//   "Key Off":    a soft thump played when a key of "Keys" is let go (release trigger)
constexpr int firstRoot = 36, lastRoot = 90, rootSpacing = 6;
constexpr int keysLow = 33, keysHigh = 95;
constexpr int percussionLow = 24, percussionHigh = 32, percussionRoot = 28, percussionVariations = 3;
constexpr int loudVelocity = 90;
constexpr int sampleRate = 44100;

// Writes the samples as WAV files under folder/samples and folder/Demo.lrx with them embedded.
// Returns the instrument's path, or an empty text with a one-line reason in error.
std::string writeDemoInstrument (const std::string& folder, std::string& error);

// The demo song as a standard MIDI file of format 1: a tempo track (with a slowing at the end)
// and tracks for chords, bass, melody and percussion, about half a minute long.
std::vector<std::uint8_t> demoSong();

// The demo font, "Demo Font" (SoundFont 2): a looped sine of fontSineHz at key fontSineRoot, as
// preset 0:0 "Low Sine" an octave down and as preset 0:3 "High Sine" at its pitch.
constexpr double fontSineHz = 441.0;
constexpr int fontSineRoot = 60;
std::vector<std::uint8_t> demoFont();

} // namespace lrx::demo
