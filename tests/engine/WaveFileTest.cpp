/*
 * Tests MWaveFile and MEmbeddedSoundFile by writing bytes with the writer helpers into a
 * TempFolder, opening them and checking format fields, frame counts, loop and root-key metadata,
 * and the samples that read16 and readFloat convert. Damaged inputs come from patching fixed
 * offsets of one good encoding or from recipe flags, and each must fail to open and leave the
 * reader closed. Other tests show that declared sizes are bounded by the bytes really present,
 * that long reads stay intact, that reopen follows a replaced file, and that a WAV embedded after
 * a prefix reads back through MEmbeddedSoundFile at that offset.
 */
#include "FileFixtures.h"
#include "model/MEmbeddedSoundFile.h"
#include "model/MWaveFile.h"
#include "model/SampleConversion.h"
#include "platform/Files.h"
#include "writer/WavWriter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <sys/stat.h>
#include <vector>

using namespace lrx;
using lrx::testing::TempFolder;

namespace
{
    // One sample value in little-endian bytes of the given width, with the 16-bit and float
    // results every reader must produce for it.
    struct ConversionCase
    {
        int bits;
        std::vector<std::uint8_t> bytes;   // one value
        // The 16-bit result drops the low bits toward zero, not toward minus infinity: 24-bit
        // 0xffffff (-1) gives 0, and 0xfffeff (-257) gives -1, since -257 / 256 truncates to -1.
        std::int16_t as16;
        float asFloat;
    };

    // Every row of the conversion table, at the values where a wrong sign, offset or rounding shows.
    const std::vector<ConversionCase> conversionCases {
        { 8,  { 0x80 },                   0,       0.0f },
        { 8,  { 0x00 },                   -32768,  -1.0f },
        { 8,  { 0xff },                   32512,   127.0f / 128.0f },
        { 8,  { 0x7f },                   -256,    -1.0f / 128.0f },
        { 16, { 0x00, 0x80 },             -32768,  -1.0f },
        { 16, { 0xff, 0x7f },             32767,   32767.0f / 32768.0f },
        { 16, { 0xff, 0xff },             -1,      -1.0f / 32768.0f },
        { 24, { 0xff, 0xff, 0xff },       0,       -1.0f / 8388608.0f },
        { 24, { 0x00, 0x00, 0x80 },       -32768,  -1.0f },
        { 24, { 0xff, 0xff, 0x7f },       32767,   8388607.0f / 8388608.0f },
        { 24, { 0x00, 0x01, 0x00 },       1,       256.0f / 8388608.0f },
        { 24, { 0xff, 0xfe, 0xff },       -1,      -257.0f / 8388608.0f },
        { 32, { 0x00, 0x00, 0x00, 0x80 }, -32768,  -1.0f },
        { 32, { 0xff, 0xff, 0x00, 0x00 }, 0,       65535.0f / 2147483648.0f },
        { 32, { 0x00, 0x00, 0x01, 0x00 }, 1,       65536.0f / 2147483648.0f },
        { 32, { 0xff, 0xff, 0xff, 0xff }, -1,      -1.0f / 2147483648.0f },
    };

    // Builds a recipe from raw data bytes, a bit width and a channel count only; every other field
    // keeps its WavRecipe default.
    writer::WavRecipe rawWav (int bits, int channels, std::vector<std::uint8_t> data)
    {
        writer::WavRecipe recipe;
        recipe.bitsPerSample = bits;
        recipe.channels = channels;
        recipe.rawData = std::move (data);
        return recipe;
    }
}

