// Imported SoundFonts against FluidSynth, note by note. Each font is imported with `lrx import`,
// and one song per preset is rendered with `lrx render` and with FluidSynth; every note is then
// measured on both sides alike: when it starts, its pitch, its level over the first 300 ms, the
// time its release takes to fall 40 dB, and for the presets that need them its spectral centroid
// and vibrato rate. The tables are printed (and appended to $LRX_FIDELITY_TABLE as tab-separated
// rows) so that a run documents where the import stands; $LRX_FIDELITY_RENDERS names a folder
// that receives each song and both renders of it. Without FluidSynth, or without the General MIDI
// font that Debian ships (timgm6mb-soundfont), the tests skip; ./dev installs both.

#include "FidelityTable.h"
#include "FileFixtures.h"
#include "FluidRender.h"
#include "SignalMeasures.h"
#include "VoiceTestKit.h"
#include "import/Sf2Reader.h"
#include "lrx/Commands.h"
#include "writer/Sf2Writer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <map>
#include <random>

using namespace lrx;
using namespace lrx::test;
using namespace lrx::import;
using lrx::testing::TempFolder;

namespace
{
    const char* generalMidiFont = "/usr/share/sounds/sf2/TimGM6mb.sf2";
    constexpr double rate = 44100.0;

    // Notes start on multiples of 0.64 s: 28224 frames, a whole number of FluidSynth's 64-frame
    // blocks and of milliseconds, so that its note starts need no correction beyond its latency.
    constexpr double slot = 0.64;
    const double holds[] = { 0.1, 1.0, 4.0 };

    struct PresetPlan
    {
        std::string name;
        int bank = 0, program = 0;
        std::vector<int> keys;
        std::vector<int> velocities { 100 };    // the first for every hold, the others for 1 s holds
        double gap = 1.5;                       // seconds from a note-off to the next slot: room for its release
        bool pitched = true;
        bool filtered = false;                  // measure the spectral centroid
        double vibratoDelay = 0.0;              // > 0: pitch before it, vibrato rate after it
        // A preset of the same font whose level offset this one's must match: a level error
        // common to all notes of a preset hides in its own offset.
        std::string levelReference {};

        int channel() const { return bank == 128 ? 10 : 1; }
    };

    std::vector<SongNote> scheduleNotes (const PresetPlan& plan, double& end)
    {
        std::vector<SongNote> notes;
        double at = slot;
        auto add = [&] (int key, int velocity, double hold)
        {
            notes.push_back ({ key, velocity, at, hold });
            at += std::ceil ((hold + plan.gap) / slot - 1e-9) * slot;
        };

        for (const auto key : plan.keys)
        {
            for (const auto hold : holds)
                add (key, plan.velocities[0], hold);
            for (size_t v = 1; v < plan.velocities.size(); ++v)
                add (key, plan.velocities[v], 1.0);
        }

        end = at;
        return notes;
    }

    // One renderer's output and where it places an event given in seconds.
    struct Side
    {
        StereoRender audio;
        std::function<std::int64_t (double)> frameOf;
    };

    struct NoteFrames
    {
        size_t on, off, end;
    };

    NoteFrames framesOf (const Side& side, const SongNote& n, double next)
    {
        const auto size = (std::int64_t) side.audio.power.size();
        auto clamp = [size] (std::int64_t f) { return (size_t) std::clamp<std::int64_t> (f, 0, size); };
        return { clamp (side.frameOf (n.start)), clamp (side.frameOf (n.start + n.hold)), clamp (side.frameOf (next)) };
    }

    class PresetComparison
    {
    public:
        PresetComparison (std::string fontName, const PresetPlan& p, FidelityTable& t) : font (std::move (fontName)), plan (p), table (t) {}

