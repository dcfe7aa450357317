#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace lrx::import
{

// SoundFont 2 generator numbers that the import reads.
enum Sf2Gen : int
{
    genStartAddrsOffset = 0, genEndAddrsOffset = 1, genStartloopAddrsOffset = 2, genEndloopAddrsOffset = 3,
    genStartAddrsCoarseOffset = 4, genModLfoToPitch = 5, genVibLfoToPitch = 6, genModEnvToPitch = 7,
    genInitialFilterFc = 8, genInitialFilterQ = 9, genModLfoToFilterFc = 10, genModEnvToFilterFc = 11,
    genEndAddrsCoarseOffset = 12, genModLfoToVolume = 13, genChorusEffectsSend = 15, genReverbEffectsSend = 16,
    genPan = 17, genDelayModLFO = 21, genFreqModLFO = 22, genDelayVibLFO = 23, genFreqVibLFO = 24,
    genDelayModEnv = 25, genAttackModEnv = 26, genHoldModEnv = 27, genDecayModEnv = 28, genSustainModEnv = 29,
    genReleaseModEnv = 30, genKeynumToModEnvHold = 31, genKeynumToModEnvDecay = 32,
    genDelayVolEnv = 33, genAttackVolEnv = 34, genHoldVolEnv = 35, genDecayVolEnv = 36, genSustainVolEnv = 37,
    genReleaseVolEnv = 38, genKeynumToVolEnvHold = 39, genKeynumToVolEnvDecay = 40, genInstrument = 41,
    genKeyRange = 43, genVelRange = 44, genStartloopAddrsCoarseOffset = 45, genKeynum = 46, genVelocity = 47,
    genInitialAttenuation = 48, genEndloopAddrsCoarseOffset = 50, genCoarseTune = 51, genFineTune = 52,
    genSampleID = 53, genSampleModes = 54, genScaleTuning = 56, genExclusiveClass = 57,
    genOverridingRootKey = 58, genCount = 61
};

struct Sf2SampleHeader
{
    std::string name;
    // Frames in the sample chunk; for an SF3 compressed sample, start and end are byte offsets
    // of its Ogg stream in the chunk and the loop is in frames from the decoded sample's start.
    std::uint32_t start = 0, end = 0, loopStart = 0, loopEnd = 0;
    std::uint32_t sampleRate = 0;
    int originalPitch = 60;
    int pitchCorrection = 0;        // cents
    int sampleLink = 0;
    int sampleType = 1;             // 1 mono, 2 right, 4 left, 8 linked; 0x10 compressed (SF3); 0x8000 ROM

    bool compressed() const { return (sampleType & 0x10) != 0; }
};

struct Sf2Bag { std::uint16_t generatorIndex = 0, modulatorIndex = 0; };
struct Sf2GeneratorRecord { std::uint16_t oper = 0; std::uint16_t amount = 0; };

struct Sf2PresetHeader
{
    std::string name;
    int program = 0, bank = 0;
    std::uint16_t bagIndex = 0;
};

struct Sf2InstrumentHeader
{
    std::string name;
    std::uint16_t bagIndex = 0;
};

// A modulator record: source and amount source operators (controller index in bits 0-6, bit 7
// a MIDI controller, bit 8 falling, bit 9 bipolar, curve in bits 10-15), the generator it moves,
// its amount and transform.
struct Sf2Modulator
{
    std::uint16_t source = 0, destination = 0;
    int amount = 0;
    std::uint16_t amountSource = 0, transform = 0;

    // Modulators of one kind replace (instrument) or add to (preset) each other.
    bool sameKind (const Sf2Modulator& o) const
    {
        return source == o.source && destination == o.destination && amountSource == o.amountSource && transform == o.transform;
    }

    bool operator== (const Sf2Modulator&) const = default;
};

// The modulators a zone keeps at most (each of its lists); the rest are left out.
constexpr std::size_t maxModulatorsPerZone = 32;

// One zone as the synthesiser would play it: the sample and every generator after the preset's
// values were added to the instrument's (global zones and defaults included).
struct Sf2Zone
{
    int sample = -1;
    int lowKey = 0, highKey = 127, lowVelocity = 0, highVelocity = 127;
    std::array<int, genCount> gen {};
    bool usesModulators = false;    // the zone or one of its global zones carries modulators

    // The instrument zone's modulators over its global zone's (one of a kind replaces the
    // other), and the same for the preset zone; modulatorsCut when a list was longer than
    // maxModulatorsPerZone.
    std::vector<Sf2Modulator> instrumentModulators, presetModulators;
    bool modulatorsCut = false;
};

// The parsed hydra and where the sample data lies. Sample frames are read from the file on demand.
struct Sf2File
{
    std::string path;
    std::string name;
    std::uint64_t sampleDataOffset = 0;     // file offset of the 16-bit "smpl" data
    std::uint32_t sampleDataFrames = 0;
    std::uint32_t sampleDataBytes = 0;
    std::vector<Sf2PresetHeader> presets;   // without the terminal record
    std::vector<Sf2Bag> presetBags;
    std::vector<Sf2GeneratorRecord> presetGenerators;
    std::size_t presetModulators = 0;
    std::vector<Sf2Modulator> presetModulatorRecords;
    std::vector<Sf2InstrumentHeader> instruments;
    std::vector<Sf2Bag> instrumentBags;
    std::vector<Sf2GeneratorRecord> instrumentGenerators;
    std::size_t instrumentModulators = 0;
    std::vector<Sf2Modulator> instrumentModulatorRecords;
    std::vector<Sf2SampleHeader> samples;   // without the terminal record
    std::vector<std::string> warnings;
};

// Reads the structure of an SF2 file. False with a one-line reason when it is not a SoundFont 2
// file or its structure cannot be trusted (chunks beyond the file, bag indices out of order or
// range). Samples whose frames lie outside the sample data are kept and reported by the import.
bool readSf2 (const std::string& path, Sf2File& file, std::string& error);

// The same from bytes in memory (the fuzzer and the reader share it); the sample data is then
// read from the same bytes by readSf2Frames with an empty path.
bool readSf2 (const std::vector<std::uint8_t>& bytes, Sf2File& file, std::string& error);

// The zones of preset index p (into file.presets). Zones without a sample, or whose instrument
// or sample does not exist, are dropped with a warning.
std::vector<Sf2Zone> presetZones (const Sf2File& file, std::size_t p, std::vector<std::string>& warnings);

// Reads frames [first, first + count) of the 16-bit sample data; false when they are not all in
// the file. bytes: the file's bytes when it was read from memory, else null.
bool readSf2Frames (const Sf2File& file, std::uint32_t first, std::uint32_t count, std::vector<std::int16_t>& out,
                    const std::vector<std::uint8_t>* bytes = nullptr);

// Decodes an SF3 compressed sample (an Ogg Vorbis stream, mono) into 16-bit frames. False with
// a one-line reason when the stream lies outside the sample data, is not mono Ogg Vorbis, is
// damaged, or decodes to more than maxFrames frames (decoding stops there: a hostile stream
// cannot make it allocate more). bytes: as for readSf2Frames.
bool decodeSf2CompressedSample (const Sf2File& file, const Sf2SampleHeader& sample, std::uint32_t maxFrames,
                                std::vector<std::int16_t>& out, std::string& error,
                                const std::vector<std::uint8_t>* bytes = nullptr);

// The modulator records of a pmod or imod chunk (10 bytes each).
std::vector<Sf2Modulator> sf2ModulatorRecords (const std::vector<std::uint8_t>& raw);

// Lays a zone's modulators over those of its global zone: one of the same kind replaces the
// other, the rest are appended up to maxModulatorsPerZone (cut is set when some are left out).
void overlaySf2Modulators (std::vector<Sf2Modulator>& base, const std::vector<Sf2Modulator>& zone, bool& cut);

// The default value of each generator.
int sf2DefaultGenerator (int oper);

} // namespace lrx::import
