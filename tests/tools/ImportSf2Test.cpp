/*
 * Tests SoundFont import by building fonts in memory with the writer's recipes, encoding them to
 * bytes, parsing them with readSf2 and mapping one preset with sf2Recipe into an instrument recipe
 * whose zone settings, report and error text are checked. Damage tests copy good bytes, patch
 * fields found by chunkData and expect a refusal or a warning. Other tests run tool::runImport on
 * files in a TempFolder, load the written .lrx into MInstrument, render notes and measure pitch in
 * cents and level in dB. Mapped keeps its TempFolder alive because sf2Recipe is given output paths
 * inside it.
 */
#include "FileFixtures.h"
#include "VoiceTestKit.h"
#include "import/Importer.h"
#include "lrx/Commands.h"
#include "MInstrument.h"
#include "model/MWaveFile.h"
#include "writer/Sf2Writer.h"
#include "writer/WavWriter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <map>

using namespace lrx;
using namespace lrx::import;
using lrx::testing::TempFolder;

namespace
{
    // Peak is a fraction of 16-bit full scale, so peak 0.5 gives lround (16383.5), a crest of
    // 16384, and frame i holds sin (2π·hz·i/rate).
    std::vector<std::int16_t> sine16 (double hz, int frames, double peak = 0.5, double rate = 44100.0)
    {
        std::vector<std::int16_t> out ((size_t) frames);
        for (int i = 0; i < frames; ++i)
            out[(size_t) i] = (std::int16_t) std::lround (peak * 32767.0 * std::sin (2.0 * M_PI * hz * i / rate));
        return out;
    }

    // One 440 Hz sample (root 69, 44100 frames, loop 100..44000), one instrument of one zone and
    // one preset, each with the given generators.
    writer::Sf2Recipe oneZone (std::vector<std::pair<int, int>> instrumentGens, std::vector<std::pair<int, int>> presetGens = {})
    {
        writer::Sf2Recipe font;
        writer::Sf2SampleRecipe s;
        s.name = "A440";
        s.frames = sine16 (440.0, 44100);
        s.originalPitch = 69;
        s.loopStart = 100;
        s.loopEnd = 44000;
        font.samples.push_back (s);
        // The trailing number of each zone is its link: sample 0 for the instrument zone and
        // instrument 0 for the preset zone; other tests use -1 for a global zone.
        font.instruments.push_back ({ "Sine", { { instrumentGens, 0 } } });
        font.presets.push_back ({ "Sine Preset", 0, 0, { { presetGens, 0 } } });
        return font;
    }

    // Result of one mapping: ok is false when readSf2 or sf2Recipe failed, and error then says
    // why; report holds what was dropped or warned about even on success.
    struct Mapped
    {
        bool ok = false;
        writer::InstrumentRecipe recipe;
        ImportReport report;
        std::string error;
        TempFolder temp;

        // Settings of zone i in the first group; at() throws when the group or zone is missing, so
        // a bad mapping fails the test instead of reading past the end.
        const MZoneSettings& zone (size_t i = 0) const { return recipe.groups.at (0).zones.at (i).settings; }
    };

    // A failed readSf2 returns with ok false and an empty report; a fresh Sf2SampleCache is used
    // on each call, so mappings never share decoded samples.
    std::unique_ptr<Mapped> mapBytes (const std::vector<std::uint8_t>& bytes, size_t preset = 0)
    {
        auto m = std::make_unique<Mapped>();
        Sf2File file;

        if (! readSf2 (bytes, file, m->error))
            return m;

        Sf2SampleCache cache;
        m->ok = sf2Recipe (file, preset, m->temp.file ("x.lrx"), m->temp.file ("samples"), {}, cache, m->recipe, m->report, m->error, &bytes);
        return m;
    }

    // Always maps preset 0 of the freshly encoded font.
    std::unique_ptr<Mapped> map (const writer::Sf2Recipe& font) { return mapBytes (writer::encodeSf2 (font)); }

