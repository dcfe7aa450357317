// Restores any bytes as the plug-in's state (the chunk every format hands setStateInformation):
// the state is split into its path and settings, and the settings are applied to an instrument
// of three groups as a restore applies them, with the audio held out. A few blocks with notes on
// every channel then play through what was applied, and the instrument's state written afterwards
// must read back.

#include "FuzzFile.h"
#include "MInstrument.h"
#include "PluginState.h"
#include "ThreeGroupInstrument.h"

#include <cstdint>
#include <string>
#include <vector>

namespace
{
    struct QuietDelegate : lrx::LRXDelegate
    {
        void locateMissingSample (const char*, char* answer) override { answer[0] = 0; }
    };
}

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    static const FuzzFile folder ("unused");
    static const std::string instrumentPath = writeThreeGroupInstrument (folder.folder);
    static QuietDelegate delegate;
    static lrx::MInstrument* instrument = []
    {
        auto* made = new lrx::MInstrument();
        made->model().setDelegate (&delegate);
        made->setSampleRate (48000.0f);
        return made;
    }();

    const auto parsed = pluginState::parse (data, size);

    if (! parsed.has_value())
        return 0;

    // Every input starts from the instrument as its file has it, so a finding reproduces alone.
    if (! instrument->loadInstrument (instrumentPath))
        __builtin_trap();

    pluginState::apply (*instrument, parsed->settings);

    std::vector<std::vector<float>> channels (32, std::vector<float> (64));
    std::vector<float*> pointers;

    for (auto& c : channels)
        pointers.push_back (c.data());

    for (int channel = 0; channel < 16; ++channel)
        instrument->player().queueMidiEvent (0x90, channel, 40 + 5 * channel, 100, 0);

    for (int block = 0; block < 4; ++block)
    {
        if (block == 2)
            instrument->player().queueMidiEvent (0xb0, 0, 64, 127, 3);

        instrument->player().renderBlock (pointers.data(), (int) pointers.size(), 64);
    }

    juce::MemoryBlock written;
    pluginState::write (*instrument, parsed->path, written);

    if (! pluginState::parse (written.getData(), written.getSize()).has_value())
        __builtin_trap();

    return 0;
}