        // Returns the preset's level offset.
        double measure (const std::vector<SongNote>& notes, double end, const Side& ours, const Side& theirs)
        {
            std::vector<FidelityRow> levels;

            for (size_t i = 0; i < notes.size(); ++i)
            {
                const auto& n = notes[i];
                const auto next = i + 1 < notes.size() ? notes[i + 1].start : end;
                const auto a = framesOf (ours, n, next), b = framesOf (theirs, n, next);
                onset (n, ours, a, theirs, b);

                const auto ourLevel = powerDb (ours.audio.power, a.on, a.on + (size_t) (0.3 * rate));
                const auto theirLevel = powerDb (theirs.audio.power, b.on, b.on + (size_t) (0.3 * rate));
                if (theirLevel > -80.0)
                    levels.push_back (row (n, "level dB", ourLevel, theirLevel, ourLevel - theirLevel, 1.5, ourLevel > -100.0));

                if (n.hold >= 1.0 && plan.pitched)
                    pitch (n, ours, a, theirs, b);

                release (n, ours, a, theirs, b);

                if (n.hold >= 1.0 && plan.filtered)
                {
                    const auto x = spectralCentroid (ours.audio.mono, a.on + (size_t) (0.05 * rate), 8192, rate);
                    const auto y = spectralCentroid (theirs.audio.mono, b.on + (size_t) (0.05 * rate), 8192, rate);
                    if (y > 0.0)
                        table.add (relative (row (n, "centroid Hz", x, y, percent (x, y), 10.0, x > 0.0)));
                }

                if (n.hold >= 1.0 && plan.vibratoDelay > 0.0)
                {
                    const auto from = (size_t) ((plan.vibratoDelay + 0.1) * rate);
                    const auto x = modulationRate (ours.audio.mono, a.on + from, a.off, keyHz (n.key), rate);
                    const auto y = modulationRate (theirs.audio.mono, b.on + from, b.off, keyHz (n.key), rate);
                    if (y > 0.0)
                        table.add (row (n, "vibrato Hz", x, y, x - y, 0.2, x > 0.0));
                }
            }

            // One level offset per preset (output gains and pan laws differ between the programs):
            // the mean difference of its notes.
            // Silent notes of ours fail on their own and are left out of it.
            double offset = 0.0, count = 0.0;
            for (const auto& r : levels)
                if (r.measured)
                {
                    offset += r.difference;
                    count += 1.0;
                }
            offset /= std::max (1.0, count);

            for (auto r : levels)
            {
                r.difference -= offset;
                table.add (r);
            }

            char text[160];
            std::snprintf (text, sizeof (text), "%s / %s: level offset (ours - FluidSynth) %.2f dB over %zu notes", font.c_str(),
                           plan.name.c_str(), offset, levels.size());
            table.note (text);
            return offset;
        }

    private:
        FidelityRow row (const SongNote& n, const char* metric, double x, double y, double difference, double tolerance,
                         bool measured = true) const
        {
            return { font, plan.name, n.key, n.velocity, n.hold, metric, x, y, difference, tolerance, measured };
        }

        static double percent (double x, double y) { return 100.0 * (x / y - 1.0); }

        static FidelityRow relative (FidelityRow r)
        {
            r.relative = true;
            return r;
        }

        // The first frame within 40 dB of the note's peak over its first 300 ms: where the note
        // starts to sound. (A crossing nearer the peak is a level measure in disguise on a slow
        // attack: 20 dB under the peak of a 0.6 s linear attack moves 4 ms per dB of ripple.)
        void onset (const SongNote& n, const Side& ours, NoteFrames a, const Side& theirs, NoteFrames b)
        {
            const auto early = (size_t) (0.005 * rate), span = (size_t) (0.3 * rate);
            const auto x = onsetOf (ours.audio.power, a.on - early, a.on + span, 40.0);
            const auto y = onsetOf (theirs.audio.power, b.on - early, b.on + span, 40.0);

            if (y < 0)
                return;

            const auto ms = [] (long at, size_t on) { return 1000.0 * (double) (at - (long) on) / rate; };
            table.add (row (n, "onset ms", ms (x, a.on), ms (y, b.on), ms (x, a.on) - ms (y, b.on), 2.0, x >= 0));
        }

        // Over 8192 frames from 100 ms on, or for the vibrato preset from 50 ms on until its LFO
        // starts; notes with no clear period in FluidSynth's output (drums, beating layers) are not
        // measured.
        void pitch (const SongNote& n, const Side& ours, NoteFrames a, const Side& theirs, NoteFrames b)
        {
            auto window = [&] (NoteFrames f)
            {
                if (plan.vibratoDelay > 0.0)
                    return std::make_pair (f.on + (size_t) (0.05 * rate), f.on + (size_t) ((plan.vibratoDelay - 0.02) * rate));
                return std::make_pair (f.on + (size_t) (0.1 * rate), std::min (f.off, f.on + (size_t) (0.1 * rate) + 8192));
            };

            const auto [fromA, toA] = window (a);
            const auto [fromB, toB] = window (b);
            const auto y = pitchOf (theirs.audio.mono, fromB, toB, keyHz (n.key), rate, 0.8);

            if (y <= 0.0)
                return;

            const auto x = pitchOf (ours.audio.mono, fromA, toA, keyHz (n.key), rate, 0.5);
            table.add (row (n, "pitch cents", x > 0.0 ? cents (x, keyHz (n.key)) : 0.0, cents (y, keyHz (n.key)),
                            x > 0.0 ? cents (x, y) : 0.0, 2.0, x > 0.0));
        }

