/*
 * Picks a decoder by lowercased extension and fills a DecodedSample. WAV and AIFF go through
 * decodePcmFile, FLAC through libFLAC callbacks and Ogg Vorbis through vorbisfile. libFLAC pushes
 * each frame to flacWrite, which shares a FlacState with flacMetadata (channels, rate and bits
 * from STREAMINFO) and flacError. Vorbis is pulled up to 4096 frames at a time. Each path checks
 * maxFrames and maxBytes before appending. decodeSampleFile then refuses empty results or odd
 * rates and clears the output on any failure.
 */
#include "SampleDecoding.h"

#include "ImportCommon.h"
#include "platform/Files.h"

#include <FLAC/stream_decoder.h>

#define OV_EXCLUDE_STATIC_CALLBACKS
#include <vorbis/vorbisfile.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <memory>

namespace lrx::import
{

namespace
{
    std::string extensionOf (const std::string& path)
    {
        auto ext = pathString (u8path (path).extension());
        // Lowercased so "Kick.WAV" matches ".wav".
        std::transform (ext.begin(), ext.end(), ext.begin(), [] (unsigned char c) { return (char) std::tolower (c); });
        return ext;
    }

    struct FlacState
    {
        DecodedSample* out = nullptr;
        std::uint64_t maxFrames = 0, maxBytes = 0;
        // 0 until STREAMINFO arrives; each audio frame is checked against it.
        int bits = 0;
        std::string failure;
    };

    FLAC__StreamDecoderWriteStatus flacWrite (const FLAC__StreamDecoder*, const FLAC__Frame* frame,
                                              const FLAC__int32* const buffer[], void* context)
    {
        auto& state = *static_cast<FlacState*> (context);
        auto& out = *state.out;
        const auto bits = (int) frame->header.bits_per_sample;

        // buffer is indexed only for the kept channels, so a frame with fewer channels than that,
        // or a different depth, stops decoding.
        if (bits != state.bits || (int) frame->header.channels < out.channels)
        {
            state.failure = "its frames change their format midway";
            return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
        }

        const auto count = (std::uint64_t) frame->header.blocksize;
        const auto valueBytes = bits <= 16 ? 2u : 4u;

        // Checked before appending: with maxFrames 1000, 900 frames done and a block of 200,
        // decoding aborts.
        if (out.frames + count > state.maxFrames
            || (out.frames + count) * (std::uint64_t) out.channels * valueBytes > state.maxBytes)
        {
            state.failure = "it is longer than the import takes";
            return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
        }

        for (std::uint64_t i = 0; i < count; ++i)
            for (int c = 0; c < out.channels; ++c)
            {
                const auto v = buffer[c][i];

                if (bits <= 16)
                    out.shorts.push_back ((std::int16_t) (v * (1 << (16 - bits))));
                else
                    out.floats.push_back (onTwentyFourBitGrid (std::ldexp ((double) v, 1 - bits)));
            }

        out.frames += count;
        return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
    }

    void flacMetadata (const FLAC__StreamDecoder*, const FLAC__StreamMetadata* metadata, void* context)
    {
        auto& state = *static_cast<FlacState*> (context);

        if (metadata->type != FLAC__METADATA_TYPE_STREAMINFO)
            return;

        const auto& info = metadata->data.stream_info;
        state.out->channels = std::min (2, (int) info.channels);
        state.out->sampleRate = (int) info.sample_rate;
        state.bits = (int) info.bits_per_sample;
    }

    void flacError (const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void* context)
    {
        auto& state = *static_cast<FlacState*> (context);

        // Keeps the first reason, such as one set by flacWrite; the error callback alone does not
        // stop decoding.
        if (state.failure.empty())
            state.failure = "its data is damaged";
    }

    bool decodeFlac (const std::string& path, FlacState& state, std::string& error)
    {
        std::unique_ptr<FLAC__StreamDecoder, decltype (&FLAC__stream_decoder_delete)> decoder (FLAC__stream_decoder_new(),
                                                                                                 &FLAC__stream_decoder_delete);
        auto file = platform::openFile (path, "rb");

        if (decoder == nullptr || file == nullptr)
        {
            error = "cannot open " + path;
            return false;
        }

        // The decoder closes the file it is given.
        if (FLAC__stream_decoder_init_FILE (decoder.get(), file.release(), flacWrite, flacMetadata, flacError, &state)
            != FLAC__STREAM_DECODER_INIT_STATUS_OK)
        {
            error = "cannot decode " + path;
            return false;
        }

        // Metadata is processed first so state.bits is set before any frame is checked against it.
        if (! FLAC__stream_decoder_process_until_end_of_metadata (decoder.get()) || state.bits < 4 || state.bits > 32)
        {
            error = "cannot decode " + path + " (not a FLAC file)";
            return false;
        }

        const bool ok = FLAC__stream_decoder_process_until_end_of_stream (decoder.get());
        FLAC__stream_decoder_finish (decoder.get());

        // A decode can return true while flacError recorded damage, so both are checked.
        if (! ok || ! state.failure.empty())
        {
            error = "cannot decode " + path + " (" + (state.failure.empty() ? std::string ("damaged") : state.failure) + ")";
            return false;
        }

        return true;
    }

