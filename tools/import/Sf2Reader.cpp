/*
 * Parses a SoundFont 2 file's structure into Sf2File and turns one preset into playable zones.
 * readSf2 opens a FileSource or MemorySource and hands it to readHydra. readHydra walks the RIFF
 * top chunks, notes where the 16-bit smpl data lies, reads the nine pdta record lists and checks
 * that their indices rise and stay in range. presetZones then follows a preset's bags to its
 * instruments' bags, layering global zones, local zones, defaults and preset offsets into Sf2Zone
 * values. readSf2Frames opens a new source on each call, so the bytes vector or the file at
 * file.path must still be there.
 */
#include "Sf2Reader.h"
#include "RiffChunks.h"
#include "Sf2Source.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>

namespace lrx::import
{

namespace
{
    // Upper bound on the zones presetZones returns for one preset; once it is reached, presetZones
    // warns and returns what it has.
    constexpr std::size_t maxZonesPerPreset = 65536;

    using riff::cleanText;
    using riff::u32;
    using Chunk = riff::Chunk;

    // Reads the fixed 20-byte name field of phdr, inst and shdr records through cleanText.
    std::string name20 (const std::uint8_t* p) { return cleanText (p, 20); }

    // Reads a whole hydra chunk into out after checking that it exists and holds only whole
    // records. For example, a 10-byte 'pbag' chunk with 4-byte records fails because 10 % 4 = 2.
    // On any failure, error names the chunk and the result is false.
    bool readRecords (Source& source, const Chunk* c, std::size_t recordSize, std::vector<std::uint8_t>& out, const char* name, std::string& error)
    {
        if (c == nullptr)
        {
            error = std::string ("no '") + name + "' chunk";
            return false;
        }

        // An empty chunk is rejected too, because every list needs at least its terminal record.
        if (c->size % recordSize != 0 || c->size < recordSize)
        {
            error = std::string ("the '") + name + "' chunk's size " + std::to_string (c->size) + " is not a whole number of records";
            return false;
        }

        out.resize (c->size);
        if (! source.read (c->data, c->size, out.data()))
        {
            error = std::string ("cannot read the '") + name + "' chunk";
            return false;
        }

        return true;
    }

    // The RIFF form's top chunks: the sample data, the preset data's chunks and the font's name.
    bool readTopChunks (Source& source, Sf2File& file, std::optional<Chunk>& smpl, std::vector<Chunk>& pdta, std::string& error)
    {
        std::uint8_t head[12];

        // Checks the 12-byte RIFF header: "RIFF", a 32-bit size, then the "sfbk" form type.
        if (! source.read (0, 12, head) || std::memcmp (head, "RIFF", 4) != 0 || std::memcmp (head + 8, "sfbk", 4) != 0)
        {
            error = "not a SoundFont 2 file";
            return false;
        }

        // The form ends at 8 plus its declared size, but never past the real source. A declared
        // size of 1000 in a 500-byte file gives end 500, so chunk listing stays inside the data.
        const auto end = std::min<std::uint64_t> (source.size(), 8ull + u32 (head + 4));
        std::vector<Chunk> top;

        if (! riff::listChunks (source, 12, end, top, error))
            return false;

        for (const auto& c : top)
        {
            std::uint8_t kind[4];

            // Only LIST chunks with room for their 4-byte type are looked into; any other
            // top-level chunk is skipped.
            if (std::strcmp (c.id, "LIST") != 0 || c.size < 4 || ! source.read (c.data, 4, kind))
                continue;

            std::vector<Chunk> sub;

            // The sub-chunks start after the LIST type; a failure here aborts the whole read with
            // listChunks' error.
            if (! riff::listChunks (source, c.data + 4, c.data + c.size, sub, error))
                return false;

            if (std::memcmp (kind, "sdta", 4) == 0)
            {
                // If several smpl chunks appear, the last one wins.
                for (const auto& s : sub)
                    if (std::strcmp (s.id, "smpl") == 0)
                        smpl = s;
            }
            else if (std::memcmp (kind, "pdta", 4) == 0)
            {
                // A later pdta LIST replaces an earlier one.
                pdta = sub;
            }
            else if (std::memcmp (kind, "INFO", 4) == 0)
            {
                for (const auto& s : sub)
                    if (std::strcmp (s.id, "INAM") == 0 && s.size > 0 && s.size < 256)
                    {
                        std::uint8_t text[256] {};
                        if (source.read (s.data, s.size, text))
                            file.name = cleanText (text, s.size);
                    }
            }
        }

        return true;
    }

