/*
 * Tests that SoundFont generators and modulators and SFZ opcodes end up in a zone's ZoneModulation
 * record, in the record's own units. SoundFont cases build a one-sample font with oneZone, encode
 * it in memory, read it back and map preset 0 through sf2Recipe inside mapSf2. SFZ cases parse
 * text from an in-memory reader and map it with sfzRecipe inside mapSfz. Most tests are tables
 * that pair a description or opcode string with a check run on the first zone's record, under
 * SCOPED_TRACE. The helpers seconds, hertz, halfPowerHz and fall convert the source's units so
 * expectations can be written in the font's terms.
 */
#include "FileFixtures.h"
#include "import/Importer.h"
#include "writer/Sf2Writer.h"
#include "writer/WavWriter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

// The zones' modulation records as the SoundFont and SFZ imports fill them.

using namespace lrx;
using namespace lrx::import;
using lrx::testing::TempFolder;

namespace
{
    // A 440 Hz sine at 44100 Hz with amplitude 16000, as 16-bit frames; 4410 frames are 0.1 s,
    // which is exactly 44 periods.
    std::vector<std::int16_t> sine16 (int frames)
    {
        std::vector<std::int16_t> out ((size_t) frames);
        for (int i = 0; i < frames; ++i)
            out[(size_t) i] = (std::int16_t) std::lround (16000.0 * std::sin (2.0 * M_PI * 440.0 * i / 44100.0));
        return out;
    }

    using Generators = std::vector<std::pair<int, int>>;

    // One looped sample, one instrument zone and one preset zone with these generators.
    writer::Sf2Recipe oneZone (const Generators& instrumentGens, const Generators& presetGens = {})
    {
        // The sample's original pitch is key 69, 440 Hz, the same as the sine's frequency. The
        // loop runs from frame 100 to frame 4000 inside the 4410 frames.
        writer::Sf2Recipe font;
        writer::Sf2SampleRecipe s;
        s.frames = sine16 (4410);
        s.originalPitch = 69;
        s.loopStart = 100;
        s.loopEnd = 4000;
        font.samples.push_back (s);
        // The 0 after the generators refers to the first sample; a later test inserts a zone with
        // -1 in this place as the instrument's global zone.
        font.instruments.push_back ({ "Sine", { { instrumentGens, 0 } } });
        font.presets.push_back ({ "Sine", 0, 0, { { presetGens, 0 } } });
        return font;
    }

    // Keeps the TempFolder that holds the converted samples alive for as long as the mapping's
    // recipe and report are in use.
    struct Sf2Mapped
    {
        writer::InstrumentRecipe recipe;
        ImportReport report;
        TempFolder temp;

        // Uses at(), so an import that yields no group or no zone throws instead of reading out of
        // range.
        const writer::ZoneRecipe& zone() const { return recipe.groups.at (0).zones.at (0); }
        // value() throws if the zone carries no modulation record; mapSf2 already flags that case
        // with an EXPECT.
        const ZoneModulation& record() const { return zone().modulation.value(); }
    };

    // The font never touches disk: it is encoded to bytes, parsed from those bytes and mapped as
    // preset index 0, with samples written under the temp folder's "samples". The checks are
    // EXPECTs, not ASSERTs, so a failure here still returns the mapping, and a later zone() or
    // record() call may throw.
    std::unique_ptr<Sf2Mapped> mapSf2 (const writer::Sf2Recipe& font, const ImportOptions& options = {})
    {
        auto m = std::make_unique<Sf2Mapped>();
        const auto bytes = writer::encodeSf2 (font);
        Sf2File file;
        std::string error;
        Sf2SampleCache cache;
        EXPECT_TRUE (readSf2 (bytes, file, error)) << error;
        // The encoded bytes are passed again as the last argument, alongside the parsed file.
        EXPECT_TRUE (sf2Recipe (file, 0, m->temp.file ("x.lrx"), m->temp.file ("samples"), options, cache, m->recipe, m->report, error, &bytes))
            << error;
        EXPECT_TRUE (m->zone().modulation.has_value());
        return m;
    }

    // An SFZ text whose samples are 44100 frames long.
    struct SfzMapped
    {
        writer::InstrumentRecipe recipe;
        ImportReport report;

        // The index selects later zones when one region becomes several, as the velocity bands do
        // below.
        const writer::ZoneRecipe& zone (size_t i = 0) const { return recipe.groups.at (0).zones.at (i); }
        const ZoneModulation& record (size_t i = 0) const { return zone (i).modulation.value(); }

        // True when any notCarried entry contains part as a substring, so rows can name just the
        // opcode or phrase they expect.
        bool reported (const std::string& part) const
        {
            return std::any_of (report.notCarried.begin(), report.notCarried.end(), [&] (const auto& n) { return n.find (part) != std::string::npos; });
        }
    };

