#pragma once

// The RIFF chunk walk that both SoundFont readers share: the import's full reader and the
// library's preset listing. No JUCE.

#include "Sf2Source.h"

#include <cstdint>
#include <string>
#include <vector>

namespace lrx::import::riff
{

inline std::uint32_t u32 (const std::uint8_t* p)
{
    return (std::uint32_t) p[0] | ((std::uint32_t) p[1] << 8) | ((std::uint32_t) p[2] << 16) | ((std::uint32_t) p[3] << 24);
}

// A name as the import reads it: up to the first NUL, ASCII only (anything else would make file
// names and messages unsafe), no trailing spaces.
std::string cleanText (const std::uint8_t* p, std::size_t size);

struct Chunk
{
    char id[5] {};
    std::uint64_t data = 0;     // offset of the chunk's data
    std::uint32_t size = 0;
};

// The most chunks walked in one list: real fonts have a handful; a hostile file of tiny chunks
// is refused instead of walked for minutes.
constexpr std::size_t maxChunksPerList = 4096;

// The chunks between begin and end. False with a reason when a chunk claims more bytes than
// there are or the list holds more than maxChunksPerList chunks.
bool listChunks (Source& source, std::uint64_t begin, std::uint64_t end, std::vector<Chunk>& out, std::string& error);

// The first chunk with the id, or null.
const Chunk* findChunk (const std::vector<Chunk>& chunks, const char* id);

} // namespace lrx::import::riff
