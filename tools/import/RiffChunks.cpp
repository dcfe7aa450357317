#include "RiffChunks.h"

#include <cstring>

namespace lrx::import::riff
{

std::string cleanText (const std::uint8_t* p, std::size_t size)
{
    std::string s (reinterpret_cast<const char*> (p), size);
    s.resize (std::strlen (s.c_str()));

    for (auto& c : s)
        if ((unsigned char) c < 32 || (unsigned char) c > 126)
            c = '_';

    while (! s.empty() && s.back() == ' ')
        s.pop_back();

    return s;
}

namespace
{
    // Whether a chunk header that fits before end starts at this offset: four printable id bytes.
    bool plausibleChunkAt (Source& source, std::uint64_t at, std::uint64_t end)
    {
        std::uint8_t head[8];

        if (at + 8 > end || ! source.read (at, 8, head))
            return false;

        for (int i = 0; i < 4; ++i)
            if (head[i] < 32 || head[i] > 126)
                return false;

        return u32 (head + 4) <= end - (at + 8);
    }
}

bool listChunks (Source& source, std::uint64_t begin, std::uint64_t end, std::vector<Chunk>& out, std::string& error)
{
    for (std::uint64_t at = begin; at + 8 <= end;)
    {
        std::uint8_t head[8];

        if (! source.read (at, 8, head))
            break;

        if (out.size() >= maxChunksPerList)
        {
            error = "too many chunks";
            return false;
        }

        Chunk c;
        std::memcpy (c.id, head, 4);
        c.size = u32 (head + 4);
        c.data = at + 8;

        if (c.size > end - c.data)
        {
            error = std::string ("the '") + cleanText (head, 4) + "' chunk claims " + std::to_string (c.size)
                  + " bytes, more than the file holds";
            return false;
        }

        out.push_back (c);
        at = c.data + c.size;

        // An odd-sized chunk is followed by a pad byte, but some writers leave it out (SF3 files
        // whose compressed sample data has an odd size). Skip the pad only when the chunk is the
        // last of its parent or when a chunk starts after it; else the next chunk starts right
        // after the data.
        if ((c.size & 1u) != 0 && (at + 8 > end || plausibleChunkAt (source, at + 1, end) || ! plausibleChunkAt (source, at, end)))
            ++at;
    }

    return true;
}

const Chunk* findChunk (const std::vector<Chunk>& chunks, const char* id)
{
    for (const auto& c : chunks)
        if (std::strcmp (c.id, id) == 0)
            return &c;

    return nullptr;
}

} // namespace lrx::import::riff
