// The CLAP build as a CLAP host sees it: the module's entry and factory, ports, parameters,
// notes, MIDI and parameter changes at their samples, state, the real-time rules of process, the
// editor, and the same MIDI rendering the very same samples as the VST3 build.
#include "ClapHost.h"
#include "HostHarness.h"

#include "AudioThreadWatchdog.h"
#include "writer/InstrumentWriter.h"
#include "writer/WavWriter.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include <cmath>
#include <cstddef>
#include <dlfcn.h>
#include <set>

using lrxclaphost::Instance;
using lrxclaphost::Module;

namespace
{
    constexpr double toneFrequency = 261.6;   // the sample's pitch, played at key 60
    constexpr double rate = 44100.0;
    constexpr std::uint32_t blockSize = 512;

    // Built modules copied into a folder of their own as "Player", beside an instruments folder
    // that both find by that name: every instance starts loading the tone instrument at once.
    // The framework's windows use window-manager atoms that a bare X server (Xvfb without a window
    // manager) does not have; a desktop with a window manager has them. They are made before the
    // plug-in's framework first looks them up, on a connection held open so the server keeps them.
    struct WindowManagerAtoms
    {
        Display* display = XOpenDisplay (nullptr);

        WindowManagerAtoms()
        {
            if (display != nullptr)
                for (const auto* name : { "WM_PROTOCOLS", "WM_DELETE_WINDOW", "WM_TAKE_FOCUS", "WM_CHANGE_STATE", "WM_STATE",
                                          "_NET_WM_PING", "_NET_WM_WINDOW_TYPE", "_NET_WM_STATE", "_NET_WM_STATE_HIDDEN",
                                          "_NET_FRAME_EXTENTS", "_NET_WORKAREA", "_MOTIF_WM_HINTS" })
                    XInternAtom (display, name, False);
        }

        ~WindowManagerAtoms()
        {
            if (display != nullptr)
                XCloseDisplay (display);
        }
    };

    struct Installation
    {
        WindowManagerAtoms atoms;
        juce::File root;
        juce::File clap;
        juce::File vst3;
        std::unique_ptr<Module> module;

        Installation()
        {
            root = juce::File::createTempFile ("lrx-clap");
            root.createDirectory();

            clap = root.getChildFile ("Player.clap");
            juce::File (LRX_CLAP_PATH).copyFileTo (clap);

            vst3 = root.getChildFile ("Player.vst3");
            juce::File (LRX_VST3_PATH).copyDirectoryTo (vst3);
            const auto binaries = vst3.getChildFile ("Contents").getChildFile ("x86_64-linux");
            binaries.getChildFile ("VORNTAL_Piano_v3.so").moveFileTo (binaries.getChildFile ("Player.so"));

            const auto folder = root.getChildFile ("Player.instruments");
            folder.createDirectory();
            const auto wav = folder.getChildFile ("Tone.wav");
            lrx::writer::WavRecipe tone;
            tone.samples = lrx::writer::sine (toneFrequency, rate, 3 * (std::size_t) rate, 1);
            EXPECT_TRUE (lrx::writer::writeWav (wav.getFullPathName().toStdString(), tone));

            auto recipe = lrx::writer::defaultInstrument();
            recipe.name = "Tone";
            lrx::writer::GroupRecipe group;
            group.settings = lrx::writer::defaultGroupSettings();
            group.settings.active = 1;
            group.zones.push_back ({ "Tone.wav", {}, lrx::writer::defaultZoneSettings (60), {} });
            recipe.groups.push_back (group);
            std::string error;
            EXPECT_TRUE (lrx::writer::writeInstrument (recipe, folder.getChildFile ("Tone.lrx").getFullPathName().toStdString(), error)) << error;

            module = std::make_unique<Module> (clap.getFullPathName().toStdString());
        }

        ~Installation()
        {
            module.reset();
            root.deleteRecursively();
        }
    };

    std::unique_ptr<Installation>& installationSlot()
    {
        static std::unique_ptr<Installation> slot;
        return slot;
    }

    Installation& installation()
    {
        auto& slot = installationSlot();

        if (slot == nullptr)
            slot = std::make_unique<Installation>();

        return *slot;
    }

    Module& clapModule() { return *installation().module; }

    // The module goes before the framework shuts down at the end of the test main.
    class InstallationEnvironment : public ::testing::Environment
    {
    public:
        void TearDown() override { installationSlot().reset(); }
    };

    [[maybe_unused]] const auto* const environment = ::testing::AddGlobalTestEnvironment (new InstallationEnvironment());

