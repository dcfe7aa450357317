#include "MLFO.h"

#include "../model/Settings.h"

#include <cmath>

namespace lrx
{

MLFO::MLFO()
{
    setLfoShape (0);
    setLfoRate (3.0f);
}

void MLFO::setLfoSampleRate (float rate) noexcept
{
    storeField (lfoSampleRate, rate > 0.0f ? rate : 44100.0f);
}

float MLFO::getLfoSampleRate() const noexcept
{
    return loadField (lfoSampleRate);
}

std::uint32_t MLFO::getPhaseStep() const noexcept
{
    return loadField (phaseStep);
}

float MLFO::tableEntry (int index) const noexcept
{
    return loadField (table[(size_t) index]);
}

void MLFO::setLfoRate (float hz) noexcept
{
    // 32-bit step through the 256-entry table, single precision, kept modulo 2^32.
    const float steps = hz * 256.0f / getLfoSampleRate() * 16777216.0f;
    const auto wrapped = std::fmod ((double) std::trunc (steps), 4294967296.0);
    const auto positive = wrapped < 0.0 ? wrapped + 4294967296.0 : wrapped;
    storeField (phaseStep, std::isfinite (positive) ? (std::uint32_t) positive : 0u);
}

void MLFO::setLfoShape (int shape) noexcept
{
    auto set = [this] (int k, double value) { storeField (table[(size_t) k], (float) value); };

    switch (shape)
    {
        case 0: // Triangle
            for (int k = 0; k < 256; ++k)
            {
                if (k < 64)        set (k, k / 64.0);
                else if (k < 128)  set (k, (128 - k) / 64.0);
                else if (k < 192)  set (k, -(k - 128) / 64.0);
                else               set (k, (k - 256) / 64.0);
            }
            set (256, 0.0);
            break;

        case 1: // Sin
            for (int k = 0; k <= 256; ++k)
                set (k, std::sin (2.0 * 3.14159265358979323846 * k / 256.0));
            break;

        case 2: // Saw
            for (int k = 0; k < 256; ++k)
                set (k, 2.0 * k / 255.0 - 1.0);
            set (256, -1.0);
            break;

        case 3: // Square
            for (int k = 0; k < 256; ++k)
                set (k, k < 128 ? 1.0 : -1.0);
            set (256, 1.0);
            break;

        case 4: // Exponent
        {
            const float e = (float) std::exp (1.0) - 1.0f;

            for (int k = 0; k < 128; ++k)
                set (k, 2.0 * (std::exp (k / 128.0) - 1.0) / e - 1.0);

            for (int j = 0; j < 128; ++j)
                set (128 + j, 2.0 * (std::exp ((128 - j) / 128.0) - 1.0) / e - 1.0);

            set (256, -1.0);
            break;
        }

        default:
            break;
    }
}

float MLFO::tickLfo() noexcept
{
    const auto i = (size_t) (phase >> 24);
    const float f = (float) (phase & 0xffffffu) * (1.0f / 16777216.0f);
    const float value = (1.0f - f) * loadField (table[i]) + f * loadField (table[i + 1]);
    phase += loadField (phaseStep);
    return value;
}

} // namespace lrx