        // Only notes still sounding at their note-off (within 50 dB of their first 300 ms, above
        // -90 dBFS) whose release FluidSynth finishes before the next note.
        void release (const SongNote& n, const Side& ours, NoteFrames a, const Side& theirs, NoteFrames b)
        {
            const auto window = (size_t) (0.01 * rate);
            const auto lowest = std::min (keyHz (n.key), 200.0);
            const auto before = powerDb (theirs.audio.power, b.off - window, b.off);
            const auto first = powerDb (theirs.audio.power, b.on, b.on + (size_t) (0.3 * rate));

            if (before < -90.0 || before < first - 50.0)
                return;

            const auto y = fallTime (theirs.audio.power, b.off, b.end, 40.0, rate, lowest);
            if (y <= 0.0)
                return;

            const auto x = fallTime (ours.audio.power, a.off, a.end, 40.0, rate, lowest);
            table.add (relative (row (n, "fall 40 dB s", x, y, percent (x, y), 20.0, x > 0.0)));
        }

        std::string font;
        const PresetPlan& plan;
        FidelityTable& table;
    };

    // The imported instrument of a preset, found by its file name's "BBB-PPP " prefix.
    std::string importedInstrument (const std::string& folder, int bank, int program)
    {
        char prefix[16];
        std::snprintf (prefix, sizeof (prefix), "%03d-%03d ", bank, program);
        for (const auto& entry : std::filesystem::directory_iterator (folder))
            if (entry.path().extension() == ".lrx" && entry.path().filename().string().rfind (prefix, 0) == 0)
                return entry.path().string();
        return {};
    }

    // With $LRX_FIDELITY_RENDERS naming a folder, each preset's song and both renders are copied
    // there, to be listened to or looked at.
    void keepRenders (const std::string& name, const std::vector<std::pair<std::string, std::string>>& files)
    {
        const char* folder = std::getenv ("LRX_FIDELITY_RENDERS");
        if (folder == nullptr || *folder == 0)
            return;

        std::error_code error;
        std::filesystem::create_directories (folder, error);
        for (const auto& [path, suffix] : files)
            std::filesystem::copy_file (path, std::filesystem::path (folder) / (name + suffix),
                                        std::filesystem::copy_options::overwrite_existing, error);
    }

