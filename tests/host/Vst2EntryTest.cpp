// The version-2 library called the way a host calls it: through its exported entry point and the
// effect structure's dispatcher, with the interface's own numbers.
#include "FileFixtures.h"
#include "HostHarness.h"
#include "writer/InstrumentWriter.h"
#include "writer/WavWriter.h"

#include <pluginterfaces/vst2.x/aeffectx.h>

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace
{
    using EntryPoint = AEffect* (*) (audioMasterCallback);

    // The interface version these test hosts report. The plug-in reports the same number for
    // effGetVstVersion.
    constexpr int hostVersion = 2400;

    // Answers only the version, sample rate and block size queries, and returns 0 for everything
    // else.
    intptr_t answeringHost (AEffect*, int opcode, int, intptr_t, void*, float)
    {
        switch (opcode)
        {
            case audioMasterVersion:      return hostVersion;
            case audioMasterGetSampleRate: return 44100;
            case audioMasterGetBlockSize: return 512;
            default:                      return 0;
        }
    }

    // A host too old to say which interface version it speaks.
    intptr_t silentHost (AEffect*, int, int, intptr_t, void*, float) { return 0; }

    // Opens the built library with RTLD_NOW, so unresolved symbols fail at open time, and closes
    // it on destruction. handle stays null when dlopen fails.
    class Vst2Library
    {
    public:
        Vst2Library() : handle (dlopen (lrxhost::vst2Path(), RTLD_NOW | RTLD_LOCAL)) {}
        ~Vst2Library() { if (handle != nullptr) dlclose (handle); }

        EntryPoint entry() const
        {
            // Returns null instead of calling dlsym on a null handle. The symbol is looked up
            // again on every call.
            return handle != nullptr ? reinterpret_cast<EntryPoint> (dlsym (handle, "VSTPluginMain")) : nullptr;
        }

        void* handle;
    };

    class Vst2Entry : public ::testing::Test
    {
    protected:
        // The order matters: library, entry point, effect created with answeringHost, then
        // effOpen. A failed ASSERT returns from SetUp with effect still null, so TearDown skips
        // effClose.
        void SetUp() override
        {
            ASSERT_NE (library.handle, nullptr) << dlerror();
            ASSERT_NE (library.entry(), nullptr);
            effect = library.entry() (answeringHost);
            ASSERT_NE (effect, nullptr);
            dispatch (effOpen);
        }

        void TearDown() override
        {
            if (effect != nullptr)
                dispatch (effClose);
        }

        intptr_t dispatch (int opcode, int index = 0, intptr_t value = 0, void* ptr = nullptr, float opt = 0.0f)
        {
            return effect->dispatcher (effect, opcode, index, value, ptr, opt);
        }

        // The buffer starts zero-filled, so a name shorter than 256 bytes stays terminated, and
        // the returned string ends at the first zero.
        std::string text (int opcode, int index = 0)
        {
            std::vector<char> buffer (256, 0);
            dispatch (opcode, index, 0, buffer.data());
            return buffer.data();
        }

        // The plug-in sets data through the pointer it receives and returns the size. A
        // non-positive size or a null pointer gives an empty vector; otherwise the bytes are
        // copied into the vector before any other call.
        std::vector<unsigned char> chunk (int which)
        {
            void* data = nullptr;
            const auto size = dispatch (effGetChunk, which, 0, &data);

            if (size <= 0 || data == nullptr)
                return {};

            const auto* bytes = static_cast<const unsigned char*> (data);
            return { bytes, bytes + size };
        }

        Vst2Library library;
        AEffect* effect = nullptr;
    };

    // Interface numbers of the requests the plug-in answers for itself.
    constexpr int opcodeGetTailSize = 52;
    constexpr int opcodeGetNumMidiInputChannels = 78;
    constexpr int opcodeGetNumMidiOutputChannels = 79;
    // Bits checked in the flags field of each output pin.
    constexpr int pinIsActive = 1 << 0;
    constexpr int pinIsStereo = 1 << 1;

    // The host's view of an output pin, with the reserved tail hosts allocate.
    struct PinProperties
    {
        // Filled by the plug-in through effGetOutputProperties. The test reads the label, flags
        // and arrangementType.
        char label[64];
        std::int32_t flags;
        std::int32_t arrangementType;
        char shortLabel[8];
        char reserved[48];
    };
}

