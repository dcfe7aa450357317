// The processor at the rates hosts use, driven as a host drives it (prepareToPlay, then blocks of
// MIDI and audio): the master filter's -3 dB point and the LFO's speed, measured in the output,
// do not depend on the rate, nor on whether the instrument was loaded before the host gave it.

#include "VoiceTestKit.h"

#include "shell/CQRV.h"

#include "writer/InstrumentWriter.h"
#include "writer/WavWriter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

using namespace lrx;

namespace
{
    // A looped 441 Hz sine at key 69; the master low pass at 1 kHz; a 5 Hz sine LFO on the level
    // whose depth follows the modulation wheel (0 until the wheel moves).
    struct RateLibrary
    {
        juce::File root = juce::File::createTempFile ("lrx-rate-library");

        RateLibrary()
        {
            root.createDirectory();

            writer::WavRecipe wav;
            wav.samples = writer::sine (441.0, 44100.0, 4411, 1);   // ten whole cycles and frame 0 again
            wav.rootKey = 69;
            EXPECT_TRUE (writer::writeWav (root.getChildFile ("tone.wav").getFullPathName().toStdString(), wav));

            auto recipe = writer::defaultInstrument();
            recipe.name = "Rates";
            auto& s = recipe.settings;
            s.voiceCount = s.voiceCountStored = 4;
            s.streaming = s.streamingStored = 0;
            s.filterType = 1;
            s.filterCutoff = 980.0f / 19980.0f;   // 999 Hz after truncation to whole Hz
            s.lfoShape = 1;
            s.lfoRate = 5.0f;
            s.lfoTarget = lfoTargetExpression;
            s.lfoDepthSource = 1;

            writer::GroupRecipe group;
            group.settings = writer::defaultGroupSettings();
            auto zone = writer::defaultZoneSettings (69);
            zone.playback = playbackSustainLoop;
            zone.loopStart = 0;
            zone.loopEnd = 4410;
            group.zones.push_back ({ "tone.wav", {}, zone, {} });
            recipe.groups.push_back (group);

            std::string error;
            EXPECT_TRUE (writer::writeInstrument (recipe, root.getChildFile ("Rates.lrx").getFullPathName().toStdString(), error)) << error;
        }

        ~RateLibrary() { root.deleteRecursively(); }
    };

    // A new instance as a host makes it: its first load runs in the constructor, from the folder
    // the settings remember, before the host's rate arrives; or it starts without an instrument
    // and loads one after the rate.
    std::unique_ptr<CQRV> processorAt (double rate, bool loadBeforeRate, const RateLibrary& lib)
    {
        {
            juce::PropertiesFile settings (InstrumentLoader::settingsFileOptions());

            if (loadBeforeRate)
                settings.setValue (InstrumentLoader::instrumentFolderKey(), lib.root.getFullPathName());
            else
                settings.removeValue (InstrumentLoader::instrumentFolderKey());

            settings.saveIfNeeded();
        }

        auto p = std::make_unique<CQRV>();
        EXPECT_TRUE (p->getLoader().waitForLoader (10000));
        EXPECT_EQ (p->getInstrument().model().name == "Rates", loadBeforeRate);

        p->setRateAndBufferSizeDetails (rate, 512);
        p->prepareToPlay (rate, 512);

        if (! loadBeforeRate)
        {
            p->getLoader().scanInstruments (lib.root.getFullPathName());
            EXPECT_TRUE (p->getLoader().waitForLoader (10000));
        }

        EXPECT_EQ (p->getInstrument().model().name, "Rates");
        return p;
    }

    // The left output of seconds of blocks, with the messages at the start of the first.
    std::vector<float> play (CQRV& p, double rate, double seconds, std::initializer_list<juce::MidiMessage> messages)
    {
        std::vector<float> out;
        const auto total = (size_t) (seconds * rate);
        juce::AudioBuffer<float> buffer (2, 512);
        juce::MidiBuffer midi;

        for (const auto& m : messages)
            midi.addEvent (m, 0);

        while (out.size() < total)
        {
            p.processBlock (buffer, midi);
            out.insert (out.end(), buffer.getReadPointer (0), buffer.getReadPointer (0) + 512);
        }

        out.resize (total);
        return out;
    }