    // The indices must rise and stay inside their lists: everything later indexes by them.
    bool indicesOrdered (const Sf2File& file, const std::vector<std::uint16_t>& presetBagStarts,
                         const std::vector<std::uint16_t>& instrumentBagStarts)
    {
        // True when the starts never fall and none exceeds limit; equal neighbours are allowed and
        // give an empty range.
        auto ordered = [] (const std::vector<std::uint16_t>& starts, std::size_t limit)
        {
            for (size_t i = 0; i < starts.size(); ++i)
                if (starts[i] > limit || (i > 0 && starts[i] < starts[i - 1]))
                    return false;
            return true;
        };

        // Checks a bag list's generator and modulator indices the same way; they may equal the
        // list's size, which marks its end.
        auto bagsOrdered = [&] (const std::vector<Sf2Bag>& b, std::size_t gensCount, std::size_t modsCount)
        {
            std::vector<std::uint16_t> g, m;
            for (const auto& x : b)
            {
                g.push_back (x.generatorIndex);
                m.push_back (x.modulatorIndex);
            }
            return ordered (g, gensCount) && ordered (m, modsCount);
        };

        // Header bag starts may reach the last bag, the terminal one, hence size() - 1.
        // readRecords guarantees at least one bag, so this subtraction cannot wrap.
        return ordered (presetBagStarts, file.presetBags.size() - 1) && ordered (instrumentBagStarts, file.instrumentBags.size() - 1)
            && bagsOrdered (file.presetBags, file.presetGenerators.size(), file.presetModulators)
            && bagsOrdered (file.instrumentBags, file.instrumentGenerators.size(), file.instrumentModulators);
    }

    void readSampleHeaders (const std::vector<std::uint8_t>& shdr, Sf2File& file)
    {
        // Unpacks 46-byte shdr records; i + 46 < size stops before the last, terminal record, so
        // it never reaches file.samples.
        for (size_t i = 0; i + 46 < shdr.size(); i += 46)
        {
            const auto* p = shdr.data() + i;
            Sf2SampleHeader s;
            s.name = name20 (p);
            s.start = u32 (p + 20);
            s.end = u32 (p + 24);
            s.loopStart = u32 (p + 28);
            s.loopEnd = u32 (p + 32);
            s.sampleRate = u32 (p + 36);
            s.originalPitch = p[40];
            // The pitch correction byte is signed, so 0xFB becomes -5 cents.
            s.pitchCorrection = (int) (std::int8_t) p[41];
            s.sampleLink = u16 (p + 42);
            s.sampleType = u16 (p + 44);
            file.samples.push_back (s);
        }
    }

