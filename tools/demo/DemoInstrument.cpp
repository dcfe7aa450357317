// The demo instrument: every sample is synthesised here, written as a WAV file and embedded.

#include "Demo.h"

#include "DemoPanel.h"
#include "writer/InstrumentWriter.h"
#include "writer/WavWriter.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <utility>

namespace lrx::demo
{

namespace
{
    constexpr double pi = 3.14159265358979323846;
    constexpr double rate = sampleRate;

    double keyFrequency (int key) { return 440.0 * std::pow (2.0, (key - 69) / 12.0); }

    // A fixed pseudo-random sequence in -1 .. 1 (the same on every platform, unlike the standard
    // distributions).
    class Noise
    {
    public:
        explicit Noise (std::uint32_t seed) : state (seed) {}

        double next()
        {
            state = state * 1664525u + 1013904223u;
            return (double) (state >> 8) / 8388608.0 - 1.0;
        }

    private:
        std::uint32_t state;
    };

    void normalise (std::vector<float>& x, float peak)
    {
        float largest = 0.0f;
        for (auto v : x)
            largest = std::max (largest, std::fabs (v));

        if (largest > 0.0f)
            for (auto& v : x)
                v *= peak / largest;
    }

    // A loop of whole periods: a sound made only of multiples of f repeats after L frames when
    // f x L / rate is a whole number k. The tone is therefore played at k x rate / L, with L near
    // half a second chosen to bring that close to the wanted pitch; the zone's fine tune takes up
    // the rest.
    struct Loop
    {
        int frames;
        double frequency;       // the frequency synthesised
        float fineTuneCents;    // from it to the wanted pitch
    };

    Loop findLoop (double wanted)
    {
        Loop best { 0, 0.0, 0.0f };
        double bestError = 1e9;

        for (int frames = 20000; frames <= 26000; ++frames)
        {
            const auto cycles = std::max (1.0, std::round (wanted * frames / rate));
            const auto f = cycles * rate / frames;
            const auto error = std::fabs (std::log2 (f / wanted));

            if (error < bestError)
            {
                bestError = error;
                best = { frames, f, (float) (1200.0 * std::log2 (wanted / f)) };
            }
        }

        return best;
    }

    // A sustained tone: harmonics whose upper partials start brighter and settle before the
    // loop, and a gentle tremolo that repeats exactly within the loop.
    struct Tone
    {
        std::vector<float> samples;
        int loopStart, loopEnd;
        float fineTuneCents;
    };

    Tone keysTone (int root, bool bright)
    {
        const auto loop = findLoop (keyFrequency (root));
        const int attackFrames = (int) (0.3 * rate);
        const int frames = attackFrames + loop.frames + 2000;
        const double f = loop.frequency;

        // Bright: more and stronger partials. Every partial stays below 11 kHz so that the tone
        // can be played a few keys above its root without aliasing.
        const int partials = std::max (1, std::min (bright ? 14 : 6, (int) (11000.0 / f)));
        const double slope = bright ? 1.2 : 2.2;
        const double tremoloHz = 2.0 * rate / loop.frames;   // two cycles per loop, about 4 Hz

        Tone tone;
        tone.samples.resize ((size_t) frames);

        for (int i = 0; i < frames; ++i)
        {
            const double t = i / rate;
            const double settle = i < attackFrames ? std::pow (1.0 - (double) i / attackFrames, 3.0) : 0.0;
            double v = 0.0;

            for (int n = 1; n <= partials; ++n)
            {
                const double level = std::pow ((double) n, -slope) * (1.0 + (n > 1 ? 2.5 : 0.0) * settle);
                v += level * std::sin (2.0 * pi * n * f * t);
            }

            const double tremolo = 1.0 - 0.08 * (1.0 - std::cos (2.0 * pi * tremoloHz * t));
            tone.samples[(size_t) i] = (float) (v * tremolo);
        }

        normalise (tone.samples, 0.35f);
        tone.loopStart = attackFrames;
        tone.loopEnd = attackFrames + loop.frames;
        tone.fineTuneCents = loop.fineTuneCents;
        return tone;
    }

