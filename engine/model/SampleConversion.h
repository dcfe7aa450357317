#pragma once

#include <cstddef>
#include <cstdint>

namespace lrx::sampleconv
{

// Integer PCM as stored in WAV files: 8-bit unsigned, 16, 24 and 32-bit signed little-endian.
// Each converts count values (not frames) from raw bytes.
void toShort (const std::uint8_t* raw, int bytesPerSample, std::int16_t* out, std::size_t count) noexcept;
void toFloat (const std::uint8_t* raw, int bytesPerSample, float* out, std::size_t count) noexcept;

// Between the two in-memory sample formats.
void shortToFloat (const std::int16_t* in, float* out, std::size_t count) noexcept;
void floatToShort (const float* in, std::int16_t* out, std::size_t count) noexcept;

// The scratch block through which raw sample bytes are converted: one per reading thread, made on
// that thread's first read, so that concurrent readers never share it and no read allocates.
constexpr std::size_t scratchBytes = 264600;
std::uint8_t* scratchForThisThread();

} // namespace lrx::sampleconv
