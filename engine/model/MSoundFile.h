#pragma once

#include "../platform/Files.h"

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

namespace lrx
{

// A source of sample data behind a zone: a WAV file or a block embedded in the instrument file.
// Each object is owned by one zone and used by one thread at a time (the loader during a load, the
// engine thread afterwards); reads convert through the calling thread's own scratch block.
class MSoundFile
{
public:
    virtual ~MSoundFile() = default;

    // Opens again after close (a WAV file by its stored path; an embedded block needs nothing).
    virtual bool reopen() = 0;

    // Releases the OS file of a WAV; nothing for an embedded block.
    virtual void close() = 0;

    virtual bool isOpen() const noexcept = 0;

    // Positions at a frame. Reads then deliver interleaved frames from there and return how many
    // frames arrived; the rest of the buffer is left as it was.
    virtual void seek (std::uint64_t frame) = 0;
    virtual std::uint64_t read16 (std::int16_t* buffer, std::uint64_t frames) = 0;
    virtual std::uint64_t readFloat (float* buffer, std::uint64_t frames) = 0;

    virtual int getNumChannels() const noexcept = 0;
    virtual int getSampleRate() const noexcept = 0;
    virtual std::uint64_t getNumFrames() const noexcept = 0;

    // A size in bytes from the source's header (a WAV's RIFF size); informational only.
    virtual std::uint64_t getByteSize() const noexcept = 0;
    virtual int getBytesPerSample() const noexcept = 0;

    // A WAV's opened path; empty for an embedded block.
    virtual std::string getPath() const = 0;

    virtual bool hasRootKey() const noexcept { return false; }
    virtual bool hasLoop() const noexcept { return false; }
    virtual std::uint64_t getLoopStartFrame() const noexcept { return 0; }
    virtual std::uint64_t getLoopEndFrame() const noexcept { return 0; }
    virtual std::uint8_t getRootKey() const noexcept { return 0; }

    // Where the frames come from, for zones that share sample memory. A file on disk by its
    // identity as opened (a WAV's own file, the instrument file or font the block or region lies
    // in), with the data position and, for a pair of regions, the second one; such frames are
    // shared by every load in the process. Without a file identity, the object the frames come
    // from (bytes or decoded frames in memory, by address) or a WAV's path, shared within one load
    // only. A source that leaves all of them empty is never shared.
    struct Identity
    {
        platform::FileIdentity file;
        std::uintptr_t local = 0;
        std::string path;
        std::int64_t position = 0, secondPosition = 0;
    };

    virtual Identity identity() const { return {}; }

    // A closed copy of this opened source that opens again without reading its header (a load
    // gives it to every further zone that names the same sample); null when there is none.
    virtual std::unique_ptr<MSoundFile> copySource() const { return {}; }

    // Writes this sample as an embedded block of an instrument file at the output's position:
    // the 24-byte header (sample size, rate, channels, 4 zero bytes, frame count) and every frame
    // as 16-bit integers (sampleSize 2) or floats (4). A closed source is reopened for this and
    // closed again. Returns false when the source cannot be read or the output fails. Any thread
    // that owns the sound file (not the audio thread).
    bool embed (std::FILE* output, int sampleSize);

    // The part of the path after its last separator (either slash), kept as the name; the name is
    // left unchanged when the path has no separator.
    const std::string& fileName();

    std::string name;
};

} // namespace lrx
