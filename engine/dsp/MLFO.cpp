/*
 * Produces the low-frequency oscillator's value one sample at a time. Five 257-entry wave tables
 * are built once and shared. setLfoShape swaps an atomic pointer to one of them, and setLfoRate
 * turns a frequency into a 32-bit phase step. tickLfo reads the table at the top 8 bits of the
 * phase, interpolates with the low 24 bits, then advances. setLfoRate reads the stored sample
 * rate, so after a rate change setLfoRate must run again to keep the frequency.
 */
#include "MLFO.h"

#include "../model/Settings.h"

#include <cmath>

namespace lrx
{

MLFO::MLFO()
{
    // Shape 0 gives the atomic pointer a table before any tick.
    setLfoShape (0);
    setLfoRate (3.0f);
}

void MLFO::setLfoSampleRate (float rate) noexcept
{
    // Non-positive or NaN rates fall back to 44100.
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
    return (*table.load (std::memory_order_acquire))[(size_t) index];
}

void MLFO::setLfoRate (float hz) noexcept
{
    // 32-bit step through the 256-entry table, single precision, kept modulo 2^32.
    const float steps = hz * 256.0f / getLfoSampleRate() * 16777216.0f;
    // 3 Hz at 44100 Hz gives 768 / 44100 × 2^24 ≈ 292174, so the phase wraps about every 14700
    // samples, a third of a second. A negative rate wraps to the matching unsigned step, and a
    // non-finite result gives a step of 0.
    const auto wrapped = std::fmod ((double) std::trunc (steps), 4294967296.0);
    const auto positive = wrapped < 0.0 ? wrapped + 4294967296.0 : wrapped;
    storeField (phaseStep, std::isfinite (positive) ? (std::uint32_t) positive : 0u);
}

const MLFO::Table* MLFO::tableForShape (int shape) noexcept
{
    // Built once, on the first instrument's construction (never on the audio thread, which only
    // sees tables that setLfoShape handed it).
    static const auto tables = []
    {
        std::array<Table, 5> t {};

        // Triangle
        for (int k = 0; k < 256; ++k)
        {
            if (k < 64)        t[0][(size_t) k] = (float) (k / 64.0);
            else if (k < 128)  t[0][(size_t) k] = (float) ((128 - k) / 64.0);
            else if (k < 192)  t[0][(size_t) k] = (float) (-(k - 128) / 64.0);
            else               t[0][(size_t) k] = (float) ((k - 256) / 64.0);
        }
        // Entry 256 repeats entry 0 in every table (the sine up to rounding), so interpolation at
        // index 255 reads the next cycle's start without wrapping.
        t[0][256] = 0.0f;

        // Sin
        for (int k = 0; k <= 256; ++k)
            t[1][(size_t) k] = (float) std::sin (2.0 * 3.14159265358979323846 * k / 256.0);

        // Saw
        for (int k = 0; k < 256; ++k)
            t[2][(size_t) k] = (float) (2.0 * k / 255.0 - 1.0);
        t[2][256] = -1.0f;

        // Square
        for (int k = 0; k < 256; ++k)
            t[3][(size_t) k] = k < 128 ? 1.0f : -1.0f;
        t[3][256] = 1.0f;

        // Exponent
        const float e = (float) std::exp (1.0) - 1.0f;

        for (int k = 0; k < 128; ++k)
            t[4][(size_t) k] = (float) (2.0 * (std::exp (k / 128.0) - 1.0) / e - 1.0);

        for (int j = 0; j < 128; ++j)
            t[4][(size_t) (128 + j)] = (float) (2.0 * (std::exp ((128 - j) / 128.0) - 1.0) / e - 1.0);

        t[4][256] = -1.0f;
        return t;
    }();

    // An unknown shape gives null, which setLfoShape ignores.
    return shape >= 0 && shape < (int) tables.size() ? &tables[(size_t) shape] : nullptr;
}

void MLFO::setLfoShape (int shape) noexcept
{
    if (const auto* chosen = tableForShape (shape))
        table.store (chosen, std::memory_order_release);
}

float MLFO::tickLfo() noexcept
{
    // The top 8 bits pick entry 0 .. 255, so i + 1 is at most 256.
    const auto i = (size_t) (phase >> 24);
    const float f = (float) (phase & 0xffffffu) * (1.0f / 16777216.0f);
    const auto& current = *table.load (std::memory_order_acquire);
    const float value = (1.0f - f) * current[i] + f * current[i + 1];
    phase += loadField (phaseStep);
    return value;
}

} // namespace lrx
