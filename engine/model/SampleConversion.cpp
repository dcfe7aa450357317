/*
 * Converts little-endian integer PCM bytes into 16-bit or float samples, and converts between
 * those two in-memory formats. Bytes are assembled by hand into signed integers. 24-bit values
 * land in the top of a 32-bit word, so they scale like 32-bit ones. An unsupported width yields
 * silence. Each reading thread gets its own scratch buffer, made lazily on that thread.
 */
#include "SampleConversion.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

namespace lrx::sampleconv
{

namespace
{
    // A 24-bit value placed in the top three bytes of a 32-bit word, so its sign comes along.
    inline std::int32_t read24High (const std::uint8_t* p) noexcept
    {
        // Example: bytes 00 00 80 give 0x80000000, which is the 24-bit value -8388608 times 256.
        return (std::int32_t) (((std::uint32_t) p[0] << 8) | ((std::uint32_t) p[1] << 16) | ((std::uint32_t) p[2] << 24));
    }

    inline std::int32_t read32 (const std::uint8_t* p) noexcept
    {
        return (std::int32_t) ((std::uint32_t) p[0] | ((std::uint32_t) p[1] << 8)
                               | ((std::uint32_t) p[2] << 16) | ((std::uint32_t) p[3] << 24));
    }

    inline std::int16_t read16 (const std::uint8_t* p) noexcept
    {
        return (std::int16_t) (std::uint16_t) ((std::uint32_t) p[0] | ((std::uint32_t) p[1] << 8));
    }
}

void toShort (const std::uint8_t* raw, int bytesPerSample, std::int16_t* out, std::size_t count) noexcept
{
    switch (bytesPerSample)
    {
        case 1:
            // 8-bit data is unsigned around 128: a byte of 0 gives -32768, and 255 gives 32512.
            for (std::size_t i = 0; i < count; ++i)
                out[i] = (std::int16_t) (((int) raw[i] - 128) * 256);
            break;

        case 2:
            for (std::size_t i = 0; i < count; ++i)
                out[i] = read16 (raw + 2 * i);
            break;

        // read24High holds value × 256, so the two divisions give value / 256. Example: -300
        // becomes -76800, then -300, then -1, whereas a right shift would give -2.
        case 3:
            // The 24-bit value divided by 256, cut toward zero.
            for (std::size_t i = 0; i < count; ++i)
                out[i] = (std::int16_t) ((read24High (raw + 3 * i) / 256) / 256);
            break;

        // The shift rounds toward minus infinity, unlike the 24-bit case.
        case 4:
            // The top 16 bits.
            for (std::size_t i = 0; i < count; ++i)
                out[i] = (std::int16_t) (read32 (raw + 4 * i) >> 16);
            break;

        default:
            // Any other width zeroes the output, so no uninitialised values are left behind.
            std::fill (out, out + count, (std::int16_t) 0);
            break;
    }
}

void toFloat (const std::uint8_t* raw, int bytesPerSample, float* out, std::size_t count) noexcept
{
    switch (bytesPerSample)
    {
        case 1:
            // A byte of 0 maps to -1.0 and 255 to about 0.992.
            for (std::size_t i = 0; i < count; ++i)
                out[i] = (float) ((int) raw[i] - 128) / 128.0f;
            break;

        case 2:
            for (std::size_t i = 0; i < count; ++i)
                out[i] = (float) read16 (raw + 2 * i) / 32768.0f;
            break;

        case 3:
            // The top-aligned value over 2^31 equals the 24-bit value over 2^23, so every width
            // shares one full scale.
            for (std::size_t i = 0; i < count; ++i)
                out[i] = (float) read24High (raw + 3 * i) / 2147483648.0f;
            break;

        case 4:
            for (std::size_t i = 0; i < count; ++i)
                out[i] = (float) read32 (raw + 4 * i) / 2147483648.0f;
            break;

        default:
            std::fill (out, out + count, 0.0f);
            break;
    }
}

void shortToFloat (const std::int16_t* in, float* out, std::size_t count) noexcept
{
    for (std::size_t i = 0; i < count; ++i)
        out[i] = (float) in[i] / 32768.0f;
}

void floatToShort (const float* in, std::int16_t* out, std::size_t count) noexcept
{
    for (std::size_t i = 0; i < count; ++i)
    {
        // Clamped before the cast because converting an out-of-range float to an integer is
        // undefined, and NaN becomes 0. Example: 1.0f gives 32768, which is clamped to 32767.
        const auto v = in[i] * 32768.0f;
        out[i] = (std::int16_t) (v >= 32767.0f ? 32767.0f : (v <= -32768.0f ? -32768.0f : (std::isnan (v) ? 0.0f : v)));
    }
}

std::uint8_t* scratchForThisThread()
{
    // Each thread allocates its buffer on its first call, and the buffer is freed when that thread
    // exits.
    thread_local std::unique_ptr<std::uint8_t[]> scratch;

    if (scratch == nullptr)
        scratch = std::make_unique<std::uint8_t[]> (scratchBytes);

    return scratch.get();
}

} // namespace lrx::sampleconv