// This test uses no fixture, so it creates and closes its effect by hand.
TEST (Vst2EntryPoint, AHostThatAnswersNoVersionGetsNoPlugin)
{
    Vst2Library library;
    ASSERT_NE (library.entry(), nullptr) << dlerror();
    // A host that answers 0 to the version query gets a null effect.
    EXPECT_EQ (library.entry() (silentHost), nullptr);

    // The same library still serves a host that answers.
    auto* effect = library.entry() (answeringHost);
    ASSERT_NE (effect, nullptr);
    // Closed directly, because no fixture TearDown runs here.
    effect->dispatcher (effect, effClose, 0, 0, nullptr, 0.0f);
}

TEST_F (Vst2Entry, EffectStructureCarriesCountsFlagsAndVersion)
{
    EXPECT_EQ (effect->magic, 0x56737450);
    EXPECT_EQ (effect->numPrograms, 1);
    EXPECT_EQ (effect->numParams, 93);
    EXPECT_EQ (effect->numInputs, 0);
    EXPECT_EQ (effect->numOutputs, 32);
    EXPECT_EQ (effect->initialDelay, 0);
    EXPECT_EQ (effect->version, 133379);
    // Four characters packed into an int, with the first character in the top byte.
    EXPECT_EQ (effect->uniqueID, (int) (('V' << 24) | ('r' << 16) | ('p' << 8) | '3'));
    EXPECT_NE (effect->processReplacing, nullptr);

    const auto flags = (int) effect->flags;
    EXPECT_NE (flags & effFlagsHasEditor, 0);
    EXPECT_NE (flags & effFlagsCanReplacing, 0);
    EXPECT_NE (flags & effFlagsProgramChunks, 0);
    EXPECT_NE (flags & effFlagsIsSynth, 0);
    // Only single-precision processReplacing is offered; the double-precision flag must be clear.
    EXPECT_EQ (flags & effFlagsCanDoubleReplacing, 0);
}

TEST_F (Vst2Entry, DispatcherAnswersIdentityQueries)
{
    EXPECT_EQ (text (effGetEffectName), "VORNTAL Piano v3");
    EXPECT_EQ (text (effGetProductString), "VORNTAL Piano v3");
    EXPECT_EQ (text (effGetVendorString), "Pellmark");
    EXPECT_EQ (dispatch (effGetVendorVersion), 133379);
    EXPECT_EQ (dispatch (effGetPlugCategory), 2);
    EXPECT_EQ (dispatch (effGetVstVersion), 2400);
    EXPECT_EQ (dispatch (opcodeGetTailSize), 0);
    // The effect takes MIDI on 16 channels and sends none.
    EXPECT_EQ (dispatch (opcodeGetNumMidiInputChannels), 16);
    EXPECT_EQ (dispatch (opcodeGetNumMidiOutputChannels), 0);
    EXPECT_EQ (dispatch (effGetCurrentMidiProgram), -1);
}

TEST_F (Vst2Entry, DispatcherAnswersCapabilityQueries)
{
    // Each capability string is paired with its expected answer: 1 for yes, -1 for no, 0 for
    // unknown.
    const struct { const char* query; intptr_t answer; } cases[] {
        { "receiveVstEvents", 1 }, { "receiveVstMidiEvent", 1 }, { "receiveVstMidiEvents", 1 },
        { "sendVstEvents", -1 }, { "sendVstMidiEvent", -1 }, { "sendVstMidiEvents", -1 },
        { "receiveVstTimeInfo", 1 }, { "conformsToWindowRules", 1 }, { "supportsViewDpiScaling", 1 },
        { "bypass", 1 }, { "openCloseAnyThread", -1 }, { "MPE", 0 },
    };

    for (const auto& c : cases)
    {
        // The dispatcher takes a non-const void*, so the query is copied into a modifiable string
        // instead of passing the literal.
        std::string query = c.query;
        EXPECT_EQ (dispatch (effCanDo, 0, 0, query.data()), c.answer) << c.query;
    }
}