    // A wood-block hit: a tone that drops quickly to its pitch, a short burst of noise, and a
    // fast decay. The variations differ a little in pitch, brightness and noise.
    std::vector<float> woodBlock (int variation)
    {
        const double f0 = keyFrequency (percussionRoot + 31) * (1.0 + 0.015 * (variation - 1));
        const int frames = (int) (0.5 * rate);
        Noise noise (1234u + (std::uint32_t) variation * 77u);
        std::vector<float> x ((size_t) frames);
        double phase = 0.0, smoothed = 0.0;

        for (int i = 0; i < frames; ++i)
        {
            const double t = i / rate;
            const double f = f0 * (1.0 + 0.5 * std::exp (-t / 0.01));
            phase += 2.0 * pi * f / rate;
            const double body = std::sin (phase) + 0.3 * std::sin (2.7 * phase);
            smoothed += (noise.next() - smoothed) * (0.35 + 0.1 * variation);
            const double click = smoothed * std::exp (-t / 0.004);
            x[(size_t) i] = (float) (body * std::exp (-t / (0.06 + 0.01 * variation)) + 0.8 * click);
        }

        normalise (x, 0.4f);
        return x;
    }

    // The sound of a key let go: a low thump and a little filtered noise, 120 ms.
    std::vector<float> keyOff()
    {
        const int frames = (int) (0.12 * rate);
        Noise noise (98765u);
        std::vector<float> x ((size_t) frames);
        double smoothed = 0.0;

        for (int i = 0; i < frames; ++i)
        {
            const double t = i / rate;
            smoothed += (noise.next() - smoothed) * 0.08;
            const double fadeIn = std::min (1.0, t / 0.002);
            x[(size_t) i] = (float) (fadeIn * (std::sin (2.0 * pi * 95.0 * t) * std::exp (-t / 0.025)
                                               + 1.5 * smoothed * std::exp (-t / 0.015)));
        }

        normalise (x, 0.12f);
        x.back() = 0.0f;
        return x;
    }

    bool writeSample (const std::string& path, const std::vector<float>& samples, std::optional<int> root,
                      std::optional<std::pair<std::uint32_t, std::uint32_t>> loop, std::string& error)
    {
        writer::WavRecipe wav;
        wav.sampleRate = sampleRate;
        wav.samples = samples;
        wav.rootKey = root;
        wav.loop = loop;

        if (! writer::writeWav (path, wav))
        {
            error = "cannot write " + path;
            return false;
        }

        return true;
    }

    std::string sampleFile (const std::filesystem::path& samples, const std::string& name) { return (samples / name).string(); }

    // Keys: two layers per root.
    bool keysGroup (const std::filesystem::path& samples, writer::GroupRecipe& keys, std::string& error)
    {
        keys.name = "Keys";
        keys.settings = writer::defaultGroupSettings();
        keys.settings.lowKey = keysLow;
        keys.settings.highKey = keysHigh;

        for (int root = firstRoot; root <= lastRoot; root += rootSpacing)
            for (const bool bright : { false, true })
            {
                const auto tone = keysTone (root, bright);
                const auto name = "keys_" + std::to_string (root) + (bright ? "_bright" : "_soft") + ".wav";

                if (! writeSample (sampleFile (samples, name), tone.samples, root,
                                   std::pair { (std::uint32_t) tone.loopStart, (std::uint32_t) tone.loopEnd }, error))
                    return false;

                writer::ZoneRecipe zone;
                zone.sampleName = "samples/" + name;
                zone.sourcePath = sampleFile (samples, name);
                zone.settings = writer::defaultZoneSettings (root, root == firstRoot ? keysLow : root - 3,
                                                             root == lastRoot ? keysHigh : root + 2,
                                                             bright ? loudVelocity : 0, bright ? 127 : loudVelocity - 1);
                auto& z = zone.settings;
                z.playback = playbackSustainLoop;
                z.loopStart = (std::uint64_t) tone.loopStart;
                z.loopEnd = (std::uint64_t) tone.loopEnd;
                z.fineTune = tone.fineTuneCents;
                z.attack = 3.0f;
                z.decay = 2500.0f;
                z.sustainDb = -14.0f;
                z.release = 300.0f;
                z.gainDb = bright ? 0.0f : -2.0f;
                keys.zones.push_back (zone);
            }

        return true;
    }