// Each table row is written as a two-frame file, once mono and once stereo, and read back in both
// output formats.
TEST (WaveFile, EveryConversionInMonoAndStereo)
{
    TempFolder temp;

    for (const auto& c : conversionCases)
    {
        for (int channels = 1; channels <= 2; ++channels)
        {
            SCOPED_TRACE ("bits " + std::to_string (c.bits) + ", channels " + std::to_string (channels)
                          + ", first byte " + std::to_string (c.bytes[0]));

            // Two frames of the value in every channel.
            std::vector<std::uint8_t> data;
            // 2 * channels copies make two frames: 2 values for mono, 4 for stereo.
            for (int i = 0; i < 2 * channels; ++i)
                data.insert (data.end(), c.bytes.begin(), c.bytes.end());

            const auto path = temp.file ("c.wav");
            ASSERT_TRUE (writer::writeWav (path, rawWav (c.bits, channels, data)));

            MWaveFile wav;
            ASSERT_TRUE (wav.open (path));
            EXPECT_EQ (wav.getNumFrames(), 2u);
            EXPECT_EQ (wav.getNumChannels(), channels);
            EXPECT_EQ (wav.getBytesPerSample(), c.bits / 8);

            // Both buffers start filled with a value no case produces, so a slot the read leaves
            // untouched fails the comparison.
            std::vector<std::int16_t> shorts (4, 12345);
            wav.seek (0);
            // The count is in frames, not values; the return value is the number of frames
            // delivered.
            ASSERT_EQ (wav.read16 (shorts.data(), 2), 2u);

            std::vector<float> floats (4, 9.0f);
            wav.seek (0);
            ASSERT_EQ (wav.readFloat (floats.data(), 2), 2u);

            for (int i = 0; i < 2 * channels; ++i)
            {
                EXPECT_EQ (shorts[(size_t) i], c.as16);
                // Compared exactly: each expected float is a power-of-two fraction, so any
                // rounding in the conversion shows.
                EXPECT_EQ (floats[(size_t) i], c.asFloat);
            }
        }
    }
}

TEST (WaveFile, ChunksAroundTheDataAreWalkedAndSkipped)
{
    TempFolder temp;
    const auto path = temp.file ("chunks.wav");

    writer::WavRecipe recipe;
    recipe.samples = writer::sine (441.0, 44100.0, 1000, 1);
    recipe.rootKey = 0x4d;                 // the unity note's low byte is the root key
    recipe.loop = std::make_pair (100u, 900u);
    recipe.extraChunks.push_back ({ "inst", { 1, 2, 3, 4, 5, 6, 7 } });   // size 7: one pad byte follows
    recipe.extraChunks.push_back ({ "cue ", { 1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 'd', 'a', 't', 'a',
                                            0, 0, 0, 0, 0, 0, 0, 0, 5, 0, 0, 0 } });
    recipe.extraChunks.push_back ({ "junk", std::vector<std::uint8_t> (13, 0xee) });

    // The encoded bytes are taken rather than written, so a chunk can be appended after the data
    // chunk.
    auto bytes = writer::encodeWav (recipe);

    // Another chunk after the data: its bytes must never be read as audio.
    const std::uint8_t list[] = { 'L', 'I', 'S', 'T', 4, 0, 0, 0, 0x7f, 0x7f, 0x7f, 0x7f };
    bytes.insert (bytes.end(), list, list + sizeof (list));
    // The RIFF size counts every byte after the 8-byte "RIFF" tag and size field; rewriting it
    // keeps the appended LIST chunk inside the RIFF body.
    const auto riffSize = (std::uint32_t) bytes.size() - 8;
    std::memcpy (bytes.data() + 4, &riffSize, 4);
    ASSERT_TRUE (writer::writeBytes (path, bytes));

    MWaveFile wav;
    ASSERT_TRUE (wav.open (path));
    EXPECT_EQ (wav.getNumFrames(), 1000u);
    EXPECT_TRUE (wav.hasRootKey());
    EXPECT_EQ (wav.getRootKey(), 0x4d);
    EXPECT_TRUE (wav.hasLoop());
    EXPECT_EQ (wav.getLoopStartFrame(), 100u);
    EXPECT_EQ (wav.getLoopEndFrame(), 900u);
    // The reported byte size is this RIFF size, here 8 bytes less than the whole file.
    EXPECT_EQ (wav.getByteSize(), riffSize);

    std::vector<std::int16_t> frames (1002, 777);
    // Four frames are asked for from frame 998 of 1000: only 998 and 999 arrive, and the mono
    // buffer's third slot keeps its sentinel.
    wav.seek (998);
    EXPECT_EQ (wav.read16 (frames.data(), 4), 2u);
    EXPECT_EQ (frames[2], 777);   // nothing past the data chunk

    wav.seek (0);
    ASSERT_EQ (wav.read16 (frames.data(), 1000), 1000u);
    EXPECT_EQ (frames[0], 0);
    // At 44100 Hz a 441 Hz sine has a 100-frame period, so frame 25 is its peak; 0.5 * 32768 means
    // the writer's sine peaks at half scale.
    EXPECT_NEAR (frames[25], 0.5 * 32768.0, 2.0);   // a quarter period of 441 Hz
}

