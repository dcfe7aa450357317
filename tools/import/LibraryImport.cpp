/*
 * Loads a library program (a SoundFont preset or an SFZ file) into an MInstrument without writing
 * any file. loadImportedProgram picks the loader by extension. Each loader builds a recipe through
 * the import's mapping, handing it a sample step that registers in an ImportedSamples the samples
 * not read from disk, under the names the recipe uses. loadRecipe then turns the recipe into bytes
 * and loads the instrument from them, with that ImportedSamples as its sample source. Decoded
 * frames are counted against the instrument's sample memory budget, and parsed fonts are kept in a
 * small cache that all threads share.
 */
#include "LibraryImport.h"

#include "ImportCommon.h"
#include "SampleDecoding.h"
#include "Sf2Mapping.h"
#include "SfzMapping.h"

#include "MInstrument.h"
#include "model/MMemorySoundFile.h"
#include "model/MRegionSoundFile.h"
#include "model/MWaveFile.h"

#include <algorithm>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>

namespace lrx::import
{

namespace
{
    // The samples of one load that do not lie on the disk as the instrument names them: regions
    // of the font, frames decoded into memory. Each opens as a copy, which shares its frames.
    class ImportedSamples : public SampleSource
    {
    public:
        // A second add with the same name replaces the earlier source.
        void add (const std::string& sampleName, std::unique_ptr<MSoundFile> source)
        {
            sources[sampleName] = std::move (source);
        }

        // Names never added give nullptr; the second argument is not used.
        std::unique_ptr<MSoundFile> open (const std::string& sampleName, const std::string&) override
        {
            const auto found = sources.find (sampleName);
            return found == sources.end() ? nullptr : found->second->copySource();
        }

        // Decoded memory is held within the instrument's sample memory budget.
        std::uint64_t decodedBytes = 0, budget = 0;

    private:
        // Keyed by the sample name the recipe holds, as sampleNameFor makes it; owns the originals
        // that open copies.
        std::map<std::string, std::unique_ptr<MSoundFile>> sources;
    };

    std::string fileNameOf (const std::string& path) { return pathString (u8path (path).filename()); }
    std::string stemOf (const std::string& path) { return pathString (u8path (path).stem()); }

    // Where the recipe stands for its sample names: beside the source file, so that names of
    // samples on the disk resolve to them. Nothing is written there.
    std::string instrumentPathFor (const std::string& sourcePath)
    {
        // For example /lib/GM.sf2 gives /lib/GM.lrx.
        return pathString (u8path (sourcePath).parent_path() / u8path (stemOf (sourcePath) + ".lrx"));
    }

    // Writes the recipe into memory and loads the instrument from those bytes, giving both the
    // same instrumentPath so that sample names resolve against one folder, and samples answers for
    // the names registered during mapping.
    bool loadRecipe (MInstrument& instrument, const writer::InstrumentRecipe& recipe, const std::string& instrumentPath,
                     ImportedSamples& samples, ImportReport& report, std::string& error)
    {
        std::vector<std::uint8_t> bytes;

        if (! writer::writeInstrument (recipe, bytes, instrumentPath, error))
            return false;

        if (! instrument.loadInstrument (SharedFile::fromBytes (std::move (bytes)), instrumentPath, &samples))
        {
            // The instrument's own load error becomes the reason.
            error = instrument.getLoadError();
            return false;
        }

        // Load warnings join the import report.
        for (const auto& w : instrument.getLoadWarnings())
            report.warn (w);

        return true;
    }

