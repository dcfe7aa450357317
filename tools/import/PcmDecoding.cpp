/*
 * Decodes WAV and AIFF files into a DecodedSample by reading their chunks directly. walk checks
 * the 12-byte header, then steps through each chunk. It fills a Layout with the channels, bit
 * depth, rate, float flag, byte order and data span, and writes the root key and loop straight
 * into the output. decodePcmFile checks the frame and byte limits, reads the data 4096 frames at a
 * time, and passes each kept value to convert. convert appends values from sources of up to 16
 * bits to shorts and all others to floats on the 24-bit grid.
 */
#include "SampleDecoding.h"

#include "platform/Files.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace lrx::import
{

namespace
{
    // Little-endian: the highest byte is shifted in first, so {0x34, 0x12} with bytes 2 gives
    // 0x1234.
    std::uint32_t le (const std::uint8_t* p, int bytes)
    {
        std::uint32_t v = 0;
        for (int i = bytes - 1; i >= 0; --i)
            v = (v << 8) | p[i];
        return v;
    }

    // Big-endian: {0x12, 0x34} gives 0x1234.
    std::uint32_t be (const std::uint8_t* p, int bytes)
    {
        std::uint32_t v = 0;
        for (int i = 0; i < bytes; ++i)
            v = (v << 8) | p[i];
        return v;
    }

    // An AIFF's rate: an 80-bit extended float.
    double extendedToDouble (const std::uint8_t* p)
    {
        // The 15-bit exponent loses its bias of 16383, and 63 more because the 64-bit mantissa is
        // read as an integer. For 44100 Hz the field is 0x400E (16398), giving -48, and the
        // mantissa is 0xAC44 << 48, so ldexp returns 44100.
        const int exponent = (int) (((p[0] & 0x7f) << 8) | p[1]) - 16383 - 63;
        std::uint64_t mantissa = 0;
        for (int i = 2; i < 10; ++i)
            mantissa = (mantissa << 8) | p[i];
        // The clamp bounds the exponent passed to ldexp; the caller then clamps the result to
        // 0..1e7.
        const auto v = std::ldexp ((double) mantissa, std::clamp (exponent, -2000, 2000));
        return (p[0] & 0x80) != 0 ? -v : v;
    }

    struct Layout
    {
        int channels = 0, bits = 0, rate = 0;
        bool isFloat = false, bigEndian = false;
        // -1 until a data or SSND chunk is seen; walk refuses the file if it stays so.
        std::int64_t dataAt = -1;
        std::uint64_t dataBytes = 0;
    };

    bool readAt (std::FILE* f, std::int64_t at, void* out, std::size_t bytes)
    {
        // True only when the seek succeeds and every requested byte arrives.
        return platform::seekTo (f, at) && std::fread (out, 1, bytes, f) == bytes;
    }

    // Walks the chunks after the 12-byte header: the format, where the data lies, and the root
    // key and loop.
    bool walk (std::FILE* f, std::int64_t fileBytes, bool aiff, Layout& layout, DecodedSample& out, std::string& why)
    {
        std::uint8_t header[12];

        if (! readAt (f, 0, header, 12)
            || (aiff ? std::memcmp (header, "FORM", 4) != 0 || (std::memcmp (header + 8, "AIFF", 4) != 0 && std::memcmp (header + 8, "AIFC", 4) != 0)
                     : std::memcmp (header, "RIFF", 4) != 0 || std::memcmp (header + 8, "WAVE", 4) != 0))
        {
            why = aiff ? "not an AIFF file" : "not a WAV file";
            return false;
        }

        const bool aifc = aiff && std::memcmp (header + 8, "AIFC", 4) == 0;

        // Runs while a whole 8-byte chunk header still fits; a later chunk of the same kind
        // overwrites what an earlier one set.
        for (std::int64_t at = 12; at + 8 <= fileBytes;)
        {
            std::uint8_t chunk[8];
            // At most the first 40 bytes of a body are read, which is enough for an extensible fmt
            // chunk.
            std::uint8_t body[40] {};

            if (! readAt (f, at, chunk, 8))
                break;

            const std::uint64_t size = aiff ? be (chunk + 4, 4) : le (chunk + 4, 4);
            const auto bodyAt = at + 8;
            const auto got = std::min<std::uint64_t> (size, sizeof (body));
            // A zero-size chunk counts as fully read, since there is nothing to read.
            const bool full = readAt (f, bodyAt, body, (std::size_t) got) || got == 0;

            if (! aiff && std::memcmp (chunk, "fmt ", 4) == 0 && full && size >= 16)
            {
                auto tag = le (body, 2);
                // For WAVE_FORMAT_EXTENSIBLE the real tag is the first two bytes of the sub-format
                // at offset 24.
                if (tag == 0xfffe && size >= 40)
                    tag = le (body + 24, 2);
                layout.channels = (int) le (body + 2, 2);
                layout.rate = (int) le (body + 4, 4);
                layout.bits = (int) le (body + 14, 2);
                layout.isFloat = tag == 3;

                if (tag != 1 && tag != 3)
                {
                    why = "a WAV format the player does not read";
                    return false;
                }
            }
            else if (aiff && std::memcmp (chunk, "COMM", 4) == 0 && full && size >= 18)
            {
                layout.channels = (int) be (body, 2);
                layout.bits = (int) be (body + 6, 2);
                // Clamped so lround fits an int; a rate outside 1000..768000 is refused later by
                // decodeSampleFile.
                layout.rate = (int) std::lround (std::clamp (extendedToDouble (body + 8), 0.0, 1.0e7));
                layout.bigEndian = true;

                if (aifc && size >= 22)
                {
                    const std::string kind (reinterpret_cast<const char*> (body + 18), 4);
                    // "sowt" is the only little-endian kind; all other kinds stay big-endian.
                    layout.bigEndian = kind != "sowt";
                    layout.isFloat = kind == "fl32" || kind == "FL32";

                    if (kind != "NONE" && kind != "twos" && kind != "sowt" && ! layout.isFloat)
                    {
                        why = "a compressed AIFF";
                        return false;
                    }
                }
            }
            else if (! aiff && std::memcmp (chunk, "data", 4) == 0)
            {
                layout.dataAt = bodyAt;
                // Capped at what the file holds: a claimed 1000 bytes with 600 left reads 600.
                layout.dataBytes = std::min<std::uint64_t> (size, (std::uint64_t) std::max<std::int64_t> (0, fileBytes - bodyAt));
            }
            else if (aiff && std::memcmp (chunk, "SSND", 4) == 0 && full && size >= 8)
            {
                const auto offset = be (body, 4);
                // The SSND body starts with a 4-byte offset and a 4-byte block size, so samples
                // begin 8 + offset bytes in. The offset is capped at size - 8 so the length cannot
                // underflow.
                layout.dataAt = bodyAt + 8 + offset;
                layout.dataBytes = std::min<std::uint64_t> (size - 8 - std::min<std::uint64_t> (offset, size - 8),
                                                            (std::uint64_t) std::max<std::int64_t> (0, fileBytes - layout.dataAt));
            }
            else if (! aiff && std::memcmp (chunk, "smpl", 4) == 0 && full && size >= 36)
            {
                // In smpl the unity note is at byte 12 and the loop count at 28, and the first
                // 24-byte loop record starts at 36, with its start at +8 and end at +12. A loop is
                // kept only when end > start.
                out.rootKey = (int) std::min<std::uint32_t> (le (body + 12, 4), 127);
                std::uint8_t loop[24];

                if (le (body + 28, 4) > 0 && size >= 60 && readAt (f, bodyAt + 36, loop, 24) && le (loop + 12, 4) > le (loop + 8, 4))
                    out.loop = std::make_pair ((std::uint64_t) le (loop + 8, 4), (std::uint64_t) le (loop + 12, 4));
            }
            else if (aiff && std::memcmp (chunk, "INST", 4) == 0 && full && size >= 1)
            {
                out.rootKey = std::min<int> (body[0], 127);
            }

            // An odd-sized chunk is followed by a pad byte: size 17 puts the next chunk at bodyAt
            // + 18.
            at = bodyAt + (std::int64_t) size + (std::int64_t) (size & 1);
        }

        const bool bitsOk = layout.isFloat ? layout.bits == 32 : layout.bits >= 8 && layout.bits <= 32;

        if (layout.channels < 1 || ! bitsOk || layout.dataAt < 0)
        {
            why = "no usable format or data";
            return false;
        }

        return true;
    }

    // One value as `lrx import` keeps it, from the sample's bytes.
    void convert (const std::uint8_t* p, const Layout& layout, bool aiff, DecodedSample& out)
    {
        // Bytes per value, rounded up: 12 bits take 2, 24 take 3.
        const int bytes = (layout.bits + 7) / 8;
        std::uint32_t raw = layout.bigEndian ? be (p, bytes) : le (p, bytes);

        if (layout.isFloat)
        {
            float v;
            // walk allows only 32-bit floats, so raw holds exactly the float's bits; NaN and
            // infinity become 0.
            std::memcpy (&v, &raw, 4);
            out.floats.push_back (onTwentyFourBitGrid (std::isfinite (v) ? v : 0.0f));
            return;
        }

        // WAV's 8-bit samples are unsigned, AIFF's signed; the rest are signed, left-aligned here.
        if (bytes == 1 && ! aiff)
            raw ^= 0x80;

        // Shifting left puts the sample's top bit at bit 31 so the sign comes through: 24-bit
        // 0x800000 becomes -2^31.
        const auto value = (std::int32_t) (raw << (32 - 8 * bytes));

        // Values of up to 16 bits keep their top 16 bits (8-bit 0x7F becomes 0x7F00); wider ones
        // scale by 2^-31 into [-1, 1).
        if (layout.bits <= 16)
            out.shorts.push_back ((std::int16_t) (value >> 16));
        else
            out.floats.push_back (onTwentyFourBitGrid (std::ldexp ((double) value, -31)));
    }
}

bool decodePcmFile (const std::string& path, bool aiff, std::uint64_t maxFrames, std::uint64_t maxBytes,
                    DecodedSample& out, std::string& why)
{
    auto file = platform::openFile (path, "rb");

    if (file == nullptr)
    {
        why = "missing";
        return false;
    }

    Layout layout;

    if (! walk (file.get(), platform::fileSize (file.get()), aiff, layout, out, why))
        return false;

    // For example, 3 channels of 24 bits give 9 bytes per frame.
    const auto frameBytes = (std::uint64_t) layout.channels * (std::uint64_t) ((layout.bits + 7) / 8);
    out.channels = std::min (2, layout.channels);
    out.sampleRate = layout.rate;
    // A trailing partial frame is dropped.
    out.frames = layout.dataBytes / frameBytes;
    // The in-memory size of each kept value, so the limit is checked before anything is read.
    const auto valueBytes = (! layout.isFloat && layout.bits <= 16) ? 2u : 4u;

    if (out.frames > maxFrames || out.frames * (std::uint64_t) out.channels * valueBytes > maxBytes)
    {
        why = "it is longer than the import takes";
        return false;
    }

    (valueBytes == 2 ? out.shorts.reserve ((size_t) (out.frames * (std::uint64_t) out.channels))
                     : out.floats.reserve ((size_t) (out.frames * (std::uint64_t) out.channels)));
    std::vector<std::uint8_t> piece ((size_t) frameBytes * 4096);

    for (std::uint64_t done = 0; done < out.frames;)
    {
        const auto count = std::min<std::uint64_t> (4096, out.frames - done);

        if (! readAt (file.get(), layout.dataAt + (std::int64_t) (done * frameBytes), piece.data(), (size_t) (count * frameBytes)))
        {
            why = "its data cannot be read";
            return false;
        }

        for (std::uint64_t i = 0; i < count; ++i)
            for (int c = 0; c < out.channels; ++c)
                convert (piece.data() + i * frameBytes + (std::uint64_t) c * (frameBytes / (std::uint64_t) layout.channels), layout, aiff, out);

        done += count;
    }

    return true;
}

} // namespace lrx::import
