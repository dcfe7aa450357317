#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace lrx::writer
{

// A WAV file to generate: integer PCM from float samples, with the chunks that instruments use.
// Tests and the tool make every sample they need with it.
struct WavRecipe
{
    int sampleRate = 44100;
    int channels = 1;
    int bitsPerSample = 16;              // 8, 16, 24 or 32
    std::vector<float> samples;          // interleaved, -1 .. 1 (ignored when rawData is set)
    std::optional<std::vector<std::uint8_t>> rawData;   // the "data" chunk's bytes as they stand

    std::optional<int> rootKey;          // a "smpl" chunk with this unity note
    std::optional<std::pair<std::uint32_t, std::uint32_t>> loop;   // its first loop, start and end

    // Extra chunks (id, bytes), written after "fmt " and before "data"; odd sizes get a pad byte.
    std::vector<std::pair<std::string, std::vector<std::uint8_t>>> extraChunks;

    bool extensibleFormat = false;       // WAVE_FORMAT_EXTENSIBLE with the PCM sub-format
    bool dataBeforeFormat = false;       // a damaged layout, for tests
    bool omitData = false;
};

// The file's bytes.
std::vector<std::uint8_t> encodeWav (const WavRecipe& recipe);

// Writes the file; false when it cannot be written.
bool writeWav (const std::string& utf8Path, const WavRecipe& recipe);
bool writeBytes (const std::string& utf8Path, const std::vector<std::uint8_t>& bytes);

// A 32-bit float WAV (the 18-byte format chunk and a "fact" chunk) written frame block by frame
// block, for renders of any length. The sizes in the header are filled in by finish(); a file
// whose RIFF size would pass riffLimit (32 bits unless a test says less) becomes an RF64 file.
class FloatWavStream
{
public:
    FloatWavStream (const std::string& utf8Path, int channels, int sampleRate,
                    std::uint64_t riffLimit = 0xffffffffu);
    ~FloatWavStream();

    bool isOpen() const noexcept { return file != nullptr; }
    bool write (const float* interleaved, std::size_t frames);
    bool finish();

private:
    std::FILE* file = nullptr;
    int channels;
    std::uint64_t largestRiff;
    std::uint64_t dataBytes = 0;
    bool ok = true;
};

// A sine of the given frequency and peak level, in every channel.
std::vector<float> sine (double frequency, double sampleRate, std::size_t frames, int channels, float peak = 0.5f);

} // namespace lrx::writer
