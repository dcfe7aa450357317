#include "BenchJob.h"

#include "import/Importer.h"
#include "import/Sf2Reader.h"
#include "writer/InstrumentWriter.h"
#include "writer/Sf2Writer.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <random>

using namespace lrx;

namespace fluidbench
{
namespace
{
    //==============================================================================================
    // A piano-like tone: slightly stretched harmonics, each decaying faster than the one below,
    // the brighter the louder the layer. From the loop start on every partial holds its level, so
    // the last second loops as a steady tone. Left and right differ in partial levels and phases,
    // as two microphones would hear them.
    struct Tone
    {
        int root = 60, lowKey = 0, highKey = 127, lowVelocity = 0, highVelocity = 127;
        std::array<std::vector<std::int16_t>, 2> channels;
    };

    Tone makeTone (int root, bool loud)
    {
        Tone tone;
        tone.root = root;
        const double f0 = 440.0 * std::pow (2.0, (root - 69) / 12.0);
        const double decay0 = 3.5 * std::pow (0.5, (root - lowestKey) / 30.0);   // seconds
        const int maxPartials = loud ? 16 : 8;
        std::array<std::vector<double>, 2> mix { std::vector<double> (sampleFrames), std::vector<double> (sampleFrames) };

        for (int k = 1; k <= maxPartials; ++k)
        {
            const double frequency = k * f0 * std::sqrt (1.0 + 0.0004 * k * k);
            if (frequency > 0.45 * sampleRate)
                break;

            const double level = std::pow ((double) k, loud ? -0.8 : -1.6);
            const double perFrameDecay = std::exp (-(1.0 + 0.35 * (k - 1)) / (decay0 * sampleRate));
            const double w = 2.0 * M_PI * frequency / sampleRate;

            for (int c = 0; c < 2; ++c)
            {
                const double phase = c == 0 ? 0.3 * k : 0.9 * k + 0.5;
                double amplitude = level * (c == 0 ? 1.0 + 0.15 * std::sin (1.7 * k) : 1.0 - 0.15 * std::sin (1.3 * k));
                // A rotating phasor: cheaper than a sine per frame, and exact enough for 2.5 s.
                double re = std::cos (phase), im = std::sin (phase);
                const double cw = std::cos (w), sw = std::sin (w);
                auto& out = mix[(size_t) c];

                for (int i = 0; i < sampleFrames; ++i)
                {
                    out[(size_t) i] += amplitude * im;
                    const double nextRe = re * cw - im * sw;
                    im = re * sw + im * cw;
                    re = nextRe;
                    if (i < loopStart)
                        amplitude *= perFrameDecay;
                }
            }
        }

        double peak = 0.0;
        for (const auto& out : mix)
            for (const auto v : out)
                peak = std::max (peak, std::fabs (v));

        // A 2 ms onset, and a peak of a quarter of full scale (a third less for the soft layer).
        const double scale = (loud ? 0.25 : 0.17) * 32767.0 / std::max (peak, 1.0e-9);
        const int onset = sampleRate / 500;

        for (int c = 0; c < 2; ++c)
        {
            auto& frames = tone.channels[(size_t) c];
            frames.resize (sampleFrames);

            for (int i = 0; i < sampleFrames; ++i)
            {
                const double fade = i < onset ? 0.5 - 0.5 * std::cos (M_PI * i / onset) : 1.0;
                frames[(size_t) i] = (std::int16_t) std::lround (mix[(size_t) c][(size_t) i] * scale * fade);
            }
        }

        return tone;
    }

    std::vector<Tone> makeTones()
    {
        std::vector<Tone> tones;

        for (int r = 0; r < keyRanges; ++r)
        {
            const int low = lowestKey + (highestKey - lowestKey + 1) * r / keyRanges;
            const int high = lowestKey + (highestKey - lowestKey + 1) * (r + 1) / keyRanges - 1;

            for (const bool loud : { false, true })
            {
                auto tone = makeTone ((low + high + 1) / 2, loud);
                tone.lowKey = low;
                tone.highKey = high;
                tone.lowVelocity = loud ? loudFrom : 1;
                tone.highVelocity = loud ? 127 : loudFrom - 1;
                tones.push_back (std::move (tone));
            }
        }

        return tones;
    }