    // The reader hands back the same text for any path it is asked for, so "/lib/main.sfz" is
    // never read from disk.
    SfzMapped mapSfz (const std::string& text)
    {
        SfzMapped m;
        SfzDocument document;
        std::string error;
        const SfzFileReader reader = [&] (const std::string&, std::string& out) { out = text; return true; };
        EXPECT_TRUE (parseSfz ("/lib/main.sfz", reader, {}, document, error)) << error;

        // Describes samples without decoding them: every sample is reported as 44100 frames, with
        // its WAV path placed under /out/ using the same file name (a.wav becomes /out/a.wav). It
        // always succeeds.
        const SampleConverter describe = [] (const std::string& path, SampleInfo& info, std::string&)
        {
            info.wavPath = "/out/" + std::filesystem::path (path).filename().string();
            info.frames = 44100;
            return true;
        };

        EXPECT_TRUE (sfzRecipe (document, "/lib/main.sfz", "/out/x.lrx", {}, describe, m.recipe, m.report, error)) << error;
        return m;
    }

    // Timecents to seconds: -1200 is 0.5 s, 0 is 1 s and 1200 is 2 s.
    double seconds (double timecents) { return std::pow (2.0, timecents / 1200.0); }

    // Where the record's 2-pole low pass is 3 dB down at 44.1 kHz, found by bisection on the
    // analog prototype's |H|^2 = 1 / ((1 - w^2)^2 + (w / Q)^2), w the frequency warped by the
    // bilinear transform relative to the warped cutoff.
    double halfPowerHz (const ZoneModulation& m)
    {
        const double rate = 44100.0;
        const auto warp = [&] (double hz) { return std::tan (M_PI * hz / rate); };
        // The resonance in dB becomes a linear Q, never below 1/sqrt(2). A resonance of -3.01 dB
        // gives 10^(-0.1505), about 0.707, which is exactly that floor.
        const double q = std::max (std::pow (10.0, m.resonance / 20.0), 1.0 / std::sqrt (2.0));
        double low = 0.01, high = 100.0;

        // 100 halvings of the range 0.01 to 100 are more than the precision of a double needs. A
        // power above one half means w is still below the 3 dB point, so the lower bound moves up.
        // With Q 1/sqrt(2) the power is 1/(1 + w^4), which is one half at w = 1.
        for (int i = 0; i < 100; ++i)
        {
            const double w = 0.5 * (low + high);
            const double power = 1.0 / ((1.0 - w * w) * (1.0 - w * w) + (w / q) * (w / q));
            (power > 0.5 ? low : high) = w;
        }

        // Maps the warped ratio back to Hz through the inverse of the tangent warp. With w = 1 the
        // result is the cutoff itself.
        return rate / M_PI * std::atan (low * warp (m.cutoff));
    }
    // Absolute cents to Hz with 0 cents at 8.176 Hz. For example, 8321 cents gives 8.176 ×
    // 2^6.934, about 1000 Hz; 13500 cents is about 19.9 kHz; 1500 cents is about 19.4 Hz.
    double hertz (double cents) { return 8.176 * std::pow (2.0, cents / 1200.0); }

    // FluidSynth's envelope falls 96 dB per stage time (and 1000 cB of sustain is 96 dB); the
    // record's falls 100 dB.
    constexpr double fall = 100.0 / 96.0;
}