    // Percussion: one cell of three zones, played in turn.
    bool percussionGroup (const std::filesystem::path& samples, writer::GroupRecipe& percussion, std::string& error)
    {
        percussion.name = "Percussion";
        percussion.settings = writer::defaultGroupSettings();
        percussion.settings.zoneSelection = 1;   // round robin
        percussion.settings.lowKey = percussionLow;
        percussion.settings.highKey = percussionHigh;
        percussion.settings.pan = 0.25f;

        for (int v = 0; v < percussionVariations; ++v)
        {
            const auto name = "woodblock_" + std::to_string (v + 1) + ".wav";

            if (! writeSample (sampleFile (samples, name), woodBlock (v), percussionRoot, std::nullopt, error))
                return false;

            writer::ZoneRecipe zone;
            zone.sampleName = "samples/" + name;
            zone.sourcePath = sampleFile (samples, name);
            zone.settings = writer::defaultZoneSettings (percussionRoot, percussionLow, percussionHigh);
            zone.settings.playback = playbackOneShot;
            zone.settings.release = 0.0f;
            percussion.zones.push_back (zone);
        }

        return true;
    }

    // Key off: started by the note-offs of the keys' range, softer the longer the key was held.
    bool keyOffGroup (const std::filesystem::path& samples, writer::GroupRecipe& release, std::string& error)
    {
        release.name = "Key Off";
        release.settings = writer::defaultGroupSettings();
        release.settings.releaseTrigger = 1;
        release.settings.releaseDecayTime = 4000.0f;
        release.settings.lowKey = keysLow;
        release.settings.highKey = keysHigh;

        if (! writeSample (sampleFile (samples, "keyoff.wav"), keyOff(), 60, std::nullopt, error))
            return false;

        writer::ZoneRecipe off;
        off.sampleName = "samples/keyoff.wav";
        off.sourcePath = sampleFile (samples, "keyoff.wav");
        off.settings = writer::defaultZoneSettings (60, keysLow, keysHigh);
        off.settings.playback = playbackOneShot;
        off.settings.fixedPitch = 1;
        off.settings.release = 0.0f;
        release.zones.push_back (off);
        return true;
    }
}

std::string writeDemoInstrument (const std::string& folder, std::string& error)
{
    namespace fs = std::filesystem;
    const auto samples = fs::path (folder) / "samples";
    std::error_code e;
    fs::create_directories (samples, e);

    if (e)
    {
        error = "cannot make the folder " + samples.string();
        return {};
    }

    auto recipe = writer::defaultInstrument();
    recipe.name = "Demo Keys";
    recipe.vendor = "LRX demo";
    recipe.description = "Synthesised keys with two velocity layers, a wood block in three variations and a key-off sound.";
    recipe.embed = true;
    recipe.settings.streamingStored = 0;       // small enough to stay in memory
    recipe.settings.voiceCountStored = 48;
    recipe.settings.gainDb = -4.0f;
    recipe.settings.reverbEnable = 1;
    recipe.settings.reverbSize = 0.55f;
    recipe.settings.reverbDamping = 0.5f;
    recipe.settings.reverbWidth = 1.0f;
    recipe.settings.reverbMix = 0.18f;
    recipe.settings.panelColour = 0xff2b2824;

    // Its own panel: a picture and a layout with every control kind.
    recipe.image.assign (reinterpret_cast<const std::uint8_t*> (DemoPanel::panel_png),
                         reinterpret_cast<const std::uint8_t*> (DemoPanel::panel_png) + DemoPanel::panel_pngSize);
    recipe.layout.assign (DemoPanel::layout_xml, (size_t) DemoPanel::layout_xmlSize);

    writer::GroupRecipe keys, percussion, release;

    if (! keysGroup (samples, keys, error) || ! percussionGroup (samples, percussion, error) || ! keyOffGroup (samples, release, error))
        return {};

    recipe.groups = { keys, percussion, release };

    const auto path = (fs::path (folder) / "Demo.lrx").string();

    if (! writer::writeInstrument (recipe, path, error))
        return {};

    return path;
}

} // namespace lrx::demo
