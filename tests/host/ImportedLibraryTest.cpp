#include "HostHarness.h"

#include "RenderedWav.h"
#include "VoiceTestKit.h"
#include "writer/InstrumentWriter.h"
#include "writer/Sf2Writer.h"
#include "writer/WavWriter.h"

#include <FLAC/stream_encoder.h>
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <fstream>
#include <limits>

// SoundFont and SFZ files dropped into a plug-in's instrument folder, beside an instrument file:
// each font preset and each SFZ file is a program, named and ordered as the library lists them,
// plays at its pitch and level and exactly as `lrx import` of the same file rendered by
// `lrx render`, comes back from a saved state, and a font gone by the time a state is restored
// fails that load without taking the plug-in down.
using namespace lrxhost;

namespace
{
    constexpr double rate = 44100.0;
    constexpr int block = 512;

    // SoundFont generators.
    constexpr int genPan = 17, genSampleModes = 54;

    std::vector<std::int16_t> sine16 (double hz, size_t frames)
    {
        std::vector<std::int16_t> out (frames);
        for (size_t i = 0; i < frames; ++i)
            out[i] = (std::int16_t) std::lround (16384.0 * std::sin (2.0 * juce::MathConstants<double>::pi * hz * (double) i / rate));
        return out;
    }

    lrx::writer::Sf2ZoneRecipe zone (int link, std::vector<std::pair<int, int>> generators = {})
    {
        return { std::move (generators), link };
    }

    // Three presets, listed out of bank/program order: an unlooped 300 Hz sine at key 60, a
    // 441 Hz sine at key 69, 0.2 s long, looped over 44 whole periods before its end, and a stereo pair
    // (200 Hz left, 500 Hz right, at key 60).
    lrx::writer::Sf2Recipe bellsFont()
    {
        using namespace lrx::writer;
        Sf2Recipe font;
        font.name = "Test Font";
        font.samples.push_back ({ "plain", sine16 (300.0, 88200), 44100, 60 });
        font.samples.push_back ({ "looped", sine16 (441.0, 8820), 44100, 69, 0, 4400, 8800 });
        font.samples.push_back ({ "left", sine16 (200.0, 66150), 44100, 60, 0, 0, 0, 4, 3 });
        font.samples.push_back ({ "right", sine16 (500.0, 66150), 44100, 60, 0, 0, 0, 2, 2 });
        font.instruments.push_back ({ "plain", { zone (0) } });
        font.instruments.push_back ({ "looped", { zone (1, { { genSampleModes, 1 } }) } });
        font.instruments.push_back ({ "pair", { zone (2, { { genPan, -500 } }), zone (3, { { genPan, 500 } }) } });
        font.presets.push_back ({ "Stereo", 8, 2, { zone (2) } });
        font.presets.push_back ({ "Bell", 0, 5, { zone (1) } });
        font.presets.push_back ({ "Sine", 0, 0, { zone (0) } });
        return font;
    }

    // One preset, its 550 Hz sine at key 69 stored as Ogg Vorbis.
    lrx::writer::Sf2Recipe chimesFont()
    {
        lrx::writer::Sf2Recipe font;
        font.name = "Vorbis Font";
        font.vorbis = true;
        font.samples.push_back ({ "chime", sine16 (550.0, 66150), 44100, 69 });
        font.instruments.push_back ({ "chime", { zone (0) } });
        font.presets.push_back ({ "Chime", 0, 1, { zone (0) } });
        return font;
    }

    // A 16-bit mono FLAC file, through libFLAC (the host tests carry no audio format readers).
    bool writeFlac (const std::string& path, const std::vector<float>& samples)
    {
        auto* encoder = FLAC__stream_encoder_new();
        FLAC__stream_encoder_set_channels (encoder, 1);
        FLAC__stream_encoder_set_bits_per_sample (encoder, 16);
        FLAC__stream_encoder_set_sample_rate (encoder, (unsigned) rate);
        bool ok = FLAC__stream_encoder_init_file (encoder, path.c_str(), nullptr, nullptr) == FLAC__STREAM_ENCODER_INIT_STATUS_OK;

        std::vector<FLAC__int32> frames;
        for (auto v : samples)
            frames.push_back ((FLAC__int32) std::lround (v * 32767.0f));

        ok = ok && FLAC__stream_encoder_process_interleaved (encoder, frames.data(), (unsigned) frames.size());
        ok = FLAC__stream_encoder_finish (encoder) && ok;
        FLAC__stream_encoder_delete (encoder);
        return ok;
    }