    void compareFontInto (FidelityTable& table, const std::string& fontName, const std::string& fontPath,
                          const std::vector<PresetPlan>& plans)
    {
        TempFolder temp;
        const auto folder = temp.file ("imported");
        std::vector<std::string> args { fontPath, folder };
        for (const auto& p : plans)
            args.insert (args.end(), { "--preset", std::to_string (p.bank) + ":" + std::to_string (p.program) });
        ASSERT_EQ (tool::runImport (args), 0);
        std::vector<double> offsets;
        std::map<std::string, double> offsetOf;

        for (const auto& plan : plans)
        {
            SCOPED_TRACE (plan.name);
            const auto instrument = importedInstrument (folder, plan.bank, plan.program);
            ASSERT_FALSE (instrument.empty()) << plan.bank << ":" << plan.program << " was not imported";
            table.note (fontName + " / " + plan.name + ": " + std::filesystem::path (instrument).stem().string());

            double end = 0.0;
            const auto notes = scheduleNotes (plan, end);
            const auto midi = temp.file ("song.mid"), ourWav = temp.file ("ours.wav"), theirWav = temp.file ("theirs.wav");
            ASSERT_TRUE (writeSong (midi, plan.channel(), plan.bank, plan.program, notes, end));
            ASSERT_EQ (tool::runRender ({ instrument, midi, ourWav, "--rate", "44100", "--tail", "0.1" }), 0);
            ASSERT_TRUE (renderWithFluidSynth (fontPath, midi, theirWav, rate));

            Side ours { readRender (ourWav), [] (double s) { return (std::int64_t) std::llround (s * rate); } };
            Side theirs { readRender (theirWav), [] (double s) { return fluidSynthFrame (s, rate); } };
            ASSERT_EQ (ours.audio.sampleRate, rate);
            ASSERT_EQ (theirs.audio.sampleRate, rate);

            keepRenders (fontName + "-" + plan.name, { { midi, ".mid" }, { ourWav, "-ours.wav" }, { theirWav, "-fluidsynth.wav" } });
            offsets.push_back (PresetComparison (fontName, plan, table).measure (notes, end, ours, theirs));
            offsetOf[plan.name] = offsets.back();
        }

        for (const auto& plan : plans)
            if (! plan.levelReference.empty())
            {
                const auto x = offsetOf[plan.name], y = offsetOf[plan.levelReference];
                table.add ({ fontName, plan.name + " vs " + plan.levelReference, 0, 0, 0.0, "offset dB", x, y, x - y, 1.5 });
            }

        // The offsets themselves are not checked, but with several presets their spread shows
        // level errors common to all notes of a preset, which the offset hides.
        if (offsets.size() > 1)
        {
            char text[160];
            const auto [low, high] = std::minmax_element (offsets.begin(), offsets.end());
            std::snprintf (text, sizeof (text), "%s: the presets' level offsets span %.2f dB (%.2f to %.2f)", fontName.c_str(),
                           *high - *low, *low, *high);
            table.note (text);
        }

        table.publish();

        for (const auto& s : table.summarise())
            EXPECT_EQ (s.passing, s.notes) << s.font << " " << s.metric << ": " << s.notes - s.passing
                                           << " notes outside the tolerance, worst difference " << s.worst;
    }

    // Imports the font's presets, renders each preset's song both ways, measures every note and
    // checks each metric: every note measured within its tolerance. The table is returned for
    // checks of the fixture itself.
    FidelityTable compareFont (const std::string& fontName, const std::string& fontPath, const std::vector<PresetPlan>& plans)
    {
        FidelityTable table;
        compareFontInto (table, fontName, fontPath, plans);
        return table;
    }

    // The rows of one metric, for the checks that a fixture shows what it was built to show.
    std::vector<FidelityRow> rowsOf (const FidelityTable& table, const std::string& metric)
    {
        std::vector<FidelityRow> out;
        for (const auto& r : table.getRows())
            if (r.metric == metric)
                out.push_back (r);
        return out;
    }

    bool fluidSynthMissing() { return ! std::filesystem::exists (fluidSynthPath()); }

    // A looped tone of whole periods with `harmonics` partials falling 6 dB per octave (a band-
    // limited saw): a clear pitch and a broad spectrum.
    writer::Sf2SampleRecipe harmonicSample (double hz, int rootKey, double seconds, int harmonics, double decayDbPerSecond = 0.0)
    {
        writer::Sf2SampleRecipe s;
        s.name = "Tone";
        s.frames.resize ((size_t) (seconds * rate));
        for (size_t i = 0; i < s.frames.size(); ++i)
        {
            const auto t = (double) i / rate;
            double v = 0.0;
            for (int h = 1; h <= harmonics; ++h)
                v += std::sin (2.0 * M_PI * hz * h * t) / h;
            s.frames[i] = (std::int16_t) std::lround (12000.0 * v * std::pow (10.0, -decayDbPerSecond * t / 20.0));
        }
        s.originalPitch = rootKey;
        const auto period = rate / hz;
        s.loopStart = (std::uint32_t) std::lround (period * 10);
        s.loopEnd = s.loopStart + (std::uint32_t) std::lround (period * std::floor ((double) s.frames.size() / period - 20.0));
        return s;
    }

    // One instrument of one zone (the sample, with the generators) under one preset.
    std::string writeFont (TempFolder& temp, const std::string& name, writer::Sf2SampleRecipe sample,
                           std::vector<std::pair<int, int>> generators, int bank, bool vorbis = false,
                           std::vector<writer::Sf2ModulatorRecipe> modulators = {})
    {
        writer::Sf2Recipe font;
        font.vorbis = vorbis;
        font.samples.push_back (std::move (sample));
        generators.insert (generators.begin(), { genKeyRange, writer::sf2Range (0, 127) });
        font.instruments.push_back ({ name, { { generators, 0, modulators } } });
        font.presets.push_back ({ name, bank, 0, { { {}, 0 } } });
        const auto path = temp.file (name + (vorbis ? ".sf3" : ".sf2"));
        EXPECT_TRUE (writer::writeSf2 (path, font));
        return path;
    }
}