    // The data offset of the first chunk with this id (RIFF chunks are found by their ids).
    size_t chunkData (const std::vector<std::uint8_t>& bytes, const char* id)
    {
        // Scans every byte offset for the four-byte id instead of walking the chunk tree, so the
        // first match anywhere wins; the result is 8 past the match (past id and size), and 0 when
        // nothing matches.
        for (size_t i = 0; i + 8 <= bytes.size(); ++i)
            if (std::memcmp (bytes.data() + i, id, 4) == 0)
                return i + 8;
        return 0;
    }

    // Writes v least significant byte first, the byte order RIFF uses for sizes and SF2 uses for
    // record fields.
    void put32 (std::vector<std::uint8_t>& b, size_t at, std::uint32_t v)
    {
        for (int i = 0; i < 4; ++i)
            b[at + (size_t) i] = (std::uint8_t) (v >> (8 * i));
    }

    using lrx::test::cents;
    using lrx::test::rms;

    // The imported sine (440 Hz, tuned down 104 cents) plays at its pitch and this level on every key.
    void expectPitchAndLevel (const std::string& path, double levelDb)
    {
        MInstrument instrument;
        test::preparePlainVoices (instrument);
        ASSERT_TRUE (instrument.loadInstrument (path)) << path;
        instrument.setSampleRate (44100.0f);

        // RMS of a sine with peak 0.5, about 0.354, the 0 dB reference for the measured level.
        const double sourceRms = 0.5 / std::sqrt (2.0);

        // Keys on both sides of the root 69 and far from it, so any error in key tracking shows
        // up.
        for (const int key : { 30, 57, 68, 69, 70, 81, 100 })
        {
            // Note on at velocity 127, half a second rendered, then note off and 4000 more frames
            // so the release ends before the next key.
            instrument.player().queueMidiEvent (0x90, 0, key, 127, 0);
            const auto out = test::render (instrument.player(), 22050).left();
            instrument.player().queueMidiEvent (0x80, 0, key, 0, 0);
            test::render (instrument.player(), 4000);

            // Key minus root, less 1.04 semitones: coarse -1 (-100 cents), fine -7 and pitch
            // correction +3 give -104 cents, so key 69 expects about 414.4 Hz.
            const auto expected = 440.0 * std::pow (2.0, (key - 69 - 1 - 0.04) / 12.0);
            // Measuring between frames 2000 and 22000 skips the onset; within 1 cent of the
            // expected pitch.
            EXPECT_NEAR (cents (test::measureFrequency (out, 44100.0, 2000, 22000), expected), 0.0, 1.0) << key;
            EXPECT_NEAR (test::toDb (rms (out, 2000, 22000) / sourceRms), levelDb, 0.5) << key;
        }
    }
}

