#pragma once

// Compressed sample files decoded into frames in memory, without the framework's audio formats:
// FLAC through libFLAC, Ogg Vorbis through libvorbisfile. The values are those `lrx import` writes
// for the same file: 16-bit sources as 16-bit integers, deeper ones as floats on the 24-bit grid.

#include <cstdint>
#include <string>
#include <vector>

namespace lrx::import
{

struct DecodedSample
{
    int channels = 1;                   // the first two of the file's channels at most
    int sampleRate = 44100;
    std::uint64_t frames = 0;
    std::vector<std::int16_t> shorts;   // interleaved, when the source has 16 bits or fewer
    std::vector<float> floats;          // interleaved, otherwise
};

// Decodes a .flac or .ogg file (by its extension, any case). False with a one-line reason when
// it is neither, cannot be decoded, is empty, has an odd rate, or its frames would pass maxFrames
// or take more than maxBytes (decoding stops there).
bool decodeCompressedSample (const std::string& path, std::uint64_t maxFrames, std::uint64_t maxBytes,
                             DecodedSample& out, std::string& error);

// Whether decodeCompressedSample takes the file, by its extension.
bool isCompressedSampleName (const std::string& path);

} // namespace lrx::import