    std::size_t readFile (void* out, std::size_t size, std::size_t count, void* source)
    {
        return std::fread (out, size, count, static_cast<std::FILE*> (source));
    }

    bool decodeVorbis (const std::string& path, std::uint64_t maxFrames, std::uint64_t maxBytes, DecodedSample& out,
                       std::string& error)
    {
        auto file = platform::openFile (path, "rb");

        if (file == nullptr)
        {
            error = "cannot open " + path;
            return false;
        }

        OggVorbis_File vorbis;
        // Only a read callback is given; with no close callback, ov_clear leaves closing the file
        // to its unique_ptr, which is declared earlier and so destroyed after.
        const ov_callbacks callbacks { readFile, nullptr, nullptr, nullptr };

        if (ov_open_callbacks (file.get(), &vorbis, nullptr, 0, callbacks) != 0)
        {
            error = "cannot decode " + path + " (not an Ogg Vorbis file)";
            return false;
        }

        // Set up only after a successful open, so ov_clear runs only on an opened stream.
        std::unique_ptr<OggVorbis_File, decltype (&ov_clear)> closer (&vorbis, &ov_clear);
        const auto* info = ov_info (&vorbis, -1);

        if (info == nullptr || info->channels < 1)
        {
            error = "cannot decode " + path;
            return false;
        }

        out.channels = std::min (2, info->channels);
        out.sampleRate = (int) info->rate;
        int section = 0;

        for (;;)
        {
            float** pcm = nullptr;
            // Returns frames per channel: 0 at the end, negative on an error.
            const auto got = ov_read_float (&vorbis, &pcm, 4096, &section);

            if (got == 0)
                break;

            if (got < 0)
            {
                error = "cannot decode " + path + " (damaged)";
                return false;
            }

            // Each kept value is a 4-byte float.
            if (out.frames + (std::uint64_t) got > maxFrames || (out.frames + (std::uint64_t) got) * (std::uint64_t) out.channels * 4 > maxBytes)
            {
                error = "cannot decode " + path + " (it is longer than the import takes)";
                return false;
            }

            for (long i = 0; i < got; ++i)
                for (int c = 0; c < out.channels; ++c)
                    out.floats.push_back (onTwentyFourBitGrid (pcm[c][i]));

            out.frames += (std::uint64_t) got;
        }

        return true;
    }
}

float onTwentyFourBitGrid (double value)
{
    // Clamped to [-1, 1], scaled by 2^23 and rounded. +1.0 cannot be stored, so it tops out at
    // 8388607 / 8388608; 0.5 stays exactly 0.5.
    const auto scaled = std::round (std::clamp (value, -1.0, 1.0) * 8388608.0);
    return (float) (std::clamp (scaled, -8388608.0, 8388607.0) / 8388608.0);
}

bool decodeSampleFile (const std::string& path, std::uint64_t maxFrames, std::uint64_t maxBytes,
                       DecodedSample& out, std::string& error)
{
    // Reset so shorts and floats start empty and fields the decoder does not set keep their
    // defaults.
    out = {};
    bool ok = false;
    const auto ext = extensionOf (path);

    if (ext == ".wav" || ext == ".wave" || ext == ".aif" || ext == ".aiff" || ext == ".aifc")
    {
        std::string why;
        // Any of the AIFF extensions selects big-endian chunk parsing.
        ok = decodePcmFile (path, ext != ".wav" && ext != ".wave", maxFrames, maxBytes, out, why);

        if (! ok)
            error = "cannot decode " + path + " (" + why + ")";
    }
    else if (ext == ".flac")
    {
        FlacState state;
        state.out = &out;
        state.maxFrames = maxFrames;
        state.maxBytes = maxBytes;
        ok = decodeFlac (path, state, error);
    }
    else if (ext == ".ogg")
    {
        ok = decodeVorbis (path, maxFrames, maxBytes, out, error);
    }
    else
    {
        error = "cannot decode " + path + " (not a WAV, AIFF, FLAC or Ogg Vorbis file)";
    }

    if (ok && (out.frames == 0 || out.sampleRate < 1000 || out.sampleRate > 768000))
    {
        error = "cannot use " + path + " (empty, or an odd sample rate)";
        ok = false;
    }

    // Cleared so a caller never sees partly decoded frames after a failure.
    if (! ok)
        out = {};

    return ok;
}

} // namespace lrx::import