TEST (Sf2Import, EachGeneratorLandsInItsField)
{
    struct Row
    {
        const char* what;
        std::vector<std::pair<int, int>> gens;
        std::function<void (const MZoneSettings&)> check;
    };

    // Worked numbers: coarse 2 and fine -30 give 200 - 30 = 170 cents; pan -250 tenths of a
    // percent gives -0.5; 60 cB attenuation at 0.4 gives 2.4 dB; offsets give start 0 + 10, end
    // 44100 - 10 = 44090, loop 100 + 5 and 44000 - 5; sustain 200 cB is -20 dB; with no sample
    // modes the zone plays to its end, and scale tuning 0 gives fixed pitch.
    const std::vector<Row> rows {
        { "key and velocity ranges", { { genKeyRange, writer::sf2Range (40, 80) }, { genVelRange, writer::sf2Range (10, 100) } },
          [] (auto& z) { EXPECT_EQ (z.lowKey, 40); EXPECT_EQ (z.highKey, 80); EXPECT_EQ (z.lowVelocity, 10); EXPECT_EQ (z.highVelocity, 100); } },
        { "root from the sample", {}, [] (auto& z) { EXPECT_EQ (z.rootKey, 69); EXPECT_EQ (z.playback, playbackToEnd); } },
        { "overridingRootKey", { { genOverridingRootKey, 72 } }, [] (auto& z) { EXPECT_EQ (z.rootKey, 72); } },
        { "coarse and fine tune", { { genCoarseTune, 2 }, { genFineTune, -30 } }, [] (auto& z) { EXPECT_NEAR (z.fineTune, 170.0, 0.5); } },
        { "scaleTuning 0", { { genScaleTuning, 0 } }, [] (auto& z) { EXPECT_EQ (z.fixedPitch, 1); } },
        { "loop", { { genSampleModes, 1 } },
          [] (auto& z) { EXPECT_EQ (z.playback, playbackSustainLoop); EXPECT_EQ (z.loopStart, 100u); EXPECT_EQ (z.loopEnd, 44000u); } },
        { "address offsets", { { genSampleModes, 1 }, { genStartAddrsOffset, 10 }, { genEndAddrsOffset, -10 },
                               { genStartloopAddrsOffset, 5 }, { genEndloopAddrsOffset, -5 } },
          [] (auto& z) { EXPECT_EQ (z.sampleStart, 10u); EXPECT_EQ (z.sampleEnd, 44090u); EXPECT_EQ (z.loopStart, 105u); EXPECT_EQ (z.loopEnd, 43995u); } },
        { "pan", { { genPan, -250 } }, [] (auto& z) { EXPECT_FLOAT_EQ (z.pan, -0.5f); } },
        { "initialAttenuation at 0.4", { { genInitialAttenuation, 60 } }, [] (auto& z) { EXPECT_FLOAT_EQ (z.gainDb, -2.4f); } },
        { "envelope", { { genAttackVolEnv, 0 }, { genDecayVolEnv, 0 }, { genSustainVolEnv, 200 }, { genReleaseVolEnv, 1200 } },
          [] (auto& z)
          {
              EXPECT_NEAR (z.attack, 1000.0, 0.1);
              EXPECT_FLOAT_EQ (z.sustainDb, -20.0f);
              // Starts falling at 100 dB per second, like the source's decay.
              EXPECT_NEAR (z.decay, 0.9 * 1000.0 * 20.0 / (100.0 * std::log (10.0)), 0.1);
              EXPECT_NEAR (z.release, 800.0, 0.1);
          } },
        { "exclusiveClass", { { genExclusiveClass, 3 } }, [] (auto& z) { EXPECT_EQ (z.exclusiveGroup, 3); } },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.what);
        // Each row maps its own one-zone font, so no row's generators leak into another.
        const auto m = map (oneZone (row.gens));
        ASSERT_TRUE (m->ok) << m->error;
        row.check (m->zone());
        // The message is streamed only when the expectation fails, so *begin() is read only when
        // the set holds an entry.
        EXPECT_TRUE (m->report.notCarried.empty()) << *m->report.notCarried.begin();
    }

    // Sends and fixed keys are reported, never refused; the filter, LFOs, envelope stages and
    // scale tuning are carried by the modulation record.
    const auto m = map (oneZone ({ { genInitialFilterFc, 5000 }, { genVibLfoToPitch, 50 }, { genHoldVolEnv, 0 }, { genScaleTuning, 50 },
                                   { genReverbEffectsSend, 200 }, { genKeynum, 60 } }));
    ASSERT_TRUE (m->ok);
    // Of the six generators, only the reverb send and the fixed key number are reported.
    EXPECT_EQ (m->report.notCarried.size(), 2u);
}