    // The CLAP id of a parameter from the ID the other formats use: the control number, and for
    // group parameters "<group> <control>" one thousand per group counted from 1 plus the control.
    clap_id clapIdFor (const std::string& id)
    {
        const auto blank = id.find (' ');

        if (blank == std::string::npos)
            return (clap_id) std::stoi (id);

        return (clap_id) ((std::stoi (id.substr (0, blank)) + 1) * 1000 + std::stoi (id.substr (blank + 1)));
    }

    std::unique_ptr<Instance> activeInstance (bool offline)
    {
        auto instance = std::make_unique<Instance> (clapModule(), offline);

        if (instance->plugin == nullptr)
        {
            ADD_FAILURE() << "cannot create the plug-in: " << clapModule().error();
            return {};
        }

        EXPECT_TRUE (instance->activate (rate, blockSize));
        return instance;
    }

    // Frequency from the rising zero crossings of a stretch, interpolated between samples.
    double measureFrequency (const std::vector<float>& samples)
    {
        double first = -1.0, last = -1.0;
        int crossings = 0;

        for (size_t i = 1; i < samples.size(); ++i)
        {
            if (samples[i - 1] < 0.0f && samples[i] >= 0.0f)
            {
                const auto at = (double) (i - 1) + samples[i - 1] / (double) (samples[i - 1] - samples[i]);

                if (first < 0.0)
                    first = at;
                else
                    ++crossings;

                last = at;
            }
        }

        return crossings > 0 ? rate * crossings / (last - first) : 0.0;
    }

    double levelDb (const std::vector<float>& samples, size_t from, size_t to)
    {
        double sum = 0.0;

        for (size_t i = from; i < to; ++i)
            sum += (double) samples[i] * samples[i];

        return 10.0 * std::log10 (std::max (sum / (double) std::max<size_t> (1, to - from), 1.0e-20));
    }

    void append (std::vector<std::vector<float>>& recording, const Instance& instance, std::uint32_t frames)
    {
        recording.resize (Instance::numChannels);

        for (size_t c = 0; c < (size_t) Instance::numChannels; ++c)
            recording[c].insert (recording[c].end(), instance.outputs[c].begin(), instance.outputs[c].begin() + frames);
    }
}

//==================================================================================================
// Our declarations of the interface against the published layout (x86-64): the size and a field
// offset of each structure the module and its hosts exchange. A wrong field here breaks every host.
TEST (ClapAbi, LayoutsMatchThePublishedInterface)
{
    struct Layout { const char* name; size_t size, expectedSize, offset, expectedOffset; };
    const Layout layouts[] = {
        { "event header", sizeof (clap_event_header_t), 16, offsetof (clap_event_header_t, flags), 12 },
        { "note", sizeof (clap_event_note_t), 40, offsetof (clap_event_note_t, velocity), 32 },
        { "param value", sizeof (clap_event_param_value_t), 56, offsetof (clap_event_param_value_t, value), 48 },
        { "transport", sizeof (clap_event_transport_t), 104, offsetof (clap_event_transport_t, tsig_num), 100 },
        { "midi", sizeof (clap_event_midi_t), 24, offsetof (clap_event_midi_t, data), 18 },
        { "audio buffer", sizeof (clap_audio_buffer_t), 32, offsetof (clap_audio_buffer_t, constant_mask), 24 },
        { "process", sizeof (clap_process_t), 64, offsetof (clap_process_t, out_events), 56 },
        { "host", sizeof (clap_host_t), 88, offsetof (clap_host_t, request_callback), 80 },
        { "descriptor", sizeof (clap_plugin_descriptor_t), 88, offsetof (clap_plugin_descriptor_t, features), 80 },
        { "plugin", sizeof (clap_plugin_t), 96, offsetof (clap_plugin_t, on_main_thread), 88 },
        { "entry", sizeof (clap_plugin_entry_t), 40, offsetof (clap_plugin_entry_t, get_factory), 32 },
        { "param info", sizeof (clap_param_info_t), 1320, offsetof (clap_param_info_t, min_value), 1296 },
        { "audio port info", sizeof (clap_audio_port_info_t), 288, offsetof (clap_audio_port_info_t, port_type), 272 },
        { "note port info", sizeof (clap_note_port_info_t), 268, offsetof (clap_note_port_info_t, name), 12 },
        { "window", sizeof (clap_window_t), 16, offsetof (clap_window_t, x11), 8 },
        { "gui", sizeof (clap_plugin_gui_t), 15 * sizeof (void*), offsetof (clap_plugin_gui_t, hide), 14 * sizeof (void*) },
        { "params", sizeof (clap_plugin_params_t), 6 * sizeof (void*), offsetof (clap_plugin_params_t, flush), 5 * sizeof (void*) },
    };

    for (const auto& l : layouts)
    {
        EXPECT_EQ (l.size, l.expectedSize) << l.name;
        EXPECT_EQ (l.offset, l.expectedOffset) << l.name;
    }
}