    //==============================================================================================
    // A font's preset: its 16-bit samples as regions of the font, its SF3 samples decoded.
    Sf2Mapping::SampleStep fontSampleStep (const Sf2File& font, std::shared_ptr<SharedFile> fontFile, const ImportOptions& options,
                                           const std::string& instrumentPath, ImportedSamples& samples)
    {
        // The folder the sample names stand in (nothing is written there) and the font's file
        // name, made once for all samples.
        const auto fontFileName = fileNameOf (font.path);
        // For example instrumentPath /lib/GM.lrx and font GM.sf2 give "/lib/GM.sf2 samples/", so
        // every font sample is named inside that folder.
        const auto sampleFolder = pathString (u8path (instrumentPath).parent_path() / u8path (fontFileName + " samples")) + "/";

        // font, options and samples are captured by reference and must outlive the mapping that
        // calls this step; fontFile is held by value so the region sources can keep reading it.
        return [&font, fontFile, &options, instrumentPath, fontFileName, sampleFolder, &samples]
               (const Sf2Mapping::SampleToName& s, SampleInfo& info, std::string& why)
        {
            const auto& header = *s.leftHeader;
            info.frames = s.frames;
            info.channels = s.right >= 0 ? 2 : 1;
            info.sampleRate = (int) header.sampleRate;

            // The stem carries the sample indices, e.g. left 12 with right 13 and header name
            // Piano gives "12+13 Piano" under sampleFolder.
            auto stem = std::to_string (s.left);
            if (s.right >= 0)
                stem.append ("+").append (std::to_string (s.right));
            info.wavPath = sampleFolder + stem + " " + safeFileName (header.name);

            std::unique_ptr<MSoundFile> source;

            if (s.inFont)
            {
                // 16-bit data is read in place at 2 bytes a frame, so a header start of 1000 lies
                // 2000 bytes past sampleDataOffset; the right position is 0 for a mono sample.
                const auto dataAt = (std::int64_t) font.sampleDataOffset;
                const std::int64_t positions[2] = { dataAt + 2 * (std::int64_t) header.start,
                                                    s.rightHeader != nullptr ? dataAt + 2 * (std::int64_t) s.rightHeader->start : 0 };
                source = std::make_unique<MRegionSoundFile> (fontFile, positions, info.channels, info.frames, info.sampleRate);
            }
            else
            {
                // The bytes the interleaved 16-bit frames will hold, e.g. 100000 stereo frames
                // take 400000 bytes.
                const auto bytes = (std::uint64_t) s.frames * (std::uint64_t) info.channels * 2u;

                // Checked before decoding, so a sample that would not fit costs no work; its zones
                // are skipped with the reason in why.
                if (samples.decodedBytes + bytes > samples.budget)
                {
                    why = "the decoded samples would pass the sample memory budget; the zones of '" + header.name + "' are left out";
                    return Sf2Mapping::Written::skipped;
                }

                std::vector<std::int16_t> left, right;

                if (! s.readFrames (left, right))
                    return Sf2Mapping::Written::skipped;

                // Interleaves the channels: frame f of channel c goes to f * channels + c, and
                // right is read only for stereo.
                std::vector<std::int16_t> frames (left.size() * (size_t) info.channels);
                for (size_t f = 0; f < left.size(); ++f)
                    for (int c = 0; c < info.channels; ++c)
                        frames[f * (size_t) info.channels + (size_t) c] = c == 0 ? left[f] : right[f];

                // Counted only after the frames are read, so a failed read uses none of the
                // budget.
                samples.decodedBytes += bytes;
                source = std::make_unique<MMemorySoundFile> (SampleMemory::fromValues (info.channels, std::move (frames)), info.sampleRate);
            }

            // A source that did not open is skipped rather than registered.
            if (! source->isOpen())
                return Sf2Mapping::Written::skipped;

            // A label naming the font and the sample, e.g. "GM.sf2: 12+13 Piano".
            source->name = fontFileName + ": " + stem + " " + header.name;
            // Registered under the name the recipe will hold for info.wavPath, so
            // ImportedSamples::open finds it by that name.
            samples.add (sampleNameFor (options, instrumentPath, info.wavPath), std::move (source));
            return Sf2Mapping::Written::ok;
        };
    }

    // The fonts read last, by path, size and modification time, so that changing programs within
    // a font does not read its headers again, and a font changed on disk is read anew. The loader
    // threads of several instances may ask at once.
    std::shared_ptr<const Sf2File> readFontCached (const std::string& path, std::string& error)
    {
        struct Entry
        {
            std::string path;
            std::uintmax_t size = 0;
            std::filesystem::file_time_type modified;
            std::shared_ptr<const Sf2File> font;
        };

        // Function statics: one cache shared by every call and thread, guarded by lock.
        static std::mutex lock;
        static std::deque<Entry> recent;
        // At most two fonts are kept, the newest at the front.
        constexpr std::size_t kept = 2;

        std::error_code e1, e2;
        const auto size = std::filesystem::file_size (u8path (path), e1);
        const auto modified = std::filesystem::last_write_time (u8path (path), e2);
        // When the size or time cannot be read, the cache is neither searched nor filled, so the
        // font is read on every call.
        const bool known = ! e1 && ! e2;

        if (known)
        {
            // The lock is held only while searching; the font itself is read outside it.
            std::lock_guard<std::mutex> held (lock);

            for (const auto& entry : recent)
                if (entry.path == path && entry.size == size && entry.modified == modified)
                    return entry.font;
        }

        auto font = std::make_shared<Sf2File>();

        if (! readSf2 (path, *font, error))
            return {};

        if (known)
        {
            std::lock_guard<std::mutex> held (lock);
            // A caller still holding a font that drops out of the cache keeps it alive through its
            // shared_ptr.
            recent.push_front ({ path, size, modified, font });

            if (recent.size() > kept)
                recent.pop_back();
        }

        return font;
    }