TEST (Sf2Import, PresetValuesAddToInstrumentValuesAndGlobalZonesApply)
{
    // Instrument attenuation 20 plus preset attenuation 40 makes 60 cB; preset coarse tune 1 adds
    // 100 cents.
    auto font = oneZone ({ { genInitialAttenuation, 20 }, { genKeyRange, writer::sf2Range (40, 80) } },
                         { { genInitialAttenuation, 40 }, { genCoarseTune, 1 } });

    // Global zones: the instrument's sets the pan that its zone does not override; the preset's
    // narrows the keys.
    font.instruments[0].zones.insert (font.instruments[0].zones.begin(), { { { genPan, 100 }, { genFineTune, 7 } }, -1 });
    font.presets[0].zones.insert (font.presets[0].zones.begin(), { { { genKeyRange, writer::sf2Range (50, 70) } }, -1 });

    const auto m = map (font);
    ASSERT_TRUE (m->ok) << m->error;
    // The zone comes in pieces split at the root for the cent table (see splitForCentTable).
    const auto& pieces = m->recipe.groups[0].zones;
    // Instrument keys 40..80 narrowed by the preset's global 50..70 leave 50..70 across the
    // pieces.
    EXPECT_EQ (pieces.front().settings.lowKey, 50);
    EXPECT_EQ (pieces.back().settings.highKey, 70);

    for (const auto& piece : pieces)
    {
        const auto& z = piece.settings;
        // 60 cB at 0.4 is 2.4 dB; the instrument global pan 100 gives 0.2; fine 7 plus coarse 100
        // gives 107 cents.
        EXPECT_FLOAT_EQ (z.gainDb, -2.4f);
        EXPECT_FLOAT_EQ (z.pan, 0.2f);
        EXPECT_NEAR (z.fineTune, 107.0, 0.5);
    }
}

TEST (Sf2Import, LinkedHalvesBecomeOneStereoZoneOnlyWhenTheyAgree)
{
    // In an SF3 (Vorbis) the halves pair the same way, each from its own stream.
    for (const auto& [agree, vorbis] : { std::pair (true, false), std::pair (false, false), std::pair (true, true), std::pair (false, true) })
    {
        SCOPED_TRACE (std::string (agree ? "agree" : "differ") + (vorbis ? ", SF3" : ", SF2"));
        writer::Sf2Recipe font;
        font.vorbis = vorbis;
        // Type 4 linked to sample 1 makes this the left half; the right half below is type 2
        // linked back to 0, per the SF2 sample types, with loop 10..1900.
        writer::Sf2SampleRecipe left { "L", sine16 (440, 2000), 44100, 69, 0, 10, 1900, 4, 1 };
        auto right = left;
        right.name = "R";
        right.sampleType = 2;
        right.sampleLink = 0;
        right.frames = sine16 (660, 2000);
        // A different loop end is what makes the halves disagree.
        if (! agree)
            right.loopEnd = 1800;
        font.samples = { left, right };
        // Pans of -500 and 500 put the halves fully left and right; merged they give one centred
        // zone, otherwise pans of -1 and 1.
        font.instruments.push_back ({ "Pair", { { { { genPan, -500 }, { genSampleModes, 1 } }, 0 }, { { { genPan, 500 }, { genSampleModes, 1 } }, 1 } } });
        font.presets.push_back ({ "Pair", 0, 0, { { {}, 0 } } });

        const auto m = map (font);
        ASSERT_TRUE (m->ok) << m->error;
        const auto& zones = m->recipe.groups[0].zones;
        ASSERT_EQ (zones.size(), agree ? 1u : 2u);

        MWaveFile wav;
        // The merged zone's source file holds both channels, interleaved over the same 2000
        // frames.
        ASSERT_TRUE (wav.open (zones[0].sourcePath));
        EXPECT_EQ (wav.getNumChannels(), agree ? 2 : 1);
        EXPECT_EQ (wav.getNumFrames(), 2000u);

        if (agree)
        {
            EXPECT_FLOAT_EQ (zones[0].settings.pan, 0.0f);
            EXPECT_EQ (zones[0].settings.loopEnd, 1900u);
        }
        else
        {
            EXPECT_FLOAT_EQ (zones[0].settings.pan, -1.0f);
            EXPECT_FLOAT_EQ (zones[1].settings.pan, 1.0f);
            EXPECT_EQ (zones[1].settings.loopEnd, 1800u);
        }
    }
}

