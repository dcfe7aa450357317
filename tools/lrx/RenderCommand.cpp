/*
 * Renders a MIDI song offline through an instrument into a WAV file. runRender reads the options
 * and the song, refuses too long a render before anything is loaded or written, then loads the
 * instrument and opens the output. renderSong then works block by block: it applies any tempo
 * changes due, queues the block's MIDI events at their frame offsets, renders, serves sample
 * streams, and interleaves and writes the frames. The peak level and the largest voice count it
 * gathers are printed at the end.
 */
#include "Commands.h"
#include "MidiSong.h"

#include "MInstrument.h"
#include "writer/WavWriter.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include <unistd.h>

namespace lrx::tool
{

namespace
{
    // Printed to stdout for --help, and to stderr after an unknown option or a wrong number of
    // files.
    const char* renderHelp =
        "usage: lrx render INSTRUMENT.lrx SONG.mid OUT.wav [options]\n"
        "\n"
        "Renders a standard MIDI file (format 0 or 1) offline through the instrument into a 32-bit\n"
        "float WAV file, as a host with the song's tempo map on its transport would: the tempo and\n"
        "time signature follow the file, so synced delay times follow the song.\n"
        "\n"
        "options:\n"
        "  --rate HZ            sample rate (default 44100)\n"
        "  --block FRAMES       frames per rendered block (default 512)\n"
        "  --tail SECONDS       time rendered after the last event (default 2)\n"
        "  --max-length SECONDS longest render accepted, tail included (default 3600)\n"
        "  --all-outputs        write all 16 output pairs as one 32-channel file; without it the\n"
        "                       instrument gets only its main pair and every group plays there\n"
        "\n"
        "Missing samples are reported and the rest is rendered. Exits 1 with a one-line message\n"
        "when the instrument or the MIDI file cannot be read (MIDI files over 16 MB are refused)\n"
        "or the render would be too long.\n";

    // With --all-outputs the file has 2 × 16 = 32 channels.
    constexpr int numOutputPairs = 16;

    // Headless: never blocks, never asks; missing samples end up in the load's warnings.
    struct HeadlessDelegate : LRXDelegate {};

    struct RenderOptions
    {
        std::vector<std::string> files;     // instrument, song, output
        double rate = 44100.0, tail = 2.0, maxLength = 3600.0;
        int block = 512;
        bool allOutputs = false;
    };

    // Reads the arguments: the exit code when the command ends here (help, a bad option), else -1.
    int readRenderOptions (const std::vector<std::string>& args, RenderOptions& options)
    {
        // The binding follows the member declaration order of RenderOptions, so a new or reordered
        // field must be reflected here.
        auto& [files, rate, tail, maxLength, block, allOutputs] = options;

        for (size_t i = 0; i < args.size(); ++i)
        {
            const auto& a = args[i];
            // Consumes the next argument as the value, so it is not taken for a file name. It
            // fails when no argument follows, when strtod leaves unread characters ("48k" stops at
            // 'k'), or when the value is outside the inclusive range; NaN fails both comparisons.
            auto number = [&] (double& v, double low, double high)
            {
                if (i + 1 >= args.size())
                    return false;
                char* end = nullptr;
                v = std::strtod (args[++i].c_str(), &end);
                return end != nullptr && *end == 0 && v >= low && v <= high;
            };

            double value = 0.0;

            if (a == "--help" || a == "-h")      { std::fputs (renderHelp, stdout); return 0; }
            else if (a == "--rate")              { if (! number (rate, 8000.0, 768000.0)) { std::fprintf (stderr, "lrx render: --rate needs 8000 to 768000 Hz\n"); return 2; } }
            else if (a == "--block")             { if (! number (value, 1.0, 65536.0)) { std::fprintf (stderr, "lrx render: --block needs 1 to 65536 frames\n"); return 2; } block = (int) value; }
            else if (a == "--tail")              { if (! number (tail, 0.0, 3600.0)) { std::fprintf (stderr, "lrx render: --tail needs 0 to 3600 seconds\n"); return 2; } }
            else if (a == "--max-length")        { if (! number (maxLength, 0.0, 86400.0)) { std::fprintf (stderr, "lrx render: --max-length needs 0 to 86400 seconds\n"); return 2; } }
            else if (a == "--all-outputs")       allOutputs = true;
            else if (! a.empty() && a[0] != '-') files.push_back (a);
            else
            {
                std::fprintf (stderr, "lrx render: unknown option '%s'\n%s", a.c_str(), renderHelp);
                return 2;
            }
        }

        // Exactly three names are needed, in the order instrument, song, output.
        if (files.size() != 3)
        {
            std::fputs (renderHelp, stderr);
            return 2;
        }

        return -1;
    }