TEST_F (Vst2Entry, OutputPinsNameTheirBusAndPairUpAsStereo)
{
    // pin / 2 + 1 names the bus, so pins 0 and 1 belong to "Output 1" and pins 30 and 31 to
    // "Output 16". Each label must start with that name followed by a space.
    for (int pin = 0; pin < 32; ++pin)
    {
        PinProperties properties {};
        // The pattern fill keeps untouched bytes from being zero by chance. strnlen bounds the
        // label read to 64 bytes even when it has no terminator.
        std::memset (&properties, 0x5a, sizeof (properties));
        ASSERT_EQ (dispatch (effGetOutputProperties, pin, 0, &properties), 1) << "pin " << pin;

        const std::string bus = "Output " + std::to_string (pin / 2 + 1);
        const std::string label (properties.label, strnlen (properties.label, sizeof (properties.label)));
        EXPECT_EQ (label.rfind (bus + " ", 0), 0u) << "pin " << pin << ": " << label;
        EXPECT_NE (properties.flags & pinIsActive, 0) << "pin " << pin;
        // Only the even pin, the first of each pair, carries the stereo flag, while every pin
        // reports a stereo arrangement.
        EXPECT_EQ ((properties.flags & pinIsStereo) != 0, pin % 2 == 0) << "pin " << pin;
        EXPECT_EQ (properties.arrangementType, kSpeakerArrStereo) << "pin " << pin;
    }

    PinProperties none {};
    // Pin 32 is one past the last pin and must be refused. The input side has no pins at all.
    EXPECT_EQ (dispatch (effGetOutputProperties, 32, 0, &none), 0);
    EXPECT_EQ (dispatch (effGetInputProperties, 0, 0, &none), 0);
}

TEST_F (Vst2Entry, OneProgramWithoutInstrumentsAndNameRequestsLeaveTheBufferAlone)
{
    EXPECT_EQ (effect->numPrograms, 1);

    for (const auto opcode : { (int) effGetProgramName, (int) effGetProgramNameIndexed })
    {
        char buffer[64];
        // Every byte must still hold 0x5a after the request, which shows the plug-in wrote nothing
        // into the name buffer.
        std::memset (buffer, 0x5a, sizeof (buffer));
        dispatch (opcode, 0, 0, buffer);

        for (const auto byte : buffer)
            ASSERT_EQ (byte, 0x5a) << "opcode " << opcode;
    }
}

TEST_F (Vst2Entry, ParameterSetThroughTheEffectReachesTheChunk)
{
    // Glide Time at 0.25 s: normalised 0.25 to the power 0.2 on its skewed range.
    effect->setParameter (effect, 2, std::pow (0.25f, 0.2f));
    // Parameter 18 at its top value must show up as 1 in the reverb field read below.
    effect->setParameter (effect, 18, 1.0f);

    for (const auto which : { 0, 1 })   // bank and program chunks carry the same state
    {
        // Empty path, the instrument record, group count and current group, the group records.
        const auto bytes = chunk (which);
        // Minimum size: one zero byte for the empty path, the 592-byte instrument record, and 8
        // bytes for the group count and current group.
        ASSERT_GE (bytes.size(), 1u + 592u + 8u) << "chunk " << which;
        EXPECT_EQ (bytes[0], 0);

        float glide = 0.0f;
        std::int32_t reverb = 0, groups = -1, current = 0;
        // The offsets are into the instrument record, which begins after the one path byte. The
        // normalised value 0.25^0.2 ≈ 0.758 must come back as 250 in the glide field.
        std::memcpy (&glide, bytes.data() + 1 + 44, 4);
        std::memcpy (&reverb, bytes.data() + 1 + 172, 4);
        std::memcpy (&groups, bytes.data() + 1 + 592, 4);
        std::memcpy (&current, bytes.data() + 1 + 596, 4);
        EXPECT_NEAR (glide, 250.0f, 0.01f);
        EXPECT_EQ (reverb, 1);
        ASSERT_GE (groups, 0);
        // Each group record takes 580 bytes, so two groups give 1 + 592 + 8 + 1160 = 1761 bytes.
        EXPECT_EQ (bytes.size(), 1u + 592u + 8u + 580u * (size_t) groups);
        // The current group is either -1 or a valid index.
        EXPECT_TRUE (current >= -1 && current < groups);
    }

    // Reading the parameter back gives the normalised value that was set, not the 0.25 s it stands
    // for.
    EXPECT_NEAR (effect->getParameter (effect, 2), std::pow (0.25f, 0.2f), 1.0e-6f);
}

