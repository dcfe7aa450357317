#pragma once

// Reads the 32-bit float WAV files that `lrx render` writes, chunk by chunk, and checks what every
// reader of the format expects: the 18-byte format chunk of IEEE floats, a "fact" chunk with the
// frame count, and RIFF and data sizes that match the file.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace lrx::test
{

struct RenderedWav
{
    int channels = 0, sampleRate = 0;
    std::vector<std::vector<float>> data;      // one vector of frames per channel
    std::vector<std::uint8_t> bytes;
};

inline RenderedWav readRenderedWav (const std::string& path)
{
    RenderedWav wav;
    std::ifstream in (path, std::ios::binary);
    wav.bytes.assign (std::istreambuf_iterator<char> (in), {});
    const auto& b = wav.bytes;

    auto u16 = [&] (size_t at) { return (std::uint32_t) (b[at] | (b[at + 1] << 8)); };
    auto u32 = [&] (size_t at) { return u16 (at) | (u16 (at + 2) << 16); };

    if (b.size() < 12 || std::memcmp (b.data(), "RIFF", 4) != 0 || std::memcmp (b.data() + 8, "WAVE", 4) != 0)
    {
        ADD_FAILURE() << path << " is not a RIFF WAVE file";
        return wav;
    }

    EXPECT_EQ (u32 (4), b.size() - 8) << path;
    size_t fmt = 0, fact = 0, data = 0, dataSize = 0;

    for (size_t at = 12; at + 8 <= b.size();)
    {
        const auto size = (size_t) u32 (at + 4);
        const auto id = std::string ((const char*) b.data() + at, 4);
        EXPECT_LE (at + 8 + size, b.size()) << path << ": chunk " << id;

        if (id == "fmt " && size == 18)
            fmt = at + 8;
        else if (id == "fact" && size == 4)
            fact = at + 8;
        else if (id == "data")
            data = at + 8, dataSize = size;

        at += 8 + size + (size & 1);
    }

    if (fmt == 0 || fact == 0 || data == 0 || u16 (fmt) != 3 || u16 (fmt + 14) != 32 || u16 (fmt + 16) != 0)
    {
        ADD_FAILURE() << path << " is not a 32-bit float WAV file with an 18-byte format chunk and a fact chunk";
        return wav;
    }

    wav.channels = (int) u16 (fmt + 2);
    wav.sampleRate = (int) u32 (fmt + 4);
    EXPECT_EQ (u32 (fmt + 8), (std::uint32_t) (wav.sampleRate * wav.channels * 4)) << path;
    EXPECT_EQ (u16 (fmt + 12), (std::uint32_t) (wav.channels * 4)) << path;

    const auto frames = dataSize / 4u / (size_t) wav.channels;
    EXPECT_EQ (u32 (fact), frames) << path;
    wav.data.assign ((size_t) wav.channels, std::vector<float> (frames));

    for (size_t f = 0; f < frames; ++f)
        for (int c = 0; c < wav.channels; ++c)
            std::memcpy (&wav.data[(size_t) c][f], b.data() + data + (f * (size_t) wav.channels + (size_t) c) * 4, 4);

    return wav;
}

} // namespace lrx::test