    // The library: Bells.sf2, Chimes.sf3, Organ.lrx (a 261.6 Hz sine at key 60) and Pad.sfz, whose
    // keys up to 64 play a 250 Hz WAV sine (key 60) and the keys above a 400 Hz FLAC one (key 72),
    // both at -6 dB.
    void writeLibrary (const juce::File& folder)
    {
        using namespace lrx::writer;
        folder.createDirectory();
        const auto path = [&] (const char* name) { return folder.getChildFile (name).getFullPathName().toStdString(); };

        ASSERT_TRUE (writeSf2 (path ("Bells.sf2"), bellsFont()));
        ASSERT_TRUE (writeSf2 (path ("Chimes.sf3"), chimesFont()));

        WavRecipe organTone;
        organTone.samples = sine (261.6, rate, 88200, 1);
        ASSERT_TRUE (writeWav (path ("organ.wav"), organTone));
        auto organ = defaultInstrument();
        organ.name = "Organ";
        GroupRecipe group;
        group.settings = defaultGroupSettings();
        group.settings.active = 1;
        group.zones.push_back ({ "organ.wav", {}, defaultZoneSettings (60), {} });
        organ.groups.push_back (group);
        std::string error;
        ASSERT_TRUE (writeInstrument (organ, path ("Organ.lrx"), error)) << error;

        WavRecipe low;
        low.samples = sine (250.0, rate, 66150, 1);
        ASSERT_TRUE (writeWav (path ("pad-low.wav"), low));
        ASSERT_TRUE (writeFlac (path ("pad-high.flac"), sine (400.0, rate, 66150, 1)));
        std::ofstream (path ("Pad.sfz")) << "<region> sample=pad-low.wav hikey=64 pitch_keycenter=60 volume=-6\n"
                                            "<region> sample=pad-high.flac lokey=65 pitch_keycenter=72 volume=-6\n";
    }

    // A copy of the built plug-in in a folder of its own, its library beside it (inside the bundle
    // for LV2).
    struct Installation
    {
        juce::File root = juce::File::createTempFile ("lrx-imported");
        juce::File library;
        std::unique_ptr<juce::AudioPluginFormat> format;
        juce::String identifier;

        explicit Installation (Format kind)
        {
            root.createDirectory();
            library = root.getChildFile ("Player.instruments");

            if (kind == Format::vst2)
            {
                juce::File (vst2Path()).copyFileTo (root.getChildFile ("Player.so"));
                identifier = root.getChildFile ("Player.so").getFullPathName();
                format = std::make_unique<juce::VSTPluginFormat>();
            }
            else if (kind == Format::vst3)
            {
                const auto bundle = root.getChildFile ("Player.vst3");
                juce::File (LRX_VST3_PATH).copyDirectoryTo (bundle);
                const auto binaries = bundle.getChildFile ("Contents").getChildFile ("x86_64-linux");
                binaries.getChildFile ("VORNTAL_Piano_v3.so").moveFileTo (binaries.getChildFile ("Player.so"));
                identifier = bundle.getFullPathName();
                format = std::make_unique<juce::VST3PluginFormat>();
            }
            else
            {
                juce::File (juce::String (LRX_LV2_FOLDER) + "/VORNTAL_Piano_v3.lv2").copyDirectoryTo (root.getChildFile ("Player.lv2"));
                library = root.getChildFile ("Player.lv2").getChildFile ("Player.instruments");
                auto lv2 = std::make_unique<juce::LV2PluginFormat>();
                lv2->searchPathsForPlugins (juce::FileSearchPath (root.getFullPathName()), false, false);
                identifier = LRX_LV2_URI;
                format = std::move (lv2);
            }

            writeLibrary (library);
        }