    // The preset data: presets, instruments, their zones' bags and generators, and the samples.
    bool readPresetData (Source& source, const std::vector<Chunk>& pdta, Sf2File& file, std::string& error)
    {
        // Returns the first pdta sub-chunk with the given id, or null, which readRecords reports
        // as missing.
        auto find = [&] (const char* id) -> const Chunk*
        {
            for (const auto& c : pdta)
                if (std::strcmp (c.id, id) == 0)
                    return &c;
            return nullptr;
        };

        std::vector<std::uint8_t> phdr, pbag, pmod, pgen, inst, ibag, imod, igen, shdr;

        // All nine lists must be present and well sized; the first failure stops the chain and
        // leaves its message in error.
        if (! readRecords (source, find ("phdr"), 38, phdr, "phdr", error)
            || ! readRecords (source, find ("pbag"), 4, pbag, "pbag", error)
            || ! readRecords (source, find ("pmod"), 10, pmod, "pmod", error)
            || ! readRecords (source, find ("pgen"), 4, pgen, "pgen", error)
            || ! readRecords (source, find ("inst"), 22, inst, "inst", error)
            || ! readRecords (source, find ("ibag"), 4, ibag, "ibag", error)
            || ! readRecords (source, find ("imod"), 10, imod, "imod", error)
            || ! readRecords (source, find ("igen"), 4, igen, "igen", error)
            || ! readRecords (source, find ("shdr"), 46, shdr, "shdr", error))
            return false;

        // Headers; each list ends with a terminal record whose bag index closes the last entry.
        std::vector<std::uint16_t> presetBagStarts, instrumentBagStarts;

        // Every record's bag start is kept for the order check, but the terminal record is not
        // made a preset.
        for (size_t i = 0; i < phdr.size(); i += 38)
        {
            const auto* p = phdr.data() + i;
            // Offset 24 holds the bag index; offsets 20 and 22 hold program and bank.
            presetBagStarts.push_back (u16 (p + 24));

            if (i + 38 < phdr.size())
                file.presets.push_back ({ name20 (p), (int) u16 (p + 20), (int) u16 (p + 22), u16 (p + 24) });
        }

        for (size_t i = 0; i < inst.size(); i += 22)
        {
            const auto* p = inst.data() + i;
            instrumentBagStarts.push_back (u16 (p + 20));

            if (i + 22 < inst.size())
                file.instruments.push_back ({ name20 (p), u16 (p + 20) });
        }

        // Each 4-byte bag record holds a generator index, then a modulator index.
        auto bags = [] (const std::vector<std::uint8_t>& raw, std::vector<Sf2Bag>& out)
        {
            for (size_t i = 0; i < raw.size(); i += 4)
                out.push_back ({ u16 (raw.data() + i), u16 (raw.data() + i + 2) });
        };

        // Each 4-byte generator record holds an operator and a raw 16-bit amount; zoneValues
        // decides later whether the amount is signed or packed.
        auto gens = [] (const std::vector<std::uint8_t>& raw, std::vector<Sf2GeneratorRecord>& out)
        {
            for (size_t i = 0; i < raw.size(); i += 4)
                out.push_back ({ u16 (raw.data() + i), u16 (raw.data() + i + 2) });
        };

        bags (pbag, file.presetBags);
        bags (ibag, file.instrumentBags);
        gens (pgen, file.presetGenerators);
        gens (igen, file.instrumentGenerators);
        file.presetModulatorRecords = sf2ModulatorRecords (pmod);
        file.instrumentModulatorRecords = sf2ModulatorRecords (imod);
        // These counts bound the bag modulator indices in indicesOrdered and zoneRange.
        file.presetModulators = file.presetModulatorRecords.size();
        file.instrumentModulators = file.instrumentModulatorRecords.size();

        // Must pass before presetZones indexes by bag starts and bag indices.
        if (! indicesOrdered (file, presetBagStarts, instrumentBagStarts))
        {
            error = "the preset or instrument lists point outside their zones (damaged file)";
            return false;
        }

        readSampleHeaders (shdr, file);
        return true;
    }

    bool readHydra (Source& source, Sf2File& file, std::string& error)
    {
        std::optional<Chunk> smpl;
        std::vector<Chunk> pdta;

        if (! readTopChunks (source, file, smpl, pdta, error))
            return false;

        // Without an smpl chunk the read still succeeds with zero sample frames, so every
        // readSf2Frames call with count > 0 then fails.
        if (smpl.has_value())
        {
            file.sampleDataOffset = smpl->data;
            // Frames are 16-bit, so an odd trailing byte is not counted as a frame.
            file.sampleDataFrames = smpl->size / 2;
            file.sampleDataBytes = smpl->size;
        }
        else
        {
            file.warnings.push_back ("the file has no sample data");
        }

        // If no pdta LIST was found, pdta is empty and the first lookup fails with "no 'phdr'
        // chunk".
        return readPresetData (source, pdta, file, error);
    }

    // The generators of one zone, [first, last) of the list, and its mods modulators from firstMod.
    struct ZoneRange
    {
        std::size_t first = 0, last = 0, firstMod = 0, mods = 0;
    };

