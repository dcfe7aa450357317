// Imported SoundFonts against the source: the General MIDI font that Debian ships, rendered
// through the engine, and the same MIDI rendered by FluidSynth, note by note. Both need Debian
// packages that ./dev installs (timgm6mb-soundfont, fluidsynth); without them the tests skip.

#include "FileFixtures.h"
#include "SignalMeasures.h"
#include "VoiceTestKit.h"
#include "import/Importer.h"
#include "lrx/Commands.h"
#include "MInstrument.h"
#include "writer/Sf2Writer.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <numeric>

using namespace lrx;
using namespace lrx::import;
using lrx::testing::TempFolder;
using lrx::test::cents;
using lrx::test::pitchOf;
using lrx::test::rmsDb;

namespace
{
    const char* generalMidiFont = "/usr/share/sounds/sf2/TimGM6mb.sf2";
    const char* fluidSynth = "/usr/bin/fluidsynth";
    constexpr double rate = 44100.0;

    struct Note
    {
        int key, velocity;
        double start, length;       // seconds
    };

    // A format-0 MIDI file: a program change, then the notes one after the other.
    void writeMidi (const std::string& path, int bank, int program, const std::vector<Note>& notes)
    {
        juce::MidiMessageSequence track;
        const double ticksPerSecond = 960.0 * 2.0;      // 120 bpm, 960 ticks per quarter
        track.addEvent (juce::MidiMessage::controllerEvent (1, 0, bank >= 128 ? 1 : 0), 0);
        track.addEvent (juce::MidiMessage::programChange (1, program), 0);

        for (const auto& n : notes)
        {
            track.addEvent (juce::MidiMessage::noteOn (1, n.key, (juce::uint8) n.velocity), n.start * ticksPerSecond);
            track.addEvent (juce::MidiMessage::noteOff (1, n.key), (n.start + n.length) * ticksPerSecond);
        }

        track.updateMatchedPairs();
        juce::MidiFile midi;
        midi.setTicksPerQuarterNote (960);
        midi.addTrack (track);
        juce::FileOutputStream out (juce::File (juce::String::fromUTF8 (path.c_str())));
        out.setPosition (0);
        out.truncate();
        ASSERT_TRUE (midi.writeTo (out, 0));
    }

    // A rendered WAV (any format JUCE reads) as mono: the power sum of its channels.
    std::vector<float> readMono (const std::string& path)
    {
        juce::AudioFormatManager formats;
        formats.registerBasicFormats();
        std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (juce::File (juce::String::fromUTF8 (path.c_str()))));

        if (reader == nullptr)
            return {};

        juce::AudioBuffer<float> buffer ((int) reader->numChannels, (int) reader->lengthInSamples);
        reader->read (&buffer, 0, (int) reader->lengthInSamples, 0, true, true);
        std::vector<float> out ((size_t) buffer.getNumSamples());

        for (int i = 0; i < buffer.getNumSamples(); ++i)
        {
            double sum = 0.0;
            for (int c = 0; c < buffer.getNumChannels(); ++c)
                sum += (double) buffer.getSample (c, i);
            out[(size_t) i] = (float) (sum / buffer.getNumChannels());
        }

        return out;
    }

    // Renders song.mid through FluidSynth (no reverb, no chorus) into a WAV file.
    bool renderWithFluidSynth (const std::string& font, const std::string& midi, const std::string& wav)
    {
        juce::ChildProcess process;
        juce::StringArray args { fluidSynth, "-ni", "-R", "0", "-C", "0", "-g", "0.5", "-r", "44100",
                                 "-F", juce::String::fromUTF8 (wav.c_str()), juce::String::fromUTF8 (font.c_str()),
                                 juce::String::fromUTF8 (midi.c_str()) };

        if (! process.start (args, juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr))
            return false;

        // FluidSynth falls back to its default font when it cannot load the one given.
        const auto output = process.readAllProcessOutput();
        EXPECT_FALSE (output.contains ("Failed to load")) << output;
        return process.waitForProcessToFinish (60000) && process.getExitCode() == 0 && std::filesystem::exists (wav);
    }

    struct NoteComparison
    {
        double pitchCents = 0.0;        // engine against FluidSynth
        std::vector<double> levelDb;    // per 20 ms window while the note holds, engine minus FluidSynth
        double fluidLevelDb = -200.0;
        bool unpitched = false;         // FluidSynth's note has no clear period either
    };

    // Renders the notes of one preset both ways and compares them window by window.
    std::vector<NoteComparison> compare (const std::string& font, const std::string& instrument, int bank, int program,
                                         const std::vector<Note>& notes, const TempFolder& temp)
    {
        const auto midi = temp.file ("song.mid"), ours = temp.file ("ours.wav"), theirs = temp.file ("theirs.wav");
        writeMidi (midi, bank, program, notes);
        EXPECT_TRUE (renderWithFluidSynth (font, midi, theirs));
        EXPECT_EQ (tool::runRender ({ instrument, midi, ours, "--tail", "0.5" }), 0);

        const auto a = readMono (ours), b = readMono (theirs);
        std::vector<NoteComparison> result;

        for (const auto& n : notes)
        {
            NoteComparison c;
            const auto begin = (size_t) ((n.start + 0.06) * rate), end = (size_t) ((n.start + n.length) * rate);
            const auto hz = 440.0 * std::pow (2.0, (n.key - 69) / 12.0);
            const auto pa = pitchOf (a, begin, std::min (end, begin + 8192), hz), pb = pitchOf (b, begin, std::min (end, begin + 8192), hz);
            c.pitchCents = pa > 0.0 && pb > 0.0 ? cents (pa, pb) : 1000.0;
            c.unpitched = pb == 0.0;
            c.fluidLevelDb = rmsDb (b, begin, end);

            for (auto at = begin; at + 882 <= end; at += 882)
                c.levelDb.push_back (rmsDb (a, at, at + 882) - rmsDb (b, at, at + 882));

            result.push_back (c);
        }

        return result;
    }

    // The level difference that the two programs' conventions leave between them (output gain,
    // pan law), taken as the median of all windows, is removed before comparing.
    double medianOffset (const std::vector<NoteComparison>& notes)
    {
        std::vector<double> all;
        for (const auto& n : notes)
            all.insert (all.end(), n.levelDb.begin(), n.levelDb.end());
        if (all.empty())
            return 0.0;
        std::nth_element (all.begin(), all.begin() + (long) all.size() / 2, all.end());
        return all[all.size() / 2];
    }
}