        ~Installation()
        {
            format.reset();
            root.deleteRecursively();
        }

        std::unique_ptr<juce::AudioPluginInstance> load()
        {
            juce::OwnedArray<juce::PluginDescription> found;
            format->findAllTypesForFile (found, identifier);

            if (found.size() != 1)
            {
                ADD_FAILURE() << "found " << found.size() << " plug-ins in " << identifier;
                return {};
            }

            juce::String error;
            auto instance = format->createInstanceFromDescription (*found[0], rate, block, error);
            EXPECT_NE (instance, nullptr) << error;

            // Rendered as a bounce is: the blocks come far faster than real time, and live, a
            // stream refill still on its way when its block plays sounds silent there.
            if (instance != nullptr)
            {
                instance->setNonRealtime (true);
                instance->prepareToPlay (rate, block);
            }

            return instance;
        }
    };

    using Channels = std::array<std::vector<float>, 2>;

    // Renders the main output pair for `frames`, one note (none for key -1) starting with the
    // first block and released after `held` frames.
    Channels play (juce::AudioPluginInstance& instance, int key, int velocity, int frames, int held)
    {
        Channels out;
        juce::AudioBuffer<float> buffer (juce::jmax (instance.getTotalNumInputChannels(), instance.getTotalNumOutputChannels()), block);

        for (int at = 0; at < frames; at += block)
        {
            buffer.clear();
            juce::MidiBuffer midi;

            if (key >= 0 && at == 0)
                midi.addEvent (juce::MidiMessage::noteOn (1, key, (juce::uint8) velocity), 0);

            if (key >= 0 && held >= at && held < at + block)
                midi.addEvent (juce::MidiMessage::noteOff (1, key), held - at);

            instance.processBlock (buffer, midi);

            for (int c = 0; c < 2; ++c)
                out[(size_t) c].insert (out[(size_t) c].end(), buffer.getReadPointer (c), buffer.getReadPointer (c) + block);
        }

        return out;
    }

    float peakOf (const std::vector<float>& x)
    {
        float peak = 0.0f;
        for (auto v : x)
            peak = std::max (peak, std::abs (v));
        return peak;
    }

    juce::String chunkPath (Format kind, juce::AudioPluginInstance& instance)
    {
        return juce::String::fromUTF8 (parseChunk (pluginChunk (kind, instance)).path.c_str());
    }

    // Waits until the state names the program and its key sounds at its pitch (in the left
    // channel), then lets the note die away. The state names a program as soon as it is asked
    // for, while the one before may still be playing.
    bool waitForProgram (Format kind, juce::AudioPluginInstance& instance, const juce::String& pathEnd, int key, double hz)
    {
        for (int attempt = 0; attempt < 200; ++attempt)
        {
            if (chunkPath (kind, instance).endsWith (pathEnd))
            {
                const auto probe = play (instance, key, 100, 4 * block, 3 * block);
                const auto heard = lrx::test::measureFrequency (probe[0], rate, 256, 3 * block);

                for (int settle = 0; settle < 40; ++settle)
                    if (peakOf (play (instance, -1, 0, 4 * block, 0)[0]) < 1e-6f)
                        break;

                if (heard > 0.0 && std::abs (lrx::test::cents (heard, hz)) < 10.0)
                    return true;
            }

            play (instance, -1, 0, block, 0);
            juce::Thread::sleep (25);
        }

        return false;
    }

    // The host state with the plug-in's chunk naming another instrument path. Only LV2's (the
    // chunk, base-64 encoded, in a Turtle string) is rewritten: the other formats change programs.
    juce::MemoryBlock lv2StateNaming (const juce::MemoryBlock& hostState, const juce::String& path)
    {
        auto text = hostState.toString();
        const auto property = text.indexOf (":StateString>");

        if (property < 0)
            return hostState;

        const auto open = text.indexOfChar (property, '"');
        const auto close = text.indexOfChar (open + 1, '"');

        const auto chunk = pluginChunkFromHostState (Format::lv2, hostState);
        const auto* bytes = static_cast<const char*> (chunk.getData());
        const auto pathBytes = (size_t) (static_cast<const char*> (std::memchr (bytes, 0, chunk.getSize())) - bytes);

        juce::MemoryBlock changed;
        changed.append (path.toRawUTF8(), path.getNumBytesAsUTF8());
        changed.append (bytes + pathBytes, chunk.getSize() - pathBytes);

        text = text.substring (0, open + 1) + changed.toBase64Encoding() + text.substring (close);
        return juce::MemoryBlock (text.toRawUTF8(), text.getNumBytesAsUTF8());
    }

