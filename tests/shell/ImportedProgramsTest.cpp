// Fonts and SFZ files in the instrument folders, played as programs beside the instruments: the
// scan's order and names, loading a preset, the host's state naming it, and what a font changed
// or removed on disk does to a load.

#include "shell/CQRV.h"
#include "shell/InstrumentLibrary.h"
#include "shell/PluginState.h"

#include "SignalMeasures.h"

#include "writer/InstrumentWriter.h"
#include "writer/Sf2Writer.h"
#include "writer/WavWriter.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <fstream>

using namespace lrx;

namespace
{
    // Half-scale 16-bit sine at 44100 Hz. The peak is lround(0.5 × 32767) = 16384.
    std::vector<std::int16_t> sine16 (double hz, int frames)
    {
        std::vector<std::int16_t> out ((size_t) frames);

        for (int i = 0; i < frames; ++i)
            out[(size_t) i] = (std::int16_t) std::lround (0.5 * 32767.0 * std::sin (2.0 * M_PI * hz * i / 44100.0));

        return out;
    }

    struct PresetRecipe
    {
        // The preset's bank and program numbers, which also appear in its program name and path.
        int bank, program;
        std::string name;
        int semitones = 0;      // the preset's coarse tune
    };

    // A font of one looped 440 Hz sample (root 69) that every preset plays, tuned by its own
    // coarse tune.
    writer::Sf2Recipe font (const std::string& name, const std::vector<PresetRecipe>& presets)
    {
        writer::Sf2Recipe recipe;
        recipe.name = name;
        writer::Sf2SampleRecipe sample;
        sample.name = "A440";
        sample.frames = sine16 (440.0, 44100);
        sample.originalPitch = 69;
        sample.loopStart = 1000;
        sample.loopEnd = 43000;
        recipe.samples.push_back (sample);
        recipe.instruments.push_back ({ "Sine", { { { { 54, 1 } }, 0 } } });   // looped

        for (const auto& p : presets)
            recipe.presets.push_back ({ p.name, p.bank, p.program, { { { { 51, p.semitones } }, 0 } } });

        return recipe;
    }

    // A library: an instrument, a font of two presets in different banks, an SFZ file in a
    // sub-folder, and a font that does not read.
    struct Library
    {
        // createTempFile yields a unique path that does not exist yet. The constructor makes it a
        // folder and the destructor deletes it with everything inside.
        juce::File root = juce::File::createTempFile ("lrx-imports");

        Library()
        {
            root.createDirectory();
            writer::WavRecipe wav;
            wav.samples = writer::sine (440.0, 44100.0, 44100, 1);
            wav.rootKey = 69;
            EXPECT_TRUE (writer::writeWav (file ("tone.wav").toStdString(), wav));

            auto recipe = writer::defaultInstrument();
            recipe.name = "Grand";
            recipe.vendor = "Pellmark";
            writer::GroupRecipe group;
            group.name = "Main";
            group.settings = writer::defaultGroupSettings();
            group.settings.active = 1;
            group.zones.push_back ({ "tone.wav", {}, writer::defaultZoneSettings (69), {} });
            recipe.groups.push_back (group);
            std::string error;
            // The program is listed as "Grand", the instrument's name, not as the file name Piano.
            EXPECT_TRUE (writer::writeInstrument (recipe, file ("Piano.lrx").toStdString(), error)) << error;

            // Strings in bank 1, program 5, tuned up 12 semitones, and Nylon in bank 0, program
            // 24, untuned. Both play the same 440 Hz sample.
            EXPECT_TRUE (writer::writeSf2 (file ("GM.sf2").toStdString(), font ("General", { { 1, 5, "Strings", 12 }, { 0, 24, "Nylon" } })));
            // Its sample lies in the library folder, outside its own.
            juce::File (file ("Sub/Lead.SFZ")).replaceWithText ("<region> sample=../tone.wav lokey=0 hikey=127 pitch_keycenter=69\n");
            // Four bytes and nothing more. The scan leaves this font out of the programs.
            juce::File (file ("Broken.sf2")).replaceWithText ("RIFF");
        }

        ~Library() { root.deleteRecursively(); }

