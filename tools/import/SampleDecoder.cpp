/*
 * Builds a SampleConverter that decodes a source file through the framework's basic formats and
 * writes its first two channels as a WAV into a folder. The frame count, rate, root key and loop
 * go into SampleInfo. The returned lambda holds one shared Decoder, so its set of taken names
 * persists across calls and no two WAVs written through it get the same name.
 */
#include "ImportCommon.h"

#include "writer/WavWriter.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>
#include <memory>
#include <set>

namespace lrx::import
{

namespace fs = std::filesystem;

namespace
{
    struct Decoder
    {
        // Without the registered formats, createReaderFor recognises no file.
        explicit Decoder (std::string f) : folder (std::move (f)) { formats.registerBasicFormats(); }

        bool convert (const std::string& source, SampleInfo& info, std::string& error)
        {
            const juce::File file (juce::String::fromUTF8 (source.c_str()));
            std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));

            if (reader == nullptr)
            {
                error = "cannot decode " + source + " (not a WAV, AIFF, FLAC or Ogg Vorbis file, or missing)";
                return false;
            }

            const auto length = reader->lengthInSamples;
            const auto rate = (int) std::lround (reader->sampleRate);

            // Refuses empty or overlong files and rates outside 1000..768000 Hz before allocating
            // the whole file.
            if (length <= 0 || length > maxSampleFrames || reader->numChannels < 1 || rate < 1000 || rate > 768000)
            {
                error = "cannot use " + source + " (empty, longer than " + std::to_string (maxSampleFrames)
                        + " frames, or an odd sample rate)";
                return false;
            }

            const int channels = std::min (2, (int) reader->numChannels);
            std::vector<float> interleaved ((size_t) length * (size_t) channels);
            // The block has room for every channel of the reader, since read fills all of them;
            // only the first two are copied.
            juce::AudioBuffer<float> block ((int) reader->numChannels, 65536);

            for (juce::int64 at = 0; at < length; at += block.getNumSamples())
            {
                const auto n = (int) std::min<juce::int64> (block.getNumSamples(), length - at);
                // Cleared so any channel the read leaves untouched holds zeros, not the previous
                // block.
                block.clear();

                if (! reader->read (&block, 0, n, at, true, true))
                {
                    error = "cannot decode " + source;
                    return false;
                }

                for (int c = 0; c < channels; ++c)
                    for (int i = 0; i < n; ++i)
                        interleaved[(size_t) (at + i) * (size_t) channels + (size_t) c] = block.getSample (c, i);
            }

            writer::WavRecipe wav;
            wav.sampleRate = rate;
            wav.channels = channels;
            // Only integer sources of 16 bits or fewer are written at 16 bits; everything else is
            // written at 24.
            wav.bitsPerSample = reader->bitsPerSample <= 16 && ! reader->usesFloatingPointData ? 16 : 24;
            wav.samples = std::move (interleaved);

            info = {};
            info.frames = (std::uint64_t) length;
            info.channels = channels;
            info.sampleRate = rate;

            const auto& meta = reader->metadataValues;

            if (meta.containsKey ("MidiUnityNote"))
                info.rootKey = std::clamp (meta["MidiUnityNote"].getIntValue(), 0, 127);

            if (meta["NumSampleLoops"].getIntValue() > 0)
            {
                const auto start = meta["Loop0Start"].getLargeIntValue();
                const auto end = meta["Loop0End"].getLargeIntValue();

                // Only the first loop is taken, and only when 0 <= start < end.
                if (start >= 0 && end > start)
                    info.loop = std::make_pair ((std::uint64_t) start, (std::uint64_t) end);
            }

            info.wavPath = uniqueName (fs::path (u8path (source)).stem().string());
            std::error_code e;
            // A failure here is left to show up as a failed write below.
            fs::create_directories (u8path (folder), e);

            if (! writer::writeWav (info.wavPath, wav))
            {
                error = "cannot write " + info.wavPath;
                return false;
            }

            return true;
        }

        std::string uniqueName (const std::string& stem)
        {
            auto name = stem.empty() ? std::string ("sample") : stem;

            // A taken name gains a counter: with "kick" used, the next is "kick-2", then "kick-3".
            for (int n = 2; ! taken.insert (name).second; ++n)
                name = stem + "-" + std::to_string (n);

            return pathString (u8path (folder) / u8path (name + ".wav"));
        }

        std::string folder;
        juce::AudioFormatManager formats;
        std::set<std::string> taken;
    };
}

SampleConverter decodingConverter (const std::string& folder)
{
    auto decoder = std::make_shared<Decoder> (folder);
    // Copies of the converter share this one Decoder and its taken names.
    return [decoder] (const std::string& source, SampleInfo& info, std::string& error) { return decoder->convert (source, info, error); };
}

} // namespace lrx::import
