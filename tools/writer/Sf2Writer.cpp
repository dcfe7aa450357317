/*
 * Builds a SoundFont 2 file, or an SF3 file when vorbis is set, in memory from an Sf2Recipe, and
 * writeSf2 saves it. encodeSf2 first lays out the sample data and the sample headers. It then
 * writes the preset and instrument lists through zones(), which appends bag, modulator and
 * generator records and advances running counts shared across a whole list. Each list then gets
 * its terminal record, so a reader can take an entry's span as the next entry's index minus its
 * own. The helpers write little-endian fields, fixed 20-byte names and padded RIFF chunks, and
 * vorbisStream turns one sample into a mono Ogg Vorbis stream.
 */
#include "Sf2Writer.h"
#include "WavWriter.h"

#include <algorithm>
#include <cstring>

#include <vorbis/vorbisenc.h>

namespace lrx::writer
{

namespace
{
    using Bytes = std::vector<std::uint8_t>;

    // Little-endian, keeping only the low 16 bits of v, so a negative value cast to uint32 leaves
    // its two's-complement low half.
    void put16 (Bytes& b, std::uint32_t v) { b.push_back ((std::uint8_t) v); b.push_back ((std::uint8_t) (v >> 8)); }
    void put32 (Bytes& b, std::uint32_t v) { put16 (b, v & 0xffff); put16 (b, v >> 16); }

    void putName (Bytes& b, const std::string& name)
    {
        // A fixed 20-byte field, zero-filled and holding at most 19 characters, so the name is
        // always terminated; "EOS" is written as 3 letters and 17 zeros.
        char raw[20] {};
        std::strncpy (raw, name.c_str(), 19);
        b.insert (b.end(), raw, raw + 20);
    }

    // The size field counts the data only; an odd-sized body gets one pad byte after it, so every
    // following chunk starts at an even offset.
    Bytes chunk (const char* id, const Bytes& data)
    {
        Bytes b (id, id + 4);
        put32 (b, (std::uint32_t) data.size());
        b.insert (b.end(), data.begin(), data.end());
        if (data.size() % 2 != 0)
            b.push_back (0);
        return b;
    }

    // A LIST chunk whose size covers the four-byte kind plus the chunks, each already padded by
    // chunk().
    Bytes list (const char* kind, const std::vector<Bytes>& chunks)
    {
        Bytes data (kind, kind + 4);
        for (const auto& c : chunks)
            data.insert (data.end(), c.begin(), c.end());
        return chunk ("LIST", data);
    }

    // One mono Ogg Vorbis stream of the frames; empty when the encoder refuses the rate.
    Bytes vorbisStream (const std::vector<std::int16_t>& frames, std::uint32_t sampleRate, float quality, int serial)
    {
        Bytes out;
        vorbis_info info;
        vorbis_info_init (&info);

        // A nonzero result means the encoder refuses this rate and quality; the empty result then
        // makes encodeSf2 give up on the whole file.
        if (vorbis_encode_init_vbr (&info, 1, (long) sampleRate, quality) != 0)
        {
            vorbis_info_clear (&info);
            return out;
        }

        vorbis_comment comment;
        vorbis_comment_init (&comment);
        vorbis_dsp_state dsp;
        vorbis_analysis_init (&dsp, &info);
        vorbis_block block;
        vorbis_block_init (&dsp, &block);
        ogg_stream_state stream;
        ogg_stream_init (&stream, serial);
        ogg_page page;
        ogg_packet packet, commentPacket, codePacket;

        auto append = [&]
        {
            out.insert (out.end(), page.header, page.header + page.header_len);
            out.insert (out.end(), page.body, page.body + page.body_len);
        };

        // The three header packets (identification, an empty comment, codebooks) are flushed at
        // once, so they sit on their own pages before any audio page.
        vorbis_analysis_headerout (&dsp, &comment, &packet, &commentPacket, &codePacket);
        ogg_stream_packetin (&stream, &packet);
        ogg_stream_packetin (&stream, &commentPacket);
        ogg_stream_packetin (&stream, &codePacket);
        while (ogg_stream_flush (&stream, &page) != 0)
            append();

        // Pulls every finished block out of the analyser, encodes it and moves each resulting
        // packet into Ogg pages; pageout only emits full pages, so a partial page waits for the
        // final flush.
        auto drain = [&]
        {
            while (vorbis_analysis_blockout (&dsp, &block) == 1)
            {
                vorbis_analysis (&block, nullptr);
                vorbis_bitrate_addblock (&block);

                while (vorbis_bitrate_flushpacket (&dsp, &packet) != 0)
                {
                    ogg_stream_packetin (&stream, &packet);
                    while (ogg_stream_pageout (&stream, &page) != 0)
                        append();
                }
            }
        };

        // Feeds the analyser at most 1024 frames at a time: 2500 frames go in as 1024, 1024 and
        // 452. Each int16 is scaled by 1/32768, so -32768 becomes -1.0 and 32767 just under 1.0.
        for (std::size_t at = 0; at < frames.size(); at += 1024)
        {
            const auto n = std::min<std::size_t> (1024, frames.size() - at);
            float** buffer = vorbis_analysis_buffer (&dsp, (int) n);
            for (std::size_t i = 0; i < n; ++i)
                buffer[0][i] = (float) frames[at + i] / 32768.0f;
            vorbis_analysis_wrote (&dsp, (int) n);
            drain();
        }

        // Writing zero frames marks the end of the stream, so the drain emits the last packets and
        // the flush writes the final partial page.
        vorbis_analysis_wrote (&dsp, 0);
        drain();
        while (ogg_stream_flush (&stream, &page) != 0)
            append();

        // The states are cleared in the reverse order of their set-up.
        ogg_stream_clear (&stream);
        vorbis_block_clear (&block);
        vorbis_dsp_clear (&dsp);
        vorbis_comment_clear (&comment);
        vorbis_info_clear (&info);
        return out;
    }

