#pragma once

// The same MIDI song rendered by the engine (`lrx render`) and by FluidSynth, our reference
// renderer for SoundFonts, and read back as frames at one rate. FluidSynth is a Debian package
// (fluidsynth) that ./dev installs; callers skip when it is missing.

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace lrx::test
{

inline const char* fluidSynthPath() { return "/usr/bin/fluidsynth"; }

struct SongNote
{
    int key, velocity;
    double start, hold;     // seconds
};

// A format-0 file at 120 bpm and 500 ticks per quarter note, so that a tick is one millisecond
// and both renderers place events given in whole milliseconds exactly. `channel` counts from 1;
// FluidSynth plays channel 10 from its drum bank (128). The song lasts until `endSeconds` (an
// undefined controller there), as FluidSynth stops at the song's last event.
inline bool writeSong (const std::string& path, int channel, int bank, int program, const std::vector<SongNote>& notes,
                       double endSeconds)
{
    juce::MidiMessageSequence track;
    const auto tick = [] (double seconds) { return (double) std::llround (seconds * 1000.0); };
    track.addEvent (juce::MidiMessage::tempoMetaEvent (500000), 0);
    track.addEvent (juce::MidiMessage::controllerEvent (channel, 0, bank == 128 ? 0 : bank), 0);
    track.addEvent (juce::MidiMessage::programChange (channel, program), 0);

    for (const auto& n : notes)
    {
        track.addEvent (juce::MidiMessage::noteOn (channel, n.key, (juce::uint8) n.velocity), tick (n.start));
        track.addEvent (juce::MidiMessage::noteOff (channel, n.key), tick (n.start + n.hold));
    }

    track.addEvent (juce::MidiMessage::controllerEvent (channel, 3, 0), tick (endSeconds));
    track.updateMatchedPairs();
    juce::MidiFile midi;
    midi.setTicksPerQuarterNote (500);
    midi.addTrack (track);
    juce::FileOutputStream out (juce::File (juce::String::fromUTF8 (path.c_str())));
    out.setPosition (0);
    out.truncate();
    return out.openedOk() && midi.writeTo (out, 0);
}

// FluidSynth hands MIDI events to the synthesizer between blocks of 64 frames, at the first block
// whose start (in whole milliseconds) has reached the event, and a note begins sounding one block
// after that. The frame where it plays an event at a whole number of milliseconds:
inline std::int64_t fluidSynthFrame (double seconds, double rate)
{
    const auto exact = std::llround (seconds * 1000.0) * rate / 1000.0;
    return (std::int64_t) std::ceil (exact / 64.0 - 1e-9) * 64 + 64;
}

// Renders with gain 1, reverb and chorus off, as 32-bit float WAV at `rate` (stereo, as `lrx
// render` writes it; float keeps the quiet end of a release above the 16-bit floor and free of
// FluidSynth's dither).
inline bool renderWithFluidSynth (const std::string& font, const std::string& midi, const std::string& wav, double rate,
                                  const char* gain = "1")
{
    juce::ChildProcess process;
    juce::StringArray args { fluidSynthPath(), "-ni", "-g", gain, "-R", "0", "-C", "0", "-r", juce::String ((int) rate),
                             "-O", "float", "-F", juce::String::fromUTF8 (wav.c_str()), juce::String::fromUTF8 (font.c_str()),
                             juce::String::fromUTF8 (midi.c_str()) };

    if (! process.start (args, juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr))
        return false;

    // FluidSynth falls back to its default font when it cannot load the one given.
    const auto output = process.readAllProcessOutput();
    EXPECT_FALSE (output.contains ("Failed to load")) << output;
    return process.waitForProcessToFinish (60000) && process.getExitCode() == 0 && std::filesystem::exists (wav);
}

// A rendered file as the mean of its channels (pitch, spectrum) and the mean of their powers
// (levels, which then do not depend on the pan law); empty when the file does not read.
struct StereoRender
{
    double sampleRate = 0.0;
    std::vector<float> mono, power;
};

inline StereoRender readRender (const std::string& path)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (juce::File (juce::String::fromUTF8 (path.c_str()))));
    StereoRender out;

    if (reader == nullptr || reader->numChannels == 0 || reader->lengthInSamples > (1 << 28))
        return out;

    juce::AudioBuffer<float> buffer ((int) reader->numChannels, (int) reader->lengthInSamples);
    reader->read (&buffer, 0, (int) reader->lengthInSamples, 0, true, true);
    out.sampleRate = reader->sampleRate;
    out.mono.resize ((size_t) buffer.getNumSamples());
    out.power.resize ((size_t) buffer.getNumSamples());
    const auto channels = (float) buffer.getNumChannels();

    for (int i = 0; i < buffer.getNumSamples(); ++i)
    {
        float sum = 0.0f, squares = 0.0f;
        for (int c = 0; c < buffer.getNumChannels(); ++c)
        {
            const auto v = buffer.getSample (c, i);
            sum += v;
            squares += v * v;
        }
        out.mono[(size_t) i] = sum / channels;
        out.power[(size_t) i] = squares / channels;
    }

    return out;
}

} // namespace lrx::test
