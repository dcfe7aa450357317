// Writes the seed inputs of the MIDI and state targets into the seeds folder given (fuzz/seeds):
// songs written as hosts and sequencers write them, and states of the state target's instrument
// as the plug-in writes them; and the instrument target's seeds with modulated zones. Run it
// again when a format changes and commit what it writes:
//   build/fuzz/fuzz/MakeFuzzSeeds fuzz/seeds

#include "MInstrument.h"
#include "PluginState.h"
#include "ThreeGroupInstrument.h"
#include "demo/Demo.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace
{
    bool save (const std::filesystem::path& path, const void* data, size_t size)
    {
        std::filesystem::create_directories (path.parent_path());

        if (auto* f = std::fopen (path.string().c_str(), "wb"))
        {
            const bool ok = std::fwrite (data, 1, size, f) == size;
            return std::fclose (f) == 0 && ok;
        }

        return false;
    }

    bool saveMidi (const std::filesystem::path& path, const juce::MidiFile& midi, int format)
    {
        juce::MemoryOutputStream out;
        midi.writeTo (out, format);
        return save (path, out.getData(), out.getDataSize());
    }

    // Keys struck again while they sound, a sustain pedal, a pitch bend and a system-exclusive
    // message, with tempo and time signature changes at the same tick as notes.
    juce::MidiMessageSequence busyTrack()
    {
        juce::MidiMessageSequence track;
        track.addEvent (juce::MidiMessage::tempoMetaEvent (600000), 0);
        track.addEvent (juce::MidiMessage::timeSignatureMetaEvent (3, 4), 0);
        track.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 0);
        track.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 90), 240);
        track.addEvent (juce::MidiMessage::controllerEvent (1, 64, 127), 240);
        track.addEvent (juce::MidiMessage::pitchWheel (2, 12000), 300);
        const juce::uint8 sysex[] { 0x7e, 0x7f, 0x09, 0x01 };
        track.addEvent (juce::MidiMessage::createSysExMessage (sysex, (int) sizeof (sysex)), 320);
        track.addEvent (juce::MidiMessage::tempoMetaEvent (400000), 480);
        track.addEvent (juce::MidiMessage::timeSignatureMetaEvent (6, 8), 480);
        track.addEvent (juce::MidiMessage::noteOn (2, 64, (juce::uint8) 80), 480);
        track.addEvent (juce::MidiMessage::noteOff (1, 60), 960);
        track.addEvent (juce::MidiMessage::controllerEvent (1, 64, 0), 960);
        track.addEvent (juce::MidiMessage::noteOn (2, 64, (juce::uint8) 0), 1000);
        track.addEvent (juce::MidiMessage::allNotesOff (1), 1200);
        return track;
    }

    bool writeMidiSeeds (const std::filesystem::path& folder)
    {
        const auto demo = lrx::demo::demoSong();
        bool ok = save (folder / "demo-song.mid", demo.data(), demo.size());

        juce::MidiFile format0;
        format0.setTicksPerQuarterNote (480);
        format0.addTrack (busyTrack());
        ok = saveMidi (folder / "busy-format0.mid", format0, 0) && ok;

        juce::MidiFile smpte;
        smpte.setSmpteTimeFormat (25, 40);
        smpte.addTrack (busyTrack());
        ok = saveMidi (folder / "smpte.mid", smpte, 0) && ok;

        juce::MidiFile format1;
        format1.setTicksPerQuarterNote (96);
        juce::MidiMessageSequence tempo;
        tempo.addEvent (juce::MidiMessage::tempoMetaEvent (500000), 0);
        tempo.addEvent (juce::MidiMessage::tempoMetaEvent (1000000), 192);
        format1.addTrack (tempo);
        format1.addTrack (busyTrack());
        ok = saveMidi (folder / "tempo-track-format1.mid", format1, 1) && ok;
        return ok;
    }

    bool saveState (const std::filesystem::path& path, const juce::MemoryBlock& state)
    {
        return save (path, state.getData(), state.getSize());
    }

    bool writeStateSeeds (const std::filesystem::path& folder)
    {
        const auto scratch = std::filesystem::temp_directory_path() / "lrx-fuzz-seeds";
        std::filesystem::create_directories (scratch);
        const auto path = writeThreeGroupInstrument (scratch.string());

        lrx::MInstrument instrument;
        instrument.setSampleRate (48000.0f);

        if (! instrument.loadInstrument (path))
            return false;

        // As saved right after the load, and before any load (no path).
        juce::MemoryBlock loaded, empty;
        pluginState::write (instrument, path, loaded);
        pluginState::write (instrument, {}, empty);
        bool ok = saveState (folder / "loaded.state", loaded) && saveState (folder / "no-path.state", empty);

        // Edited: filter, reverb and a group's tune changed, the third group active and current.
        auto& s = instrument.model().settings;
        lrx::storeField (s.filterType, 1);
        lrx::storeField (s.filterCutoff, 0.25f);
        lrx::storeField (s.reverbEnable, 1);
        lrx::storeField (instrument.model().getGroup (1)->settings.tune, -7.0f);
        instrument.player().updateSettings();
        instrument.player().activateGroup (instrument.model().getGroup (2));
        instrument.model().setCurrentGroup (2);

        juce::MemoryBlock edited;
        pluginState::write (instrument, path, edited);
        ok = saveState (folder / "edited.state", edited) && ok;

        // Saved while a load was on its way: the path alone.
        juce::MemoryBlock pending;
        pluginState::writePending (path, {}, pending);
        ok = saveState (folder / "pending.state", pending) && ok;

        std::error_code ignored;
        std::filesystem::remove_all (scratch, ignored);
        return ok;
    }

    // Every field of the record away from its default, so that the fuzzer starts from values that
    // each field's bounds check sees.
    lrx::ZoneModulation busyModulation()
    {
        lrx::ZoneModulation m;
        m.volume = { 0.01f, 0.02f, 0.03f, 0.4f, 12.0f, 0.5f, 20.0f, -30.0f };
        m.modulation = { 0.0f, 0.05f, 0.0f, 0.3f, 0.25f, 0.4f, 0.0f, 10.0f };
        m.modEnvToPitch = -200.0f;
        m.modEnvToCutoff = 2400.0f;
        m.vibratoDelay = 0.2f;
        m.vibratoFrequency = 5.5f;
        m.vibratoToPitch = 20.0f;
        m.modWheelToVibrato = 50.0f;
        m.modLfoDelay = 0.1f;
        m.modLfoFrequency = 0.7f;
        m.modLfoToPitch = -10.0f;
        m.modLfoToCutoff = 600.0f;
        m.modLfoToVolume = -3.0f;
        m.filterType = lrx::VoiceFilterType::lowPass2;
        m.cutoff = 1500.0f;
        m.resonance = 6.0f;
        m.cutoffVelocity = 1200.0f;
        m.cutoffVelocityLaw = lrx::CutoffVelocityLaw::inverse;
        m.cutoffKeyTrack = 50.0f;
        m.keyTrackCenter = 64;
        m.offsetRandom = 100.0f;
        m.ampRandom = 2.0f;
        m.pitchRandom = 5.0f;
        m.trigger = lrx::ZoneTrigger::first;
        m.velocityFadeIn = { 0.0f, 40.0f };
        m.velocityFadeOut = { 100.0f, 127.0f };
        m.keyFadeIn = { 30.0f, 36.0f };
        m.keyFadeOut = { 84.0f, 96.0f };
        return m;
    }

    // Instruments whose zones carry modulation: one self-contained (its sample embedded), one
    // naming s.wav, which the instrument target writes beside its input. The first group holds a
    // plain zone between two modulated ones; the second a record of defaults.
    bool writeInstrumentSeeds (const std::filesystem::path& folder)
    {
        const auto scratch = std::filesystem::temp_directory_path() / "lrx-fuzz-instrument-seeds";
        std::filesystem::create_directories (scratch);
        lrx::writer::WavRecipe wav;
        wav.samples = lrx::writer::sine (440.0, 44100.0, 600, 1);
        wav.loop = std::make_pair (100u, 500u);
        const auto samplePath = (scratch / "s.wav").string();
        bool ok = lrx::writer::writeWav (samplePath, wav);

        for (const bool embed : { true, false })
        {
            auto recipe = lrx::writer::defaultInstrument();
            recipe.embed = embed;
            recipe.layout = "<player/>";

            for (int g = 0; g < 2; ++g)
            {
                lrx::writer::GroupRecipe group;
                group.settings = lrx::writer::defaultGroupSettings();

                for (int z = 0; z < (g == 0 ? 3 : 1); ++z)
                {
                    lrx::writer::ZoneRecipe zone;
                    zone.sampleName = "s.wav";
                    zone.sourcePath = samplePath;
                    zone.settings = lrx::writer::defaultZoneSettings (60, 40 * z, 40 * z + 39);

                    if (g == 1)
                        zone.modulation = lrx::ZoneModulation {};
                    else if (z != 1)
                        zone.modulation = busyModulation();

                    group.zones.push_back (zone);
                }

                recipe.groups.push_back (group);
            }

            std::string error;
            const auto name = embed ? "modulated-embedded.lrx" : "modulated-referenced.lrx";
            std::filesystem::create_directories (folder);
            ok = lrx::writer::writeInstrument (recipe, (folder / name).string(), error) && ok;
        }

        std::error_code ignored;
        std::filesystem::remove_all (scratch, ignored);
        return ok;
    }
}

int main (int argc, char** argv)
{
    if (argc != 2)
    {
        std::fputs ("usage: MakeFuzzSeeds SEEDS-FOLDER\n", stderr);
        return 2;
    }

    const std::filesystem::path seeds (argv[1]);

    if (! writeMidiSeeds (seeds / "midi") || ! writeStateSeeds (seeds / "state")
        || ! writeInstrumentSeeds (seeds / "instrument"))
    {
        std::fputs ("MakeFuzzSeeds: could not write the seeds\n", stderr);
        return 1;
    }

    return 0;
}