    // Bounds a bag's generators and modulators by its own index and the next bag's, clamped to the
    // list sizes; the last bag runs to the end of its list. For example, generatorIndex 3, a next
    // index of 7 and 10 generators give [3, 7).
    ZoneRange zoneRange (const std::vector<Sf2Bag>& bags, std::size_t bag, std::size_t gensCount, std::size_t modsCount)
    {
        ZoneRange r;
        r.first = std::min<std::size_t> (bags[bag].generatorIndex, gensCount);
        r.last = bag + 1 < bags.size() ? std::min<std::size_t> (bags[bag + 1].generatorIndex, gensCount) : gensCount;
        const auto m0 = std::min<std::size_t> (bags[bag].modulatorIndex, modsCount);
        const auto m1 = bag + 1 < bags.size() ? std::min<std::size_t> (bags[bag + 1].modulatorIndex, modsCount) : modsCount;
        r.firstMod = m0;
        // A falling modulator index gives zero modulators instead of wrapping.
        r.mods = m1 > m0 ? m1 - m0 : 0;
        return r;
    }

    // Generator values set in one zone; unset ones stay as they were.
    struct Values
    {
        std::array<int, genCount> value {};
        std::array<bool, genCount> set {};
        int link = -1;              // the instrument or sample that ends the zone
        bool modulators = false;
        std::vector<Sf2Modulator> mods;
        bool modsCut = false;
    };

    // Collects one zone's generators from list[r.first, r.last) and its modulators. linkOper is
    // genInstrument for preset zones and genSampleID for instrument zones.
    Values zoneValues (const std::vector<Sf2GeneratorRecord>& list, const ZoneRange& r, int linkOper,
                       const std::vector<Sf2Modulator>& modList)
    {
        Values v;
        v.modulators = r.mods > 0;
        const auto firstMod = std::min (r.firstMod, modList.size());
        // Takes at most one record past maxModulatorsPerZone, so overlaySf2Modulators can see that
        // some were left out and set modsCut.
        const std::vector<Sf2Modulator> own (modList.begin() + (std::ptrdiff_t) firstMod,
                                             modList.begin() + (std::ptrdiff_t) std::min (modList.size(), firstMod + std::min<std::size_t> (r.mods, maxModulatorsPerZone + 1)));
        overlaySf2Modulators (v.mods, own, v.modsCut);

        for (auto i = r.first; i < r.last; ++i)
        {
            const auto& g = list[i];

            // The link's amount becomes v.link. A zone without a link keeps -1, which callers
            // treat as a global zone or skip.
            if (g.oper == linkOper)
            {
                v.link = g.amount;
                break;      // generators after the link are ignored
            }

            // Operators at or past genCount have no slot and are skipped.
            if (g.oper >= genCount)
                continue;

            // Range amounts stay unsigned, with low in the low byte and high in the high byte, so
            // 0x3C24 means keys 36 to 60. Other amounts are signed 16-bit, so 0xFFFF becomes -1.
            if (g.oper == genKeyRange || g.oper == genVelRange)
                v.value[g.oper] = g.amount;     // low byte, high byte
            else
                v.value[g.oper] = (int) (std::int16_t) g.amount;

            // A later record of the same operator overwrites the earlier value.
            v.set[g.oper] = true;
        }

        return v;
    }

    // Lays a local zone over a copy of its global zone: set values replace the global ones,
    // modulators merge by kind, and the link comes from the local zone.
    void overlay (Values& base, const Values& local)
    {
        for (int i = 0; i < genCount; ++i)
            if (local.set[(size_t) i])
            {
                base.value[(size_t) i] = local.value[(size_t) i];
                base.set[(size_t) i] = true;
            }
        base.modulators = base.modulators || local.modulators;
        overlaySf2Modulators (base.mods, local.mods, base.modsCut);
        base.modsCut = base.modsCut || local.modsCut;
        base.link = local.link;
    }

    // Narrows [low, high] to the packed range; applying it twice gives the intersection of both
    // ranges. For example, low 0, high 127 and 0x3C24 give 36 to 60.
    void applyRange (int packed, int& low, int& high)
    {
        low = std::max (low, packed & 0xff);
        high = std::min (high, (packed >> 8) & 0xff);
    }