TEST (ModulationImport, Sf2GeneratorsLandInTheRecordInItsUnits)
{
    struct Row
    {
        const char* what;
        Generators instrument, preset;
        std::function<void (const ZoneModulation&)> check;
    };

    // Each row builds its own font, so generators left out of a row take the format's defaults.
    const std::vector<Row> rows {
        { "defaults: instant envelope, full sustain, 8.176 Hz LFOs, no filter, the mod wheel's 50 cents", {}, {},
          [] (auto& m)
          {
              // The font's envelope times left at their default come out as zero seconds.
              EXPECT_EQ (m.volume.delay + m.volume.attack + m.volume.hold + m.volume.decay + m.volume.release, 0.0f);
              // The volume sustain is dB below full level (0 means full). The modulation
              // envelope's sustain is a fraction of full (1 means no drop).
              EXPECT_EQ (m.volume.sustain, 0.0f);
              EXPECT_EQ (m.modulation.sustain, 1.0f);
              EXPECT_NEAR (m.vibratoFrequency, 8.176, 1e-4);
              EXPECT_NEAR (m.modLfoFrequency, 8.176, 1e-4);
              EXPECT_EQ (m.vibratoToPitch, 0.0f);
              // With no modulators in the font, the mod wheel still drives 50 cents of vibrato.
              EXPECT_EQ (m.modWheelToVibrato, 50.0f);
              EXPECT_EQ (m.filterType, VoiceFilterType::none);
              EXPECT_EQ (m.cutoffVelocity, 0.0f);
          } },
        { "volume envelope", { { genDelayVolEnv, 0 }, { genAttackVolEnv, -1200 }, { genHoldVolEnv, 1200 }, { genDecayVolEnv, 0 },
                               { genSustainVolEnv, 200 }, { genReleaseVolEnv, -1200 }, { genKeynumToVolEnvHold, 50 },
                               { genKeynumToVolEnvDecay, -30 } }, {},
          [] (auto& m)
          {
              // The stage times follow seconds(): delay 0 is 1 s, attack -1200 is 0.5 s and hold
              // 1200 is 2 s. Decay and release are also stretched by fall: 0 timecents becomes
              // 1.0417 s. Sustain 200 cB is 20 dB in the font, and 19.2 dB here because 1000 cB
              // stands for 96 dB. The keynum tracks pass through unscaled.
              EXPECT_NEAR (m.volume.delay, 1.0, 1e-5);
              EXPECT_NEAR (m.volume.attack, 0.5, 1e-5);
              EXPECT_NEAR (m.volume.hold, 2.0, 1e-5);
              EXPECT_NEAR (m.volume.decay, 1.0 * fall, 1e-5);
              EXPECT_NEAR (m.volume.sustain, 19.2, 1e-4);
              EXPECT_NEAR (m.volume.release, 0.5 * fall, 1e-5);
              EXPECT_EQ (m.volume.holdKeyTrack, 50.0f);
              EXPECT_EQ (m.volume.decayKeyTrack, -30.0f);
          } },
        { "scaleTuning: cents per key", { { genScaleTuning, 50 } }, {}, [] (auto& m) { EXPECT_EQ (m.pitchKeyTrack, 50.0f); } },
        { "modulation envelope: its convex attack as a linear one of the same mean", { { genDelayModEnv, -2400 }, { genAttackModEnv, 0 },
              { genHoldModEnv, -1200 }, { genDecayModEnv, 1200 }, { genSustainModEnv, 250 }, { genReleaseModEnv, 0 },
              { genKeynumToModEnvHold, 10 }, { genKeynumToModEnvDecay, 20 }, { genModEnvToPitch, 700 } }, {},
          [] (auto& m)
          {
              // Unlike the volume envelope, decay and release here are not stretched by fall. The
              // 1 s convex attack comes out as 0.36 s. Sustain 250, counted in tenths of a percent
              // below full, leaves 0.75.
              EXPECT_NEAR (m.modulation.delay, 0.25, 1e-5);
              EXPECT_NEAR (m.modulation.attack, 0.36, 1e-5);
              EXPECT_NEAR (m.modulation.hold, 0.5, 1e-5);
              EXPECT_NEAR (m.modulation.decay, 2.0, 1e-5);
              EXPECT_NEAR (m.modulation.sustain, 0.75, 1e-6);
              EXPECT_NEAR (m.modulation.release, 1.0, 1e-5);
              EXPECT_EQ (m.modulation.holdKeyTrack, 10.0f);
              EXPECT_EQ (m.modulation.decayKeyTrack, 20.0f);
              EXPECT_EQ (m.modEnvToPitch, 700.0f);
              // A pitch depth alone leaves the filter off.
              EXPECT_EQ (m.filterType, VoiceFilterType::none);
          } },
        { "filter: cents to Hz, resonance 3 dB below the font's peak", { { genInitialFilterFc, 8321 }, { genInitialFilterQ, 120 } }, {},
          [] (auto& m)
          {
              // 8321 cents is 1000 Hz, and Q 120 cB is 12 dB, stored 3.01 dB lower.
              EXPECT_EQ (m.filterType, VoiceFilterType::lowPass2);
              EXPECT_NEAR (m.cutoff, 1000.0, 0.5);
              EXPECT_NEAR (m.resonance, 12.0 - 3.01, 1e-4);
          } },
        // A font's Q 0 is a flat filter: the record's Q of 1/sqrt(2), -3 dB at the cutoff.
        { "a flat filter keeps its -3 dB point", { { genInitialFilterFc, 8321 } }, {},
          [] (auto& m) { EXPECT_NEAR (halfPowerHz (m), 1000.0, 0.5); EXPECT_NEAR (m.resonance, -3.01, 1e-3); } },
        { "a cutoff at 13500 cents moved by the envelope or LFO turns the filter on", { { genModEnvToFilterFc, -2400 }, { genModLfoToFilterFc, 300 } }, {},
          [] (auto& m)
          {
              // No initialFilterFc is given, so the cutoff stays at the 13500-cent default, yet
              // the envelope and LFO depths switch the filter on.
              EXPECT_EQ (m.filterType, VoiceFilterType::lowPass2);
              EXPECT_NEAR (halfPowerHz (m), hertz (13500), 2.0);
              EXPECT_EQ (m.modEnvToCutoff, -2400.0f);
              EXPECT_EQ (m.modLfoToCutoff, 300.0f);
          } },
        { "LFOs", { { genDelayVibLFO, -1200 }, { genFreqVibLFO, 1200 }, { genVibLfoToPitch, 30 }, { genDelayModLFO, 0 },
                    { genFreqModLFO, -1200 }, { genModLfoToPitch, -20 }, { genModLfoToVolume, -60 } }, {},
          [] (auto& m)
          {
              // Vibrato delay -1200 is 0.5 s, and 1200 cents is one octave above 8.176 Hz, giving
              // 16.352 Hz. The mod LFO's delay 0 is 1 s, and -1200 cents gives 4.088 Hz. The
              // volume depth of -60 cB is -6 dB.
              EXPECT_NEAR (m.vibratoDelay, 0.5, 1e-5);
              EXPECT_NEAR (m.vibratoFrequency, 16.352, 1e-3);
              EXPECT_EQ (m.vibratoToPitch, 30.0f);
              EXPECT_NEAR (m.modLfoDelay, 1.0, 1e-5);
              EXPECT_NEAR (m.modLfoFrequency, 4.088, 1e-3);
              EXPECT_EQ (m.modLfoToPitch, -20.0f);
              EXPECT_NEAR (m.modLfoToVolume, -6.0, 1e-5);
          } },
        { "preset values add to the instrument's", { { genAttackVolEnv, -1200 }, { genInitialFilterFc, 9000 }, { genFreqVibLFO, 100 } },
          { { genAttackVolEnv, 1200 }, { genInitialFilterFc, -679 }, { genFreqVibLFO, -100 }, { genVibLfoToPitch, 15 } },
          [] (auto& m)
          {
              // The sums are attack -1200 + 1200 = 0, which is 1 s; cutoff 9000 - 679 = 8321,
              // which is 1000 Hz; and vibrato frequency 100 - 100 = 0 cents, which is 8.176 Hz.
              // The vibrato depth of 15 comes from the preset alone.
              EXPECT_NEAR (m.volume.attack, 1.0, 1e-5);
              EXPECT_NEAR (halfPowerHz (m), 1000.0, 0.5);
              EXPECT_NEAR (m.vibratoFrequency, 8.176, 1e-4);
              EXPECT_EQ (m.vibratoToPitch, 15.0f);
          } },
        { "absurd values are clamped", { { genReleaseVolEnv, 20000 }, { genAttackVolEnv, -32768 }, { genSustainVolEnv, 3000 },
              { genSustainModEnv, -500 }, { genInitialFilterFc, 100 }, { genInitialFilterQ, 30000 }, { genFreqVibLFO, 20000 },
              { genVibLfoToPitch, 32767 }, { genModLfoToVolume, -32768 }, { genKeynumToVolEnvHold, 5000 } }, {},
          [] (auto& m)
          {
              // Each value is pinned to the edge of its range: 100 s of release, zero attack, 100
              // dB of sustain, no drop for a negative modulation sustain, 1500 cents of cutoff, 96
              // dB of resonance before the 3.01 dB, 100 Hz of LFO frequency, 12000 cents of pitch
              // depth, -96 dB of volume depth and 1200 of hold key tracking.
              EXPECT_EQ (m.volume.release, 100.0f);
              EXPECT_EQ (m.volume.attack, 0.0f);
              EXPECT_EQ (m.volume.sustain, 100.0f);
              EXPECT_EQ (m.modulation.sustain, 1.0f);
              EXPECT_NEAR (m.cutoff, hertz (1500), 0.01);
              EXPECT_NEAR (m.resonance, 96.0 - 3.01, 1e-4);
              EXPECT_EQ (m.vibratoFrequency, 100.0f);
              EXPECT_EQ (m.vibratoToPitch, 12000.0f);
              EXPECT_EQ (m.modLfoToVolume, -96.0f);
              EXPECT_EQ (m.volume.holdKeyTrack, 1200.0f);
          } },
    };

    // SCOPED_TRACE tags every failure with the row's description.
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.what);
        const auto m = mapSf2 (oneZone (row.instrument, row.preset));
        row.check (m->record());
    }
}

