// The whole engine against FluidSynth on the same job: a dense piano performance (about 450 notes
// in 20 s, up to about 110 notes and so about 220 FluidSynth voices sounding at once) played from
// the same 40 samples (20 key ranges, 2 velocity layers, 16-bit, looped), with every effect off,
// rendered in 512-frame blocks at 44.1 kHz by both with 256 voices.
//
// The samples are generated here and written as a SoundFont 2 file; FluidSynth loads that file
// and the engine loads the instrument that our SoundFont import makes of it. Cases:
//   0 stereo     linked left and right halves: one stereo voice per note here, two in FluidSynth
//   1 mono pairs unlinked mono halves panned hard left and right: two voices per note in both
//   2 streaming  the stereo font, imported with streaming (the import's stream buffers); the
//                refills are served on the render thread between blocks, as offline renders do
//                (the engine thread is kept away from the instrument), and count as our time.
//                FluidSynth keeps its samples in memory.
// each with our interpolation High (2) and Mid (1); FluidSynth always interpolates 4-point.
//
// Time is CPU time of the process. Each iteration plays the performance with both, taking turns
// a second at a time; the figures add up, for each second, the fastest of the iterations. The
// benchmark's own time is our CPU time for the whole performance. Counters:
//   ratio_to_fluidsynth        our CPU time / FluidSynth's for the same performance
//   ours_ns_per_voice_sample   our CPU time / (sum over blocks of our playing voices x frames)
//   fluid_ns_per_voice_sample  the same with FluidSynth's active voice count
//   ours_voices_peak, fluid_voices_peak, ours_mvoice_samples, fluid_mvoice_samples
//   ours_rms_db, fluid_rms_db, level_diff_db (ours - FluidSynth, over the whole render) and
//   window_diff_max_db (the largest difference between the two in 1 s windows): the comparison is
//   fair only while both are within about 1 dB.
//   refill_share               streaming: the part of our time spent refilling stream buffers
//                              (of the last iteration)
//   notes                      notes in the performance

#include "import/Importer.h"
#include "import/Sf2Reader.h"
#include "model/EngineThread.h"
#include "MInstrument.h"
#include "platform/Denormals.h"
#include "writer/InstrumentWriter.h"
#include "writer/Sf2Writer.h"

#include <benchmark/benchmark.h>
#include <fluidsynth.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <vector>

using namespace lrx;

namespace
{
    constexpr int sampleRate = 44100;
    constexpr int blockFrames = 512;
    constexpr int polyphony = 256;
    constexpr int keyRanges = 20;
    constexpr int lowestKey = 21, highestKey = 108;
    constexpr int loudFrom = 80;                         // the loud layer's lowest velocity
    constexpr int sampleFrames = 5 * sampleRate / 2;     // 2.5 s
    constexpr int loopStart = 3 * sampleRate / 2;        // the last second loops
    constexpr double performanceSeconds = 20.0;
    constexpr double tailSeconds = 1.0;
    constexpr int releaseTimecents = -1200;              // 500 ms to -100 dB
    constexpr double releaseSeconds = 0.5;               // a released voice's life in both

    enum Layout { stereo = 0, monoPairs = 1, streaming = 2 };