// The wrapper must neither read nor write outside the speaker arrangements a host passes, which
// hold exactly as many speakers as they announce.
TEST_F (Vst2Entry, SpeakerArrangementRequestsStayInsideTheHostsStructures)
{
    const auto arrangementBytes = [] (int speakers)
    {
        // Size of the header up to the speakers array, plus one entry per announced speaker. Each
        // structure holds exactly the speakers it announces, so any access past them leaves the
        // allocation.
        return offsetof (LrxFstFlexibleSpeakerArrangement, speakers) + (size_t) speakers * sizeof (VstSpeakerProperties);
    };

    const auto makeArrangement = [&] (int type, int channels)
    {
        // calloc zero-fills the speaker entries. All five structures are freed at the end of the
        // test.
        auto* arrangement = static_cast<LrxFstFlexibleSpeakerArrangement*> (std::calloc (1, arrangementBytes (channels)));
        arrangement->type = type;
        arrangement->numChannels = channels;
        return arrangement;
    };

    // With sixteen output buses the plug-in offers no single arrangement to read.
    LrxFstFlexibleSpeakerArrangement* input = nullptr;
    LrxFstFlexibleSpeakerArrangement* output = nullptr;
    // The input arrangement pointer travels through value and the output through ptr; both are
    // passed by address for the plug-in to fill.
    EXPECT_EQ (dispatch (effGetSpeakerArrangement, 0, (intptr_t) &input, &output), 0);

    auto* noInput = makeArrangement (kSpeakerArrEmpty, 0);
    auto* stereo = makeArrangement (kSpeakerArrStereo, 2);
    auto* mono = makeArrangement (kSpeakerArrMono, 1);
    auto* inconsistent = makeArrangement (kSpeakerArrStereo, 1);
    auto* wide = makeArrangement (kSpeakerArrUserDefined, 40);

    // Only an empty input with a two-channel stereo output is accepted. Mono, a stereo type
    // announcing one channel, and forty user-defined speakers are refused.
    EXPECT_EQ (dispatch (effSetSpeakerArrangement, 0, (intptr_t) noInput, stereo), 1);
    EXPECT_EQ (dispatch (effSetSpeakerArrangement, 0, (intptr_t) noInput, mono), 0);
    EXPECT_EQ (dispatch (effSetSpeakerArrangement, 0, (intptr_t) noInput, inconsistent), 0);
    EXPECT_EQ (dispatch (effSetSpeakerArrangement, 0, (intptr_t) noInput, wide), 0);
    EXPECT_EQ (dispatch (effSetSpeakerArrangement, 0, (intptr_t) stereo, stereo), 0);   // no inputs to arrange
    // Accepted again after the refusals, so a refused request leaves the plug-in able to take
    // stereo.
    EXPECT_EQ (dispatch (effSetSpeakerArrangement, 0, (intptr_t) noInput, stereo), 1);

    for (auto* arrangement : { noInput, stereo, mono, inconsistent, wide })
        std::free (arrangement);

    // No request changes the number of outputs.
    EXPECT_EQ (effect->numOutputs, 32);
}