    bool loadFontPreset (MInstrument& instrument, const ProgramRef& program, LibraryImportResult& result, std::string& error)
    {
        const auto read = readFontCached (program.file, error);

        if (read == nullptr)
            return false;

        const auto& font = *read;

        for (const auto& w : font.warnings)
            result.report.warn (w);

        // Without a preset named, the first by bank and program.
        std::size_t index = font.presets.size();

        // index starts at presets.size(), meaning none. A named preset takes the first exact
        // (bank, program) match in file order. Otherwise the lowest pair wins, and a tie keeps the
        // earlier preset, e.g. (1,0), (0,5), (0,2) picks (0,2).
        for (std::size_t p = 0; p < font.presets.size(); ++p)
        {
            const auto here = std::make_pair (font.presets[p].bank, font.presets[p].program);

            if (program.isFontPreset())
            {
                if (index == font.presets.size() && here == std::make_pair (program.bank, program.program))
                    index = p;
            }
            else if (index == font.presets.size() || here < std::make_pair (font.presets[index].bank, font.presets[index].program))
            {
                index = p;
            }
        }

        if (index == font.presets.size())
        {
            error = program.isFontPreset() ? "preset " + std::to_string (program.bank) + ":" + std::to_string (program.program)
                                                 + " is not in " + fileNameOf (program.file)
                                           : "no presets in " + fileNameOf (program.file);
            return false;
        }

        // Opened once and shared by every region source made from it.
        auto fontFile = SharedFile::openForReading (program.file);

        if (fontFile == nullptr)
        {
            error = "cannot open " + program.file;
            return false;
        }

        // Default options: no embedding, balanced attenuation and no velocity-to-cutoff modulator.
        const ImportOptions options;
        const auto instrumentPath = instrumentPathFor (program.file);
        ImportedSamples samples;
        // Decoded SF3 frames may take no more than the instrument's sample memory budget.
        samples.budget = instrument.getSampleMemoryBudget();
        // A fresh cache for each load, so no samples carry over between programs.
        Sf2SampleCache cache;
        const std::string noSampleFolder;   // the step names every sample; nothing is written
        // No byte buffer is passed; the step supplies every sample.
        Sf2Mapping mapping (font, noSampleFolder, options, cache, result.report, nullptr,
                            fontSampleStep (font, fontFile, options, instrumentPath, samples));
        writer::InstrumentRecipe recipe;

        if (! mapping.map (index, instrumentPath, recipe, error))
            return false;

        result.instrumentName = recipe.name;
        // An empty font name falls back to the file's stem, e.g. GM for /lib/GM.sf2.
        result.sourceName = font.name.empty() ? stemOf (program.file) : font.name;
        recipe.vendor = result.sourceName;
        return loadRecipe (instrument, recipe, instrumentPath, samples, result.report, error);
    }