TEST (ModulationImport, Sf2ZoneGainFollowsTheAttenuationReadingAndTheFiltersResonance)
{
    // The literal reading takes initialAttenuation at face value, 100 cB as 10 dB. The default
    // balanced reading gives 4 dB for the same 100 cB.
    ImportOptions literal;
    literal.attenuation = Sf2Attenuation::literal;

    // initialAttenuation 100 cB: 4 dB balanced, 10 dB literal; a resonance of 12 dB lowers the
    // zone by half of it.
    EXPECT_FLOAT_EQ (mapSf2 (oneZone ({ { genInitialAttenuation, 100 } }))->zone().settings.gainDb, -4.0f);
    EXPECT_FLOAT_EQ (mapSf2 (oneZone ({ { genInitialAttenuation, 100 } }), literal)->zone().settings.gainDb, -10.0f);
    // Balanced: -4 dB of attenuation, minus half of the 12 dB resonance, gives -10 dB.
    EXPECT_FLOAT_EQ (mapSf2 (oneZone ({ { genInitialAttenuation, 100 }, { genInitialFilterQ, 120 } }))->zone().settings.gainDb, -10.0f);
    // 3000 cB read literally is 300 dB, which the import stops at -144 dB.
    EXPECT_FLOAT_EQ (mapSf2 (oneZone ({ { genInitialAttenuation, 3000 } }), literal)->zone().settings.gainDb, -144.0f);

    // The format's velocity-to-cutoff modulator only when asked for: it turns the filter on.
    ImportOptions velocity;
    // Asking for the velocity-to-cutoff modulator switches on the filter even though the zone has
    // no filter generators. It adds -2400 cents under the inverseUpper law.
    velocity.velocityToCutoff = true;
    const auto m = mapSf2 (oneZone ({}), velocity);
    EXPECT_EQ (m->record().filterType, VoiceFilterType::lowPass2);
    EXPECT_EQ (m->record().cutoffVelocity, -2400.0f);
    EXPECT_EQ (m->record().cutoffVelocityLaw, CutoffVelocityLaw::inverseUpper);
}