        // Creates the parent folder as a side effect, so nested paths such as Sub/Lead.SFZ can be
        // written straight away.
        juce::String file (const juce::String& relative) const
        {
            const auto f = root.getChildFile (relative);
            f.getParentDirectory().createDirectory();
            return f.getFullPathName();
        }

        // A preset path is the font's path, then "#", the bank, ":" and the program, for example
        // ".../GM.sf2#1:5".
        juce::String preset (int bank, int program) const
        {
            return file ("GM.sf2") + "#" + juce::String (bank) + ":" + juce::String (program);
        }
    };

    std::unique_ptr<CQRV> makeProcessor()
    {
        auto p = std::make_unique<CQRV>();
        p->setRateAndBufferSizeDetails (44100.0, 256);
        p->prepareToPlay (44100.0, 256);
        return p;
    }

    // The pitch of a note the processor plays, measured over its second tenth of a second.
    double playedHz (CQRV& p, int note, double expectedHz)
    {
        std::vector<float> left;
        juce::AudioBuffer<float> buffer (2, 256);
        juce::MidiBuffer midi;
        midi.addEvent (juce::MidiMessage::noteOn (1, note, (juce::uint8) 100), 0);

        for (int block = 0; block < 40; ++block)
        {
            buffer.clear();
            p.processBlock (buffer, midi);
            midi.clear();
            left.insert (left.end(), buffer.getReadPointer (0), buffer.getReadPointer (0) + 256);
        }

        midi.addEvent (juce::MidiMessage::allNotesOff (1), 0);
        p.processBlock (buffer, midi);
        return test::pitchOf (left, 4410, 8820, expectedHz);
    }

    // Waits up to 20 seconds for the loader. The scan also loads the first program.
    std::unique_ptr<CQRV> scanned (const Library& lib)
    {
        auto p = makeProcessor();
        p->getLoader().scanInstruments (lib.root.getFullPathName());
        EXPECT_TRUE (p->getLoader().waitForLoader (20000));
        return p;
    }
} // namespace

TEST (ImportedPrograms, TheScanListsPresetsAtTheirFontsPlaceAndSfzFilesByName)
{
    Library lib;
    auto p = scanned (lib);

    // Presets are named after their font with "bank-program name" and sorted by bank, so 0-24
    // comes before 1-5 even though it was added second.
    const juce::StringArray expected { "General: 0-24 Nylon", "General: 1-5 Strings", "Grand", "Lead" };
    ASSERT_EQ (p->getNumPrograms(), expected.size());

    for (int i = 0; i < expected.size(); ++i)
        EXPECT_EQ (p->getProgramName (i), expected[i]) << i;

    // Indices follow the program list. Index 2, the instrument file, is not checked here.
    const auto files = p->getLoader().getInstrumentFiles();
    EXPECT_EQ (files[0].getFullPathName(), lib.preset (0, 24));
    EXPECT_EQ (files[1].getFullPathName(), lib.preset (1, 5));
    EXPECT_EQ (files[3].getFullPathName(), lib.file ("Sub/Lead.SFZ"));
}

