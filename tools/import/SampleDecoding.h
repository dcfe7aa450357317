#pragma once

// Sample files decoded into frames in memory, without the framework's audio formats: FLAC through
// libFLAC, Ogg Vorbis through libvorbisfile, WAV (integer or float) and AIFF read here. The values
// are those `lrx import` writes for the same file: integer sources of 16 bits or fewer as 16-bit
// integers, the rest as floats on the 24-bit grid.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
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
    std::optional<int> rootKey;         // a WAV's "smpl" or an AIFF's "INST" unity note
    std::optional<std::pair<std::uint64_t, std::uint64_t>> loop;   // a WAV's first loop, start and end
};

// Decodes a .flac, .ogg, .wav or .aif/.aiff/.aifc file (by its extension, any case). False with a
// one-line reason when it is none of them, cannot be decoded, is empty, has an odd rate, or its
// frames would pass maxFrames or take more than maxBytes (decoding stops there).
bool decodeSampleFile (const std::string& path, std::uint64_t maxFrames, std::uint64_t maxBytes,
                       DecodedSample& out, std::string& error);

// The value `lrx import` writes for a decoded float: rounded to 24 bits, as its WAV holds it.
float onTwentyFourBitGrid (double value);

// The WAV and AIFF part of it (PcmDecoding.cpp): frames, format and metadata from the file's
// chunks; false with the reason after "cannot decode PATH".
bool decodePcmFile (const std::string& path, bool aiff, std::uint64_t maxFrames, std::uint64_t maxBytes,
                    DecodedSample& out, std::string& why);

} // namespace lrx::import
