// The demo font: a small SoundFont of one looped sine, to try the library's fonts with.

#include "Demo.h"

#include "writer/Sf2Writer.h"

#include <cmath>

namespace lrx::demo
{

std::vector<std::uint8_t> demoFont()
{
    // 441 Hz: 100 frames a period at 44.1 kHz, so that a loop of 44 periods before the
    // sample's end joins whole periods.
    constexpr int frames = 8820;
    std::vector<std::int16_t> sine ((size_t) frames);

    for (int i = 0; i < frames; ++i)
        sine[(size_t) i] = (std::int16_t) std::lround (12000.0 * std::sin (2.0 * 3.14159265358979323846 * fontSineHz * i / sampleRate));

    constexpr int genCoarseTune = 51, genSampleModes = 54;
    writer::Sf2Recipe font;
    font.name = "Demo Font";
    font.samples.push_back ({ "sine", sine, (std::uint32_t) sampleRate, fontSineRoot, 0, frames - 4420, frames - 20 });
    font.instruments.push_back ({ "Low Sine", { { { { genSampleModes, 1 }, { genCoarseTune, -12 } }, 0 } } });
    font.instruments.push_back ({ "High Sine", { { { { genSampleModes, 1 } }, 0 } } });
    font.presets.push_back ({ "Low Sine", 0, 0, { { {}, 0 } } });
    font.presets.push_back ({ "High Sine", 0, 3, { { {}, 1 } } });
    return writer::encodeSf2 (font);
}

} // namespace lrx::demo