TEST (WaveFile, DamagedFilesDoNotOpen)
{
    TempFolder temp;
    const auto good = writer::encodeWav (rawWav (16, 1, { 1, 0, 2, 0 }));

    // Copies the good encoding and overwrites bytes from offset onward with the replacement.
    auto patched = [&good] (size_t offset, std::vector<std::uint8_t> replacement)
    {
        auto b = good;
        std::copy (replacement.begin(), replacement.end(), b.begin() + (long) offset);
        return b;
    };

    auto withFormat = [] (auto change)
    {
        auto recipe = rawWav (16, 1, { 1, 0, 2, 0 });
        change (recipe);
        return writer::encodeWav (recipe);
    };

    // Offsets follow the canonical header with "fmt " right after "WAVE": 4 RIFF size, 8 form
    // type, 20 format tag, 22 channels, 24 sample rate, 32 block align, 34 bits per sample.
    const std::vector<std::pair<const char*, std::vector<std::uint8_t>>> cases {
        { "not RIFF",              patched (0, { 'R', 'I', 'F', 'X' }) },
        { "not WAVE",              patched (8, { 'A', 'V', 'I', ' ' }) },
        { "float format",          patched (20, { 3, 0 }) },
        { "three channels",        patched (22, { 3, 0 }) },
        { "rate 0",                patched (24, { 0, 0, 0, 0 }) },
        { "block align too small", patched (32, { 1, 0 }) },
        { "40-bit samples",        patched (34, { 40, 0 }) },
        { "RIFF size 4",           patched (4, { 4, 0, 0, 0 }) },
        { "no data chunk",         withFormat ([] (auto& s) { s.omitData = true; }) },
        { "empty data chunk",      withFormat ([] (auto& s) { s.rawData = std::vector<std::uint8_t> {}; }) },
        { "data before fmt",       withFormat ([] (auto& s) { s.dataBeforeFormat = true; }) },
        { "header only",           std::vector<std::uint8_t> (good.begin(), good.begin() + 12) },
        { "empty file",            {} },
    };

    // Each case overwrites the same file, so one path serves the whole loop.
    for (const auto& [what, bytes] : cases)
    {
        SCOPED_TRACE (what);
        const auto path = temp.file ("bad.wav");
        ASSERT_TRUE (writer::writeBytes (path, bytes));
        MWaveFile wav;
        EXPECT_FALSE (wav.open (path));
        // A failed open must leave the reader closed, not half-open on the bad file.
        EXPECT_FALSE (wav.isOpen());
    }

    MWaveFile wav;
    EXPECT_FALSE (wav.open (temp.file ("missing.wav")));
    // A path that exists but is a folder is refused as well.
    EXPECT_FALSE (wav.open (temp.path()));   // a folder

    // A pipe would block a reader that opened it; it is refused before opening.
    const auto fifo = temp.file ("pipe.wav");
    // mkfifo creates a named pipe at the path; the test stops if that fails.
    ASSERT_EQ (mkfifo (fifo.c_str(), 0600), 0);
    EXPECT_FALSE (wav.open (fifo));
}

TEST (WaveFile, LyingSizesAreBoundedByTheFile)
{
    TempFolder temp;
    // 400 bytes of 16-bit stereo at 4 bytes a frame make 100 frames.
    auto bytes = writer::encodeWav (rawWav (16, 2, std::vector<std::uint8_t> (400, 1)));

    // A "data" size of 4 GiB - 1 and a RIFF size to match: only the 100 frames present count.
    const std::uint32_t huge = 0xffffffffu;
    std::memcpy (bytes.data() + 4, &huge, 4);
    // Offset 40 is the data chunk's size field in the canonical 44-byte layout.
    std::memcpy (bytes.data() + 40, &huge, 4);
    const auto path = temp.file ("lying.wav");
    ASSERT_TRUE (writer::writeBytes (path, bytes));

    MWaveFile wav;
    ASSERT_TRUE (wav.open (path));
    EXPECT_EQ (wav.getNumFrames(), 100u);
}