TEST (ClapModule, ExportsOneEntryWithAFactoryOfOnePlugin)
{
    auto& module = clapModule();
    ASSERT_TRUE (module.ok()) << module.error();

    EXPECT_EQ (module.entry->clap_version.major, 1u);
    EXPECT_EQ (module.entry->get_factory ("clap.no-such-factory"), nullptr);

    // Only the CLAP entry: nothing of the other formats is exported from this module.
    for (const char* symbol : { "VSTPluginMain", "GetPluginFactory", "lv2_descriptor", "createPluginFilter" })
        EXPECT_EQ (dlsym (module.handle, symbol), nullptr) << symbol;

    const auto* factory = module.factory;
    ASSERT_EQ (factory->get_plugin_count (factory), 1u);
    EXPECT_EQ (factory->get_plugin_descriptor (factory, 1), nullptr);

    const auto* d = factory->get_plugin_descriptor (factory, 0);
    ASSERT_NE (d, nullptr);
    EXPECT_EQ (d->clap_version.major, 1u);
    EXPECT_STREQ (d->id, "com.pellmark.vorntal-piano-v3");
    EXPECT_STREQ (d->name, "VORNTAL Piano v3");
    EXPECT_STREQ (d->vendor, "Pellmark");
    EXPECT_STREQ (d->version, "2.9.3");

    std::set<std::string> features;

    for (auto* f = d->features; f != nullptr && *f != nullptr; ++f)
        features.insert (*f);

    EXPECT_EQ (features, (std::set<std::string> { "instrument", "sampler", "stereo" }));

    clap_host_t host {};
    host.clap_version = CLAP_VERSION_INIT;
    host.get_extension = [] (const clap_host_t*, const char*) -> const void* { return nullptr; };
    EXPECT_EQ (factory->create_plugin (factory, &host, "com.pellmark.other"), nullptr);
    EXPECT_EQ (factory->create_plugin (factory, &host, nullptr), nullptr);
}