    double cpuSeconds()
    {
        timespec t {};
        clock_gettime (CLOCK_PROCESS_CPUTIME_ID, &t);
        return (double) t.tv_sec + 1.0e-9 * (double) t.tv_nsec;
    }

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
    writer::Sf2Spec makeFont (const std::vector<Tone>& tones, bool linked)
    {
        writer::Sf2Spec font;
        font.name = "Bench Piano";
        writer::Sf2InstrumentSpec instrument;
        instrument.name = "Piano";

        for (size_t t = 0; t < tones.size(); ++t)
        {
            const auto& tone = tones[t];

            for (int c = 0; c < 2; ++c)
            {
                writer::Sf2SampleSpec sample;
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

                writer::Sf2ZoneSpec zone;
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
        writer::Sf2PresetSpec preset;
        preset.name = "Piano";
        preset.zones.push_back ({ {}, 0 });
        font.presets.push_back (preset);
        return font;
    }

    //==============================================================================================
    struct Event
    {
        std::int64_t frame;
        int status, channel, key, velocity;
    };

    struct Performance
    {
        std::vector<Event> events;     // in time order
        int notes = 0;
        std::int64_t frames = 0;
    };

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

    //==============================================================================================
    // Everything a case needs on disk, made once: the two fonts and, for each layout and
    // interpolation, an instrument imported from its font.
    struct Files
    {
        std::filesystem::path folder;
        std::string fonts[2];                 // linked, unlinked
        std::string instruments[3][3];        // [layout][interpolation]
        std::string error;

        Files()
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

        ~Files()
        {
            std::error_code ignored;
            std::filesystem::remove_all (folder, ignored);
        }

        const std::string& fontFor (Layout layout) const { return fonts[layout == monoPairs ? 1 : 0]; }

        // The import's recipe as it stands, but for what the comparison needs: 256 voices, the
        // interpolation of the case, no clipping of the summed output (FluidSynth has none), and
        // a release as long as FluidSynth's, so that both keep a released voice equally long. (The
        // import's release, 0.4 of it, ends where the source has fallen 40 dB: closer in sound,
        // but it would leave us a tenth less work than FluidSynth in this performance.)
        void importInstruments (Layout layout)
        {
            import::Sf2File file;
            if (! import::readSf2 (fontFor (layout), file, error))
                return;

            import::ImportOptions options;
            options.streaming = layout == streaming;
            import::ImportReport report;
            import::Sf2SampleCache cache;
            writer::InstrumentSpec recipe;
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
    };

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

    //==============================================================================================
    // What a player did over the performance: the voices at work, and the level, overall and in
    // 1 s windows.
    struct Tally
    {
        double voiceSamples = 0.0;
        int peakVoices = 0;
        double sumSquares = 0.0;
        std::vector<double> windowSquares;
        std::int64_t frames = 0;

        void take (int voices, const float* left, const float* right, int count, std::int64_t at)
        {
            voiceSamples += (double) voices * count;
            peakVoices = std::max (peakVoices, voices);

            for (int i = 0; i < count; ++i)
            {
                const double e = (double) left[i] * left[i] + (double) right[i] * right[i];
                sumSquares += e;
                const auto window = (size_t) ((at + i) / sampleRate);
                if (window >= windowSquares.size())
                    windowSquares.resize (window + 1, 0.0);
                windowSquares[window] += e;
            }

            frames = std::max (frames, at + count);
        }

        double rmsDb() const { return 10.0 * std::log10 (std::max (sumSquares / (2.0 * (double) frames), 1.0e-30)); }
    };

    // The engine playing the performance, block by block, from a given block on.
    class OurPlayer
    {
    public:
        bool load (const std::string& instrumentPath, bool serveStreamsBetweenBlocks, std::string& error)
        {
            serveStreams = serveStreamsBetweenBlocks;
            instrument.setSampleRate ((float) sampleRate);

            // Every refill then happens here, inside our timed turns, and never on the engine
            // thread while FluidSynth's turn is timed.
            if (serveStreams)
                engineThreadKeptAway.emplace (&instrument);

            if (! instrument.loadInstrument (instrumentPath))
            {
                error = "the instrument did not load: " + instrument.getLoadError();
                return false;
            }

            return true;
        }

        void render (std::int64_t from, std::int64_t to, Tally& tally)
        {
            const auto& p = performance();

            for (auto done = from; done < to; done += blockFrames)
            {
                const auto frames = (int) std::min<std::int64_t> (blockFrames, to - done);

                for (; next < p.events.size() && p.events[next].frame < done + frames; ++next)
                {
                    const auto& e = p.events[next];
                    instrument.player().queueMidiEvent (e.status, e.channel, e.key, e.velocity, (int) (e.frame - done));
                }

                instrument.player().renderBlock (channels, 2, frames);

                // Offline, as the lrx tool renders: refills are served right here, between blocks.
                if (serveStreams)
                    instrument.serveStreamsNow();

                int playing = 0;
                for (int v = 0; v < instrument.player().getNumVoices(); ++v)
                    playing += instrument.player().getVoice (v)->isPlaying() ? 1 : 0;

                tally.take (playing, left.data(), right.data(), frames, done);
            }
        }

    private:
        MInstrument instrument;
        std::optional<engineThread::ScopedHold> engineThreadKeptAway;   // let go before the instrument goes
        bool serveStreams = false;
        size_t next = 0;
        std::vector<float> left = std::vector<float> (blockFrames), right = std::vector<float> (blockFrames);
        float* channels[2] = { left.data(), right.data() };
    };

    // FluidSynth playing the same, each block written in pieces between its events.
    class FluidPlayer
    {
    public:
        ~FluidPlayer()
        {
            if (synth != nullptr)
                delete_fluid_synth (synth);
            if (settings != nullptr)
                delete_fluid_settings (settings);
        }

        bool load (const std::string& fontPath, std::string& error)
        {
            settings = new_fluid_settings();
            fluid_settings_setnum (settings, "synth.sample-rate", sampleRate);
            fluid_settings_setint (settings, "synth.polyphony", polyphony);
            fluid_settings_setint (settings, "synth.reverb.active", 0);
            fluid_settings_setint (settings, "synth.chorus.active", 0);
            fluid_settings_setint (settings, "synth.cpu-cores", 1);
            fluid_settings_setint (settings, "synth.threadsafe-api", 0);
            // Its hard-panned halves sound 3 dB below ours (measured: the same offset at every
            // velocity, with linked and with unlinked halves): the gain makes up for it.
            fluid_settings_setnum (settings, "synth.gain", std::sqrt (2.0));
            synth = new_fluid_synth (settings);

            // Channel 10 plays the piano too, so that no drum kit is looked for in the font.
            if (synth == nullptr || fluid_synth_set_channel_type (synth, 9, CHANNEL_TYPE_MELODIC) != FLUID_OK
                || fluid_synth_bank_select (synth, 9, 0) != FLUID_OK
                || fluid_synth_sfload (synth, fontPath.c_str(), 1) == FLUID_FAILED
                || fluid_synth_set_interp_method (synth, -1, FLUID_INTERP_4THORDER) != FLUID_OK)
            {
                error = "FluidSynth did not load " + fontPath;
                return false;
            }

            return true;
        }

        void render (std::int64_t from, std::int64_t to, Tally& tally)
        {
            const auto& p = performance();

            for (auto done = from; done < to; done += blockFrames)
            {
                const auto frames = (int) std::min<std::int64_t> (blockFrames, to - done);
                int written = 0;

                for (; next < p.events.size() && p.events[next].frame < done + frames; ++next)
                {
                    const auto& e = p.events[next];
                    const auto at = (int) (e.frame - done);

                    if (at > written)
                    {
                        fluid_synth_write_float (synth, at - written, left.data(), written, 1, right.data(), written, 1);
                        written = at;
                    }

                    if (e.status == 0x90)
                        fluid_synth_noteon (synth, e.channel, e.key, e.velocity);
                    else
                        fluid_synth_noteoff (synth, e.channel, e.key);
                }

                if (frames > written)
                    fluid_synth_write_float (synth, frames - written, left.data(), written, 1, right.data(), written, 1);

                tally.take (fluid_synth_get_active_voice_count (synth), left.data(), right.data(), frames, done);
            }
        }

    private:
        fluid_settings_t* settings = nullptr;
        fluid_synth_t* synth = nullptr;
        size_t next = 0;
        std::vector<float> left = std::vector<float> (blockFrames), right = std::vector<float> (blockFrames);
    };

    double windowDiffMaxDb (const Tally& ours, const Tally& theirs)
    {
        double largest = 0.0;
        const double loudest = theirs.windowSquares.empty() ? 0.0
                             : *std::max_element (theirs.windowSquares.begin(), theirs.windowSquares.end());

        for (size_t w = 0; w < std::min (ours.windowSquares.size(), theirs.windowSquares.size()); ++w)
        {
            // Windows far below the loudest (the last release tails) say little about the level.
            if (theirs.windowSquares[w] < 0.01 * loudest)
                continue;

            largest = std::max (largest, std::fabs (10.0 * std::log10 (std::max (ours.windowSquares[w], 1.0e-30) / theirs.windowSquares[w])));
        }

        return largest;
    }

    //==============================================================================================
    // The two players take turns, a second of the performance each, so that both meet the same
    // load on a shared machine; each second's time is the smallest over the iterations.
    constexpr std::int64_t chunkFrames = (sampleRate / blockFrames) * blockFrames;

    void BM_AgainstFluidSynth (benchmark::State& state)
    {
        const auto layout = (Layout) state.range (0);
        const auto quality = (int) state.range (1);
        const auto& f = files();

        if (! f.error.empty())
        {
            state.SkipWithError (f.error.c_str());
            return;
        }

        const auto& p = performance();
        const auto chunks = (size_t) ((p.frames + chunkFrames - 1) / chunkFrames);
        std::vector<double> oursBest (chunks, std::numeric_limits<double>::infinity()), fluidBest = oursBest;
        Tally ours, fluid;
        double refillSeconds = 0.0;
        std::string error;

        for (auto _ : state)
        {
            OurPlayer ourPlayer;
            FluidPlayer fluidPlayer;

            if (! ourPlayer.load (f.instruments[layout][quality], layout == streaming, error) || ! fluidPlayer.load (f.fontFor (layout), error))
            {
                state.SkipWithError (error.c_str());
                return;
            }

            ours = fluid = Tally {};
            const platform::ScopedFlushDenormals flushDenormals;
            const auto refills0 = engineThread::refillNanoseconds();
            double oursTotal = 0.0;

            for (size_t c = 0; c < chunks; ++c)
            {
                const auto from = (std::int64_t) c * chunkFrames, to = std::min (p.frames, from + chunkFrames);

                auto began = cpuSeconds();
                ourPlayer.render (from, to, ours);
                const auto oursChunk = cpuSeconds() - began;

                began = cpuSeconds();
                fluidPlayer.render (from, to, fluid);
                const auto fluidChunk = cpuSeconds() - began;

                oursBest[c] = std::min (oursBest[c], oursChunk);
                fluidBest[c] = std::min (fluidBest[c], fluidChunk);
                oursTotal += oursChunk;
            }

            refillSeconds = 1.0e-9 * (double) (engineThread::refillNanoseconds() - refills0);
            state.SetIterationTime (oursTotal);
        }

        double oursSeconds = 0.0, fluidSeconds = 0.0;
        for (size_t c = 0; c < chunks; ++c)
        {
            oursSeconds += oursBest[c];
            fluidSeconds += fluidBest[c];
        }

        state.counters["ratio_to_fluidsynth"] = oursSeconds / fluidSeconds;
        state.counters["ours_ns_per_voice_sample"] = 1.0e9 * oursSeconds / std::max (ours.voiceSamples, 1.0);
        state.counters["fluid_ns_per_voice_sample"] = 1.0e9 * fluidSeconds / std::max (fluid.voiceSamples, 1.0);
        state.counters["ours_voices_peak"] = ours.peakVoices;
        state.counters["fluid_voices_peak"] = fluid.peakVoices;
        state.counters["ours_mvoice_samples"] = ours.voiceSamples / 1.0e6;
        state.counters["fluid_mvoice_samples"] = fluid.voiceSamples / 1.0e6;
        state.counters["ours_rms_db"] = ours.rmsDb();
        state.counters["fluid_rms_db"] = fluid.rmsDb();
        state.counters["level_diff_db"] = ours.rmsDb() - fluid.rmsDb();
        state.counters["window_diff_max_db"] = windowDiffMaxDb (ours, fluid);
        state.counters["notes"] = p.notes;

        if (layout == streaming)
            state.counters["refill_share"] = refillSeconds / oursSeconds;
    }
}

BENCHMARK (BM_AgainstFluidSynth)->ArgNames ({ "layout", "interpolation" })
    ->Args ({ stereo, 2 })->Args ({ stereo, 1 })
    ->Args ({ monoPairs, 2 })->Args ({ monoPairs, 1 })
    ->Args ({ streaming, 2 })->Args ({ streaming, 1 })
    ->UseManualTime()->Iterations (2)->Unit (benchmark::kMillisecond);

BENCHMARK_MAIN();
