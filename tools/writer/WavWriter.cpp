/*
 * Generates WAV files for tests and the tool. encodeWav builds a whole file in memory from a
 * WavRecipe: a PCM or extensible format chunk, an optional sampler chunk, extra chunks and
 * quantised or raw data, in an order the recipe can deliberately break. writeBytes and writeWav
 * put the bytes on disk. FloatWavStream writes a 32-bit float file of unknown length: the
 * constructor writes a fixed 94-byte header with zero sizes, write appends frames, and finish
 * seeks back to fill in the sizes, or turns the file into RF64, before closing it.
 */
#include "WavWriter.h"

#include "platform/Files.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace lrx::writer
{

namespace
{
    // Little-endian, the low `bytes` bytes of value; a negative sample cast to uint64 keeps its
    // two's complement in those bytes, which is how 24-bit data is written.
    void put (std::vector<std::uint8_t>& out, std::uint64_t value, int bytes)
    {
        for (int i = 0; i < bytes; ++i)
            out.push_back ((std::uint8_t) (value >> (8 * i)));
    }

    // Always four bytes: shorter ids are padded with spaces and longer ones cut, so "fmt" and "fmt
    // " give the same id.
    void putId (std::vector<std::uint8_t>& out, const std::string& id)
    {
        for (size_t i = 0; i < 4; ++i)
            out.push_back (i < id.size() ? (std::uint8_t) id[i] : (std::uint8_t) ' ');
    }

    // The size field excludes the pad byte that follows an odd body.
    void putChunk (std::vector<std::uint8_t>& out, const std::string& id, const std::vector<std::uint8_t>& body)
    {
        putId (out, id);
        put (out, body.size(), 4);
        out.insert (out.end(), body.begin(), body.end());

        if ((body.size() & 1) != 0)
            out.push_back (0);
    }

    // Scales to the signed range of `bits`: with 16 bits full is 32768, so 0.5 gives 16384, -1
    // gives -32768, and 1 gives 32768, clamped to 32767.
    std::int64_t quantise (float value, int bits)
    {
        const auto full = (double) (1ll << (bits - 1));
        const auto scaled = std::round ((double) std::clamp (value, -1.0f, 1.0f) * full);
        return (std::int64_t) std::clamp (scaled, -full, full - 1.0);
    }
}

std::vector<std::uint8_t> encodeWav (const WavRecipe& recipe)
{
    const int bytes = recipe.bitsPerSample / 8;

    std::vector<std::uint8_t> fmt;
    // Format tag 0xfffe for the extensible layout or 1 for plain PCM, then channels, rate, bytes
    // per second and bytes per frame; 44100 Hz stereo 16-bit gives 176400 and 4.
    put (fmt, recipe.extensibleFormat ? 0xfffe : 1, 2);
    put (fmt, (std::uint64_t) recipe.channels, 2);
    put (fmt, (std::uint64_t) recipe.sampleRate, 4);
    put (fmt, (std::uint64_t) (recipe.sampleRate * recipe.channels * bytes), 4);
    put (fmt, (std::uint64_t) (recipe.channels * bytes), 2);
    put (fmt, (std::uint64_t) recipe.bitsPerSample, 2);

    if (recipe.extensibleFormat)
    {
        // The extension: 22 more bytes holding the valid bits, a channel mask (one value for mono,
        // another for any other count) and the PCM sub-format GUID, making the chunk 40 bytes.
        put (fmt, 22, 2);
        put (fmt, (std::uint64_t) recipe.bitsPerSample, 2);
        put (fmt, recipe.channels == 1 ? 4 : 3, 4);
        const std::uint8_t pcmGuid[16] = { 1, 0, 0, 0, 0, 0, 0x10, 0, 0x80, 0, 0, 0xaa, 0, 0x38, 0x9b, 0x71 };
        fmt.insert (fmt.end(), pcmGuid, pcmGuid + 16);
    }

    std::vector<std::uint8_t> data;

    if (recipe.rawData)
    {
        // Raw data is used as it stands, whatever bitsPerSample says.
        data = *recipe.rawData;
    }
    else
    {
        data.reserve (recipe.samples.size() * (size_t) bytes);

        for (const auto s : recipe.samples)
        {
            // 8-bit WAV data is unsigned, so the signed value is offset by 128: -1 becomes 0, 0
            // becomes 128 and 1 becomes 255.
            if (bytes == 1)
                data.push_back ((std::uint8_t) (quantise (s, 8) + 128));
            else
                put (data, (std::uint64_t) quantise (s, recipe.bitsPerSample), bytes);
        }
    }

    std::vector<std::uint8_t> body;
    putId (body, "WAVE");

    // The chunk order is fmt, smpl, the extra chunks, data; dataBeforeFormat moves fmt to the end
    // instead.
    if (! recipe.dataBeforeFormat)
        putChunk (body, "fmt ", fmt);

    // A sampler chunk is written when either a root key or a loop is set; with only a loop the
    // unity note is 60.
    if (recipe.rootKey || recipe.loop)
    {
        std::vector<std::uint8_t> smpl;
        put (smpl, 0, 4);                                    // manufacturer
        put (smpl, 0, 4);                                    // product
        // The sample period in nanoseconds, truncated: 44100 Hz gives 22675.
        put (smpl, (std::uint64_t) (1000000000.0 / recipe.sampleRate), 4);
        put (smpl, (std::uint64_t) recipe.rootKey.value_or (60), 4);
        put (smpl, 0, 4);                                    // pitch fraction
        put (smpl, 0, 4);                                    // SMPTE format
        put (smpl, 0, 4);                                    // SMPTE offset
        // The number of loop records that follow, 0 or 1.
        put (smpl, recipe.loop ? 1 : 0, 4);
        put (smpl, 0, 4);                                    // sampler data

        if (recipe.loop)
        {
            put (smpl, 0, 4);                                // cue point id
            put (smpl, 0, 4);                                // forward loop
            put (smpl, recipe.loop->first, 4);
            put (smpl, recipe.loop->second, 4);
            // The loop's fraction and play count, both zero.
            put (smpl, 0, 4);
            put (smpl, 0, 4);
        }

        putChunk (body, "smpl", smpl);
    }

    for (const auto& [id, chunk] : recipe.extraChunks)
        putChunk (body, id, chunk);

    // omitData drops the data chunk, giving a file with no sample data.
    if (! recipe.omitData)
        putChunk (body, "data", data);

    if (recipe.dataBeforeFormat)
        putChunk (body, "fmt ", fmt);

    std::vector<std::uint8_t> file;
    putId (file, "RIFF");
    // The RIFF size counts everything after it, the "WAVE" id included; every chunk is already
    // padded, so none is needed here.
    put (file, body.size(), 4);
    file.insert (file.end(), body.begin(), body.end());
    return file;
}

bool writeBytes (const std::string& utf8Path, const std::vector<std::uint8_t>& bytes)
{
    // A failed open reports false before anything is written.
    auto file = platform::openFile (utf8Path, "wb");

    if (file == nullptr)
        return false;

    // An empty vector skips fwrite; the flush makes buffered write errors show in the result.
    return (bytes.empty() || std::fwrite (bytes.data(), 1, bytes.size(), file.get()) == bytes.size())
           && std::fflush (file.get()) == 0;
}

bool writeWav (const std::string& utf8Path, const WavRecipe& recipe)
{
    return writeBytes (utf8Path, encodeWav (recipe));
}

// The header, with the offsets that finish() fills in:
//
//     RIFF <size> WAVE
//     JUNK 28 <zeros>              becomes "ds64" with the 64-bit sizes when the file outgrows RIFF
//     fmt  18 <IEEE float, channels, rate, byte rate, frame size, 32 bits, no extension>
//     fact 4  <frames per channel>
//     data <size> <frames>
namespace
{
    // Offsets in the header pictured above: the JUNK chunk at 12 takes 36 bytes, fmt ends at 74,
    // the fact frame count is at 82 and the data size at 90, so frames start at 94.
    constexpr std::int64_t riffSizeAt = 4, ds64At = 12, factFramesAt = 82, dataSizeAt = 90;
    constexpr std::uint64_t headerBytes = 94;
}

FloatWavStream::FloatWavStream (const std::string& utf8Path, int numChannels, int sampleRate, std::uint64_t riffLimit)
    : channels (numChannels), largestRiff (riffLimit)
{
    // The stream keeps the raw FILE pointer and closes it itself in finish().
    file = platform::openFile (utf8Path, "wb").release();

    if (file == nullptr)
        return;

    std::vector<std::uint8_t> header;
    putId (header, "RIFF");
    put (header, 0, 4);
    putId (header, "WAVE");
    putId (header, "JUNK");
    put (header, 28, 4);
    // JUNK reserves exactly the room of a ds64 chunk, so finish() can overwrite it in place
    // without moving any data.
    header.insert (header.end(), 28, 0);
    putId (header, "fmt ");
    put (header, 18, 4);
    put (header, 3, 2);   // IEEE float
    put (header, (std::uint64_t) channels, 2);
    put (header, (std::uint64_t) sampleRate, 4);
    put (header, (std::uint64_t) sampleRate * (std::uint64_t) channels * 4, 4);
    put (header, (std::uint64_t) channels * 4, 2);
    put (header, 32, 2);
    put (header, 0, 2);   // no extension bytes
    putId (header, "fact");
    put (header, 4, 4);
    put (header, 0, 4);
    putId (header, "data");
    put (header, 0, 4);
    // ok is false when the header is not the 94 bytes the offsets assume or could not be written.
    ok = header.size() == headerBytes && std::fwrite (header.data(), 1, header.size(), file) == header.size();
}
FloatWavStream::~FloatWavStream()
{
    finish();
}

bool FloatWavStream::write (const float* interleaved, std::size_t frames)
{
    if (file == nullptr)
        return false;

    const auto values = frames * (std::size_t) channels;
    // After the first failed write ok stays false and later writes are skipped.
    ok = ok && std::fwrite (interleaved, sizeof (float), values, file) == values;
    dataBytes += values * sizeof (float);
    return ok;
}

bool FloatWavStream::finish()
{
    if (file == nullptr)
        return ok;

    // Frames per channel: one second of 48 kHz stereo gives 384000 data bytes and 48000 frames.
    const auto frames = dataBytes / ((std::uint64_t) channels * 4);
    // Everything after the RIFF size field: 86 header bytes plus the data, 384086 in that example.
    const auto riffSize = headerBytes - 8 + dataBytes;
    const auto patch = [this] (std::int64_t at, const std::vector<std::uint8_t>& bytes)
    {
        return platform::seekTo (file, at) && std::fwrite (bytes.data(), 1, bytes.size(), file) == bytes.size();
    };
    const auto field = [] (std::uint64_t value, int bytes)
    {
        std::vector<std::uint8_t> out;
        put (out, value, bytes);
        return out;
    };

    if (riffSize <= largestRiff)
    {
        // Each patch runs only if the earlier ones succeeded; until then the header's size fields
        // still hold the zeros written at the start.
        ok = ok && patch (riffSizeAt, field (riffSize, 4)) && patch (factFramesAt, field (frames, 4))
                && patch (dataSizeAt, field (dataBytes, 4));
    }
    else
    {
        // Too large for 32-bit sizes: an RF64 file, whose 32-bit fields say "see ds64".
        std::vector<std::uint8_t> ds64;
        // The ds64 body: the 64-bit RIFF size, data size and frame count, then a zero count of
        // table entries, 28 bytes in all like the JUNK body it replaces.
        putId (ds64, "ds64");
        put (ds64, 28, 4);
        put (ds64, riffSize, 8);
        put (ds64, dataBytes, 8);
        put (ds64, frames, 8);
        put (ds64, 0, 4);   // no table of other chunk sizes
        const auto unknown = field (0xffffffffu, 4);
        std::vector<std::uint8_t> rf64;
        putId (rf64, "RF64");
        rf64.insert (rf64.end(), unknown.begin(), unknown.end());

        // "RF64" and 0xffffffff overwrite the first eight bytes of the file.
        ok = ok && patch (0, rf64) && patch (ds64At, ds64) && patch (factFramesAt, unknown) && patch (dataSizeAt, unknown);
    }

    // fclose runs even when ok is already false, and clearing file makes a later call, such as the
    // destructor's after an explicit finish(), return ok without touching the file.
    ok = std::fclose (file) == 0 && ok;
    file = nullptr;
    return ok;
}

std::vector<float> sine (double frequency, double sampleRate, std::size_t frames, int channels, float peak)
{
    std::vector<float> out (frames * (size_t) channels);
    constexpr double twoPi = 6.283185307179586476925286766559;

    for (std::size_t i = 0; i < frames; ++i)
    {
        // The phase is zero at frame 0 and each frame's value goes into all its channels; 1000 Hz
        // at 48000 Hz repeats every 48 frames.
        const auto v = (float) (peak * std::sin (twoPi * frequency * (double) i / sampleRate));

        for (int c = 0; c < channels; ++c)
            out[i * (size_t) channels + (size_t) c] = v;
    }

    return out;
}

} // namespace lrx::writer
