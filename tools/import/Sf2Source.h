/*
 * Gives the reader bounds-checked random access to a SoundFont's bytes through one Source
 * interface, backed either by an open file or by a vector in memory. u16 decodes the little-endian
 * 16-bit fields that the reader parses.
 */
#pragma once

// Bytes of a SoundFont at offsets, from a file or from memory: the reader and the SF3 decoding
// read through it.

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace lrx::import
{

// Bytes at offsets, from a file or from memory.
class Source
{
public:
    virtual ~Source() = default;
    virtual std::uint64_t size() const = 0;
    // Copies count bytes from offset into out; false when the range goes past size() or cannot be
    // read.
    virtual bool read (std::uint64_t offset, std::size_t count, void* out) = 0;
};

class MemorySource : public Source
{
public:
    explicit MemorySource (const std::vector<std::uint8_t>& b) : bytes (b) {}
    std::uint64_t size() const override { return bytes.size(); }

    bool read (std::uint64_t offset, std::size_t count, void* out) override
    {
        // Comparing count with size - offset avoids overflowing offset + count.
        if (offset > bytes.size() || count > bytes.size() - offset)
            return false;
        if (count > 0)
            std::memcpy (out, bytes.data() + offset, count);
        return true;
    }

private:
    // Holds only a reference, so the vector must outlive the source.
    const std::vector<std::uint8_t>& bytes;
};

class FileSource : public Source
{
public:
    explicit FileSource (const std::string& path) : in (std::filesystem::path (path), std::ios::binary)
    {
        std::error_code e;
        // A size that cannot be found becomes 0, so every read of at least one byte then fails.
        length = std::filesystem::file_size (path, e);
        if (e)
            length = 0;
    }

    bool ok() const { return (bool) in; }
    std::uint64_t size() const override { return length; }

    bool read (std::uint64_t offset, std::size_t count, void* out) override
    {
        if (offset > length || count > length - offset)
            return false;
        // Clears the eof or fail state left by an earlier short read; otherwise the seek and read
        // would fail.
        in.clear();
        in.seekg ((std::streamoff) offset);
        in.read (static_cast<char*> (out), (std::streamsize) count);
        // A short read, as when the file shrank after its size was taken, returns false.
        return (std::size_t) in.gcount() == count;
    }

private:
    std::ifstream in;
    std::uint64_t length = 0;
};

// Reads little-endian: bytes 0x34 0x12 give 0x1234.
inline std::uint16_t u16 (const std::uint8_t* p) { return (std::uint16_t) (p[0] | (p[1] << 8)); }

} // namespace lrx::import
