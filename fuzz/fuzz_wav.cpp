// Opens any bytes as a WAV file and reads all of its frames in both formats and in odd pieces.

#include "FuzzFile.h"
#include "model/MWaveFile.h"

#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    static const FuzzFile input ("input.wav");
    input.write (data, size);

    lrx::MWaveFile wav;

    if (! wav.open (input.path))
        return 0;

    const auto channels = (std::uint64_t) wav.getNumChannels();
    std::vector<std::int16_t> shorts (1000 * channels);
    std::vector<float> floats (777 * channels);

    for (std::uint64_t f = 0; f < wav.getNumFrames();)
    {
        wav.seek (f);
        const auto got = wav.read16 (shorts.data(), 1000);
        wav.seek (f);

        if (wav.readFloat (floats.data(), 777) == 0 || got == 0)
            break;

        f += 777;
    }

    wav.close();

    if (wav.reopen())
    {
        wav.seek (wav.getLoopStartFrame());
        wav.readFloat (floats.data(), 777);
    }

    return 0;
}
