#include "Commands.h"

#include "model/MInstrument.h"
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
    const char* renderHelp =
        "usage: lrx render INSTRUMENT.lrx SONG.mid OUT.wav [options]\n"
        "\n"
        "Renders a standard MIDI file (format 0 or 1, with its tempo changes) offline through the\n"
        "instrument into a 32-bit float WAV file of output pair 1.\n"
        "\n"
        "options:\n"
        "  --rate HZ          sample rate (default 44100)\n"
        "  --block FRAMES     frames per rendered block (default 512)\n"
        "  --tail SECONDS     time rendered after the last event (default 2)\n"
        "  --all-outputs      write all 16 output pairs as one 32-channel file\n"
        "\n"
        "Missing samples are reported and the rest is rendered. Exits 1 with a one-line message\n"
        "when the instrument or the MIDI file cannot be read.\n";

    constexpr int numOutputPairs = 16;

    // Headless: never blocks, never asks; missing samples end up in the load's warnings.
    struct HeadlessDelegate : LRXDelegate {};

    struct TimedMessage
    {
        double seconds;
        juce::MidiMessage message;
    };

    bool readMidi (const std::string& path, std::vector<TimedMessage>& out, std::string& error)
    {
        juce::File file (juce::String::fromUTF8 (path.c_str()));
        juce::FileInputStream stream (file);

        if (! stream.openedOk())
        {
            error = "cannot open " + path;
            return false;
        }

        juce::MidiFile midi;
        int format = 0;

        if (! midi.readFrom (stream, true, &format) || format > 1)
        {
            error = "not a standard MIDI file of format 0 or 1: " + path;
            return false;
        }

        // Times in seconds from the tempo map of the whole file.
        midi.convertTimestampTicksToSeconds();

        for (int t = 0; t < midi.getNumTracks(); ++t)
            for (const auto* event : *midi.getTrack (t))
                if (! event->message.isMetaEvent() && ! event->message.isSysEx() && event->message.getRawDataSize() <= 3)
                    out.push_back ({ event->message.getTimeStamp(), event->message });

        std::stable_sort (out.begin(), out.end(), [] (const auto& a, const auto& b) { return a.seconds < b.seconds; });
        return true;
    }
}

int runRender (const std::vector<std::string>& args)
{
    std::vector<std::string> files;
    double rate = 44100.0, tail = 2.0;
    int block = 512;
    bool allOutputs = false;

    for (size_t i = 0; i < args.size(); ++i)
    {
        const auto& a = args[i];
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
        else if (a == "--all-outputs")       allOutputs = true;
        else if (! a.empty() && a[0] != '-') files.push_back (a);
        else
        {
            std::fprintf (stderr, "lrx render: unknown option '%s'\n%s", a.c_str(), renderHelp);
            return 2;
        }
    }

    if (files.size() != 3)
    {
        std::fputs (renderHelp, stderr);
        return 2;
    }

    std::vector<TimedMessage> events;
    std::string error;

    if (! readMidi (files[1], events, error))
    {
        std::fprintf (stderr, "lrx render: %s\n", error.c_str());
        return 1;
    }

    MInstrument instrument;
    HeadlessDelegate delegate;
    instrument.setDelegate (&delegate);
    instrument.setSampleRate ((float) rate);

    if (! instrument.loadInstrument (files[0]))
    {
        std::fprintf (stderr, "lrx render: %s\n", instrument.getLoadError().c_str());
        return 1;
    }

    for (const auto& w : instrument.getLoadWarnings())
        std::fprintf (stderr, "lrx render: warning: %s\n", w.c_str());

    const int channels = allOutputs ? 2 * numOutputPairs : 2;
    writer::FloatWavStream out (files[2], channels, (int) rate);

    if (! out.isOpen())
    {
        std::fprintf (stderr, "lrx render: cannot write %s\n", files[2].c_str());
        return 1;
    }

    // The engine always renders all pairs; the file takes pair 0 or all of them.
    std::vector<std::vector<float>> buffers ((size_t) (2 * numOutputPairs), std::vector<float> ((size_t) block));
    std::vector<float*> pointers;
    for (auto& b : buffers)
        pointers.push_back (b.data());
    std::vector<float> interleaved ((size_t) (block * channels));

    const double lastEvent = events.empty() ? 0.0 : events.back().seconds;
    const auto totalFrames = (std::int64_t) std::ceil ((lastEvent + tail) * rate);
    std::int64_t done = 0;
    size_t next = 0;
    float peak = 0.0f;
    int mostVoices = 0, lastPercent = -1;
    // A progress line that rewrites itself only makes sense on a terminal, not in a log.
    const bool showProgress = totalFrames > (std::int64_t) (rate * 30.0) && isatty (fileno (stderr)) != 0;

    while (done < totalFrames)
    {
        const auto frames = (int) std::min<std::int64_t> (block, totalFrames - done);
        const auto blockEnd = done + frames;

        for (; next < events.size(); ++next)
        {
            const auto at = (std::int64_t) std::llround (events[next].seconds * rate);

            if (at >= blockEnd)
                break;

            const auto& m = events[next].message;
            instrument.queueMidiEvent (m.getRawData(), m.getRawDataSize(), (int) std::max<std::int64_t> (0, at - done));
        }

        instrument.renderBlock (pointers.data(), 2 * numOutputPairs, frames);

        // Offline, refills are served right here so that no buffer is ever late.
        instrument.serveStreamsNow();

        int sounding = 0;
        for (int v = 0; v < instrument.getNumVoices(); ++v)
            sounding += instrument.getVoice (v)->isPlaying() ? 1 : 0;
        mostVoices = std::max (mostVoices, sounding);

        for (int f = 0; f < frames; ++f)
            for (int c = 0; c < channels; ++c)
            {
                const auto v = buffers[(size_t) c][(size_t) f];
                interleaved[(size_t) (f * channels + c)] = v;
                peak = std::max (peak, std::fabs (v));
            }

        if (! out.write (interleaved.data(), (size_t) frames))
        {
            std::fprintf (stderr, "lrx render: cannot write %s\n", files[2].c_str());
            return 1;
        }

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

    if (! out.finish())
    {
        std::fprintf (stderr, "lrx render: cannot write %s\n", files[2].c_str());
        return 1;
    }

    const auto peakDb = peak > 0.0f ? 20.0 * std::log10 ((double) peak) : -INFINITY;
    std::printf ("rendered %s: %.2f s at %.0f Hz, %d channels, peak %.1f dBFS, at most %d voices sounding\n",
                 files[2].c_str(), (double) totalFrames / rate, rate, channels, peakDb, mostVoices);
    return 0;
}

} // namespace lrx::tool