TEST (ModulationImport, SfzOpcodesLandInTheRecord)
{
    struct Row
    {
        const char* opcodes;
        std::function<void (const ZoneModulation&)> check;
    };

    const std::vector<Row> rows {
        { "", [] (auto& m)
          {
              // With no opcodes the defaults are full sustain, no release, no filter and no
              // vibrato, and no mod wheel depth either, unlike the SoundFont's 50 cents. A fade
              // whose from is not below its to fades nothing.
              EXPECT_EQ (m.volume.sustain, 0.0f);
              EXPECT_EQ (m.volume.release, 0.0f);
              EXPECT_EQ (m.filterType, VoiceFilterType::none);
              EXPECT_EQ (m.vibratoToPitch, 0.0f);
              EXPECT_EQ (m.modWheelToVibrato, 0.0f);
              EXPECT_GE (m.velocityFadeIn.from, m.velocityFadeIn.to);
              EXPECT_GE (m.velocityFadeOut.from, m.velocityFadeOut.to);
              EXPECT_GE (m.keyFadeIn.from, m.keyFadeIn.to);
              EXPECT_GE (m.keyFadeOut.from, m.keyFadeOut.to);
              EXPECT_EQ (m.trigger, ZoneTrigger::always);
          } },
        // Sustain 10 % is 20 dB down; the decay reaches it in its 0.4 s (100 dB in 2 s).
        { "ampeg_delay=0.1 ampeg_attack=0.2 ampeg_hold=0.3 ampeg_decay=0.4 ampeg_sustain=10 ampeg_release=0.96", [] (auto& m)
          {
              // Sustain at 10 % is 20 dB down. A decay that covers those 20 dB in 0.4 s is stored
              // as the time of the whole 100 dB fall: 0.4 × 100 / 20 = 2 s. The release of 0.96 s
              // becomes 1.0 s through fall.
              EXPECT_NEAR (m.volume.delay, 0.1, 1e-6);
              EXPECT_NEAR (m.volume.attack, 0.2, 1e-6);
              EXPECT_NEAR (m.volume.hold, 0.3, 1e-6);
              EXPECT_NEAR (m.volume.sustain, 20.0, 1e-4);
              EXPECT_NEAR (m.volume.decay, 2.0, 1e-5);
              EXPECT_NEAR (m.volume.release, 1.0, 1e-6);
          } },
        { "pitch_keytrack=25", [] (auto& m) { EXPECT_EQ (m.pitchKeyTrack, 25.0f); } },
        { "ampeg_sustain=0 ampeg_decay=3", [] (auto& m) { EXPECT_EQ (m.volume.sustain, 100.0f); EXPECT_NEAR (m.volume.decay, 3.0, 1e-6); } },
        { "cutoff=500 resonance=6 fil_veltrack=1200 fil_keytrack=50 fil_keycenter=c5", [] (auto& m)
          {
              // Cutoff and resonance pass through in Hz and dB, and fil_veltrack keeps a linear
              // velocity law. The note name c5 counts as key 72.
              EXPECT_EQ (m.filterType, VoiceFilterType::lowPass2);
              EXPECT_EQ (m.cutoff, 500.0f);
              EXPECT_EQ (m.resonance, 6.0f);
              EXPECT_EQ (m.cutoffVelocity, 1200.0f);
              EXPECT_EQ (m.cutoffVelocityLaw, CutoffVelocityLaw::linear);
              EXPECT_EQ (m.cutoffKeyTrack, 50.0f);
              EXPECT_EQ (m.keyTrackCenter, 72);
          } },
        { "cutoff=500 fil_type=lpf_1p", [] (auto& m) { EXPECT_EQ (m.filterType, VoiceFilterType::lowPass1); } },
        { "cutoff=500 fil_type=hpf_2p", [] (auto& m) { EXPECT_EQ (m.filterType, VoiceFilterType::highPass2); } },
        { "cutoff=500 fil_type=bpf_2p", [] (auto& m) { EXPECT_EQ (m.filterType, VoiceFilterType::bandPass2); } },
        { "cutoff=500 fil_type=lpf_4p", [] (auto& m) { EXPECT_EQ (m.filterType, VoiceFilterType::lowPass2); } },
        { "cutoff=500 fil_type=brf_2p", [] (auto& m) { EXPECT_EQ (m.filterType, VoiceFilterType::none); } },
        { "fil_type=hpf_2p resonance=3", [] (auto& m) { EXPECT_EQ (m.filterType, VoiceFilterType::none); } },
        // The modulation envelope: sustain 50 % reached after the 1 s decay (a full fall in 2 s).
        { "cutoff=500 fileg_attack=0.5 fileg_decay=1 fileg_sustain=50 fileg_release=2 fileg_depth=2400", [] (auto& m)
          {
              // The 1 s decay reaches 50 %, half of the full fall, so it is stored as 2 s. The
              // release already covers the whole fall, so it stays 2 s. The depth goes to the
              // cutoff, not to the pitch.
              EXPECT_NEAR (m.modulation.attack, 0.5, 1e-6);
              EXPECT_NEAR (m.modulation.decay, 2.0, 1e-6);
              EXPECT_NEAR (m.modulation.sustain, 0.5, 1e-6);
              EXPECT_NEAR (m.modulation.release, 2.0, 1e-6);
              EXPECT_EQ (m.modEnvToCutoff, 2400.0f);
              EXPECT_EQ (m.modEnvToPitch, 0.0f);
          } },
        { "pitcheg_delay=0.2 pitcheg_attack=0.1 pitcheg_depth=-1200", [] (auto& m)
          {
              // The pitch envelope is mapped onto the same modulation envelope, with its depth
              // sent to the pitch.
              EXPECT_NEAR (m.modulation.delay, 0.2, 1e-6);
              EXPECT_NEAR (m.modulation.attack, 0.1, 1e-6);
              EXPECT_EQ (m.modEnvToPitch, -1200.0f);
          } },
        { "pitchlfo_delay=0.5 pitchlfo_freq=5.5 pitchlfo_depth=20 pitchlfo_depthcc1=40 amplfo_freq=3 amplfo_depth=2 "
          "fillfo_freq=3 fillfo_depth=600 amplfo_delay=0.25 fillfo_delay=0.25", [] (auto& m)
          {
              // The pitch LFO fills the vibrato fields, and its depthcc1 becomes the mod wheel
              // depth. The amplitude and filter LFOs share the one mod LFO, with a frequency of 3
              // Hz and a delay of 0.25 s in this row.
              EXPECT_EQ (m.vibratoDelay, 0.5f);
              EXPECT_EQ (m.vibratoFrequency, 5.5f);
              EXPECT_EQ (m.vibratoToPitch, 20.0f);
              EXPECT_EQ (m.modWheelToVibrato, 40.0f);
              EXPECT_EQ (m.modLfoFrequency, 3.0f);
              EXPECT_EQ (m.modLfoDelay, 0.25f);
              EXPECT_EQ (m.modLfoToVolume, 2.0f);
              EXPECT_EQ (m.modLfoToCutoff, 600.0f);
          } },
        { "fillfo_freq=7 fillfo_depth=300", [] (auto& m) { EXPECT_EQ (m.modLfoFrequency, 7.0f); EXPECT_EQ (m.modLfoToCutoff, 300.0f); } },
        { "trigger=first", [] (auto& m) { EXPECT_EQ (m.trigger, ZoneTrigger::first); } },
        { "trigger=legato", [] (auto& m) { EXPECT_EQ (m.trigger, ZoneTrigger::legato); } },
        { "xfin_lovel=10 xfin_hivel=40 xfout_lovel=90 xfout_hivel=120 xfin_lokey=c3 xfin_hikey=48 xfout_lokey=70 xfout_hikey=80", [] (auto& m)
          {
              // c3 is key 48, so xfin_lokey=c3 and xfin_hikey=48 make a key fade-in that starts
              // and ends on the same key.
              EXPECT_EQ (m.velocityFadeIn.from, 10.0f);
              EXPECT_EQ (m.velocityFadeIn.to, 40.0f);
              EXPECT_EQ (m.velocityFadeOut.from, 90.0f);
              EXPECT_EQ (m.velocityFadeOut.to, 120.0f);
              EXPECT_EQ (m.keyFadeIn.from, 48.0f);
              EXPECT_EQ (m.keyFadeIn.to, 48.0f);
              EXPECT_EQ (m.keyFadeOut.from, 70.0f);
              EXPECT_EQ (m.keyFadeOut.to, 80.0f);
          } },
        { "offset_random=500 amp_random=3 pitch_random=25", [] (auto& m)
          {
              // The random amounts are copied unchanged.
              EXPECT_EQ (m.offsetRandom, 500.0f);
              EXPECT_EQ (m.ampRandom, 3.0f);
              EXPECT_EQ (m.pitchRandom, 25.0f);
          } },
        { "ampeg_release=1e9 cutoff=-5 resonance=500 fil_veltrack=99999 pitchlfo_freq=1e6 amp_random=-3 ampeg_sustain=250", [] (auto& m)
          {
              // Out-of-range opcodes are clamped: 100 s of release, 1 Hz of cutoff, 96 dB of
              // resonance, 12000 cents of velocity tracking and 100 Hz of LFO frequency. A
              // negative amp_random becomes 0, and a sustain of 250 % becomes full level, 0 dB.
              EXPECT_EQ (m.volume.release, 100.0f);
              EXPECT_EQ (m.cutoff, 1.0f);
              EXPECT_EQ (m.resonance, 96.0f);
              EXPECT_EQ (m.cutoffVelocity, 12000.0f);
              EXPECT_EQ (m.vibratoFrequency, 100.0f);
              EXPECT_EQ (m.ampRandom, 0.0f);
              EXPECT_EQ (m.volume.sustain, 0.0f);
          } },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.opcodes);
        // Every row's opcodes follow a region that plays a.wav, which mapSfz reports as 44100
        // frames.
        const auto m = mapSfz (std::string ("<region> sample=a.wav ") + row.opcodes);
        row.check (m.record());
    }
}

