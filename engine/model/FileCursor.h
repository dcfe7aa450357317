#pragma once

#include "SharedFile.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace lrx
{

// Sequential reading of an instrument file. At the end of the file every read yields nothing:
// texts end, numbers read as 0, records keep their bytes beyond what arrived.
class FileCursor
{
public:
    explicit FileCursor (SharedFile& f) : file (f), ahead (aheadBytes) {}

    std::size_t read (void* destination, std::size_t bytes)
    {
        if (bytes >= aheadBytes / 2)
        {
            const auto got = file.readAt (position, destination, bytes);
            position += (std::int64_t) got;
            return got;
        }

        // Small reads come from a window read ahead: texts are read in chunks and the reader
        // steps back after each, which would otherwise cost the file a seek and a refill.
        if (position < aheadStart || position + (std::int64_t) bytes > aheadStart + aheadFilled)
        {
            aheadStart = position;
            aheadFilled = (std::int64_t) file.readAt (position, ahead.data(), ahead.size());
        }

        const auto got = (std::size_t) std::clamp<std::int64_t> (aheadStart + aheadFilled - position, 0, (std::int64_t) bytes);
        std::memcpy (destination, ahead.data() + (position - aheadStart), got);
        position += (std::int64_t) got;
        return got;
    }

    std::int32_t readInt32()
    {
        std::uint8_t raw[4] {};

        if (read (raw, 4) != 4)
            return 0;

        return (std::int32_t) ((std::uint32_t) raw[0] | ((std::uint32_t) raw[1] << 8)
                               | ((std::uint32_t) raw[2] << 16) | ((std::uint32_t) raw[3] << 24));
    }

    std::uint8_t readByte()
    {
        std::uint8_t b = 0;
        read (&b, 1);
        return b;
    }

    // A zero-terminated text of at most limit bytes, terminator included; a text that reaches
    // the limit without one keeps the bytes read.
    std::string readText (std::size_t limit)
    {
        std::string text;
        char chunk[256];

        // Read ahead in chunks and step back to just after the terminator.
        while (text.size() < limit)
        {
            const auto want = std::min (sizeof (chunk), limit - text.size());
            const auto start = position;
            const auto got = read (chunk, want);

            if (got == 0)
                break;

            if (const auto* zero = static_cast<const char*> (std::memchr (chunk, 0, got)))
            {
                const auto used = (std::size_t) (zero - chunk);
                text.append (chunk, used);
                position = start + (std::int64_t) used + 1;
                return text;
            }

            text.append (chunk, got);
        }

        return text;
    }

    template <typename Record>
    void readRecord (Record& record)
    {
        read (&record, sizeof (Record));
    }

    bool atEnd() const noexcept { return position >= file.getSize(); }
    std::int64_t remaining() const noexcept { return std::max<std::int64_t> (0, file.getSize() - position); }

    SharedFile& file;
    std::int64_t position = 0;

private:
    static constexpr std::size_t aheadBytes = 16384;
    std::vector<std::uint8_t> ahead;
    std::int64_t aheadStart = 0, aheadFilled = 0;
};

} // namespace lrx
