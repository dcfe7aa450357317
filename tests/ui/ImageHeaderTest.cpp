// Picture sizes read from file headers, so that oversized pictures are refused undecoded.

#include "ui/layout/ImageHeader.h"

#include <gtest/gtest.h>

#include <vector>

using lrx::ImageSize;

namespace
{
    using Bytes = std::vector<std::uint8_t>;

    // Copies the listed bytes onto the end of b in order; the header builders use it for their
    // fixed tails.
    void append (Bytes& b, std::initializer_list<std::uint8_t> more)
    {
        for (const auto x : more)
            b.push_back (x);
    }

    // Writes v with the most significant byte first (shifts 24, 16, 8, 0), so 593 becomes 00 00 02
    // 51.
    void be32 (Bytes& b, std::uint32_t v)
    {
        for (int shift = 24; shift >= 0; shift -= 8)
            b.push_back ((std::uint8_t) (v >> shift));
    }

    // Produces only a header prefix: the fixed 16-byte start, width and height big-endian via
    // be32, then five more bytes, 29 bytes in all, which is enough for readImageSize.
    Bytes png (std::uint32_t w, std::uint32_t h)
    {
        Bytes b { 0x89, 'P', 'N', 'G', 0x0d, 0x0a, 0x1a, 0x0a, 0, 0, 0, 13, 'I', 'H', 'D', 'R' };
        be32 (b, w);
        be32 (b, h);
        append (b, { 8, 6, 0, 0, 0 });
        return b;
    }

    Bytes jpeg (int w, int h)
    {
        // SOI, an APP0 segment, stray fill bytes, then a baseline frame header.
        Bytes b { 0xff, 0xd8, 0xff, 0xe0, 0, 6, 'J', 'F', 'I', 'F', 0xff, 0xff, 0xc0, 0, 11, 8 };
        // This frame header stores height before width, each high byte first: 640 becomes 0x02,
        // 0x80.
        append (b, { (std::uint8_t) (h >> 8), (std::uint8_t) h, (std::uint8_t) (w >> 8), (std::uint8_t) w, 1, 1, 0x11, 0 });
        return b;
    }

    // Widths and heights here are little-endian, low byte first. The screen size and the image
    // size are separate fields, so a case can make them differ.
    Bytes gif (int screenW, int screenH, int w, int h)
    {
        // Screen descriptor with a 2-colour palette, a graphic-control extension, then the image.
        Bytes b { 'G', 'I', 'F', '8', '9', 'a', (std::uint8_t) screenW, (std::uint8_t) (screenW >> 8),
                  (std::uint8_t) screenH, (std::uint8_t) (screenH >> 8), 0x80, 0, 0, 0, 0, 0, 255, 255, 255 };
        append (b, { '!', 0xf9, 4, 1, 0, 0, 0, 0 });
        append (b, { ',', 0, 0, 0, 0, (std::uint8_t) w, (std::uint8_t) (w >> 8), (std::uint8_t) h, (std::uint8_t) (h >> 8), 0 });
        return b;
    }

    // Passes the vector's data and length straight through; for an empty vector the length is 0.
    std::optional<ImageSize> sizeOf (const Bytes& b) { return lrx::readImageSize (b.data(), b.size()); }
}

TEST (ImageHeader, ReadsTheSizeTheDecoderWouldAllocate)
{
    struct Case { const char* name; Bytes bytes; int w, h; };
    const Case cases[] {
        { "png", png (593, 242), 593, 242 },
        { "png strip", png (100, 6000), 100, 6000 },
        { "jpeg", jpeg (640, 480), 640, 480 },
        { "gif uses the image, not the screen", gif (10, 10, 300, 200), 300, 200 },
    };

    for (const auto& c : cases)
    {
        const auto size = sizeOf (c.bytes);
        // ASSERT ends the test at the first case with no size, so the dereferences below never
        // touch an empty optional.
        ASSERT_TRUE (size.has_value()) << c.name;
        EXPECT_EQ (size->width, c.w) << c.name;
        EXPECT_EQ (size->height, c.h) << c.name;
    }
}

TEST (ImageHeader, TruncatedOrUnknownBytesGiveNoSize)
{
    // Takes a copy and truncates it. For example, png cut to 20 keeps the 16-byte start and the
    // width but drops the height, and the gif cut to 30 stops three bytes into the image
    // descriptor.
    auto cut = [] (Bytes b, std::size_t n) { b.resize (n); return b; };
    const Bytes cases[] {
        {}, { 'B', 'M', 0, 0, 0, 0 }, cut (png (10, 10), 20), cut (jpeg (10, 10), 14), cut (gif (1, 1, 5, 5), 30),
        png (0, 10), png (0x80000000u, 1), jpeg (0, 10),
        { 0xff, 0xd8, 0xff, 0xd9 },                // end before any frame
        { 0xff, 0xd8, 0xff, 0xe0, 0, 1, 0, 0 },    // segment length below 2
    };

    // The cases have no names, so the byte count labels a failure. Several cases are 29 bytes
    // long, so the label alone does not always tell them apart.
    for (const auto& b : cases)
        EXPECT_FALSE (sizeOf (b).has_value()) << b.size();
}

TEST (ImageHeader, SizeLimits)
{
    // Read together, these pairs show two limits: 128 x 16384 passes while 1 x 16385 fails, and
    // 4096 x 4096 passes while 4097 x 4097 fails although each side is far below 16384.
    EXPECT_TRUE (lrx::isAcceptableImageSize ({ 100, 6000 }));
    EXPECT_TRUE (lrx::isAcceptableImageSize ({ 4096, 4096 }));
    EXPECT_TRUE (lrx::isAcceptableImageSize ({ 128, 16384 }));
    EXPECT_FALSE (lrx::isAcceptableImageSize ({ 16384, 16384 }));
    EXPECT_FALSE (lrx::isAcceptableImageSize ({ 1, 16385 }));
    EXPECT_FALSE (lrx::isAcceptableImageSize ({ 4097, 4097 }));
    // A zero side is refused even though the area is then zero.
    EXPECT_FALSE (lrx::isAcceptableImageSize ({ 0, 10 }));
}