TEST (ImportedPrograms, AScanOfABigFontAndHundredsOfSfzFilesReadsOnlyHeaders)
{
    Library lib;

    // A font whose sample data holds a gigabyte (a sparse file): a scan that read it would take
    // seconds.
    auto bytes = writer::encodeSf2 (font ("Big", { { 0, 0, "Piano" } }));
    // Offset of the first occurrence of a four-byte id, or the vector's size when it is absent.
    const auto at = [&bytes] (const char* id)
    {
        for (size_t i = 0; i + 4 <= bytes.size(); ++i)
            if (std::memcmp (bytes.data() + i, id, 4) == 0)
                return i;
        return bytes.size();
    };
    // Adds extra to the 32-bit size field at the given offset, reading and writing it through
    // memcpy.
    const auto grow = [&bytes] (size_t sizeField, std::uint32_t extra)
    {
        std::uint32_t size = 0;
        std::memcpy (&size, bytes.data() + sizeField, 4);
        size += extra;
        std::memcpy (bytes.data() + sizeField, &size, 4);
    };

    // extra is 2^30 bytes. The grown fields are the RIFF size at offset 4, the sdta list size four
    // bytes before its id, and the smpl chunk size. dataEnd marks where the original sample data
    // ends.
    const std::uint32_t extra = 1u << 30;
    const auto smpl = at ("smpl");
    std::uint32_t smplSize = 0;
    std::memcpy (&smplSize, bytes.data() + smpl + 4, 4);
    const auto dataEnd = smpl + 8 + smplSize;
    grow (4, extra);
    grow (at ("sdta") - 4, extra);
    grow (smpl + 4, extra);

    {
        std::ofstream out (lib.file ("Big.sf2").toStdString(), std::ios::binary);
        out.write (reinterpret_cast<const char*> (bytes.data()), (std::streamsize) dataEnd);
        // Seeking forward leaves a gigabyte hole before the rest of the font, so the file matches
        // its grown sizes without a gigabyte being written.
        out.seekp ((std::streamoff) extra, std::ios::cur);
        out.write (reinterpret_cast<const char*> (bytes.data() + dataEnd), (std::streamsize) (bytes.size() - dataEnd));
    }

    for (int i = 0; i < 300; ++i)
        juce::File (lib.file ("Many/Region " + juce::String (i) + ".sfz")).replaceWithText ("<region> sample=../tone.wav\n");

    const auto start = std::chrono::steady_clock::now();
    // Only finding and reading the files is timed, not writing them.
    const auto files = instrumentLibrary::findInstrumentFiles (lib.root.getFullPathName());
    juce::String vendor;
    const auto programs = instrumentLibrary::readInstruments (files, vendor);
    const auto seconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();

    // 1 big-font preset + 2 GM presets + Grand + Lead + 300 generated SFZ files = 305.
    EXPECT_EQ (programs.size(), 1 + 2 + 1 + 1 + 300);
    EXPECT_EQ (programs[0].name, "Big: 0-0 Piano");
    EXPECT_LT (seconds, 0.5);
    // Stores the measured scan time in the test's output properties.
    RecordProperty ("scanMicroseconds", (int) (seconds * 1.0e6));
}