TEST (Sf2Comparison, GeneralMidiFontImportsWholeAndPlays)
{
    if (! std::filesystem::exists (generalMidiFont))
        GTEST_SKIP() << generalMidiFont << " is not installed (Debian package timgm6mb-soundfont)";

    TempFolder temp;
    ImportReport report;
    std::string error;
    ImportOptions options;
    options.streaming = false;
    ASSERT_TRUE (importSf2 (generalMidiFont, temp.file ("gm"), options, report, error)) << error;
    EXPECT_GE (report.instruments.size(), 128u);

    // Piano, nylon guitar, violin, trumpet, flute.
    for (const auto& [program, name] : std::vector<std::pair<int, const char*>> { { 0, "Piano" }, { 24, "Guitar" }, { 40, "Violin" },
                                                                                   { 56, "Trumpet" }, { 73, "Flute" } })
    {
        SCOPED_TRACE (name);
        const auto found = std::find_if (report.instruments.begin(), report.instruments.end(), [p = program] (const auto& path)
        {
            char prefix[16];
            std::snprintf (prefix, sizeof (prefix), "000-%03d ", p);
            return std::filesystem::path (path).filename().string().rfind (prefix, 0) == 0;
        });
        ASSERT_NE (found, report.instruments.end());

        MInstrument instrument;
        test::preparePlainVoices (instrument);
        ASSERT_TRUE (instrument.loadInstrument (*found)) << *found;
        instrument.setSampleRate ((float) rate);

        for (const int key : { 60, 67, 72 })
        {
            instrument.player().queueMidiEvent (0x90, 0, key, 110, 0);
            const auto out = test::render (instrument.player(), 16384).left();
            instrument.player().queueMidiEvent (0x80, 0, key, 0, 0);
            test::render (instrument.player(), 22050);

            EXPECT_GT (rmsDb (out, 2000, 16384), -50.0) << key;
            const auto hz = 440.0 * std::pow (2.0, (key - 69) / 12.0);
            const auto measured = pitchOf (out, 2646, 16384, hz);
            ASSERT_GT (measured, 0.0) << key;
            EXPECT_NEAR (cents (measured, hz), 0.0, 25.0) << key;
        }
    }
}