TEST (Sf2Import, PlaysTheTunedPitchAndTheAttenuatedLevel)
{
    TempFolder temp;
    auto font = oneZone ({ { genSampleModes, 1 }, { genFineTune, -7 }, { genCoarseTune, -1 }, { genInitialAttenuation, 95 } });
    // Three cents of pitch correction move -107 cents to -104, the tuning expectPitchAndLevel
    // assumes.
    font.samples[0].pitchCorrection = 3;
    ASSERT_TRUE (writer::writeSf2 (temp.file ("font.sf2"), font));

    // 95 cB: 3.8 dB as the players fonts are balanced on play it, 9.5 dB read literally.
    for (const auto& [reading, levelDb] : { std::pair ("balanced", -3.8), std::pair ("literal", -9.5) })
    {
        SCOPED_TRACE (reading);
        const auto out = temp.file (std::string ("out-") + reading);
        // The command names its output after bank and program, 000-000, and the preset name.
        ASSERT_EQ (tool::runImport ({ temp.file ("font.sf2"), out, "--preset", "0:0", "--no-streaming", "--attenuation", reading }), 0);
        expectPitchAndLevel (out + "/000-000 Sine Preset.lrx", levelDb);
    }

    // An unknown --attenuation value is an argument error, exit code 2, unlike the failures below
    // that return 1.
    EXPECT_EQ (tool::runImport ({ temp.file ("font.sf2"), temp.file ("x"), "--attenuation", "loud" }), 2);
}

TEST (Sf2Import, HostileFilesGetAClearErrorOrAWarning)
{
    const auto good = writer::encodeSf2 (oneZone ({ { genSampleModes, 1 } }));
    // The undamaged bytes must map, or the refusals below would prove nothing.
    ASSERT_TRUE (mapBytes (good)->ok);

    struct Case { const char* what; std::function<void (std::vector<std::uint8_t>&)> damage; const char* errorPart; };
    // pdta is a list type, 8 past LIST, so chunkData returns LIST + 16 and minus 12 lands on the
    // LIST size; pbag's size becomes 7, not a whole number of 4-byte bags; in phdr's 38-byte
    // records, offset 24 of the second record is its bag index, set to 0x7fff. An empty error part
    // matches any message, since find ("") returns 0.
    const std::vector<Case> errors {
        { "not RIFF", [] (auto& b) { b[0] = 'X'; }, "not a SoundFont" },
        { "cut short", [] (auto& b) { b.resize (b.size() / 2); }, "" },
        { "a chunk of 2 GB", [] (auto& b) { put32 (b, chunkData (b, "pdta") - 12, 0x7fffffffu); }, "claims" },
        { "records of odd size", [] (auto& b) { auto at = chunkData (b, "pbag"); put32 (b, at - 4, 7); }, "" },
        { "bag index beyond the bags", [] (auto& b) { auto at = chunkData (b, "phdr"); b[at + 38 + 24] = 0xff; b[at + 38 + 25] = 0x7f; }, "damaged" },
    };

    for (const auto& c : errors)
    {
        SCOPED_TRACE (c.what);
        auto bytes = good;
        c.damage (bytes);
        const auto m = mapBytes (bytes);
        EXPECT_FALSE (m->ok);
        EXPECT_NE (m->error.find (c.errorPart), std::string::npos) << m->error;
    }

    // A sample header that reaches past the sample data: the zone is left out with a warning,
    // and the preset, left with nothing, fails.
    auto bytes = good;
    // After the 20-byte name and 4-byte start, offset 24 of the first sample header is its end,
    // moved to 10,000,000 frames.
    put32 (bytes, chunkData (bytes, "shdr") + 24, 10000000);
    auto m = mapBytes (bytes);
    EXPECT_FALSE (m->ok);
    EXPECT_FALSE (m->report.warnings.empty());

    // A loop past the sample's end is cut to the sample.
    auto font = oneZone ({ { genSampleModes, 1 }, { genEndloopAddrsCoarseOffset, 30 } });
    m = map (font);
    ASSERT_TRUE (m->ok) << m->error;
    EXPECT_LE (m->zone().loopEnd, 44099u);
    EXPECT_FALSE (m->report.warnings.empty());

    // A preset naming an instrument that does not exist.
    font = oneZone ({});
    // The font has one instrument, so link 9 names none.
    font.presets[0].zones[0].link = 9;
    m = map (font);
    EXPECT_FALSE (m->ok);

    // The command: a missing file, an unknown preset, a bad --preset.
    TempFolder temp;
    ASSERT_TRUE (writer::writeBytes (temp.file ("font.sf2"), good));
    // A missing file or an unknown preset returns 1; a malformed --preset returns 2; the unchanged
    // font returns 0.
    EXPECT_EQ (tool::runImport ({ temp.file ("none.sf2"), temp.file ("out") }), 1);
    EXPECT_EQ (tool::runImport ({ temp.file ("font.sf2"), temp.file ("out"), "--preset", "3:3" }), 1);
    EXPECT_EQ (tool::runImport ({ temp.file ("font.sf2"), temp.file ("out"), "--preset", "x" }), 2);
    EXPECT_EQ (tool::runImport ({ temp.file ("font.sf2"), temp.file ("out") }), 0);
}