TEST (ModulationImport, SfzApproximationsAreReported)
{
    // Each row pairs opcodes that the import can only approximate with a substring that must
    // appear among the notCarried entries.
    const std::vector<std::pair<const char*, const char*>> rows {
        { "cutoff=500 fil_type=lpf_4p", "lpf_4p" },
        { "cutoff=500 fil_type=pkf_2p", "pkf_2p" },
        { "amplfo_freq=2 amplfo_depth=3 fillfo_freq=5 fillfo_depth=100", "fillfo_freq" },
        { "pitchlfo_fade=1", "pitchlfo_fade" },
        { "fileg_depth=100 fileg_attack=1 pitcheg_depth=100 pitcheg_attack=2", "pitcheg_" },
        { "xfin_lovel=10 xfin_hivel=40 xf_velcurve=gain", "xf_velcurve=gain" },
    };

    for (const auto& [opcodes, part] : rows)
    {
        SCOPED_TRACE (opcodes);
        EXPECT_TRUE (mapSfz (std::string ("<region> sample=a.wav ") + opcodes).reported (part));
    }

    // These opcodes are all carried in full, so nothing is reported.
    EXPECT_TRUE (mapSfz ("<region> sample=a.wav ampeg_hold=1 fileg_depth=100 cutoff=500 trigger=first").report.notCarried.empty());
}

