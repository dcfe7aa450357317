#include "Sf2Reader.h"
#include "Sf2Source.h"

#include <algorithm>
#include <memory>

#define OV_EXCLUDE_STATIC_CALLBACKS
#include <vorbis/vorbisfile.h>

namespace lrx::import
{

namespace
{
    struct OggBytes
    {
        const std::uint8_t* data = nullptr;
        std::size_t size = 0, at = 0;
    };

    std::size_t readOgg (void* out, std::size_t size, std::size_t count, void* source)
    {
        auto& s = *static_cast<OggBytes*> (source);
        const auto n = std::min (size * count, s.size - s.at);
        if (n > 0)
            std::memcpy (out, s.data + s.at, n);
        s.at += n;
        return n;
    }
}

bool decodeSf2CompressedSample (const Sf2File& file, const Sf2SampleHeader& sample, std::uint32_t maxFrames,
                                std::vector<std::int16_t>& out, std::string& error, const std::vector<std::uint8_t>* bytes)
{
    out.clear();

    if (sample.end <= sample.start || sample.start >= file.sampleDataBytes)
    {
        error = "its compressed data lies outside the sample data";
        return false;
    }

    // Writers differ on whether end is the stream's last byte or the one after it; one byte more
    // is harmless (the decoder ignores what follows the stream's last page).
    const auto end = std::min<std::uint64_t> ((std::uint64_t) sample.end + 1, file.sampleDataBytes);
    std::vector<std::uint8_t> stream ((size_t) (end - sample.start));
    std::unique_ptr<Source> source;

    if (bytes != nullptr)
        source = std::make_unique<MemorySource> (*bytes);
    else
        source = std::make_unique<FileSource> (file.path);

    if (! source->read (file.sampleDataOffset + sample.start, stream.size(), stream.data()))
    {
        error = "its compressed data cannot be read";
        return false;
    }

    OggBytes ogg { stream.data(), stream.size(), 0 };
    // No seek or tell: the stream is read once from its start, so a damaged one cannot send the
    // decoder looking through it.
    const ov_callbacks callbacks { readOgg, nullptr, nullptr, nullptr };
    OggVorbis_File vf;

    if (ov_open_callbacks (&ogg, &vf, nullptr, 0, callbacks) != 0)
    {
        error = "its data is not an Ogg Vorbis stream";
        return false;
    }

    // An audio packet takes at least two bytes of the stream (its lacing value and one of data)
    // and gives at most half the longest block, 4096 frames: the stream's size bounds its length.
    maxFrames = (std::uint32_t) std::min<std::uint64_t> (maxFrames, (std::uint64_t) stream.size() * 2048);
    bool ok = true;
    int holes = 0;

    for (;;)
    {
        const auto* info = ov_info (&vf, -1);

        if (info == nullptr || info->channels != 1)
        {
            error = "its Ogg Vorbis stream is not mono";
            ok = false;
            break;
        }

        char buffer[8192];
        int section = 0;
        const auto got = ov_read (&vf, buffer, (int) sizeof (buffer), 0, 2, 1, &section);

        if (got == 0)
            break;

        if (got == OV_HOLE && ++holes < 64)
            continue;       // a lost page: the decoder resynchronises on the next one

        if (got < 0)
        {
            error = "its Ogg Vorbis stream is damaged";
            ok = false;
            break;
        }

        // A chained stream may change its layout at any page; what a new link gave is checked
        // before it is taken.
        if (const auto* now = ov_info (&vf, -1); now == nullptr || now->channels != 1)
        {
            error = "its Ogg Vorbis stream is not mono";
            ok = false;
            break;
        }

        const auto frames = (std::size_t) got / 2;

        if (out.size() + frames > maxFrames)
        {
            error = "its Ogg Vorbis stream decodes to more than " + std::to_string (maxFrames) + " frames";
            ok = false;
            break;
        }

        const auto at = out.size();
        out.resize (at + frames);
        for (std::size_t i = 0; i < frames; ++i)
            out[at + i] = (std::int16_t) u16 (reinterpret_cast<const std::uint8_t*> (buffer) + 2 * i);
    }

    ov_clear (&vf);

    if (ok && out.empty())
    {
        error = "its Ogg Vorbis stream holds no frames";
        ok = false;
    }

    if (! ok)
        out.clear();

    return ok;
}

} // namespace lrx::import