    //==============================================================================================
    // An SFZ file: WAV samples the engine reads stay on the disk; FLAC, Ogg Vorbis, AIFF and the
    // WAV files the engine does not read (floats, more than two channels) are decoded into memory.
    SampleConverter sfzSampleStep (const ImportOptions& options, const std::string& instrumentPath, ImportedSamples& samples)
    {
        // options and samples are captured by reference and must outlive the mapping that calls
        // this step.
        return [&options, instrumentPath, &samples] (const std::string& source, SampleInfo& info, std::string& why)
        {
            // Cleared first so that no field of an earlier sample, such as a loop, carries into
            // this one.
            info = {};
            MWaveFile wave;

            // A WAV the engine opens stays on disk: its own path becomes wavPath and nothing is
            // registered in samples.
            if (wave.open (source))
            {
                // Refused when longer than maxSampleFrames or when the rate lies outside 1000 to
                // 768000 Hz.
                if (wave.getNumFrames() > (std::uint64_t) maxSampleFrames || wave.getSampleRate() < 1000 || wave.getSampleRate() > 768000)
                {
                    why = "cannot use " + source + " (longer than " + std::to_string (maxSampleFrames) + " frames, or an odd sample rate)";
                    return false;
                }

                info.wavPath = source;
                info.frames = wave.getNumFrames();
                info.channels = wave.getNumChannels();
                info.sampleRate = wave.getSampleRate();

                // The file's root key is capped at 127.
                if (wave.hasRootKey())
                    info.rootKey = std::min<int> (wave.getRootKey(), 127);

                // A loop is taken only when its end lies after its start; an empty or reversed
                // loop leaves the sample unlooped.
                if (wave.hasLoop() && wave.getLoopEndFrame() > wave.getLoopStartFrame())
                    info.loop = std::make_pair (wave.getLoopStartFrame(), wave.getLoopEndFrame());

                return true;
            }

            DecodedSample decoded;

            // Any other file is decoded into memory; the room left in the budget is passed so that
            // the decoder can refuse a sample that would not fit.
            if (! decodeSampleFile (source, (std::uint64_t) maxSampleFrames, samples.budget - samples.decodedBytes, decoded, why))
                return false;

            // Float frames are kept as floats when the decoder made them, otherwise the 16-bit
            // values.
            std::shared_ptr<const SampleMemory> frames = decoded.floats.empty()
                ? SampleMemory::fromValues (decoded.channels, std::move (decoded.shorts))
                : SampleMemory::fromValues (decoded.channels, std::move (decoded.floats));
            // The memory actually held is counted, so later samples see less room.
            samples.decodedBytes += frames->getNumBytes();

            info.wavPath = source;
            info.frames = decoded.frames;
            info.channels = decoded.channels;
            info.sampleRate = decoded.sampleRate;
            info.rootKey = decoded.rootKey;
            info.loop = decoded.loop;
            auto decodedSource = std::make_unique<MMemorySoundFile> (frames, decoded.sampleRate);
            decodedSource->name = source + " (decoded)";
            // Registered under the name the recipe gives this source path, so the load finds the
            // decoded frames under that name.
            samples.add (sampleNameFor (options, instrumentPath, source), std::move (decodedSource));
            return true;
        };
    }

    bool loadSfz (MInstrument& instrument, const std::string& sfzPath, const std::string& confineTo, LibraryImportResult& result,
                  std::string& error)
    {
        // Library loads always confine: samples and #includes must lie inside confineTo, or inside
        // the SFZ's folder when it is empty.
        ImportOptions options;
        options.confine = true;
        options.confineTo = confineTo;
        SfzDocument document;

        if (! SfzMapping::read (sfzPath, options, document, error))
            return false;

        const auto instrumentPath = instrumentPathFor (sfzPath);
        ImportedSamples samples;
        samples.budget = instrument.getSampleMemoryBudget();
        writer::InstrumentRecipe recipe;

        if (! sfzRecipe (document, sfzPath, instrumentPath, options, sfzSampleStep (options, instrumentPath, samples), recipe,
                         result.report, error))
            return false;

        // The program is named after the file's stem, whatever name the SFZ itself gives.
        result.instrumentName = stemOf (sfzPath);
        result.sourceName = fileNameOf (sfzPath);
        recipe.name = result.instrumentName;
        recipe.vendor = result.sourceName;
        return loadRecipe (instrument, recipe, instrumentPath, samples, result.report, error);
    }
}

bool loadImportedProgram (MInstrument& instrument, const ProgramRef& program, const std::string& confineTo,
                          LibraryImportResult& result, std::string& error)
{
    // Cleared first so that a failed load leaves no name or warnings from an earlier call.
    result = {};
    error.clear();
    // Fonts are tested first because .sf2 and .sf3 also count as importable; in the other order
    // fonts would go to the SFZ loader.
    if (isFontFile (program.file))
        return loadFontPreset (instrument, program, result, error);

    if (isImportableFile (program.file))
        return loadSfz (instrument, program.file, confineTo, result, error);

    error = "not a SoundFont or SFZ file: " + fileNameOf (program.file);
    return false;
}

} // namespace lrx::import
