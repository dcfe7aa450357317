// Loads any bytes as an instrument file, next to a small WAV that its zones may name, and plays the
// loaded zones' stream reads once. The seeds include instruments with the zones' modulation block
// (written by MakeFuzzSeeds).

#include "FuzzFile.h"
#include "MInstrument.h"
#include "writer/WavWriter.h"

#include <cstdint>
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
    static const FuzzFile input ("input.lrx");
    static lrx::MInstrument* instrument = []
    {
        lrx::writer::WavRecipe wav;
        wav.channels = 2;
        wav.samples = lrx::writer::sine (440.0, 44100.0, 5000, 2);
        wav.loop = std::make_pair (1000u, 4000u);
        lrx::writer::writeWav (input.folder + "/s.wav", wav);

        static QuietDelegate delegate;
        auto* made = new lrx::MInstrument();
        made->model().setDelegate (&delegate);

        // Enough for ordinary instruments, small enough to run many inputs per second.
        made->setSampleMemoryBudget (8u << 20);
        return made;
    }();

    input.write (data, size);
    instrument->loadInstrument (input.path);

    std::vector<float> floats;
    std::vector<std::int16_t> shorts;

    for (int g = 0; g < instrument->model().getNumGroups(); ++g)
    {
        for (auto& zone : instrument->model().getGroup (g)->zones)
        {
            const auto values = (size_t) zone->streamBufferFrames * 2;

            if (zone->sixteenBit)
            {
                shorts.resize (values);
                zone->readStream (zone->settings.sampleStart, shorts.data());
            }
            else
            {
                floats.resize (values);
                zone->readStream (zone->settings.sampleStart, floats.data());
            }
        }
    }

    return 0;
}