TEST (WaveFile, ExtensibleFormatAndOddBitDepthsOpen)
{
    TempFolder temp;
    writer::WavRecipe recipe;
    recipe.bitsPerSample = 24;
    recipe.channels = 2;
    recipe.extensibleFormat = true;
    // Half scale is exact in 24 bits (0.5 * 8388608 = 4194304), so the float read returns it
    // unchanged.
    recipe.samples = { 0.5f, -0.5f };
    const auto path = temp.file ("ext.wav");
    ASSERT_TRUE (writer::writeWav (path, recipe));

    MWaveFile wav;
    ASSERT_TRUE (wav.open (path));
    float frame[2] {};
    ASSERT_EQ (wav.readFloat (frame, 1), 1u);
    EXPECT_FLOAT_EQ (frame[0], 0.5f);
    EXPECT_FLOAT_EQ (frame[1], -0.5f);
}

TEST (WaveFile, LongReadsCrossScratchPiecesIntact)
{
    TempFolder temp;

    // 24-bit stereo: 6 bytes a frame, so 100000 frames span several scratch pieces.
    constexpr std::uint32_t frames = 100000;
    std::vector<std::uint8_t> data;

    for (std::uint32_t i = 0; i < frames * 2; ++i)
    {
        // Steps through the signed 24-bit range by 37 modulo 2^24: value 0 is -8388608 (-1.0f),
        // value 1 is -8388571; the product stays under 7.4 million, far from uint32 overflow.
        const auto v = (std::int32_t) (i * 37u % 16777216u) - 8388608;
        data.push_back ((std::uint8_t) v);
        data.push_back ((std::uint8_t) (v >> 8));
        data.push_back ((std::uint8_t) (v >> 16));
    }

    const auto path = temp.file ("long.wav");
    ASSERT_TRUE (writer::writeWav (path, rawWav (24, 2, data)));

    MWaveFile wav;
    ASSERT_TRUE (wav.open (path));
    std::vector<float> all (frames * 2);
    ASSERT_EQ (wav.readFloat (all.data(), frames), frames);

    // Checks every 997th value so the checks fall at shifting positions within each scratch piece.
    for (std::uint32_t i = 0; i < frames * 2; i += 997)
        ASSERT_EQ (all[i], (float) ((std::int32_t) (i * 37u % 16777216u) - 8388608) / 8388608.0f) << i;

    // The last value is checked on its own because the 997 stride need not land on it.
    ASSERT_EQ (all.back(), (float) ((std::int32_t) ((frames * 2 - 1) * 37u % 16777216u) - 8388608) / 8388608.0f);
}

TEST (WaveFile, ReopenKeepsTheWalkUntilTheFileChanges)
{
    TempFolder temp;
    const auto path = temp.file ("re.wav");
    ASSERT_TRUE (writer::writeWav (path, rawWav (16, 1, { 1, 0, 2, 0 })));

    MWaveFile wav;
    ASSERT_TRUE (wav.open (path));
    wav.close();
    EXPECT_FALSE (wav.isOpen());
    // reopen takes no path, so the closed reader keeps the path it was opened with.
    ASSERT_TRUE (wav.reopen());

    std::int16_t v[2] {};
    wav.seek (1);
    ASSERT_EQ (wav.read16 (v, 1), 1u);
    // Frame 1 is the bytes { 2, 0 }, the little-endian 16-bit value 2.
    EXPECT_EQ (v[0], 2);
    wav.close();

    // Replaced by a longer file: walked again.
    ASSERT_TRUE (writer::writeWav (path, rawWav (16, 1, { 1, 0, 2, 0, 3, 0 })));
    ASSERT_TRUE (wav.reopen());
    // The replacement has three frames, so the header was read again rather than the earlier count
    // kept.
    EXPECT_EQ (wav.getNumFrames(), 3u);
}