    // Asks for a program unless it is the one loaded (a restored state loads again whatever it names).
    void selectProgram (Format kind, juce::AudioPluginInstance& instance, int index, const juce::File& file, const juce::String& preset)
    {
        if (chunkPath (kind, instance) == file.getFullPathName() + preset)
            return;

        if (kind != Format::lv2)
        {
            instance.setCurrentProgram (index);
            return;
        }

        juce::MemoryBlock state;
        instance.getStateInformation (state);
        const auto changed = lv2StateNaming (state, file.getFullPathName() + preset);
        instance.setStateInformation (changed.getData(), (int) changed.getSize());
    }

    // `lrx import` of the file (one preset of a font), rendered by `lrx render` with the note at
    // one second, held `held` frames; the render from the note on.
    Channels renderImported (const juce::File& source, const juce::String& preset, int key, int velocity, int frames, int held,
                             const juce::File& work)
    {
        const auto run = [] (const juce::StringArray& args)
        {
            juce::ChildProcess process;
            EXPECT_TRUE (process.start (args, juce::ChildProcess::wantStdErr)) << args.joinIntoString (" ");
            const auto output = process.readAllProcessOutput();
            EXPECT_EQ (process.getExitCode(), 0u) << args.joinIntoString (" ") << "\n" << output;
        };

        work.deleteRecursively();
        work.createDirectory();
        juce::File instrument;

        if (preset.isEmpty())
        {
            instrument = work.getChildFile ("imported.lrx");
            run ({ LRX_TOOL_PATH, "import", source.getFullPathName(), instrument.getFullPathName() });
        }
        else
        {
            run ({ LRX_TOOL_PATH, "import", source.getFullPathName(), work.getFullPathName(), "--preset", preset.substring (1) });
            const auto found = work.findChildFiles (juce::File::findFiles, false, "*.lrx");
            EXPECT_EQ (found.size(), 1);
            instrument = found.isEmpty() ? juce::File() : found[0];
        }

        // 120 beats a minute at 441 ticks a beat: 50 frames a tick.
        std::vector<std::uint8_t> track;
        const auto event = [&] (int ticks, std::initializer_list<std::uint8_t> bytes)
        {
            if (ticks >= 128)
                track.push_back ((std::uint8_t) (0x80 | (ticks >> 7)));
            track.push_back ((std::uint8_t) (ticks & 0x7f));
            track.insert (track.end(), bytes);
        };
        event (882, { 0x90, (std::uint8_t) key, (std::uint8_t) velocity });
        event (held / 50, { 0x80, (std::uint8_t) key, 0x00 });
        event (0, { 0xff, 0x2f, 0x00 });

        juce::MemoryOutputStream midi;
        midi.write ("MThd\0\0\0\6\0\0\0\1\1\xb9", 14);
        midi.write ("MTrk", 4);
        midi.writeIntBigEndian ((int) track.size());
        midi.write (track.data(), track.size());
        const auto song = work.getChildFile ("note.mid");
        song.replaceWithData (midi.getData(), midi.getDataSize());

        const auto wav = work.getChildFile ("render.wav");
        run ({ LRX_TOOL_PATH, "render", instrument.getFullPathName(), song.getFullPathName(), wav.getFullPathName(), "--tail", "1" });

        const auto rendered = lrx::test::readRenderedWav (wav.getFullPathName().toStdString());
        Channels out;

        for (size_t c = 0; c < 2 && c < rendered.data.size(); ++c)
        {
            const auto& x = rendered.data[c];
            const auto from = std::min (x.size(), (size_t) 44100);
            out[c].assign (x.begin() + (std::ptrdiff_t) from, x.begin() + (std::ptrdiff_t) std::min (x.size(), from + (size_t) frames));
        }

        return out;
    }