TEST (Sf2Comparison, SameNotesAsFluidSynthForAGeneratedFont)
{
    if (! std::filesystem::exists (fluidSynth))
        GTEST_SKIP() << "FluidSynth is not installed (Debian package fluidsynth)";

    TempFolder temp;

    // A looped sine with tuning, attenuation and an envelope that decays to a sustain level.
    writer::Sf2Recipe font;
    writer::Sf2SampleRecipe s;
    s.name = "Sine";
    s.frames.resize (44100);
    for (size_t i = 0; i < s.frames.size(); ++i)
        s.frames[i] = (std::int16_t) std::lround (16000.0 * std::sin (2.0 * M_PI * 441.0 * (double) i / rate));
    s.originalPitch = 69;
    s.pitchCorrection = -4;
    s.loopStart = 100;
    s.loopEnd = 100 + 44000;     // whole periods of 441 Hz
    font.samples.push_back (s);
    font.instruments.push_back ({ "Sine", { { { { genSampleModes, 1 }, { genFineTune, 9 }, { genInitialAttenuation, 40 },
                                                { genAttackVolEnv, -4000 }, { genDecayVolEnv, 0 }, { genSustainVolEnv, 120 },
                                                { genReleaseVolEnv, -2000 } }, 0 } } });
    font.presets.push_back ({ "Sine", 0, 0, { { {}, 0 } } });
    ASSERT_TRUE (writer::writeSf2 (temp.file ("sine.sf2"), font));

    ImportReport report;
    std::string error;
    ASSERT_TRUE (importSf2 (temp.file ("sine.sf2"), temp.file ("out"), {}, report, error)) << error;
    ASSERT_EQ (report.instruments.size(), 1u);

    const std::vector<Note> notes { { 57, 127, 0.2, 1.5 }, { 69, 127, 2.0, 1.5 }, { 76, 127, 3.8, 1.5 }, { 88, 127, 5.6, 1.5 } };
    const auto result = compare (temp.file ("sine.sf2"), report.instruments[0], 0, 0, notes, temp);
    const auto offset = medianOffset (result);

    for (size_t i = 0; i < notes.size(); ++i)
    {
        SCOPED_TRACE (notes[i].key);
        // The import plays the generators' pitch to a tenth of a cent (Sf2Import tests);
        // FluidSynth lands up to a cent below it for these tunings.
        EXPECT_NEAR (result[i].pitchCents, 0.0, 1.5);

        for (size_t w = 0; w < result[i].levelDb.size(); ++w)
            EXPECT_NEAR (result[i].levelDb[w] - offset, 0.0, 3.0) << "window " << w;
    }
}

TEST (Sf2Comparison, SameNotesAsFluidSynthForGeneralMidiPresets)
{
    if (! std::filesystem::exists (fluidSynth) || ! std::filesystem::exists (generalMidiFont))
        GTEST_SKIP() << "needs FluidSynth and " << generalMidiFont;

    TempFolder temp;
    Sf2File file;
    std::string error;
    ASSERT_TRUE (readSf2 (generalMidiFont, file, error)) << error;

    // Presets in program order that have no LFO, modulation envelope, delay stage or key scaling:
    // what they leave out (the filter, a hold stage, modulators that wait for a controller)
    // changes the level by little while a note holds.
    int compared = 0;

    std::vector<size_t> order (file.presets.size());
    std::iota (order.begin(), order.end(), 0);
    std::sort (order.begin(), order.end(), [&] (auto a, auto b) { return file.presets[a].program < file.presets[b].program; });

    for (const auto p : order)
    {
        if (compared == 6)
            break;

        const auto& preset = file.presets[p];

        if (preset.bank != 0)
            continue;

        ImportReport report;
        Sf2SampleCache cache;
        writer::InstrumentRecipe recipe;
        const auto path = temp.file ("preset" + std::to_string (p) + ".lrx");

        if (! sf2Recipe (file, p, path, temp.file ("samples"), {}, cache, recipe, report, error))
            continue;

        const bool clean = std::none_of (report.notCarried.begin(), report.notCarried.end(), [] (const auto& n)
        {
            return n.find ("LFO") != std::string::npos || n.find ("modulation envelope") != std::string::npos
                || n.find ("delay") != std::string::npos || n.find ("keynum") != std::string::npos || n.find ("scaleTuning") != std::string::npos;
        });

        if (! clean)
            continue;

        ASSERT_TRUE (writer::writeInstrument (recipe, path, error)) << error;
        SCOPED_TRACE (preset.name);
        ++compared;

        const std::vector<Note> notes { { 48, 127, 0.2, 1.0 }, { 60, 127, 1.6, 1.0 }, { 72, 127, 3.0, 1.0 } };
        const auto result = compare (generalMidiFont, path, preset.bank, preset.program, notes, temp);
        const auto offset = medianOffset (result);

        for (size_t i = 0; i < notes.size(); ++i)
        {
            SCOPED_TRACE (notes[i].key);

            if (result[i].fluidLevelDb < -60.0)
                continue;

            // Real samples leave two differences that a sine does not show: the filter that the
            // import leaves out and the two programs' interpolation weigh the partials of an
            // inharmonic tone differently, which moves its measured period by up to 3 cents; and
            // a long decay, linear in dB in the source and exponential here, parts by up to 4 dB
            // before it reaches the sustain level.
            // Layered zones (a detuned pair) beat, and a beating pair has no one period.
            const auto layers = std::count_if (recipe.groups[0].zones.begin(), recipe.groups[0].zones.end(), [&] (const auto& z)
            {
                return z.settings.lowKey <= notes[i].key && notes[i].key <= z.settings.highKey && z.settings.highVelocity >= 127;
            });

            if (! result[i].unpitched && layers == 1)
            {
                EXPECT_NEAR (result[i].pitchCents, 0.0, 3.0);
            }

            for (size_t w = 0; w < result[i].levelDb.size(); ++w)
                EXPECT_NEAR (result[i].levelDb[w] - offset, 0.0, 4.0) << "window " << w;
        }
    }

    EXPECT_EQ (compared, 6);
}