    struct RenderResult
    {
        // Peak is the largest absolute sample value over every channel; mostVoices is the largest
        // count sampled at block ends.
        float peak = 0.0f;
        int mostVoices = 0;
    };

    // Renders totalFrames of the song through the instrument, block by block, into out. False
    // when out cannot be written.
    bool renderSong (MInstrument& instrument, const MidiSong& song, const RenderOptions& options, int channels,
                     std::int64_t totalFrames, writer::FloatWavStream& out, RenderResult& result)
    {
        const auto rate = options.rate;
        const auto block = options.block;
        const auto& events = song.events;
        auto& [peak, mostVoices] = result;

        // The engine renders as many pairs as it is given. A stereo render gives it only the main
        // pair, like a host that connects no other output: every group falls back to pair 1.
        std::vector<std::vector<float>> buffers ((size_t) channels, std::vector<float> ((size_t) block));
        std::vector<float*> pointers;
        for (auto& b : buffers)
            pointers.push_back (b.data());
        // Frame-major: sample c of frame f goes to index f * channels + c.
        std::vector<float> interleaved ((size_t) (block * channels));

        // Rounds to the nearest frame: 0.5 s at 44100 Hz is frame 22050.
        const auto frameOf = [rate] (double seconds) { return (std::int64_t) std::llround (seconds * rate); };
        std::int64_t done = 0;
        // Both indexes carry over from block to block, because the events and the tempo map are
        // each sorted by time.
        size_t next = 0, nextTempo = 0;
        int lastPercent = -1;
        // A progress line that rewrites itself only makes sense on a terminal, not in a log.
        const bool showProgress = totalFrames > (std::int64_t) (rate * 30.0) && isatty (fileno (stderr)) != 0;

        while (done < totalFrames)
        {
            // A tempo change takes effect at its own frame: the block ends just before it.
            for (; nextTempo < song.tempoMap.size() && frameOf (song.tempoMap[nextTempo].seconds) <= done; ++nextTempo)
                instrument.player().setTempo (song.tempoMap[nextTempo].bpm, song.tempoMap[nextTempo].denominator);

            auto frames = (int) std::min<std::int64_t> (block, totalFrames - done);

            // After the loop above, the next change lies beyond done, so frames stays at least 1.
            // Example: done 1000, next change at 1200, block 512 gives 200 frames.
            if (nextTempo < song.tempoMap.size())
                frames = (int) std::min<std::int64_t> (frames, frameOf (song.tempoMap[nextTempo].seconds) - done);

            const auto blockEnd = done + frames;

            for (; next < events.size(); ++next)
            {
                const auto at = frameOf (events[next].seconds);

                if (at >= blockEnd)
                    break;

                const auto& m = events[next].message;
                // The offset is the event's frame relative to the block's first frame, and is
                // below frames.
                instrument.player().queueMidiEvent (m.getRawData(), m.getRawDataSize(), (int) std::max<std::int64_t> (0, at - done));
            }

            // Renders into planar buffers; only the first frames samples of each are used.
            instrument.player().renderBlock (pointers.data(), channels, frames);

            // Offline, refills are served right here so that no buffer is ever late.
            instrument.serveStreamsNow();

            // A voice that starts and stops within a single block is never counted.
            int sounding = 0;
            for (int v = 0; v < instrument.player().getNumVoices(); ++v)
                sounding += instrument.player().getVoice (v)->isPlaying() ? 1 : 0;
            mostVoices = std::max (mostVoices, sounding);

            for (int f = 0; f < frames; ++f)
                for (int c = 0; c < channels; ++c)
                {
                    const auto v = buffers[(size_t) c][(size_t) f];
                    interleaved[(size_t) (f * channels + c)] = v;
                    peak = std::max (peak, std::fabs (v));
                }

            // The count is in frames; each frame holds channels samples.
            if (! out.write (interleaved.data(), (size_t) frames))
                return false;

            done = blockEnd;

            if (showProgress)
                if (const auto percent = (int) (100 * done / totalFrames); percent != lastPercent)
                {
                    std::fprintf (stderr, "\rrendering %3d%%", percent);
                    lastPercent = percent;
                }
        }

        if (showProgress)
            std::fputs ("\n", stderr);

        return true;
    }
}

int runRender (const std::vector<std::string>& args)
{
    RenderOptions options;

    // Help and option errors end the command with their own code; -1 means go on.
    if (const auto code = readRenderOptions (args, options); code >= 0)
        return code;

    const auto& files = options.files;
    const auto rate = options.rate, tail = options.tail, maxLength = options.maxLength;
    MidiSong song;
    std::string error;

    if (! MidiSong::readFile (files[1], song, error))
    {
        std::fprintf (stderr, "lrx render: %s\n", error.c_str());
        return 1;
    }

    const auto& events = song.events;
    // Events are sorted, so the last one is the latest. An empty song renders only the tail.
    const double lastEvent = events.empty() ? 0.0 : events.back().seconds;

    // Checked before anything is loaded or written: a broken file must not fill the disk.
    if (! (lastEvent + tail <= maxLength))
    {
        std::fprintf (stderr, "lrx render: the song lasts %.1f s with its tail, longer than --max-length %.0f s\n",
                      lastEvent + tail, maxLength);
        return 1;
    }

    MInstrument instrument;
    HeadlessDelegate delegate;
    instrument.model().setDelegate (&delegate);
    // The rate is set before loading, ahead of any sample data.
    instrument.setSampleRate ((float) rate);

    if (! instrument.loadInstrument (files[0]))
    {
        std::fprintf (stderr, "lrx render: %s\n", instrument.getLoadError().c_str());
        return 1;
    }

    for (const auto& w : instrument.getLoadWarnings())
        std::fprintf (stderr, "lrx render: warning: %s\n", w.c_str());

    const int channels = options.allOutputs ? 2 * numOutputPairs : 2;
    writer::FloatWavStream out (files[2], channels, (int) rate);

    if (! out.isOpen())
    {
        std::fprintf (stderr, "lrx render: cannot write %s\n", files[2].c_str());
        return 1;
    }

    // Rounded up so the tail is never cut short: 2.5 s at 44100 Hz gives 110250 frames.
    const auto totalFrames = (std::int64_t) std::ceil ((lastEvent + tail) * rate);
    RenderResult result;

    // finish is only reached when rendering succeeded, and either failure is reported as a write
    // error.
    if (! renderSong (instrument, song, options, channels, totalFrames, out, result) || ! out.finish())
    {
        std::fprintf (stderr, "lrx render: cannot write %s\n", files[2].c_str());
        return 1;
    }

    // A silent render reports a peak of -inf dBFS.
    const auto peakDb = result.peak > 0.0f ? 20.0 * std::log10 ((double) result.peak) : -INFINITY;
    std::printf ("rendered %s: %.2f s at %.0f Hz, %d channels, peak %.1f dBFS, at most %d voices sounding\n",
                 files[2].c_str(), (double) totalFrames / rate, rate, channels, peakDb, result.mostVoices);
    return 0;
}

} // namespace lrx::tool