    // One preset of one instrument with two zones per tone, its halves panned hard left and right:
    // linked left and right samples (a stereo sample to both players), or independent mono ones.
    writer::Sf2Recipe makeFont (const std::vector<Tone>& tones, bool linked)
    {
        writer::Sf2Recipe font;
        font.name = "Bench Piano";
        writer::Sf2InstrumentRecipe instrument;
        instrument.name = "Piano";

        for (size_t t = 0; t < tones.size(); ++t)
        {
            const auto& tone = tones[t];

            for (int c = 0; c < 2; ++c)
            {
                writer::Sf2SampleRecipe sample;
                // Appended piece by piece: "T" + std::to_string trips GCC 12's -Wrestrict.
                sample.name = std::to_string (t);
                sample.name.insert (sample.name.begin(), 'T');
                sample.name += c == 0 ? 'L' : 'R';
                sample.frames = tone.channels[(size_t) c];
                sample.sampleRate = sampleRate;
                sample.originalPitch = tone.root;
                sample.loopStart = loopStart;
                sample.loopEnd = sampleFrames - 1;
                sample.sampleType = linked ? (c == 0 ? 4 : 2) : 1;
                sample.sampleLink = linked ? (int) (2 * t + (size_t) (1 - c)) : 0;
                font.samples.push_back (std::move (sample));

                writer::Sf2ZoneRecipe zone;
                zone.generators = { { import::genKeyRange, writer::sf2Range (tone.lowKey, tone.highKey) },
                                    { import::genVelRange, writer::sf2Range (tone.lowVelocity, tone.highVelocity) },
                                    { import::genPan, c == 0 ? -500 : 500 },
                                    { import::genReleaseVolEnv, releaseTimecents },
                                    { import::genSampleModes, 1 } };
                zone.link = (int) (2 * t + (size_t) c);
                instrument.zones.push_back (zone);
            }
        }

        font.instruments.push_back (instrument);
        writer::Sf2PresetRecipe preset;
        preset.name = "Piano";
        preset.zones.push_back ({ {}, 0 });
        font.presets.push_back (preset);
        return font;
    }

    // Notes of 0.5 to 6 s on one channel, coming in faster and faster up to about 110 sounding
    // notes, releases included, then thinning out. A key is struck again only after its note
    // was released: outside channel-selected groups the engine releases the voices of a key at a
    // note-off on any channel, so a second channel would not play the same notes in both. Fixed
    // seed: the same performance on every run.
    Performance makePerformance()
    {
        std::mt19937 random (20261213u);
        auto uniform = [&] (double low, double high) { return low + (high - low) * ((double) random() / 4294967296.0); };

        struct Note { double on, off; int key, velocity; };
        std::vector<Note> notes;
        std::array<double, 128> keyFreeAt {};
        auto target = [] (double t) { return t < 5.0 ? 10.0 + 100.0 * t / 5.0 : (t < 15.0 ? 110.0 : 110.0 - 70.0 * (t - 15.0) / 5.0); };

        for (double t = 0.0; t < performanceSeconds - 1.0; t += uniform (0.005, 0.05))
        {
            int sounding = 0;
            for (const auto& n : notes)
                sounding += (n.on <= t && t < n.off + releaseSeconds) ? 1 : 0;

            if (sounding >= (int) target (t))
                continue;

            // Mostly the middle of the keyboard; the nearest free key to the one drawn.
            const double centre = 64.0 + 15.0 * (uniform (-1.0, 1.0) + uniform (-1.0, 1.0) + uniform (-1.0, 1.0));
            const int drawn = std::clamp ((int) std::lround (centre), lowestKey, highestKey);
            int key = -1;

            for (int distance = 0; key < 0 && distance <= highestKey - lowestKey; ++distance)
                for (const int k : { drawn - distance, drawn + distance })
                    if (key < 0 && k >= lowestKey && k <= highestKey && keyFreeAt[(size_t) k] <= t)
                        key = k;

            if (key < 0)
                continue;

            const double off = std::min (t + uniform (0.5, 6.0), performanceSeconds);
            keyFreeAt[(size_t) key] = off;
            notes.push_back ({ t, off, key, (int) std::lround (uniform (30.0, 127.0)) });
        }

        Performance p;
        p.notes = (int) notes.size();

        for (const auto& n : notes)
        {
            p.events.push_back ({ (std::int64_t) std::llround (n.on * sampleRate), 0x90, 0, n.key, n.velocity });
            p.events.push_back ({ (std::int64_t) std::llround (n.off * sampleRate), 0x80, 0, n.key, 0 });
        }

        std::stable_sort (p.events.begin(), p.events.end(), [] (const Event& a, const Event& b) { return a.frame < b.frame; });
        p.frames = (std::int64_t) ((performanceSeconds + tailSeconds) * sampleRate);
        return p;
    }
} // namespace