namespace
{
    std::uint32_t get32 (const std::vector<std::uint8_t>& b, size_t at)
    {
        // Reads four bytes least significant first, matching put32.
        return (std::uint32_t) b[at] | ((std::uint32_t) b[at + 1] << 8) | ((std::uint32_t) b[at + 2] << 16) | ((std::uint32_t) b[at + 3] << 24);
    }

    // The top-level chunks of a font from our writer, each whole (header, data, pad byte).
    std::map<std::string, std::vector<std::uint8_t>> topChunks (const std::vector<std::uint8_t>& riff)
    {
        std::map<std::string, std::vector<std::uint8_t>> out;
        // Starts at 12, past RIFF, its size and the form type; each top-level chunk is keyed by
        // the four bytes after its header, the list type, such as INFO, sdta or pdta.
        for (size_t at = 12; at + 12 <= riff.size();)
        {
            const auto size = get32 (riff, at + 4);
            // An odd size takes its pad byte: size 9 gives 8 + 9 + 1 = 18 bytes.
            const auto whole = 8 + (size_t) size + (size & 1u);
            out[std::string (riff.begin() + (long) at + 8, riff.begin() + (long) at + 12)].assign (riff.begin() + (long) at, riff.begin() + (long) (at + whole));
            at += whole;
        }
        return out;
    }

    std::vector<std::uint8_t> riffOf (const std::vector<std::vector<std::uint8_t>>& parts)
    {
        std::vector<std::uint8_t> out { 'R', 'I', 'F', 'F', 0, 0, 0, 0, 's', 'f', 'b', 'k' };
        for (const auto& p : parts)
            out.insert (out.end(), p.begin(), p.end());
        // The placeholder size is patched to the whole length less the 8-byte RIFF header; no pad
        // is ever added.
        put32 (out, 4, (std::uint32_t) out.size() - 8);
        return out;
    }
}