TEST (FluidFidelity, GeneralMidiPresets)
{
    if (fluidSynthMissing() || ! std::filesystem::exists (generalMidiFont))
        GTEST_SKIP() << "needs FluidSynth (Debian package fluidsynth) and " << generalMidiFont << " (timgm6mb-soundfont)";

    PresetPlan piano { "Piano", 0, 0, { 48, 60, 72 }, { 100, 50 }, 2.5 };
    PresetPlan organ { "Organ", 0, 16, { 48, 60, 72 }, { 100, 50 }, 1.5 };
    PresetPlan guitar { "Guitar", 0, 24, { 45, 57, 69 }, { 100, 50 }, 2.0 };
    PresetPlan bass { "Bass", 0, 33, { 33, 40, 47 }, { 100, 50 }, 1.5 };
    PresetPlan pad { "Pad", 0, 89, { 48, 60, 72 }, { 100, 50 }, 3.0 };
    PresetPlan drums { "Drums", 128, 0, { 36, 38, 42, 45, 49 }, { 100, 50 }, 2.5 };
    drums.pitched = false;

    // Every preset of this font sets a filter (the pad's cutoff starts near 120 Hz and opens with
    // its modulation envelope).
    std::vector<PresetPlan> plans { piano, organ, guitar, bass, pad, drums };
    for (auto& p : plans)
        p.filtered = true;
    compareFont ("TimGM6mb", generalMidiFont, plans);
}

// Many General MIDI kits build their toms so: the sample plays out within a hold of several
// seconds, and a decay under a millisecond ends what is left of it.
TEST (FluidFidelity, HoldThenDropTom)
{
    if (fluidSynthMissing())
        GTEST_SKIP() << "needs FluidSynth (Debian package fluidsynth)";

    TempFolder temp;
    writer::Sf2Recipe font;
    font.samples.push_back (harmonicSample (110.25, 45, 6.0, 12, 6.0));
    const std::pair<int, int> release { genReleaseVolEnv, -1586 };
    font.instruments.push_back ({ "Tom", { { { { genHoldVolEnv, 3600 }, { genDecayVolEnv, -12000 }, { genSustainVolEnv, 1440 }, release }, 0 } } });
    font.instruments.push_back ({ "Plain", { { { release }, 0 } } });
    font.presets.push_back ({ "Tom", 128, 0, { { {}, 0 } } });
    font.presets.push_back ({ "Plain", 128, 1, { { {}, 1 } } });
    ASSERT_TRUE (writer::writeSf2 (temp.file ("tom.sf2"), font));

    // The same sample with the default envelope is the level reference.
    PresetPlan tom { "Tom", 128, 0, { 45, 47, 50 }, { 100, 60 }, 1.0 };
    tom.levelReference = "Plain";
    PresetPlan plain { "Plain", 128, 1, { 45 }, { 100 }, 1.0 };
    const auto table = compareFont ("Tom", temp.file ("tom.sf2"), { tom, plain });

    // FluidSynth still plays every note held 4 s at its note-off.
    const auto falls = rowsOf (table, "fall 40 dB s");
    EXPECT_EQ (std::count_if (falls.begin(), falls.end(), [] (const auto& r) { return r.preset == "Tom" && r.hold == 4.0; }), 3);
}