    struct ProgramRow
    {
        int index;
        const char* name;
        const char* file;
        const char* preset;   // "#bank:program" for a font preset
        int key;
        double leftHz, rightHz;
        double levelDb;       // of the left channel against the sample's, at velocity 127; NaN: not checked
    };

    constexpr double unchecked = std::numeric_limits<double>::quiet_NaN();

    const std::vector<ProgramRow>& programs()
    {
        static const std::vector<ProgramRow> rows {
            { 0, "Test Font: 0-0 Sine", "Bells.sf2", "#0:0", 60, 300.0, 300.0, 0.0 },
            { 1, "Test Font: 0-5 Bell", "Bells.sf2", "#0:5", 76, 441.0 * std::pow (2.0, 7.0 / 12.0), 441.0 * std::pow (2.0, 7.0 / 12.0), 0.0 },
            { 2, "Test Font: 8-2 Stereo", "Bells.sf2", "#8:2", 60, 200.0, 500.0, 0.0 },
            { 3, "Vorbis Font: 0-1 Chime", "Chimes.sf3", "#0:1", 69, 550.0, 550.0, 0.0 },
            { 4, "Organ", "Organ.lrx", "", 60, 261.6, 261.6, unchecked },
            { 5, "Pad", "Pad.sfz", "", 60, 250.0, 250.0, -6.0 },
            { 5, "Pad", "Pad.sfz", "", 72, 400.0, 400.0, -6.0 },
        };
        return rows;
    }

    // How many frames later b starts to sound than a (both start from silence).
    int alignment (const std::vector<float>& a, const std::vector<float>& b)
    {
        const auto onset = [] (const std::vector<float>& x)
        {
            const auto loud = std::find_if (x.begin(), x.end(), [] (float v) { return std::abs (v) > 1e-3f; });
            return (int) (loud - x.begin());
        };

        return onset (b) - onset (a);
    }
}

class ImportedLibrary : public ::testing::TestWithParam<Format> {};