// Some writers leave out the pad byte after an odd-sized chunk (SF3 files whose Vorbis data has
// an odd size): the next chunk then starts right after the data, or the file ends there.
TEST (Sf2Import, OddSizedChunkWithoutItsPadByteIsRead)
{
    auto chunks = topChunks (writer::encodeSf2 (oneZone ({ { genSampleModes, 1 } })));
    ASSERT_EQ (chunks.size(), 3u);

    // The sample list gets a last sub-chunk of one byte, and no pad byte after it.
    auto sdta = chunks["sdta"];
    // A sub-chunk with id junk, size 1 and one data byte, with no pad after it, so the sdta list
    // now has an odd size.
    for (const auto c : { 'j', 'u', 'n', 'k', '\1', '\0', '\0', '\0', 'x' })
        sdta.push_back ((std::uint8_t) c);
    put32 (sdta, 4, (std::uint32_t) sdta.size() - 8);

    const std::vector<std::pair<const char*, std::vector<std::uint8_t>>> layouts {
        { "sample list before the preset list", riffOf ({ chunks["INFO"], sdta, chunks["pdta"] }) },
        { "sample list last", riffOf ({ chunks["INFO"], chunks["pdta"], sdta }) },
    };

    // First the preset list starts right after the odd byte; then the file ends there.
    for (const auto& [what, bytes] : layouts)
    {
        SCOPED_TRACE (what);
        const auto m = mapBytes (bytes);
        ASSERT_TRUE (m->ok) << m->error;
        EXPECT_TRUE (m->report.warnings.empty());
        EXPECT_EQ (m->zone().loopStart, 100u);
        EXPECT_EQ (m->zone().loopEnd, 44000u);
    }
}

// The same font as SF2 and as SF3 (Vorbis, lossy): the imported notes agree by measurement. The
// played sample is the second one, so its stream starts inside the sample data and its loop
// must be read from the decoded sample's start.
TEST (Sf2Import, Sf3FontPlaysLikeItsSf2)
{
    TempFolder temp;
    auto font = oneZone ({ { genSampleModes, 1 }, { genInitialAttenuation, 60 } });
    writer::Sf2SampleRecipe other;
    other.name = "Low";
    // An odd-length 110 Hz sample placed first, so the A440 sample becomes sample 1 and its stream
    // does not start at the sample data's start.
    other.frames = sine16 (110.0, 5001, 0.3);
    font.samples.insert (font.samples.begin(), other);
    // Relinks the instrument zone to the A440 sample, now at index 1.
    font.instruments[0].zones[0].link = 1;

    auto sf3 = font;
    sf3.vorbis = true;
    const auto sf3Bytes = writer::encodeSf2 (sf3);
    ASSERT_FALSE (sf3Bytes.empty());

    const auto m = mapBytes (sf3Bytes);
    ASSERT_TRUE (m->ok) << m->error;
    EXPECT_TRUE (m->report.warnings.empty());
    // Loop points match the SF2 values, read from the decoded sample's start.
    EXPECT_EQ (m->zone().loopStart, 100u);
    EXPECT_EQ (m->zone().loopEnd, 44000u);

    ASSERT_TRUE (writer::writeSf2 (temp.file ("font.sf2"), font));
    ASSERT_TRUE (writer::writeBytes (temp.file ("font.sf3"), sf3Bytes));

    struct Note { double hz, db; };
    auto play = [&] (const char* source, const char* out, int key)
    {
        EXPECT_EQ (tool::runImport ({ temp.file (source), temp.file (out), "--no-streaming" }), 0);
        MInstrument instrument;
        test::preparePlainVoices (instrument);
        EXPECT_TRUE (instrument.loadInstrument (temp.file (std::string (out) + "/000-000 Sine Preset.lrx")));
        instrument.setSampleRate (44100.0f);
        instrument.player().queueMidiEvent (0x90, 0, key, 127, 0);
        // Long enough to pass the loop's end several times at the higher key.
        const auto played = test::render (instrument.player(), 66150).left();
        return Note { test::measureFrequency (played, 44100.0, 2000, 66000), test::toDb (rms (played, 2000, 66000)) };
    };

    for (const int key : { 69, 81 })
    {
        SCOPED_TRACE (key);
        const auto a = play ("font.sf2", "sf2", key), b = play ("font.sf3", "sf3", key);
        // SF3 may differ from SF2 by 2 cents and 0.5 dB, while the SF2 pitch must sit within 1
        // cent of the key's equal-tempered pitch, such as 880 Hz at key 81.
        EXPECT_NEAR (cents (b.hz, a.hz), 0.0, 2.0);
        EXPECT_NEAR (b.db, a.db, 0.5);
        EXPECT_NEAR (cents (a.hz, 440.0 * std::pow (2.0, (key - 69) / 12.0)), 0.0, 1.0);
    }
}