// A cutoff of 1 kHz with a resonance, on noise; lower velocities lower the cutoff.
TEST (FluidFidelity, FilteredNoise)
{
    if (fluidSynthMissing())
        GTEST_SKIP() << "needs FluidSynth (Debian package fluidsynth)";

    TempFolder temp;
    writer::Sf2SampleRecipe noise;
    noise.name = "Noise";
    std::mt19937 random (7);
    std::uniform_int_distribution<int> uniform (-12000, 12000);
    noise.frames.resize (88200);
    for (auto& f : noise.frames)
        f = (std::int16_t) uniform (random);
    noise.loopStart = 100;
    noise.loopEnd = 88100;

    // FluidSynth leaves out the format's default velocity-to-cutoff modulator, so the font
    // carries its own: up to two octaves down as velocity falls from 127.
    const writer::Sf2ModulatorRecipe velocityToCutoff { writer::sf2ModSource (2, false, true, false, 0), genInitialFilterFc, -2400 };
    const auto font = writeFont (temp, "Filtered", noise,
                                 { { genSampleModes, 1 }, { genInitialFilterFc, 8400 }, { genInitialFilterQ, 100 },
                                   { genReleaseVolEnv, -2400 } }, 0, false, { velocityToCutoff });
    PresetPlan filtered { "Filtered", 0, 0, { 48, 60, 72 }, { 127, 90, 64, 40 }, 1.0 };
    filtered.pitched = false;
    filtered.filtered = true;
    const auto table = compareFont ("Filtered", font, { filtered });

    // FluidSynth's centroid falls with velocity.
    for (const auto key : filtered.keys)
    {
        std::map<int, double> byVelocity;
        for (const auto& r : rowsOf (table, "centroid Hz"))
            if (r.key == key && r.hold == 1.0)
                byVelocity[r.velocity] = r.theirs;
        EXPECT_LT (byVelocity[40], 0.8 * byVelocity[127]) << key;
    }
}

// A delay of 8 ms before a 2 ms attack.
TEST (FluidFidelity, DelayedOrgan)
{
    if (fluidSynthMissing())
        GTEST_SKIP() << "needs FluidSynth (Debian package fluidsynth)";

    TempFolder temp;
    const auto font = writeFont (temp, "Organ", harmonicSample (441.0, 69, 2.0, 16),
                                 { { genSampleModes, 1 }, { genDelayVolEnv, -8360 }, { genAttackVolEnv, -10760 },
                                   { genReleaseVolEnv, -2786 } }, 0);
    PresetPlan organ { "DelayedOrgan", 0, 0, { 48, 60, 72 }, { 100, 60 }, 1.0 };
    const auto table = compareFont ("Organ", font, { organ });

    for (const auto& r : rowsOf (table, "onset ms"))
        EXPECT_NEAR (r.theirs, 8.5, 1.5) << "FluidSynth's delay, key " << r.key;
}

// 50 cents of vibrato at 5.5 Hz after 0.3 s. The pitch is measured before the vibrato starts:
// an average over a modulated pitch would measure the window as much as the pitch.
TEST (FluidFidelity, Vibrato)
{
    if (fluidSynthMissing())
        GTEST_SKIP() << "needs FluidSynth (Debian package fluidsynth)";

    TempFolder temp;
    const auto font = writeFont (temp, "Vibrato", harmonicSample (441.0, 69, 2.0, 12),
                                 { { genSampleModes, 1 }, { genDelayVibLFO, -2084 }, { genFreqVibLFO, -686 },
                                   { genVibLfoToPitch, 50 }, { genReleaseVolEnv, -2400 } }, 0);
    PresetPlan vibrato { "Vibrato", 0, 0, { 57, 69, 81 }, { 100 }, 1.0 };
    vibrato.vibratoDelay = 0.3;
    const auto table = compareFont ("Vibrato", font, { vibrato });

    const auto rates = rowsOf (table, "vibrato Hz");
    EXPECT_EQ (rates.size(), 6u);
    for (const auto& r : rates)
        EXPECT_NEAR (r.theirs, 5.5, 0.1) << "FluidSynth's vibrato, key " << r.key;
}

// The same measures through Vorbis-compressed samples, with an SF2 decay to a sustain level.
TEST (FluidFidelity, CompressedFont)
{
    if (fluidSynthMissing())
        GTEST_SKIP() << "needs FluidSynth (Debian package fluidsynth)";

    TempFolder temp;
    const auto font = writeFont (temp, "Compressed", harmonicSample (220.5, 57, 2.0, 24),
                                 { { genSampleModes, 1 }, { genAttackVolEnv, -7973 }, { genDecayVolEnv, 0 },
                                   { genSustainVolEnv, 120 }, { genReleaseVolEnv, -1200 } }, 0, true);
    PresetPlan compressed { "Compressed", 0, 0, { 45, 57, 69 }, { 100, 60 }, 1.5 };
    compareFont ("SF3", font, { compressed });
}
