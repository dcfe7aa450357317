#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

namespace lrx
{

// The pixel size that a PNG, JPEG or GIF file declares, read from its header without decoding
// it, so that a picture too large to decode is refused before any pixel memory is taken. The
// size is the one the framework's decoder allocates: PNG's IHDR, JPEG's first frame header, and
// GIF's first image descriptor. Any thread; no allocation.
struct ImageSize
{
    int width = 0, height = 0;
};

std::optional<ImageSize> readImageSize (const void* data, std::size_t size) noexcept;

// Limits on the pictures of one layout. A side may be long (filmstrips are), the area may not.
struct ImageLimits
{
    static constexpr int maxSide = 16384;
    static constexpr std::int64_t maxPixels = 16 * 1024 * 1024;      // one picture: 64 MB decoded
    static constexpr std::int64_t maxTotalPixels = 48 * 1024 * 1024; // all pictures of a layout
};

// Whether a picture of this size may be decoded.
bool isAcceptableImageSize (ImageSize size) noexcept;

} // namespace lrx