    // False for generators that only an instrument zone may carry (sample offsets, fixed key and
    // velocity, modes, exclusive class, root key, ranges, links); presetZones does not add preset
    // values of these.
    bool presetLevelGenerator (int oper)
    {
        switch (oper)
        {
            case genStartAddrsOffset: case genEndAddrsOffset: case genStartloopAddrsOffset: case genEndloopAddrsOffset:
            case genStartAddrsCoarseOffset: case genEndAddrsCoarseOffset: case genStartloopAddrsCoarseOffset:
            case genEndloopAddrsCoarseOffset: case genKeynum: case genVelocity: case genSampleModes:
            case genExclusiveClass: case genOverridingRootKey: case genKeyRange: case genVelRange:
            case genInstrument: case genSampleID:
                return false;
            default:
                return true;
        }
    }
}

// The value a zone gets for a generator that neither it nor its instrument's global zone set.
// Ranges default to 127 << 8, which applyRange reads as 0 to 127.
int sf2DefaultGenerator (int oper)
{
    switch (oper)
    {
        case genInitialFilterFc: return 13500;
        case genDelayModLFO: case genDelayVibLFO: case genDelayModEnv: case genAttackModEnv: case genHoldModEnv:
        case genDecayModEnv: case genReleaseModEnv: case genDelayVolEnv: case genAttackVolEnv: case genHoldVolEnv:
        case genDecayVolEnv: case genReleaseVolEnv:
            return -12000;
        case genKeyRange: case genVelRange: return 127 << 8;
        case genKeynum: case genVelocity: case genOverridingRootKey: return -1;
        case genScaleTuning: return 100;
        default: return 0;
    }
}

bool readSf2 (const std::string& path, Sf2File& file, std::string& error)
{
    // Resets the output first, so a failed read never leaves parts of an earlier file behind.
    file = {};
    file.path = path;
    // The path is kept in file so readSf2Frames can reopen the file later.
    FileSource source (path);

    if (! source.ok())
    {
        error = "cannot open " + path;
        return false;
    }

    return readHydra (source, file, error);
}

bool readSf2 (const std::vector<std::uint8_t>& bytes, Sf2File& file, std::string& error)
{
    file = {};
    // The source refers to bytes and file.path stays empty, so later frame reads need the same
    // bytes passed to readSf2Frames.
    MemorySource source (bytes);
    return readHydra (source, file, error);
}

std::vector<Sf2Zone> presetZones (const Sf2File& file, std::size_t p, std::vector<std::string>& warnings)
{
    std::vector<Sf2Zone> zones;

    // An out-of-range preset index gives no zones and no warning.
    if (p >= file.presets.size())
        return zones;

    const auto& preset = file.presets[p];
    // A preset's bags end where the next preset's begin, or at the terminal bag for the last
    // preset, and never past the terminal bag.
    const std::size_t bagEnd = std::min<std::size_t> (p + 1 < file.presets.size() ? file.presets[p + 1].bagIndex : file.presetBags.size() - 1,
                                                      file.presetBags.size() - 1);
    // Starts with nothing set, so a preset without a global zone adds nothing.
    Values presetGlobal;
    bool warnedMissing = false;

    for (auto pb = (std::size_t) preset.bagIndex; pb < bagEnd; ++pb)
    {
        const auto pv = zoneValues (file.presetGenerators, zoneRange (file.presetBags, pb, file.presetGenerators.size(), file.presetModulators), genInstrument,
                                   file.presetModulatorRecords);

        if (pv.link < 0)
        {
            // Only the first bag can be global; a later instrument-less zone is skipped outright.
            if (pb == preset.bagIndex)
                presetGlobal = pv;      // the first zone without an instrument is the global zone
            continue;
        }

        // Works on a copy per zone, so one zone's overlay never changes the global values.
        Values presetValues = presetGlobal;
        overlay (presetValues, pv);

        if ((std::size_t) pv.link >= file.instruments.size())
        {
            // warnedMissing is shared by the missing-instrument and missing-sample cases, so each
            // preset adds at most one such warning.
            if (! warnedMissing)
                warnings.push_back ("preset '" + preset.name + "' names an instrument that does not exist");
            warnedMissing = true;
            continue;
        }

        const auto ii = (std::size_t) pv.link;
        // Uses the same bounds rule as bagEnd, applied to the linked instrument's bags.
        const std::size_t ibEnd = std::min<std::size_t> (ii + 1 < file.instruments.size() ? file.instruments[ii + 1].bagIndex : file.instrumentBags.size() - 1,
                                                         file.instrumentBags.size() - 1);
        Values instrumentGlobal;

        for (auto ib = (std::size_t) file.instruments[ii].bagIndex; ib < ibEnd; ++ib)
        {
            const auto iv = zoneValues (file.instrumentGenerators, zoneRange (file.instrumentBags, ib, file.instrumentGenerators.size(), file.instrumentModulators), genSampleID,
                                       file.instrumentModulatorRecords);

            if (iv.link < 0)
            {
                if (ib == file.instruments[ii].bagIndex)
                    instrumentGlobal = iv;
                continue;
            }

            if ((std::size_t) iv.link >= file.samples.size())
            {
                if (! warnedMissing)
                    warnings.push_back ("preset '" + preset.name + "' names a sample that does not exist");
                warnedMissing = true;
                continue;
            }

            // The instrument's global zone comes first, then the local zone's set generators go
            // over it.
            Values values = instrumentGlobal;
            overlay (values, iv);

            Sf2Zone z;
            z.sample = iv.link;
            z.usesModulators = values.modulators || presetValues.modulators;
            z.instrumentModulators = values.mods;
            z.presetModulators = presetValues.mods;
            z.modulatorsCut = values.modsCut || presetValues.modsCut;

            // These are absolute values from the instrument level or the defaults; preset values
            // are added in the next loop.
            for (int g = 0; g < genCount; ++g)
                z.gen[(size_t) g] = values.set[(size_t) g] ? values.value[(size_t) g] : sf2DefaultGenerator (g);

            // Preset generators add to the instrument's, except those that only an instrument has.
            for (int g = 0; g < genCount; ++g)
                if (presetValues.set[(size_t) g] && presetLevelGenerator (g))
                    z.gen[(size_t) g] += presetValues.value[(size_t) g];

            // Starting from 0 to 127, the instrument range (or its default) and then the preset's
            // own range narrow the zone. The preset range is not added, because
            // presetLevelGenerator excludes it.
            applyRange (z.gen[genKeyRange], z.lowKey, z.highKey);
            applyRange (z.gen[genVelRange], z.lowVelocity, z.highVelocity);

            if (presetValues.set[genKeyRange])
                applyRange (presetValues.value[genKeyRange], z.lowKey, z.highKey);
            if (presetValues.set[genVelRange])
                applyRange (presetValues.value[genVelRange], z.lowVelocity, z.highVelocity);

            // A zone whose instrument and preset ranges do not overlap can never play, so it is
            // dropped without a warning.
            if (z.lowKey > z.highKey || z.lowVelocity > z.highVelocity)
                continue;

            // This check comes after the empty-range filter, so only kept zones count toward the
            // limit.
            if (zones.size() >= maxZonesPerPreset)
            {
                warnings.push_back ("preset '" + preset.name + "' has more than " + std::to_string (maxZonesPerPreset) + " zones; the rest are left out");
                return zones;
            }

            zones.push_back (z);
        }
    }

    return zones;
}

bool readSf2Frames (const Sf2File& file, std::uint32_t first, std::uint32_t count, std::vector<std::int16_t>& out,
                    const std::vector<std::uint8_t>* bytes)
{
    // Written as count > frames - first so that first + count cannot overflow. For example, with
    // 100 frames, first 90 and count 20 fail because 20 > 10.
    if (first > file.sampleDataFrames || count > file.sampleDataFrames - first)
        return false;

    out.assign (count, 0);
    // Each call opens a new source, either over the caller's bytes or by reopening file.path.
    std::unique_ptr<Source> source;

    if (bytes != nullptr)
        source = std::make_unique<MemorySource> (*bytes);
    else
        source = std::make_unique<FileSource> (file.path);

    // Two bytes per frame; count is at most sampleDataFrames, which is at most half of a 32-bit
    // byte size.
    std::vector<std::uint8_t> raw ((size_t) count * 2);

    if (! source->read (file.sampleDataOffset + (std::uint64_t) first * 2, raw.size(), raw.data()))
        return false;

    // Frames are little-endian 16-bit values, reinterpreted as signed.
    for (size_t i = 0; i < count; ++i)
        out[i] = (std::int16_t) u16 (raw.data() + 2 * i);

    return true;
}

} // namespace lrx::import