TEST (Sf2Import, DamagedSf3StreamsAreRefusedWithAReason)
{
    auto font = oneZone ({ { genSampleModes, 1 } });
    font.vorbis = true;
    const auto good = writer::encodeSf2 (font);
    ASSERT_TRUE (mapBytes (good)->ok);
    const auto smpl = chunkData (good, "smpl");
    const auto shdr = chunkData (good, "shdr");
    // The first sample header's end field, taken as the stream's length in bytes and used to place
    // the damage below.
    const auto streamBytes = get32 (good, shdr + 24);

    struct Case { const char* what; std::function<void (std::vector<std::uint8_t>&)> damage; const char* reason; };
    const std::vector<Case> cases {
        { "not Ogg", [&] (auto& b) { std::memset (b.data() + smpl, 'x', 64); }, "not an Ogg Vorbis stream" },
        { "cut after its first page", [&] (auto& b) { put32 (b, shdr + 24, 60); }, "not an Ogg Vorbis stream" },
        { "beyond the sample data", [&] (auto& b) { put32 (b, shdr + 20, streamBytes + 10); put32 (b, shdr + 24, streamBytes + 400); }, "outside" },
        { "end before start", [&] (auto& b) { put32 (b, shdr + 20, 100); put32 (b, shdr + 24, 50); }, "outside" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        auto bytes = good;
        c.damage (bytes);
        const auto m = mapBytes (bytes);
        EXPECT_FALSE (m->ok);
        // Each case yields exactly one warning naming both the failure and its reason.
        ASSERT_EQ (m->report.warnings.size(), 1u);
        EXPECT_NE (m->report.warnings[0].find ("cannot be decoded"), std::string::npos) << m->report.warnings[0];
        EXPECT_NE (m->report.warnings[0].find (c.reason), std::string::npos) << m->report.warnings[0];
    }

    // Decoding stops at its bound rather than growing without one.
    Sf2File file;
    std::string error;
    ASSERT_TRUE (readSf2 (good, file, error)) << error;
    std::vector<std::int16_t> frames;
    // A bound of 44100 frames fits the sample exactly; 20000 must fail, name the bound and leave
    // frames empty.
    ASSERT_TRUE (decodeSf2CompressedSample (file, file.samples[0], 44100, frames, error, &good)) << error;
    EXPECT_EQ (frames.size(), 44100u);
    EXPECT_FALSE (decodeSf2CompressedSample (file, file.samples[0], 20000, frames, error, &good));
    EXPECT_NE (error.find ("more than 20000 frames"), std::string::npos) << error;
    EXPECT_TRUE (frames.empty());

    // Garbage over the middle of the audio pages: the lost pages are skipped, never a crash.
    for (size_t at = 0; at < 3; ++at)
    {
        auto bytes = good;
        for (size_t i = 0; i < 200; ++i)
            bytes[smpl + streamBytes / 4 * (at + 1) - 100 + i] ^= (std::uint8_t) (37 * i + at);
        const auto m = mapBytes (bytes);
        // Either the preset still maps or a warning says why it did not.
        EXPECT_TRUE (m->ok || ! m->report.warnings.empty()) << m->error;
    }

    // The command refuses a font left without a playable preset.
    TempFolder temp;
    auto bytes = good;
    // Overwriting the stream's start leaves the only preset with nothing to play, so the command
    // returns 1.
    std::memset (bytes.data() + smpl, 'x', 64);
    ASSERT_TRUE (writer::writeBytes (temp.file ("font.sf3"), bytes));
    EXPECT_EQ (tool::runImport ({ temp.file ("font.sf3"), temp.file ("out") }), 1);
}