TEST_F (Vst2Entry, ProcessesEventsAndRendersFiniteBlocks)
{
    // Sample rate, block size, mains on and start process all come before any processReplacing
    // call. They are undone in reverse order at the end.
    dispatch (effSetSampleRate, 0, 0, nullptr, 48000.0f);
    dispatch (effSetBlockSize, 0, 256);
    dispatch (effMainsChanged, 0, 1);
    dispatch (effStartProcess);

    // Prefilled with 0.5, so the silence check below shows the plug-in overwrote its outputs.
    std::vector<std::vector<float>> channels (32, std::vector<float> (256, 0.5f));
    std::vector<float*> outputs;

    for (auto& channel : channels)
        outputs.push_back (channel.data());

    VstMidiEvent note {};
    note.type = kVstMidiType;
    note.byteSize = sizeof (VstMidiEvent);
    // A note-on on MIDI channel 1, key 60, velocity 100, ten frames into the block.
    note.deltaFrames = 10;
    note.midiData[0] = 0x90;
    note.midiData[1] = 60;
    note.midiData[2] = 100;

    // Laid out as a host's event list with room for exactly one event, so no variable-length
    // allocation is needed.
    struct { int numEvents; intptr_t reserved; VstEvent* events[1]; } events { 1, 0, { reinterpret_cast<VstEvent*> (&note) } };

    // The same event list is sent before every block. Blocks of 64, 1 and 200 frames are shorter
    // than the announced 256.
    for (const auto frames : { 256, 256, 64, 1, 200 })
    {
        dispatch (effProcessEvents, 0, 0, &events);
        // Inputs are null because the effect has no input pins.
        effect->processReplacing (effect, nullptr, outputs.data(), frames);

        for (const auto& channel : channels)
            for (int i = 0; i < frames; ++i)
                ASSERT_TRUE (std::isfinite (channel[(size_t) i]));
    }

    // Without an instrument the outputs are written with silence.
    for (const auto& channel : channels)
        EXPECT_EQ (channel[0], 0.0f);

    dispatch (effStopProcess);
    dispatch (effMainsChanged, 0, 0);
}

namespace
{
    // A host that starts its offline bounce after the first block, as several hosts do: it
    // answers "real time" for the process level until the test switches it.
    std::atomic<bool> hostBouncing { false };
    std::atomic<int> processLevelQuestions { 0 };

    intptr_t bouncingHost (AEffect*, int opcode, int, intptr_t, void*, float)
    {
        switch (opcode)
        {
            case audioMasterVersion:      return hostVersion;
            case audioMasterGetSampleRate: return 44100;
            case audioMasterGetBlockSize: return 512;
            case audioMasterGetCurrentProcessLevel:
                ++processLevelQuestions;
                // Counts every process-level question, so the test can tell whether the plug-in
                // asked again after the switch.
                return hostBouncing.load() ? kVstProcessLevelOffline : kVstProcessLevelRealtime;
            default:                      return 0;
        }
    }

    // An instrument that takes a while to load: 48 zones, each on a sample file of its own.
    std::string writeSlowInstrument (const lrx::testing::TempFolder& temp)
    {
        // 48 zones, each on its own two-second stereo sine of 88200 frames at 44100 Hz, so loading
        // reads 48 files.
        const auto path = temp.file ("Slow.lrx");
        auto recipe = lrx::writer::defaultInstrument();
        lrx::writer::GroupRecipe group;
        group.settings = lrx::writer::defaultGroupSettings();

        for (int z = 0; z < 48; ++z)
        {
            lrx::writer::WavRecipe wav;
            wav.channels = 2;
            wav.samples = lrx::writer::sine (440.0, 44100.0, 88200, 2);
            const auto sample = temp.file ("samples/tone" + std::to_string (z) + ".wav");
            EXPECT_TRUE (lrx::writer::writeWav (sample, wav));

            lrx::writer::ZoneRecipe zone;
            zone.sampleName = lrx::writer::relativeSampleName (path, sample);
            // Zone 0 covers 0 to 80 and zone z covers 80 + z alone, so zones 1 to 47 cover 81 to
            // 127 and the 48 zones tile 0 to 127 without overlap.
            zone.settings = lrx::writer::defaultZoneSettings (60, z == 0 ? 0 : 80 + z, z == 0 ? 80 : 80 + z);
            // The last frame of the 88200-frame sample.
            zone.settings.sampleEnd = 88199;
            group.zones.push_back (zone);
        }

        recipe.groups.push_back (group);
        std::string error;
        EXPECT_TRUE (lrx::writer::writeInstrument (recipe, path, error)) << error;
        return path;
    }
}