TEST (ClapPlugin, PortsParametersLatencyAndTail)
{
    Instance instance (clapModule());
    ASSERT_NE (instance.plugin, nullptr);

    const auto* ports = instance.extension<clap_plugin_audio_ports_t> (CLAP_EXT_AUDIO_PORTS);
    ASSERT_NE (ports, nullptr);
    EXPECT_EQ (ports->count (instance.plugin, true), 0u);
    ASSERT_EQ (ports->count (instance.plugin, false), 16u);

    for (std::uint32_t i = 0; i < 16; ++i)
    {
        clap_audio_port_info_t info {};
        ASSERT_TRUE (ports->get (instance.plugin, i, false, &info));
        EXPECT_EQ (info.id, i);
        EXPECT_EQ (std::string (info.name), "Output " + std::to_string (i + 1));
        EXPECT_EQ (info.channel_count, 2u);
        EXPECT_STREQ (info.port_type, CLAP_PORT_STEREO);
        EXPECT_EQ ((info.flags & CLAP_AUDIO_PORT_IS_MAIN) != 0, i == 0);
    }

    clap_audio_port_info_t beyond {};
    EXPECT_FALSE (ports->get (instance.plugin, 16, false, &beyond));

    const auto* notePorts = instance.extension<clap_plugin_note_ports_t> (CLAP_EXT_NOTE_PORTS);
    ASSERT_NE (notePorts, nullptr);
    ASSERT_EQ (notePorts->count (instance.plugin, true), 1u);
    EXPECT_EQ (notePorts->count (instance.plugin, false), 0u);
    clap_note_port_info_t notes {};
    ASSERT_TRUE (notePorts->get (instance.plugin, 0, true, &notes));
    EXPECT_EQ (notes.supported_dialects & (CLAP_NOTE_DIALECT_CLAP | CLAP_NOTE_DIALECT_MIDI),
               (std::uint32_t) (CLAP_NOTE_DIALECT_CLAP | CLAP_NOTE_DIALECT_MIDI));

    // The same parameters as the other formats, in the same order, with the same ranges and
    // defaults; values and texts go both ways.
    const auto* params = instance.extension<clap_plugin_params_t> (CLAP_EXT_PARAMS);
    ASSERT_NE (params, nullptr);
    const auto& table = lrxhost::expectedParameters();
    ASSERT_EQ (params->count (instance.plugin), (std::uint32_t) table.size());
    std::set<clap_id> ids;

    for (std::uint32_t i = 0; i < table.size(); ++i)
    {
        const auto& row = table[i];
        SCOPED_TRACE (row.id);
        clap_param_info_t info {};
        ASSERT_TRUE (params->get_info (instance.plugin, i, &info));
        EXPECT_EQ (info.id, clapIdFor (row.id));
        EXPECT_STREQ (info.name, row.name);
        EXPECT_FLOAT_EQ ((float) info.min_value, row.isBool ? 0.0f : row.minimum);
        EXPECT_FLOAT_EQ ((float) info.max_value, row.isBool ? 1.0f : row.maximum);
        EXPECT_NEAR (info.default_value, row.isBool ? (row.defaultValue != 0.0f ? 1.0 : 0.0) : row.defaultValue, 1.0e-5);
        EXPECT_EQ ((info.flags & CLAP_PARAM_IS_STEPPED) != 0, row.isBool);
        EXPECT_NE (info.flags & CLAP_PARAM_IS_AUTOMATABLE, 0u);
        ids.insert (info.id);

        double value = -1.0;
        ASSERT_TRUE (params->get_value (instance.plugin, info.id, &value));
        EXPECT_NEAR (value, info.default_value, 1.0e-5);

        for (const auto probe : { info.min_value, info.max_value })
        {
            char text[64] {};
            ASSERT_TRUE (params->value_to_text (instance.plugin, info.id, probe, text, sizeof (text)));
            double back = -1.0;
            ASSERT_TRUE (params->text_to_value (instance.plugin, info.id, text, &back)) << text;
            EXPECT_NEAR (back, probe, 0.01 * (info.max_value - info.min_value)) << text;
        }
    }

    EXPECT_EQ (ids.size(), table.size());

    double value = 0.0;
    char text[8] {};
    EXPECT_FALSE (params->get_value (instance.plugin, 999, &value));
    EXPECT_FALSE (params->value_to_text (instance.plugin, 999, 0.0, text, sizeof (text)));
    EXPECT_FALSE (params->text_to_value (instance.plugin, 2, "loud", &value));
    EXPECT_FALSE (params->value_to_text (instance.plugin, 2, std::nan (""), text, sizeof (text)));

    // A short buffer gets a cut, terminated text.
    ASSERT_TRUE (params->value_to_text (instance.plugin, 2, -59.5, text, 4));
    EXPECT_LT (std::strlen (text), 4u);

    const auto* latency = instance.extension<clap_plugin_latency_t> (CLAP_EXT_LATENCY);
    const auto* tail = instance.extension<clap_plugin_tail_t> (CLAP_EXT_TAIL);
    ASSERT_NE (latency, nullptr);
    ASSERT_NE (tail, nullptr);
    EXPECT_EQ (latency->get (instance.plugin), 0u);
    EXPECT_EQ (tail->get (instance.plugin), 0u);
}

TEST (ClapPlugin, RefusesActivationOutsideItsBoundsAndBlocksAboveTheMaximum)
{
    Instance instance (clapModule());
    ASSERT_NE (instance.plugin, nullptr);
    EXPECT_FALSE (instance.plugin->activate (instance.plugin, 0.0, 1, 512));
    EXPECT_FALSE (instance.plugin->activate (instance.plugin, 44100.0, 1, 0));
    ASSERT_TRUE (instance.activate (rate, 256));
    EXPECT_EQ (instance.process (256), CLAP_PROCESS_CONTINUE);
    EXPECT_EQ (instance.process (257), CLAP_PROCESS_ERROR);
}