// 1.27 s at velocity 127 is 0.01 s per velocity step. The band 20 to 31 plays at 25.5, giving a
// release of 0.48 + 0.255 = 0.735 s before fall is applied.
TEST (ModulationImport, SfzVelocityTrackedEnvelopesGetABandOfVelocitiesEach)
{
    // ampeg_vel2release adds up to 1 s at velocity 127; each band of 16 velocities plays it at
    // its middle velocity.
    const auto m = mapSfz ("<region> sample=a.wav lovel=20 hivel=60 ampeg_release=0.48 ampeg_vel2release=1.27");
    const auto& zones = m.recipe.groups.at (0).zones;
    ASSERT_EQ (zones.size(), 3u);
    // The bands break at multiples of 16 and are cut to the region's own range of 20 to 60.
    const std::vector<std::pair<int, int>> bands { { 20, 31 }, { 32, 47 }, { 48, 60 } };

    for (size_t i = 0; i < zones.size(); ++i)
    {
        EXPECT_EQ (zones[i].settings.lowVelocity, bands[i].first);
        EXPECT_EQ (zones[i].settings.highVelocity, bands[i].second);
        const double middle = 0.5 * (bands[i].first + bands[i].second);
        EXPECT_NEAR (m.record (i).volume.release, (0.48 + 0.01 * middle) * fall, 1e-5);
    }
}

TEST (ModulationImport, TheSameReleaseAsSfzAndAsSf2GivesTheSameRecord)
{
    // One sample, written as a WAV for the SFZ and into the font, released in 0.7 s, 30 ms and
    // instantly; attack and hold alike.
    TempFolder temp;
    // The same sine as the font's, as mono floats scaled by 1/32768.
    writer::WavRecipe wav;
    wav.sampleRate = 44100;
    wav.channels = 1;
    for (const auto v : sine16 (4410))
        wav.samples.push_back (v / 32768.0f);
    ASSERT_TRUE (writer::writeWav (temp.file ("a.wav"), wav));

    for (const double release : { 0.7, 0.03, 0.0 })
    {
        SCOPED_TRACE (release);
        // 0.7 s is 1200 × log2(0.7), about -617.5, which rounds to -617 timecents. A zero release
        // uses the -12000 timecents that map to zero.
        const int timecents = release > 0.0 ? (int) std::lround (1200.0 * std::log2 (release)) : -12000;
        const auto sf2 = mapSf2 (oneZone ({ { genReleaseVolEnv, timecents }, { genAttackVolEnv, -2400 }, { genHoldVolEnv, -1200 } }));

        // The SFZ gets the time the rounded timecents stand for, not 0.7 s itself, so both sides
        // start from the same value. std::to_string keeps six decimals, which fits inside the 1e-5
        // tolerance.
        const auto exact = release > 0.0 ? seconds (timecents) : 0.0;
        const auto text = "<region> sample=" + temp.file ("a.wav") + " ampeg_release=" + std::to_string (exact)
                        + " ampeg_attack=0.25 ampeg_hold=0.5";
        SfzDocument document;
        std::string error;
        const SfzFileReader reader = [&] (const std::string&, std::string& out) { out = text; return true; };
        ASSERT_TRUE (parseSfz (temp.file ("a.sfz"), reader, {}, document, error)) << error;
        writer::InstrumentRecipe recipe;
        ImportReport report;
        // Unlike mapSfz, this decodes the WAV written above and writes its output under "s".
        ASSERT_TRUE (sfzRecipe (document, temp.file ("a.sfz"), temp.file ("a.lrx"), {}, decodingConverter (temp.file ("s")), recipe, report, error))
            << error;

        const auto& fromSfz = recipe.groups.at (0).zones.at (0).modulation.value().volume;
        const auto& fromSf2 = sf2->record().volume;
        EXPECT_NEAR (fromSfz.release, fromSf2.release, 1e-5);
        // Both imports stretch the release by the same fall factor.
        EXPECT_NEAR (fromSf2.release, exact * fall, 1e-5);
        EXPECT_NEAR (fromSfz.attack, fromSf2.attack, 1e-6);
        EXPECT_NEAR (fromSfz.hold, fromSf2.hold, 1e-6);
        EXPECT_EQ (fromSfz.sustain, fromSf2.sustain);
    }
}