TEST (ImportedPrograms, ChoosingAProgramLoadsThePresetOrTheSfzFile)
{
    Library lib;
    auto p = scanned (lib);

    // The scan asked for the first program: the font's first preset.
    ASSERT_TRUE (p->getLoader().wasLastLoadOk()) << p->getLoader().getLastLoadFailure();
    EXPECT_EQ (p->getLoader().getLoadedPath(), lib.preset (0, 24));
    EXPECT_EQ (p->getCurrentProgram(), 0);
    EXPECT_EQ (p->getInstrument().model().name, "Nylon");
    // Nylon is untuned, so key 69 on the 440 Hz sample with root 69 plays 440 Hz.
    EXPECT_NEAR (playedHz (*p, 69, 440.0), 440.0, 1.0);

    const auto imported = p->getLoader().getImportedProgram();
    ASSERT_TRUE (imported.has_value());
    EXPECT_EQ (imported->fileName, "GM.sf2");
    EXPECT_TRUE (imported->fontPreset);
    EXPECT_EQ (imported->bank, 0);
    EXPECT_EQ (imported->program, 24);
    EXPECT_TRUE (imported->describe().startsWith ("Imported from: GM.sf2\nPreset: 0-24 Nylon")) << imported->describe();

    // The preset an octave up.
    p->setCurrentProgram (1);
    ASSERT_TRUE (p->getLoader().waitForLoader (20000));
    ASSERT_TRUE (p->getLoader().wasLastLoadOk()) << p->getLoader().getLastLoadFailure();
    EXPECT_EQ (p->getCurrentProgram(), 1);
    EXPECT_EQ (p->getInstrument().model().name, "Strings");
    // Strings' 12-semitone coarse tune doubles the pitch to 880 Hz.
    EXPECT_NEAR (playedHz (*p, 69, 880.0), 880.0, 2.0);

    // The instrument file, then the SFZ file in the sub-folder.
    p->setCurrentProgram (2);
    ASSERT_TRUE (p->getLoader().waitForLoader (20000));
    EXPECT_EQ (p->getInstrument().model().name, "Grand");
    // An instrument file is not an import, so no imported program is reported.
    EXPECT_FALSE (p->getLoader().getImportedProgram().has_value());

    p->setCurrentProgram (3);
    ASSERT_TRUE (p->getLoader().waitForLoader (20000));
    ASSERT_TRUE (p->getLoader().wasLastLoadOk()) << p->getLoader().getLastLoadFailure();
    EXPECT_EQ (p->getInstrument().model().name, "Lead");
    // The SFZ region plays tone.wav with its key centre at 69, giving 440 Hz.
    EXPECT_NEAR (playedHz (*p, 69, 440.0), 440.0, 1.0);
    ASSERT_TRUE (p->getLoader().getImportedProgram().has_value());
    EXPECT_EQ (p->getLoader().getImportedProgram()->fileName, "Lead.SFZ");
    EXPECT_FALSE (p->getLoader().getImportedProgram()->fontPreset);

    // The same SFZ file opened from outside the library may only reach into its own folder.
    const auto outside = juce::File::createTempFile ("lrx-outside");
    ASSERT_TRUE (outside.getChildFile ("Sub").createDirectory());
    ASSERT_TRUE (juce::File (lib.file ("tone.wav")).copyFileTo (outside.getChildFile ("tone.wav")));
    ASSERT_TRUE (juce::File (lib.file ("Sub/Lead.SFZ")).copyFileTo (outside.getChildFile ("Sub/Lead.sfz")));
    p->getLoader().requestInstrument (-1, outside.getChildFile ("Sub/Lead.sfz").getFullPathName(), {}, false);
    ASSERT_TRUE (p->getLoader().waitForLoader (20000));
    // The copy's sample sits at ../tone.wav, outside its own Sub folder, so the load fails. The
    // message starts with the file's path and a newline.
    EXPECT_FALSE (p->getLoader().wasLastLoadOk());
    EXPECT_TRUE (p->getLoader().getLastLoadFailure().startsWith ("Unable to load this instrument: " + outside.getChildFile ("Sub/Lead.sfz").getFullPathName() + "\n"))
        << p->getLoader().getLastLoadFailure();
    outside.deleteRecursively();

    // A font asked for as a file plays its first preset.
    p->getLoader().requestInstrument (-1, lib.file ("GM.sf2"), {}, false);
    ASSERT_TRUE (p->getLoader().waitForLoader (20000));
    // Asking for the font file loads its first preset, and the loaded path takes preset form.
    EXPECT_EQ (p->getLoader().getLoadedPath(), lib.preset (0, 24));
}

TEST (ImportedPrograms, TheStateNamesThePresetAndRestoresItWithItsSettings)
{
    Library lib;
    juce::MemoryBlock state;

    {
        auto p = scanned (lib);
        p->setCurrentProgram (1);
        ASSERT_TRUE (p->getLoader().waitForLoader (20000));
        ASSERT_TRUE (p->getLoader().wasLastLoadOk()) << p->getLoader().getLastLoadFailure();
        // Changed after the load, so the saved state must carry it and the restore must apply it.
        p->getInstrument().model().settings.gainDb = -9.0f;
        p->getStateInformation (state);
    }

    const auto parsed = pluginState::parse (state.getData(), state.getSize());
    ASSERT_TRUE (parsed.has_value());
    EXPECT_EQ (parsed->path, lib.preset (1, 5));

    auto p = makeProcessor();
    // A fresh processor with no scan: the restore alone starts the load.
    p->setStateInformation (state.getData(), (int) state.getSize());
    ASSERT_TRUE (p->getLoader().waitForLoader (20000));
    ASSERT_TRUE (p->getLoader().wasLastLoadOk()) << p->getLoader().getLastLoadFailure();
    EXPECT_EQ (p->getLoader().getLoadedPath(), lib.preset (1, 5));
    EXPECT_EQ (p->getInstrument().model().name, "Strings");
    EXPECT_FLOAT_EQ (p->getInstrument().model().settings.gainDb, -9.0f);
    EXPECT_NEAR (playedHz (*p, 69, 880.0), 880.0, 2.0);
}