TEST (EmbeddedSoundFile, BlocksReadInBothFormatsAndEmbedRoundTrips)
{
    TempFolder temp;
    const auto wavPath = temp.file ("s.wav");
    writer::WavRecipe recipe;
    recipe.channels = 2;
    recipe.sampleRate = 22050;
    recipe.samples = writer::sine (100.0, 22050.0, 5000, 2);
    ASSERT_TRUE (writer::writeWav (wavPath, recipe));

    MWaveFile wav;
    ASSERT_TRUE (wav.open (wavPath));
    // 5000 stereo frames make 10000 interleaved values: the reference that each embedded block
    // must reproduce.
    std::vector<std::int16_t> expected16 (10000);
    ASSERT_EQ (wav.read16 (expected16.data(), 5000), 5000u);
    wav.close();

    // Each pass embeds the samples at 2 and then 4 bytes a sample.
    for (const int size : { 2, 4 })
    {
        SCOPED_TRACE (size);
        const auto blockPath = temp.file ("block.bin");
        {
            // The block lies after a 6-byte prefix; the inner scope ends the output file before it
            // is read back at offset 6.
            auto out = platform::openFile (blockPath, "wb");
            std::fputs ("prefix", out.get());
            ASSERT_TRUE (wav.embed (out.get(), size));   // reopens the closed WAV and closes it again
        }
        EXPECT_FALSE (wav.isOpen());

        MEmbeddedSoundFile block;
        ASSERT_TRUE (block.open (SharedFile::openForReading (blockPath), 6));
        EXPECT_EQ (block.getNumFrames(), 5000u);
        EXPECT_EQ (block.getNumChannels(), 2);
        EXPECT_EQ (block.getSampleRate(), 22050);
        EXPECT_EQ (block.getBytesPerSample(), size);
        EXPECT_FALSE (block.hasLoop());

        std::vector<std::int16_t> shorts (10000);
        std::vector<float> floats (10000);
        block.seek (0);
        ASSERT_EQ (block.read16 (shorts.data(), 5000), 5000u);
        block.seek (0);
        ASSERT_EQ (block.readFloat (floats.data(), 5000), 5000u);

        for (size_t i = 0; i < shorts.size(); ++i)
        {
            ASSERT_EQ (shorts[i], expected16[i]) << i;
            // Even at 4 bytes a sample, the float read equals the 16-bit value divided by 32768
            // exactly.
            ASSERT_EQ (floats[i], (float) expected16[i] / 32768.0f) << i;
        }

        block.seek (4999);
        // From frame 4999, ten frames are asked for and only the last frame of the block arrives.
        EXPECT_EQ (block.read16 (shorts.data(), 10), 1u);
    }
}

TEST (EmbeddedSoundFile, DamagedHeadersAreRefusedOrBounded)
{
    TempFolder temp;

    // Header layout as written here: int32 sample size at 0, rate at 4, channels at 8, zero bytes
    // 12 to 15, int64 frame count at 16; 40 data bytes follow.
    auto header = [] (std::int32_t size, std::int32_t rate, std::int32_t channels, std::int64_t frames)
    {
        std::vector<std::uint8_t> b (24 + 40, 0);   // the header, then ten 16-bit stereo frames
        std::memcpy (b.data(), &size, 4);
        std::memcpy (b.data() + 4, &rate, 4);
        std::memcpy (b.data() + 8, &channels, 4);
        std::memcpy (b.data() + 16, &frames, 8);
        return b;
    };

    const auto path = temp.file ("h.bin");
    const std::vector<std::pair<const char*, std::vector<std::uint8_t>>> refused {
        { "sample size 3", header (3, 44100, 2, 10) },
        { "three channels", header (2, 44100, 3, 10) },
        { "rate 0", header (2, 0, 2, 10) },
        { "no frames", header (2, 44100, 2, 0) },
        { "negative frames", header (2, 44100, 2, -5) },
        { "short header", { 2, 0, 0 } },
    };

    for (const auto& [what, bytes] : refused)
    {
        SCOPED_TRACE (what);
        ASSERT_TRUE (writer::writeBytes (path, bytes));
        MEmbeddedSoundFile block;
        EXPECT_FALSE (block.open (SharedFile::openForReading (path), 0));
        std::int16_t v[2] {};
        // A block whose open failed delivers no frames.
        EXPECT_EQ (block.read16 (v, 1), 0u);
    }

    // A header claiming 2^60 frames opens, but the count is cut to the 10 frames the 40 data bytes
    // hold.
    ASSERT_TRUE (writer::writeBytes (path, header (2, 44100, 2, (std::int64_t) 1 << 60)));
    MEmbeddedSoundFile block;
    ASSERT_TRUE (block.open (SharedFile::openForReading (path), 0));
    EXPECT_EQ (block.getNumFrames(), 10u);
}