TEST (ModulationImport, Sf2ModulatorsOfTheFontReplaceOrAddToTheDefaults)
{
    using writer::sf2ModSource;
    // Source 2 is note-on velocity; the flag set in velocityFalling is what the name calls
    // falling.
    const auto velocityFalling = sf2ModSource (2, false, true, false, 0);
    const auto modWheel = sf2ModSource (1, true, false, false, 0);
    using Mods = std::vector<writer::Sf2ModulatorRecipe>;

    struct Row
    {
        const char* what;
        Mods instrumentGlobal, instrument, preset;
        std::function<void (const ZoneModulation&)> check;
        // When set, the substring must appear in exactly one notCarried entry; when null, the
        // report must stay empty.
        const char* reported = nullptr;
    };

    // A modulator with the same source and destination as another one replaces it across an
    // instrument's global zone and its own zone, and adds to it between the instrument and the
    // preset. So 100 - 40 gives 60, 50 + 10 gives 60, and 20 replaces 80. A
    // velocity-to-attenuation modulator matching the default at 960 is followed silently, while
    // one of 480 is reported.
    const std::vector<Row> rows {
        { "velocity to cutoff, falling: less cutoff as velocity falls", {}, { { velocityFalling, genInitialFilterFc, -2400 } }, {},
          [] (auto& m)
          {
              EXPECT_EQ (m.filterType, VoiceFilterType::lowPass2);
              EXPECT_EQ (m.cutoffVelocity, -2400.0f);
              EXPECT_EQ (m.cutoffVelocityLaw, CutoffVelocityLaw::inverse);
          } },
        { "velocity to cutoff, rising", {}, { { sf2ModSource (2, false, false, false, 0), genInitialFilterFc, 1200 } }, {},
          [] (auto& m) { EXPECT_EQ (m.cutoffVelocity, 1200.0f); EXPECT_EQ (m.cutoffVelocityLaw, CutoffVelocityLaw::linear); } },
        { "velocity to cutoff behind the velocity switch", {},
          { { velocityFalling, genInitialFilterFc, -2400, sf2ModSource (2, false, false, false, 3) } }, {},
          [] (auto& m) { EXPECT_EQ (m.cutoffVelocityLaw, CutoffVelocityLaw::inverseUpper); } },
        { "the instrument's mod wheel depth replaces the default's", {}, { { modWheel, genVibLfoToPitch, 0 } }, {},
          [] (auto& m) { EXPECT_EQ (m.modWheelToVibrato, 0.0f); } },
        { "the preset's adds to the instrument's", {}, { { modWheel, genVibLfoToPitch, 100 } }, { { modWheel, genVibLfoToPitch, -40 } },
          [] (auto& m) { EXPECT_EQ (m.modWheelToVibrato, 60.0f); } },
        { "and to the default", {}, {}, { { modWheel, genVibLfoToPitch, 10 } },
          [] (auto& m) { EXPECT_EQ (m.modWheelToVibrato, 60.0f); } },
        { "the zone's replaces its global zone's", { { modWheel, genVibLfoToPitch, 80 } }, { { modWheel, genVibLfoToPitch, 20 } }, {},
          [] (auto& m) { EXPECT_EQ (m.modWheelToVibrato, 20.0f); } },
        { "a default as it stands is followed", {}, { { sf2ModSource (2, false, true, false, 1), genInitialAttenuation, 960 } }, {},
          [] (auto&) {} },
        { "a default with another amount is reported", {}, { { sf2ModSource (2, false, true, false, 1), genInitialAttenuation, 480 } }, {},
          [] (auto&) {}, "velocity to generator 48, amount 480" },
        { "other modulators are reported", {}, { { sf2ModSource (74, true, false, false, 0), genInitialFilterFc, 1000 } }, {},
          [] (auto& m) { EXPECT_EQ (m.filterType, VoiceFilterType::none); }, "controller 74 to generator 8" },
        { "a zone keeps 32 modulators", {}, Mods (40, { sf2ModSource (3, false, false, false, 0), genPan, 10 }), {},
          [] (auto&) {}, "modulators beyond 32" },
    };

    // Each row is copied so that the last row's modulators can have their destinations changed.
    for (auto row : rows)
    {
        SCOPED_TRACE (row.what);

        // The modulators of the last row differ from one another, so none replaces another.
        for (size_t i = 0; i < row.instrument.size() && row.instrument.size() > 32; ++i)
            row.instrument[i].destination = (int) i;

        // The row's modulators are attached to the instrument zone and the preset zone. The global
        // zone, when there is one, is inserted first with -1 in place of a sample.
        auto font = oneZone ({});
        font.instruments[0].zones[0].modulators = row.instrument;
        font.presets[0].zones[0].modulators = row.preset;
        if (! row.instrumentGlobal.empty())
            font.instruments[0].zones.insert (font.instruments[0].zones.begin(), { {}, -1, row.instrumentGlobal });

        const auto m = mapSf2 (font);
        row.check (m->record());

        // count_if checks for exactly one matching entry, so a reason logged once per modulator,
        // or not at all, fails the row.
        if (row.reported != nullptr)
            EXPECT_EQ (std::count_if (m->report.notCarried.begin(), m->report.notCarried.end(),
                                      [&] (const auto& n) { return n.find (row.reported) != std::string::npos; }), 1);
        else
            EXPECT_TRUE (m->report.notCarried.empty()) << *m->report.notCarried.begin();
    }
}
