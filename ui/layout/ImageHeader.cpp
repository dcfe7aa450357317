/*
 * Reads an image's width and height from the first bytes of a PNG, JPEG or GIF file without
 * decoding it, choosing the parser by the file's signature. Each read is checked with Bytes::has
 * first. Each parser answers nullopt on truncated input, zero sizes or a missing header, and
 * isAcceptableImageSize then checks a size against ImageLimits.
 */
#include "ImageHeader.h"

namespace lrx
{

namespace
{
    struct Bytes
    {
        const std::uint8_t* data;
        std::size_t size;

        // The test is written as count <= size - pos after pos <= size, so a large pos plus count
        // cannot wrap round.
        bool has (std::size_t pos, std::size_t count) const noexcept { return pos <= size && count <= size - pos; }
        int be16 (std::size_t pos) const noexcept { return (data[pos] << 8) | data[pos + 1]; }
        int le16 (std::size_t pos) const noexcept { return data[pos] | (data[pos + 1] << 8); }

        std::uint32_t be32 (std::size_t pos) const noexcept
        {
            return ((std::uint32_t) data[pos] << 24) | ((std::uint32_t) data[pos + 1] << 16)
                 | ((std::uint32_t) data[pos + 2] << 8) | data[pos + 3];
        }
    };

    std::optional<ImageSize> pngSize (Bytes b) noexcept
    {
        // Signature, then IHDR must be the first chunk: length 13, "IHDR", width, height.
        static constexpr std::uint8_t ihdr[] = { 0, 0, 0, 13, 'I', 'H', 'D', 'R' };

        // This needs bytes 8..23: the eight-byte chunk prefix and the two 32-bit big-endian sizes
        // at offsets 16 and 20.
        if (! b.has (8, 16))
            return std::nullopt;

        for (std::size_t i = 0; i < sizeof (ihdr); ++i)
            if (b.data[8 + i] != ihdr[i])
                return std::nullopt;

        const auto w = b.be32 (16), h = b.be32 (20);

        // Above 0x7fffffff the cast to int would turn negative.
        if (w == 0 || h == 0 || w > 0x7fffffff || h > 0x7fffffff)
            return std::nullopt;

        return ImageSize { (int) w, (int) h };
    }

    std::optional<ImageSize> jpegSize (Bytes b) noexcept
    {
        // Walk the markers after SOI the way the decoder does (bytes between segments are skipped
        // up to the next 0xFF) and take the first frame header, which is the one it decodes.
        std::size_t pos = 2;

        for (;;)
        {
            while (b.has (pos, 1) && b.data[pos] != 0xff)
                ++pos;

            while (b.has (pos, 1) && b.data[pos] == 0xff)
                ++pos;

            if (! b.has (pos, 1))
                return std::nullopt;

            const int marker = b.data[pos++];

            // SOI, TEM and RST0..7 stand alone with no length field, so the walk moves straight on
            // to the next marker.
            if (marker == 0xd8 || marker == 0x01 || (marker >= 0xd0 && marker <= 0xd7))
                continue;

            if (marker == 0xd9 || marker == 0xda || ! b.has (pos, 2))
                return std::nullopt; // image data or the end before any frame header

            const auto length = (std::size_t) b.be16 (pos);

            // These are the frame headers SOF0..SOF15, less DHT (c4), JPG (c8) and DAC (cc), which
            // share the range. After the length come a precision byte, then the height and the
            // width.
            if (marker >= 0xc0 && marker <= 0xcf && marker != 0xc4 && marker != 0xc8 && marker != 0xcc)
            {
                if (length < 7 || ! b.has (pos, 7))
                    return std::nullopt;

                const int h = b.be16 (pos + 3), w = b.be16 (pos + 5);

                if (w == 0 || h == 0)
                    return std::nullopt;

                return ImageSize { w, h };
            }

            // The length counts its own two bytes, so adding it lands just past the segment. A
            // value below 2 would leave the walk stuck in place.
            if (length < 2)
                return std::nullopt;

            pos += length;
        }
    }

    std::optional<ImageSize> gifSize (Bytes b) noexcept
    {
        // The decoder makes its picture from the first image descriptor (not from the screen
        // size), after the global palette and any extensions; other bytes are skipped.
        if (! b.has (0, 13))
            return std::nullopt;

        std::size_t pos = 13;

        // Bit 7 of the packed byte flags a global palette of 2^(n+1) three-byte entries, where n
        // is the low three bits. For example, n = 7 skips 768 bytes.
        if ((b.data[10] & 0x80) != 0)
            pos += 3u * (2u << (b.data[10] & 7));

        while (b.has (pos, 1))
        {
            const auto c = b.data[pos++];

            if (c == ';')
                return std::nullopt;

            if (c == '!')
            {
                if (! b.has (pos, 1))
                    return std::nullopt;

                ++pos; // extension type

                for (;;) // sub-blocks up to an empty one
                {
                    if (! b.has (pos, 1))
                        return std::nullopt;

                    const auto n = b.data[pos++];

                    if (n == 0)
                        break;

                    if (! b.has (pos, n))
                        return std::nullopt;

                    pos += n;
                }

                continue;
            }

            if (c != ',')
                continue;

            if (! b.has (pos, 9))
                return std::nullopt;

            // After the separator come left, top, width and height as little-endian 16-bit values,
            // then a packed byte.
            const int w = b.le16 (pos + 4), h = b.le16 (pos + 6);

            if (w == 0 || h == 0)
                return std::nullopt;

            return ImageSize { w, h };
        }

        return std::nullopt;
    }
} // namespace

std::optional<ImageSize> readImageSize (const void* data, std::size_t size) noexcept
{
    const Bytes b { static_cast<const std::uint8_t*> (data), size };

    if (data == nullptr || size < 4)
        return std::nullopt;

    if (b.data[0] == 0x89 && b.data[1] == 'P' && b.data[2] == 'N' && b.data[3] == 'G')
        return pngSize (b);

    if (b.data[0] == 0xff && b.data[1] == 0xd8)
        return jpegSize (b);

    // Only the GIF test needs six bytes, since PNG and JPEG are told apart by the first four.
    if (b.has (0, 6) && b.data[0] == 'G' && b.data[1] == 'I' && b.data[2] == 'F' && b.data[3] == '8'
        && (b.data[4] == '7' || b.data[4] == '9') && b.data[5] == 'a')
        return gifSize (b);

    return std::nullopt;
}

bool isAcceptableImageSize (ImageSize size) noexcept
{
    // The pixel product is taken in 64 bits, so two sides near the int range cannot overflow
    // before the comparison.
    return size.width > 0 && size.height > 0
        && size.width <= ImageLimits::maxSide && size.height <= ImageLimits::maxSide
        && (std::int64_t) size.width * size.height <= ImageLimits::maxPixels;
}

} // namespace lrx