    Files::Files()
    {
        folder = std::filesystem::temp_directory_path() / ("lrx-fluid-bench-" + std::to_string (std::random_device{}()));
        std::filesystem::create_directories (folder);
        const auto tones = makeTones();

        for (const bool linked : { true, false })
        {
            auto& path = fonts[linked ? 0 : 1];
            path = (folder / (linked ? "stereo.sf2" : "mono-pairs.sf2")).string();
            if (! writer::writeSf2 (path, makeFont (tones, linked)))
                error = "cannot write " + path;
        }

        for (const auto layout : { stereo, monoPairs, streaming })
            if (error.empty())
                importInstruments (layout);
    }

    Files::~Files()
    {
        std::error_code ignored;
        std::filesystem::remove_all (folder, ignored);
    }

    // The import's recipe as it stands, but for what the comparison needs: 256 voices, the
    // interpolation of the case, no clipping of the summed output (FluidSynth has none), and
    // a release as long as FluidSynth's, so that both keep a released voice equally long. (The
    // import's release, 0.4 of it, ends where the source has fallen 40 dB: closer in sound,
    // but it would leave us a tenth less work than FluidSynth in this performance.)
    void Files::importInstruments (Layout layout)
    {
        import::Sf2File file;
        if (! import::readSf2 (fontFor (layout), file, error))
            return;

        import::ImportOptions options;
        options.streaming = layout == streaming;
        import::ImportReport report;
        import::Sf2SampleCache cache;
        writer::InstrumentRecipe recipe;
        const auto name = "piano-" + std::to_string ((int) layout);
        const auto samples = (folder / (name + " samples")).string();

        if (! import::sf2Recipe (file, 0, (folder / (name + ".lrx")).string(), samples, options, cache, recipe, report, error))
            return;

        for (const auto& w : report.warnings)
            std::fprintf (stderr, "import warning: %s\n", w.c_str());
        for (const auto& n : report.notCarried)
            std::fprintf (stderr, "import left out: %s\n", n.c_str());

        auto& s = recipe.settings;
        s.voiceCount = s.voiceCountStored = polyphony;
        s.clipOutput = 0;

        for (auto& group : recipe.groups)
            for (auto& zone : group.zones)
                zone.settings.release = 1000.0f * std::pow (2.0f, releaseTimecents / 1200.0f);

        for (const int quality : { 1, 2 })
        {
            s.interpolation = quality;
            // In the folder the recipe was made for: its sample names are relative to it.
            const auto path = (folder / (name + "-" + std::to_string (quality) + ".lrx")).string();

            if (! writer::writeInstrument (recipe, path, error))
                return;

            instruments[layout][quality] = path;
        }
    }

    const Files& files()
    {
        static Files f;
        return f;
    }

    const Performance& performance()
    {
        static const Performance p = makePerformance();
        return p;
    }
} // namespace fluidbench