    // RMS in dB of a steady note, then every voice ended.
    double noteLevelDb (CQRV& p, double rate, int note)
    {
        const auto out = play (p, rate, 0.15, { juce::MidiMessage::noteOn (1, note, (juce::uint8) 127) });
        play (p, rate, 0.03, { juce::MidiMessage::allSoundOff (1) });
        return test::toDb (test::rms (out, (size_t) (0.1 * rate), out.size()));
    }

    double noteHz (int note) { return 441.0 * std::pow (2.0, (note - 69) / 12.0); }

    // The frequency of an output's level changes: its 5 ms peaks, and their upward crossings of
    // the middle between their least and greatest.
    double levelSwingHz (const std::vector<float>& out, double rate)
    {
        const auto window = (size_t) (0.005 * rate);
        std::vector<double> peaks;

        for (size_t i = 0; i + window <= out.size(); i += window)
        {
            float peak = 0.0f;

            for (size_t k = i; k < i + window; ++k)
                peak = std::max (peak, std::fabs (out[k]));

            peaks.push_back (peak);
        }

        const auto [low, high] = std::minmax_element (peaks.begin(), peaks.end());
        const auto middle = (*low + *high) / 2.0;
        std::vector<double> crossings;

        for (size_t i = 1; i < peaks.size(); ++i)
            if (peaks[i - 1] < middle && peaks[i] >= middle)
                crossings.push_back ((double) i - 1.0 + (middle - peaks[i - 1]) / (peaks[i] - peaks[i - 1]));

        if (crossings.size() < 2)
            return 0.0;

        return (double) (crossings.size() - 1) / ((crossings.back() - crossings.front()) * 0.005);
    }
}

TEST (SampleRate, FilterAndLfoSoundTheSameAtEveryRate)
{
    RateLibrary lib;
    const int firstNote = 79, lastNote = 108;   // 784 Hz .. 4.2 kHz

    for (const double rate : { 44100.0, 48000.0, 96000.0 })
    {
        for (const bool loadBeforeRate : { true, false })
        {
            SCOPED_TRACE (juce::String (rate) + (loadBeforeRate ? " Hz, loaded before the rate" : " Hz, loaded after the rate"));
            auto p = processorAt (rate, loadBeforeRate, lib);

            std::vector<double> filtered;

            for (int note = firstNote; note <= lastNote; ++note)
                filtered.push_back (noteLevelDb (*p, rate, note));

            // The wheel opens the LFO's depth: the level swings between silence and full.
            const auto swing = play (*p, rate, 1.3, { juce::MidiMessage::controllerEvent (1, 1, 127),
                                                      juce::MidiMessage::noteOn (1, 57, (juce::uint8) 127) });
            play (*p, rate, 0.03, { juce::MidiMessage::controllerEvent (1, 1, 0), juce::MidiMessage::allSoundOff (1) });
            EXPECT_NEAR (levelSwingHz (swing, rate), 5.0, 0.1) << "LFO rate in Hz";

            // The same notes without the filter, for its gain at each.
            storeField (p->getInstrument().model().settings.filterType, 0);
            double minus3db = 0.0;

            for (int note = firstNote; note <= lastNote && minus3db == 0.0; ++note)
            {
                const auto i = (size_t) (note - firstNote);
                const auto gain = filtered[i] - noteLevelDb (*p, rate, note);

                if (gain < -3.0 && i > 0)
                {
                    // Between this note and the one below, linearly in dB over log frequency.
                    const auto previous = filtered[i - 1] - noteLevelDb (*p, rate, note - 1);
                    const auto t = (previous + 3.0) / (previous - gain);
                    minus3db = noteHz (note - 1) * std::pow (2.0, t / 12.0);
                }
            }

            // A 999 Hz low pass with Q 1 is 3 dB down at 1.272 x its cutoff.
            EXPECT_NEAR (minus3db, 1271.0, 0.02 * 1271.0) << "the filter's -3 dB point in Hz";
        }
    }
}