// The framework's wrapper asks for the process level only at the first block and at a resume; the
// plug-in asks at every block, so a bounce that starts later is rendered offline: its first
// block, meeting a load the host started with the session's state, waits for the load and plays.
TEST (Vst2ProcessLevel, AnOfflineBounceThatStartsAfterTheFirstBlockWaitsForALoad)
{
    lrx::testing::TempFolder temp;
    const auto instrument = writeSlowInstrument (temp);

    Vst2Library library;
    ASSERT_NE (library.entry(), nullptr) << dlerror();
    // Reset because the flag is global and may still be set from an earlier test.
    hostBouncing = false;
    auto* effect = library.entry() (bouncingHost);
    ASSERT_NE (effect, nullptr);

    const auto dispatch = [effect] (int opcode, int index = 0, intptr_t value = 0, void* ptr = nullptr, float opt = 0.0f)
    {
        return effect->dispatcher (effect, opcode, index, value, ptr, opt);
    };

    dispatch (effOpen);
    dispatch (effSetSampleRate, 0, 0, nullptr, 44100.0f);
    dispatch (effSetBlockSize, 0, 512);
    dispatch (effMainsChanged, 0, 1);
    dispatch (effStartProcess);

    std::vector<std::vector<float>> channels (32, std::vector<float> (512, 0.0f));
    std::vector<float*> outputs;

    for (auto& channel : channels)
        outputs.push_back (channel.data());

    // The first block, in real time.
    effect->processReplacing (effect, nullptr, outputs.data(), 512);

    // The bounce: the session's state (the instrument's path alone), then at once a block with a
    // note while the instrument loads.
    hostBouncing = true;
    // Taken after the switch, so any increase comes from a question asked once the host reports
    // offline.
    const auto questionsBefore = processLevelQuestions.load();
    // The state is the path's bytes plus a terminating zero, and the size passed includes that
    // zero.
    std::vector<char> state (instrument.begin(), instrument.end());
    state.push_back (0);
    dispatch (effSetChunk, 0, (intptr_t) state.size(), state.data());

    VstMidiEvent note {};
    note.type = kVstMidiType;
    note.byteSize = sizeof (VstMidiEvent);
    note.midiData[0] = 0x90;
    note.midiData[1] = 60;
    note.midiData[2] = 127;
    struct { int numEvents; intptr_t reserved; VstEvent* events[1]; } events { 1, 0, { reinterpret_cast<VstEvent*> (&note) } };
    dispatch (effProcessEvents, 0, 0, &events);
    // Sent right after effSetChunk, so this block meets the load the chunk started.
    effect->processReplacing (effect, nullptr, outputs.data(), 512);

    float peak = 0.0f;
    // Only the left channel of the first bus is measured.
    for (const auto x : channels[0])
        peak = std::max (peak, std::fabs (x));

    EXPECT_GT (processLevelQuestions.load(), questionsBefore) << "the plug-in did not ask the host again";
    EXPECT_GT (peak, 0.01f) << "the offline block did not wait for the load";

    dispatch (effStopProcess);
    dispatch (effMainsChanged, 0, 0);
    dispatch (effClose);
    // Leaves the global flag in its real-time state for whatever runs next.
    hostBouncing = false;
}