    // Bags, generators and modulators of a list of zones; linkOper ends each zone that has a link.
    void zones (const std::vector<Sf2ZoneRecipe>& list, int linkOper, Bytes& bags, Bytes& gens, Bytes& mods, int& bagCount,
                int& genCount)
    {
        // Each zone's bag records where its generators and modulators start; a modulator record is
        // 10 bytes, so mods.size() / 10 is the next modulator index. The counts carry on across
        // every zone of every preset, or instrument, that encodeSf2 passes in.
        for (const auto& z : list)
        {
            put16 (bags, (std::uint32_t) genCount);
            put16 (bags, (std::uint32_t) (mods.size() / 10));
            ++bagCount;

            for (const auto& m : z.modulators)
            {
                put16 (mods, (std::uint32_t) m.source);
                put16 (mods, (std::uint32_t) m.destination);
                // Amounts are signed; the cast keeps the 16-bit two's-complement form, so -1200 is
                // stored as 0xFB50.
                put16 (mods, (std::uint32_t) (std::uint16_t) m.amount);
                put16 (mods, (std::uint32_t) m.amountSource);
                put16 (mods, (std::uint32_t) m.transform);
            }

            for (const auto& [oper, amount] : z.generators)
            {
                put16 (gens, (std::uint32_t) oper);
                put16 (gens, (std::uint32_t) (std::uint16_t) amount);
                ++genCount;
            }

            // A link of -1 marks a global zone, which gets no link generator; otherwise the link
            // generator goes last, after the recipe's own generators.
            if (z.link >= 0)
            {
                put16 (gens, (std::uint32_t) linkOper);
                put16 (gens, (std::uint32_t) z.link);
                ++genCount;
            }
        }
    }
}

// Returns an empty vector only when a sample's Vorbis encoding fails; otherwise the bytes of a
// complete RIFF "sfbk" file.
std::vector<std::uint8_t> encodeSf2 (const Sf2Recipe& recipe)
{
    // Sample data, each sample followed by 46 zero frames.
    Bytes smpl, shdr;

    for (const auto& s : recipe.samples)
    {
        std::uint32_t start = 0, end = 0, loopOffset = 0;

        if (recipe.vorbis)
        {
            // The stream's serial is the sample's 1-based index, since every sample header written
            // so far takes 46 bytes.
            const auto stream = vorbisStream (s.frames, s.sampleRate, recipe.vorbisQuality, (int) (shdr.size() / 46) + 1);
            if (stream.empty())
                return {};
            // For SF3, start and end are byte offsets of the stream in the sample data, no zero
            // frames follow, and loopOffset stays 0, so the loop stays in frames from the sample's
            // start.
            start = (std::uint32_t) smpl.size();
            smpl.insert (smpl.end(), stream.begin(), stream.end());
            end = (std::uint32_t) smpl.size();
        }
        else
        {
            // For SF2, positions count 16-bit frames: a first sample of 100 frames spans 0 to 100,
            // and its 46 zero frames take the data to 146. The next sample then starts at 146, and
            // a loop of 10..90 in it is stored as 156..236.
            start = loopOffset = (std::uint32_t) (smpl.size() / 2);
            for (const auto v : s.frames)
                put16 (smpl, (std::uint16_t) v);
            for (int i = 0; i < 46; ++i)
                put16 (smpl, 0);
            end = start + (std::uint32_t) s.frames.size();
        }

        putName (shdr, s.name);
        put32 (shdr, start);
        put32 (shdr, end);
        put32 (shdr, loopOffset + s.loopStart);
        put32 (shdr, loopOffset + s.loopEnd);
        put32 (shdr, s.sampleRate);
        shdr.push_back ((std::uint8_t) s.originalPitch);
        shdr.push_back ((std::uint8_t) (std::int8_t) s.pitchCorrection);
        put16 (shdr, (std::uint32_t) s.sampleLink);
        // 0x10 is the compressed flag, set on every sample of an SF3 file.
        put16 (shdr, (std::uint32_t) (s.sampleType | (recipe.vorbis ? 0x10 : 0)));
    }

    // The terminal sample header: the name and 26 zero bytes make up one 46-byte record.
    putName (shdr, "EOS");
    shdr.insert (shdr.end(), 26, 0);

    Bytes phdr, pbag, pmod, pgen, inst, ibag, imod, igen;
    int bagCount = 0, genCount = 0;

    for (const auto& p : recipe.presets)
    {
        putName (phdr, p.name);
        put16 (phdr, (std::uint32_t) p.program);
        put16 (phdr, (std::uint32_t) p.bank);
        // The preset's first bag index; the next preset's index, or the one in the EOP record,
        // ends its range of bags.
        put16 (phdr, (std::uint32_t) bagCount);
        // The library, genre and morphology fields, left at zero.
        put32 (phdr, 0);
        put32 (phdr, 0);
        put32 (phdr, 0);
        // 41 is the instrument generator, which ends each preset zone that has a link.
        zones (p.zones, 41, pbag, pgen, pmod, bagCount, genCount);
    }

    // The terminal preset record, 38 bytes like the others, holds the total bag count; the extra
    // bag, modulator and generator records below close the last zone's ranges the same way.
    putName (phdr, "EOP");
    put16 (phdr, 0);
    put16 (phdr, 0);
    put16 (phdr, (std::uint32_t) bagCount);
    phdr.insert (phdr.end(), 12, 0);
    put16 (pbag, (std::uint32_t) genCount);
    put16 (pbag, (std::uint32_t) (pmod.size() / 10));
    pmod.insert (pmod.end(), 10, 0);
    pgen.insert (pgen.end(), 4, 0);

    // Instrument bags and generators are numbered from zero in their own lists.
    bagCount = genCount = 0;

    for (const auto& i : recipe.instruments)
    {
        putName (inst, i.name);
        put16 (inst, (std::uint32_t) bagCount);
        // 53 is the sample generator, which ends each instrument zone that has a link.
        zones (i.zones, 53, ibag, igen, imod, bagCount, genCount);
    }

    putName (inst, "EOI");
    put16 (inst, (std::uint32_t) bagCount);
    put16 (ibag, (std::uint32_t) genCount);
    put16 (ibag, (std::uint32_t) (imod.size() / 10));
    imod.insert (imod.end(), 10, 0);
    igen.insert (igen.end(), 4, 0);

    Bytes version;
    // ifil: major version 3 for SF3 and 2 for SF2, minor version 1.
    put16 (version, recipe.vorbis ? 3 : 2);
    put16 (version, 1);
    // INFO texts end with a zero and have an even size.
    Bytes name (recipe.name.begin(), recipe.name.end());
    // "Test" becomes 5 bytes with its terminator and 6 with the pad; "Tests" needs no pad.
    name.push_back (0);
    if (name.size() % 2 != 0)
        name.push_back (0);
    const std::string engineName = "EMU8000";
    // "EMU8000" plus its terminator is 8 bytes, already even.
    Bytes engine (engineName.begin(), engineName.end());
    engine.push_back (0);

    const auto info = list ("INFO", { chunk ("ifil", version), chunk ("isng", engine), chunk ("INAM", name) });
    const auto sdta = list ("sdta", { chunk ("smpl", smpl) });
    const auto pdta = list ("pdta", { chunk ("phdr", phdr), chunk ("pbag", pbag), chunk ("pmod", pmod), chunk ("pgen", pgen),
                                      chunk ("inst", inst), chunk ("ibag", ibag), chunk ("imod", imod), chunk ("igen", igen),
                                      chunk ("shdr", shdr) });

    Bytes body { 's', 'f', 'b', 'k' };
    for (const auto* part : { &info, &sdta, &pdta })
        body.insert (body.end(), part->begin(), part->end());

    return chunk ("RIFF", body);
}

bool writeSf2 (const std::string& utf8Path, const Sf2Recipe& recipe)
{
    const auto bytes = encodeSf2 (recipe);
    // An empty encoding means a Vorbis sample failed, and then nothing is written.
    return ! bytes.empty() && writeBytes (utf8Path, bytes);
}

} // namespace lrx::writer