TEST (ImportedPrograms, AFontChangedOrRemovedAfterSavingLoadsWhatIsThereOrFailsClearly)
{
    Library lib;
    juce::MemoryBlock state;

    {
        auto p = scanned (lib);
        p->setCurrentProgram (1);
        ASSERT_TRUE (p->getLoader().waitForLoader (20000));
        p->getStateInformation (state);

        // The processors below restore the state alone, without a scan of this folder first.
        p->getSettings()->removeValue (InstrumentLoader::instrumentFolderKey());
    }

    const auto restore = [&state]
    {
        auto p = makeProcessor();
        p->setStateInformation (state.getData(), (int) state.getSize());
        EXPECT_TRUE (p->getLoader().waitForLoader (20000));
        return p;
    };

    // Changed: the preset is still there, retuned and renamed; what is there now plays.
    ASSERT_TRUE (writer::writeSf2 (lib.file ("GM.sf2").toStdString(), font ("General", { { 1, 5, "Violins", 7 } })));
    {
        auto p = restore();
        ASSERT_TRUE (p->getLoader().wasLastLoadOk()) << p->getLoader().getLastLoadFailure();
        EXPECT_EQ (p->getInstrument().model().name, "Violins");
        EXPECT_NEAR (playedHz (*p, 69, 440.0 * std::pow (2.0, 7.0 / 12.0)), 440.0 * std::pow (2.0, 7.0 / 12.0), 2.0);
    }

    // The preset gone from the font.
    ASSERT_TRUE (writer::writeSf2 (lib.file ("GM.sf2").toStdString(), font ("General", { { 0, 24, "Nylon" } })));
    {
        auto p = restore();
        EXPECT_FALSE (p->getLoader().wasLastLoadOk());
        // The failure message names the preset as bank:program and the font by its file name.
        EXPECT_EQ (p->getLoader().getLastLoadFailure(), "The preset 1:5 is no longer in GM.sf2");
        EXPECT_NE (p->getLoader().getLoadedPath(), lib.preset (1, 5));
        // Playing must still work after the failed load; the measured pitch is not checked.
        playedHz (*p, 69, 440.0);
    }

    // The font gone.
    ASSERT_TRUE (juce::File (lib.file ("GM.sf2")).deleteFile());
    {
        auto p = restore();
        EXPECT_FALSE (p->getLoader().wasLastLoadOk());
        // With the font file gone, the message carries the whole preset path instead.
        EXPECT_EQ (p->getLoader().getLastLoadFailure(), "Unable to load this instrument: " + lib.preset (1, 5));
        playedHz (*p, 69, 440.0);
    }
}

TEST (ImportedPrograms, TheInfoBoxReportIsCutWithACount)
{
    ImportedProgram program;
    program.fileName = "Strings.sfz";

    // With nothing else set, the report is only the header line.
    EXPECT_EQ (program.describe(), "Imported from: Strings.sfz");

    // More entries than are shown go into both lists, so each one is cut.
    for (int i = 0; i < ImportedProgram::maxNotCarriedShown + 3; ++i)
        program.notCarried.add ("op" + juce::String (i));

    for (int i = 0; i < ImportedProgram::maxWarningsShown + 2; ++i)
        program.warnings.add ("warning " + juce::String (i));

    const auto lines = juce::StringArray::fromLines (program.describe());
    // The lines are the header, one "Not carried" line, the shown warnings, and one "... and 2
    // more" line.
    ASSERT_EQ (lines.size(), 1 + 1 + ImportedProgram::maxWarningsShown + 1);
    EXPECT_TRUE (lines[1].startsWith ("Not carried: op0, op1, "));
    EXPECT_TRUE (lines[1].endsWith (", op11, ... and 3 more")) << lines[1];
    EXPECT_EQ (lines[2], "warning 0");
    EXPECT_EQ (lines[lines.size() - 1], "... and 2 more");

    program.fontPreset = true;
    program.bank = 128;
    program.program = 0;
    program.presetName = "Standard";
    // The preset line, "bank-program name", goes right after the header only when fontPreset is
    // set.
    EXPECT_TRUE (program.describe().startsWith ("Imported from: Strings.sfz\nPreset: 128-0 Standard\nNot carried: "));
}