TEST_P (ImportedLibrary, ProgramsPlayAsTheirImportAndComeBackFromState)
{
    const auto kind = GetParam();
    Installation installation (kind);
    auto instance = installation.load();
    ASSERT_NE (instance, nullptr);

    // LV2 hosts take programs from the bundle's manifest, written when it was built.
    if (kind != Format::lv2)
    {
        ASSERT_EQ (instance->getNumPrograms(), 6);

        for (const auto& row : programs())
        {
            const auto shown = instance->getProgramName (row.index);

            // A version-2 host gets at most 24 bytes.
            if (kind == Format::vst2 && std::strlen (row.name) > 24)
                EXPECT_TRUE (juce::String (row.name).startsWith (shown) && shown.length() >= 18) << shown;
            else
                EXPECT_EQ (shown, row.name);
        }
    }

    // The library's first program loads by itself.
    ASSERT_TRUE (waitForProgram (kind, *instance, "Bells.sf2#0:0", 60, 300.0));

    constexpr int frames = 44100, held = 33050;   // a whole number of MIDI ticks
    const double sampleRms = 0.5 / std::sqrt (2.0);

    for (const auto& row : programs())
    {
        SCOPED_TRACE (juce::String (row.name) + ", key " + juce::String (row.key));
        const auto file = installation.library.getChildFile (row.file);
        selectProgram (kind, *instance, row.index, file, row.preset);
        ASSERT_TRUE (waitForProgram (kind, *instance, juce::String (row.file) + row.preset, row.key, row.leftHz));

        const auto played = play (*instance, row.key, 127, frames, held);
        const double expectedHz[] = { row.leftHz, row.rightHz };

        for (size_t c = 0; c < 2; ++c)
            EXPECT_NEAR (lrx::test::cents (lrx::test::measureFrequency (played[c], rate, 2000, 30000), expectedHz[c]), 0.0, 2.0) << "channel " << c;

        // The looped preset's sample ends after 0.2 s: its loop keeps the level to the release.
        if (! std::isnan (row.levelDb))
        {
            for (const auto& [from, to] : { std::pair (2000, 8000), std::pair (20000, 32000) })
                EXPECT_NEAR (lrx::test::toDb (lrx::test::rms (played[0], (size_t) from, (size_t) to) / sampleRms), row.levelDb, 0.5) << from;
        }

        if (std::string (row.file).ends_with (".lrx"))
            continue;

        const auto reference = renderImported (file, row.preset, row.key, 127, frames, held,
                                               installation.root.getChildFile ("imported"));
        ASSERT_EQ (reference[0].size(), (size_t) frames);
        const auto lag = alignment (reference[0], played[0]);
        EXPECT_EQ (lag, 0);

        const auto peak = peakOf (reference[0]);
        ASSERT_GT (peak, 0.1f);

        for (size_t c = 0; c < 2; ++c)
        {
            float largest = 0.0f;
            for (int i = std::max (0, -lag); i < frames - std::max (0, lag); ++i)
                largest = std::max (largest, std::abs (reference[c][(size_t) i] - played[c][(size_t) (i + lag)]));
            EXPECT_LE (largest, peak * 1e-4f) << "channel " << c;
        }
    }

    // A preset other than the first, saved and restored into a fresh instance; then the same state
    // with the font gone: that load fails, and the plug-in still changes programs.
    const auto& stereo = programs()[2];
    selectProgram (kind, *instance, stereo.index, installation.library.getChildFile (stereo.file), stereo.preset);
    ASSERT_TRUE (waitForProgram (kind, *instance, "Bells.sf2#8:2", 60, 200.0));
    juce::MemoryBlock saved;
    instance->getStateInformation (saved);
    EXPECT_EQ (chunkPath (kind, *instance), installation.library.getChildFile ("Bells.sf2").getFullPathName() + "#8:2");
    instance.reset();

    {
        auto restored = installation.load();
        ASSERT_NE (restored, nullptr);
        restored->setStateInformation (saved.getData(), (int) saved.getSize());
        ASSERT_TRUE (waitForProgram (kind, *restored, "Bells.sf2#8:2", 60, 200.0));
        const auto played = play (*restored, 60, 127, 16384, 16384);
        EXPECT_NEAR (lrx::test::cents (lrx::test::measureFrequency (played[1], rate, 2000, 16000), 500.0), 0.0, 2.0);
    }

    ASSERT_TRUE (installation.library.getChildFile ("Bells.sf2").deleteFile());
    auto orphan = installation.load();
    ASSERT_NE (orphan, nullptr);
    ASSERT_TRUE (waitForProgram (kind, *orphan, "Chimes.sf3#0:1", 69, 550.0));
    orphan->setStateInformation (saved.getData(), (int) saved.getSize());

    // The failed load leaves the instrument as it was, and the state names it again.
    for (int i = 0; i < 200 && chunkPath (kind, *orphan).contains ("Bells.sf2"); ++i)
    {
        ASSERT_TRUE (renderBlock (*orphan, block, i % 8 == 0));
        juce::Thread::sleep (25);
    }

    EXPECT_TRUE (chunkPath (kind, *orphan).endsWith ("Chimes.sf3#0:1")) << chunkPath (kind, *orphan);
    const auto kept = play (*orphan, 69, 127, 8192, 8192);
    EXPECT_NEAR (lrx::test::cents (lrx::test::measureFrequency (kept[0], rate, 1000, 8000), 550.0), 0.0, 2.0);

    const auto& organ = programs()[4];
    selectProgram (kind, *orphan, kind != Format::lv2 ? 1 : organ.index, installation.library.getChildFile (organ.file), "");
    EXPECT_TRUE (waitForProgram (kind, *orphan, "Organ.lrx", 60, 261.6));
}

INSTANTIATE_TEST_SUITE_P (Formats, ImportedLibrary, ::testing::Values (Format::vst2, Format::vst3, Format::lv2),
                          [] (const auto& instance) { return formatName (instance.param); });