//==================================================================================================
// A note sent as a CLAP note event or as MIDI starts at its offset in the block and sounds at its
// key's pitch; its note-off (or a choke) ends it.
TEST (ClapPlugin, NotesStartAtTheirOffsetAtTheKeysPitch)
{
    struct Case { const char* name; bool asMidi; std::uint32_t offset; int key; bool choke; };
    const Case cases[] = {
        { "CLAP note", false, 100, 60, false },
        { "MIDI note", true, 301, 72, false },
        { "CLAP note, choked", false, 0, 67, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto instance = activeInstance (true);
        ASSERT_NE (instance, nullptr);

        if (c.asMidi)
            instance->midi (c.offset, 0x90, (std::uint8_t) c.key, 100);
        else
            instance->noteOn (c.offset, c.key, 100.0 / 127.0);

        ASSERT_EQ (instance->process (blockSize), CLAP_PROCESS_CONTINUE);
        const auto& left = instance->outputs[0];

        for (std::uint32_t i = 0; i < c.offset; ++i)
            ASSERT_EQ (left[i], 0.0f) << "sound before the note, at " << i;

        EXPECT_GT (levelDb (left, c.offset, blockSize), -40.0);

        std::vector<float> held;

        for (int b = 0; b < 20; ++b)
        {
            instance->process (blockSize);
            held.insert (held.end(), instance->outputs[0].begin(), instance->outputs[0].end());
        }

        const auto expected = toneFrequency * std::pow (2.0, (c.key - 60) / 12.0);
        EXPECT_NEAR (measureFrequency (held), expected, expected * 0.002);
        const auto heldLevel = levelDb (held, 0, held.size());

        if (c.choke)
            instance->noteChoke (0, c.key);
        else if (c.asMidi)
            instance->midi (0, 0x80, (std::uint8_t) c.key, 0);
        else
            instance->noteOff (0, c.key);

        std::vector<float> after;

        for (int b = 0; b < 200; ++b)
        {
            instance->process (blockSize);
            after.assign (instance->outputs[0].begin(), instance->outputs[0].end());
        }

        EXPECT_LT (levelDb (after, 0, after.size()), heldLevel - 60.0);
    }
}

// A parameter change in the middle of a block takes effect at its sample: the block renders as
// the same block split at that sample with the change at the start of the second part.
TEST (ClapPlugin, ParameterEventsApplyAtTheirSample)
{
    constexpr std::uint32_t at = 200;
    constexpr clap_id gain = 2;

    auto whole = activeInstance (true);
    auto split = activeInstance (true);
    auto unchanged = activeInstance (true);
    ASSERT_TRUE (whole && split && unchanged);

    std::vector<std::vector<float>> a, b, c;

    whole->noteOn (0, 60, 0.8);
    whole->parameter (at, gain, -20.0);
    whole->process (blockSize);
    append (a, *whole, blockSize);

    split->noteOn (0, 60, 0.8);
    split->process (at);
    append (b, *split, at);
    split->parameter (0, gain, -20.0);
    split->process (blockSize - at);
    append (b, *split, blockSize - at);

    unchanged->noteOn (0, 60, 0.8);
    unchanged->process (blockSize);
    append (c, *unchanged, blockSize);

    for (size_t channel = 0; channel < 2; ++channel)
    {
        EXPECT_EQ (a[channel], b[channel]) << "channel " << channel;

        for (std::uint32_t i = 0; i < at; ++i)
            ASSERT_EQ (a[channel][i], c[channel][i]) << "changed before its sample, at " << i;
    }

    EXPECT_NE (a[0], c[0]);

    double value = 0.0;
    ASSERT_TRUE (whole->extension<clap_plugin_params_t> (CLAP_EXT_PARAMS)->get_value (whole->plugin, gain, &value));
    EXPECT_NEAR (value, -20.0, 1.0e-4);
}

// Parameter changes outside processing arrive through flush; the saved state carries the
// instrument and its settings into a new instance, which saves the very same bytes. Damaged
// states are refused or survived.
TEST (ClapPlugin, StateRestoresInstrumentAndSettingsIntoANewInstance)
{
    auto first = activeInstance (true);
    ASSERT_NE (first, nullptr);
    first->process (blockSize);   // offline: waits for the instrument

    first->parameter (0, 1, 0.5);       // glide time, s
    first->parameter (0, 407, 0.25);    // delay mix
    first->parameter (0, 1101, 1.5);    // group 1 attack
    first->flush();
    EXPECT_NEAR (first->parameterValue (1), 0.5, 1.0e-5);
    EXPECT_NEAR (first->parameterValue (407), 0.25, 1.0e-5);

    const auto saved = first->saveState();
    const auto chunk = lrxhost::parseChunk (juce::MemoryBlock (saved.data(), saved.size()));
    ASSERT_TRUE (chunk.wellFormed);
    EXPECT_TRUE (juce::String (chunk.path).endsWith ("Tone.lrx")) << chunk.path;
    EXPECT_FLOAT_EQ (chunk.field<float> (44), 500.0f);    // glide time, kept in ms
    EXPECT_FLOAT_EQ (chunk.field<float> (152), 0.25f);    // delay mix

    auto second = activeInstance (true);
    ASSERT_NE (second, nullptr);
    ASSERT_TRUE (second->loadState (saved));
    second->process (blockSize);
    EXPECT_EQ (second->saveState(), saved);

    // Cut short, or noise: refused or ignored, and the instance still plays.
    auto third = activeInstance (true);
    ASSERT_NE (third, nullptr);
    const std::vector<std::uint8_t> cut (saved.begin(), saved.begin() + (long) saved.size() / 2);
    third->loadState (cut);
    std::vector<std::uint8_t> noise (5000);

    for (size_t i = 0; i < noise.size(); ++i)
        noise[i] = (std::uint8_t) (i * 7919u >> 3);

    third->loadState (noise);
    third->loadState ({});
    third->noteOn (0, 60, 1.0);
    EXPECT_EQ (third->process (blockSize), CLAP_PROCESS_CONTINUE);

    for (const auto& channel : third->outputs)
        for (const auto sample : channel)
            ASSERT_TRUE (std::isfinite (sample));
}

// process, with notes, MIDI, parameter changes at offsets and a transport, neither allocates
// nor locks nor touches files.
TEST (ClapPlugin, ProcessNeitherAllocatesNorLocks)
{
    auto instance = activeInstance (false);
    ASSERT_NE (instance, nullptr);

    // Real time: wait for the instrument to sound.
    bool sounding = false;

    for (int attempt = 0; attempt < 400 && ! sounding; ++attempt)
    {
        instance->noteOn (0, 60, 1.0);
        instance->process (blockSize);
        sounding = levelDb (instance->outputs[0], 0, blockSize) > -60.0;
        instance->noteOff (0, 60);
        juce::Thread::sleep (10);
    }

    ASSERT_TRUE (sounding);

    clap_event_transport_t transport {};
    transport.header = { sizeof (transport), 0, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_TRANSPORT, 0 };
    transport.flags = CLAP_TRANSPORT_HAS_TEMPO | CLAP_TRANSPORT_HAS_TIME_SIGNATURE | CLAP_TRANSPORT_IS_PLAYING
                    | CLAP_TRANSPORT_HAS_BEATS_TIMELINE;
    transport.tempo = 96.0;
    transport.tsig_num = 3;
    transport.tsig_denom = 4;

    instance->watchRealtime = true;
    watchdog::reset();

    for (std::uint32_t block = 0; block < 100; ++block)
    {
        instance->noteOn (block % 7, 48 + (int) (block % 24), 0.7);
        instance->midi (100, 0xb0, 10, (std::uint8_t) (block % 128));
        instance->midi (150, 0xe0, 0, (std::uint8_t) (block % 128));
        instance->parameter (200 + block, 2, -6.0 * (double) (block % 3));
        instance->parameter (300, 1105, 0.5 * (double) (block % 4));
        instance->noteOff (400, 48 + (int) ((block + 20) % 24));
        transport.song_pos_beats = (clap_beattime) block * CLAP_BEATTIME_FACTOR / 4;
        ASSERT_EQ (instance->process (blockSize, &transport), CLAP_PROCESS_CONTINUE);
    }

    instance->watchRealtime = false;
    const auto report = watchdog::report();
    EXPECT_EQ (report.total(), 0u) << report.describe();
}

// The host's transport reaches the engine as a play head does in the other formats: a delay synced
// to one beat echoes a short note one beat later at the transport's tempo and time signature
// (a quarter at 120 without a transport, the engine's default).
TEST (ClapPlugin, TransportTempoAndTimeSignatureReachTheEngine)
{
    const auto folder = installation().root.getChildFile ("Echo");
    folder.createDirectory();
    lrx::writer::WavRecipe burst;
    burst.samples = lrx::writer::sine (toneFrequency, rate, 441, 1);
    ASSERT_TRUE (lrx::writer::writeWav (folder.getChildFile ("Burst.wav").getFullPathName().toStdString(), burst));

    auto recipe = lrx::writer::defaultInstrument();
    recipe.name = "Echo";
    recipe.settings.delayEnable = 1;
    recipe.settings.delaySyncLeft = 3;    // one beat: a quarter in 4/4, an eighth in 3/8
    recipe.settings.delaySyncRight = 3;
    recipe.settings.delayFeedback = 0.0f;
    recipe.settings.delayMix = 0.5f;
    lrx::writer::GroupRecipe group;
    group.settings = lrx::writer::defaultGroupSettings();
    group.settings.active = 1;
    group.zones.push_back ({ "Burst.wav", {}, lrx::writer::defaultZoneSettings (60), {} });
    recipe.groups.push_back (group);
    const auto file = folder.getChildFile ("Echo.lrx");
    std::string error;
    ASSERT_TRUE (lrx::writer::writeInstrument (recipe, file.getFullPathName().toStdString(), error)) << error;

    // A state of the path alone loads the instrument with its own settings.
    const auto path = file.getFullPathName().toStdString();
    std::vector<std::uint8_t> state (path.begin(), path.end());
    state.push_back (0);

    struct Case { const char* name; bool withTransport; double tempo; std::uint16_t numerator, denominator; double beatSeconds; };
    const Case cases[] = {
        { "no transport", false, 0.0, 4, 4, 0.5 },
        { "96 in 4/4", true, 96.0, 4, 4, 60.0 / 96.0 },
        { "150 in 3/8", true, 150.0, 3, 8, 8.0 * 60.0 / 150.0 / 4.0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto instance = activeInstance (true);
        ASSERT_NE (instance, nullptr);
        ASSERT_TRUE (instance->loadState (state));

        clap_event_transport_t transport {};
        transport.header = { sizeof (transport), 0, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_TRANSPORT, 0 };
        transport.flags = CLAP_TRANSPORT_HAS_TEMPO | CLAP_TRANSPORT_HAS_TIME_SIGNATURE | CLAP_TRANSPORT_IS_PLAYING;
        transport.tempo = c.tempo;
        transport.tsig_num = c.numerator;
        transport.tsig_denom = c.denominator;
        const auto* playing = c.withTransport ? &transport : nullptr;

        std::vector<float> left;
        instance->process (blockSize, playing);   // offline: waits for the instrument
        instance->noteOn (0, 60, 1.0);

        for (int b = 0; b < 200; ++b)
        {
            instance->process (blockSize, playing);
            left.insert (left.end(), instance->outputs[0].begin(), instance->outputs[0].end());
        }

        ASSERT_GT (std::abs (left[100]), 1.0e-3f) << "the note itself";
        size_t echo = 0;

        for (size_t i = (size_t) (0.1 * rate); i < left.size() && echo == 0; ++i)
            if (std::abs (left[i]) > 1.0e-3f)
                echo = i;

        ASSERT_GT (echo, 0u) << "no echo";
        EXPECT_NEAR ((double) echo / rate, c.beatSeconds, 64.0 / rate);
    }
}

//==================================================================================================
// The editor embeds in a host window, with the framework's messages driven by the host's timer
// and descriptors.
TEST (ClapPlugin, EditorEmbedsInAnX11Window)
{
    auto* display = XOpenDisplay (nullptr);

    if (display == nullptr)
        GTEST_SKIP() << "no X display";

    const auto parent = XCreateSimpleWindow (display, DefaultRootWindow (display), 0, 0, 800, 600, 0, 0, 0);
    XMapWindow (display, parent);
    XSync (display, False);

    {
        Instance instance (clapModule());
        ASSERT_NE (instance.plugin, nullptr);
        EXPECT_GT (instance.requests.timersRegistered, 0);
        EXPECT_GT (instance.requests.fdsRegistered, 0);

        const auto* gui = instance.extension<clap_plugin_gui_t> (CLAP_EXT_GUI);
        const auto* timer = instance.extension<clap_plugin_timer_support_t> (CLAP_EXT_TIMER_SUPPORT);
        ASSERT_NE (gui, nullptr);
        ASSERT_NE (timer, nullptr);

        EXPECT_TRUE (gui->is_api_supported (instance.plugin, CLAP_WINDOW_API_X11, false));
        EXPECT_FALSE (gui->is_api_supported (instance.plugin, CLAP_WINDOW_API_X11, true));
        EXPECT_FALSE (gui->is_api_supported (instance.plugin, CLAP_WINDOW_API_WAYLAND, false));

        ASSERT_TRUE (gui->create (instance.plugin, CLAP_WINDOW_API_X11, false));
        std::uint32_t width = 0, height = 0;
        ASSERT_TRUE (gui->get_size (instance.plugin, &width, &height));
        EXPECT_GT (width, 100u);
        EXPECT_GT (height, 100u);

        clap_window_t window {};
        window.api = CLAP_WINDOW_API_X11;
        window.x11 = parent;
        ASSERT_TRUE (gui->set_parent (instance.plugin, &window));
        EXPECT_TRUE (gui->show (instance.plugin));

        for (int i = 0; i < 50; ++i)
        {
            timer->on_timer (instance.plugin, 0);
            juce::Thread::sleep (5);
        }

        // The editor's window is now a child of the host's.
        Window root = 0, parentOfParent = 0, *children = nullptr;
        unsigned int count = 0;
        XSync (display, False);
        ASSERT_TRUE (XQueryTree (display, parent, &root, &parentOfParent, &children, &count));
        EXPECT_EQ (count, 1u);

        if (children != nullptr)
            XFree (children);

        EXPECT_TRUE (gui->hide (instance.plugin));
        gui->destroy (instance.plugin);
        timer->on_timer (instance.plugin, 0);
    }

    XDestroyWindow (display, parent);
    XCloseDisplay (display);
}

//==================================================================================================
// The same notes, controllers and parameter changes through the CLAP build and the VST3 build
// render the same samples on every output.
TEST (ClapVersusVst3, SameMidiRendersTheSameSamples)
{
    auto& install = installation();
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> found;
    format.findAllTypesForFile (found, install.vst3.getFullPathName());
    ASSERT_EQ (found.size(), 1);
    juce::String error;
    auto vst3 = format.createInstanceFromDescription (*found[0], rate, (int) blockSize, error);
    ASSERT_NE (vst3, nullptr) << error;
    vst3->setNonRealtime (true);
    vst3->prepareToPlay (rate, (int) blockSize);
    ASSERT_EQ (vst3->getTotalNumOutputChannels(), Instance::numChannels);

    auto clap = activeInstance (true);
    ASSERT_NE (clap, nullptr);

    // Controllers and pitch bend come at the start of their blocks: VST3 carries them as
    // parameter changes, and the framework's VST3 client hands them to the processor at the start
    // of the block whatever their offset (the CLAP build keeps their sample).
    struct Note { int block; std::uint32_t offset; std::uint8_t status, data1, data2; };
    const std::vector<Note> notes {
        { 0, 0, 0x90, 60, 100 }, { 3, 17, 0x90, 64, 80 }, { 5, 511, 0x90, 67, 127 },
        { 8, 250, 0x80, 60, 0 }, { 10, 0, 0xb0, 10, 20 }, { 12, 0, 0xe0, 0, 80 },
        { 14, 5, 0x90, 72, 30 }, { 20, 400, 0x80, 64, 0 }, { 22, 0, 0x80, 67, 0 }, { 30, 300, 0x80, 72, 0 },
    };

    auto* vst3Gain = lrxhost::parametersInTableOrder (lrxhost::Format::vst3, *vst3)[0];
    ASSERT_NE (vst3Gain, nullptr);
    const auto& gainRow = lrxhost::expectedParameters()[0];
    const auto gainAt = [&gainRow] (float db) { return juce::NormalisableRange<float> (gainRow.minimum, gainRow.maximum).convertTo0to1 (db); };

    juce::AudioBuffer<float> buffer (Instance::numChannels, (int) blockSize);
    juce::MidiBuffer midi;
    double largestDifference = 0.0, peak = 0.0;

    for (int block = 0; block < 80; ++block)
    {
        for (const auto& n : notes)
        {
            if (n.block != block)
                continue;

            midi.addEvent (juce::MidiMessage (n.status, n.data1, n.data2), (int) n.offset);

            // Note-ons through the CLAP dialect, the rest as MIDI.
            if (n.status == 0x90)
                clap->noteOn (n.offset, n.data1, n.data2 / 127.0);
            else
                clap->midi (n.offset, n.status, n.data1, n.data2);
        }

        // A gain change at the start of a block reaches both the same way.
        if (block == 16)
        {
            vst3Gain->setValueNotifyingHost (gainAt (-6.0f));
            clap->parameter (0, 2, -6.0);
        }

        buffer.clear();
        vst3->processBlock (buffer, midi);
        midi.clear();
        ASSERT_EQ (clap->process (blockSize), CLAP_PROCESS_CONTINUE);

        for (int c = 0; c < Instance::numChannels; ++c)
            for (std::uint32_t i = 0; i < blockSize; ++i)
            {
                const auto expected = buffer.getSample (c, (int) i);
                largestDifference = std::max (largestDifference, (double) std::abs (expected - clap->outputs[(size_t) c][i]));
                peak = std::max (peak, (double) std::abs (expected));
            }
    }

    EXPECT_GT (peak, 0.05);
    EXPECT_EQ (largestDifference, 0.0) << "largest difference " << largestDifference << " at a peak of " << peak;
    std::cout << "CLAP against VST3: 80 blocks of 512 frames on 32 channels, largest difference "
              << largestDifference << ", peak " << peak << std::endl;
}
