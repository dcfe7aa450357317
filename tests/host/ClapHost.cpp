/*
 * Implements the headless host. Module opens the library and finds its factory, and Instance
 * creates one plug-in through that factory. Each Instance hands the plug-in a clap_host_t whose
 * host_data points to a heap HostContext. The static extension tables below reach the instance's
 * HostRequests through that context and count what the plug-in asks for. The note, MIDI and
 * parameter calls queue Events in pending. process or flush sorts them by time, wraps pending and
 * outputEvents in list adapters, calls the plug-in and then clears pending.
 */
#include "ClapHost.h"

#include "AudioThreadWatchdog.h"

#include <algorithm>
#include <cstring>
#include <dlfcn.h>

namespace lrxclaphost
{

namespace
{
    // Set only while an AudioThreadScope is alive, so is_audio_thread is true just on the calling
    // thread during start_processing, process and stop_processing.
    thread_local bool onAudioThread = false;

    // Marks the current thread as the audio thread for the scope's lifetime; the destructor clears
    // the flag outright rather than restoring an earlier value.
    struct AudioThreadScope
    {
        AudioThreadScope() { onAudioThread = true; }
        ~AudioThreadScope() { onAudioThread = false; }
    };

    // What the host callbacks reach through host_data: the id of the thread that constructed the
    // Instance, and that instance's request counters. The Instance deletes it in its destructor.
    struct HostContext
    {
        std::thread::id mainThread;
        HostRequests* requests;
    };

    // Every callback finds its instance this way, so it is valid only while the Instance that set
    // host_data is alive.
    HostContext& context (const clap_host_t* host) { return *static_cast<HostContext*> (host->host_data); }

    // The main thread is whichever thread constructed the Instance, so a test that builds it on a
    // worker thread makes that worker the main thread.
    const clap_host_thread_check_t threadCheck {
        [] (const clap_host_t* host) { return std::this_thread::get_id() == context (host).mainThread; },
        [] (const clap_host_t*) { return onAudioThread; }
    };

    // Rescan and clear are ignored. request_flush is only counted; the host never flushes by
    // itself, and a test reads flushRequests and calls flush() when it needs to.
    const clap_host_params_t params {
        [] (const clap_host_t*, clap_param_rescan_flags) {},
        [] (const clap_host_t*, clap_id, clap_param_clear_flags) {},
        [] (const clap_host_t* host) { ++context (host).requests->flushRequests; }
    };

    const clap_host_state_t state {
        [] (const clap_host_t* host) { ++context (host).requests->dirtyMarks; }
    };

    // Ids come from the counter, so they run 0, 1, 2 and timersRegistered is always the next id.
    // No timer ever fires, and unregistering accepts any id.
    const clap_host_timer_support_t timers {
        [] (const clap_host_t* host, std::uint32_t, clap_id* id)
        {
            *id = (clap_id) context (host).requests->timersRegistered++;
            return true;
        },
        [] (const clap_host_t*, clap_id) { return true; }
    };

    // Only registrations are counted; modify and unregister succeed for any descriptor, and no
    // descriptor is ever polled.
    const clap_host_posix_fd_support_t fds {
        [] (const clap_host_t* host, int, clap_posix_fd_flags_t) { ++context (host).requests->fdsRegistered; return true; },
        [] (const clap_host_t*, int, clap_posix_fd_flags_t) { return true; },
        [] (const clap_host_t*, int) { return true; }
    };

    // Matches the exact id string against the five tables above. Any other extension gets null, so
    // the plug-in sees that this host lacks it.
    const void* hostExtension (const clap_host_t*, const char* id)
    {
        const std::string_view name (id);

        if (name == CLAP_EXT_THREAD_CHECK) return &threadCheck;
        if (name == CLAP_EXT_PARAMS) return &params;
        if (name == CLAP_EXT_STATE) return &state;
        if (name == CLAP_EXT_TIMER_SUPPORT) return &timers;
        if (name == CLAP_EXT_POSIX_FD_SUPPORT) return &fds;
        return nullptr;
    }

    // Presents a vector of Events as a CLAP input list. ctx points back at the adapter, so it must
    // stay in place and outlive the plug-in call; an index past the end yields null.
    struct InputList
    {
        clap_input_events_t list;
        const std::vector<Event>* events;

        explicit InputList (const std::vector<Event>& e) : events (&e)
        {
            list.ctx = this;
            list.size = [] (const clap_input_events_t* l) { return (std::uint32_t) static_cast<InputList*> (l->ctx)->events->size(); };
            list.get = [] (const clap_input_events_t* l, std::uint32_t i) -> const clap_event_header_t*
            {
                const auto& all = *static_cast<InputList*> (l->ctx)->events;
                return i < all.size() ? &all[i].header : nullptr;
            };
        }
    };

    // Copies each pushed event into the vector by its header's size. With the 4096 entries
    // reserved by the Instance constructor, the 4097th push in one call is refused.
    struct OutputList
    {
        clap_output_events_t list;
        std::vector<Event>* events;

        explicit OutputList (std::vector<Event>& e) : events (&e)
        {
            list.ctx = this;
            list.try_push = [] (const clap_output_events_t* l, const clap_event_header_t* header)
            {
                auto& all = *static_cast<OutputList*> (l->ctx)->events;

                if (header->size > sizeof (Event) || all.size() == all.capacity())
                    return false;   // a host's list is bounded too; never grows on the audio thread

                Event copy {};
                std::memcpy (&copy, header, header->size);
                all.push_back (copy);
                return true;
            };
        }
    };
}

// Stops at the first failing step and records the reason in failure; ok() is true only when a
// factory was found. Only CLAP major version 1 is accepted.
Module::Module (const std::string& path)
{
    handle = dlopen (path.c_str(), RTLD_NOW | RTLD_LOCAL);

    if (handle == nullptr)
    {
        failure = dlerror();
        return;
    }

    entry = static_cast<const clap_plugin_entry_t*> (dlsym (handle, CLAP_ENTRY_SYMBOL));

    if (entry == nullptr)
    {
        failure = "no clap_entry";
        return;
    }

    if (entry->clap_version.major != 1 || ! entry->init (path.c_str()))
    {
        failure = "entry refused to start";
        // Cleared so that the destructor never calls deinit on an entry whose init did not
        // succeed.
        entry = nullptr;
        return;
    }

    factory = static_cast<const clap_plugin_factory_t*> (entry->get_factory (CLAP_PLUGIN_FACTORY_ID));

    if (factory == nullptr)
        failure = "no plug-in factory";
}

// deinit runs before dlclose, because the entry's code lives in the library being unloaded.
Module::~Module()
{
    if (entry != nullptr)
        entry->deinit();

    if (handle != nullptr)
        dlclose (handle);
}

Event makeEvent (std::uint16_t type, std::uint32_t size, std::uint32_t time)
{
    Event event;
    std::memset (&event, 0, sizeof (event));
    event.header = { size, time, CLAP_CORE_EVENT_SPACE_ID, type, 0 };
    return event;
}

// The context is allocated before create_plugin, so that callbacks made during creation and init
// already find it. It is allocated even when the module is unusable, because the destructor
// deletes it unconditionally. Only the factory's first descriptor is instantiated.
Instance::Instance (Module& module, bool offline)
{
    mainThread = std::this_thread::get_id();
    outputs.assign (numChannels, {});
    outputEvents.reserve (4096);

    auto* hostContext = new HostContext { mainThread, &requests };
    host.clap_version = CLAP_VERSION_INIT;
    host.host_data = hostContext;
    host.name = "lrx CLAP test host";
    host.vendor = "Pellmark";
    host.url = "";
    host.version = "1";
    host.get_extension = hostExtension;
    host.request_restart = [] (const clap_host_t*) {};
    host.request_process = [] (const clap_host_t*) {};
    host.request_callback = [] (const clap_host_t*) {};

    if (! module.ok() || module.factory->get_plugin_count (module.factory) < 1)
        return;

    const auto* descriptor = module.factory->get_plugin_descriptor (module.factory, 0);
    plugin = module.factory->create_plugin (module.factory, &host, descriptor->id);

    if (plugin != nullptr && ! plugin->init (plugin))
    {
        plugin->destroy (plugin);
        plugin = nullptr;
    }

    if (plugin != nullptr && offline)
        if (const auto* render = extension<clap_plugin_render_t> (CLAP_EXT_RENDER))
            render->set (plugin, CLAP_RENDER_OFFLINE);
}

// Tears down in reverse order: stop_processing marked as the audio thread, then deactivate, then
// destroy. The context is freed last, once the plug-in can no longer call back.
Instance::~Instance()
{
    if (plugin != nullptr)
    {
        if (processing)
        {
            AudioThreadScope audio;
            plugin->stop_processing (plugin);
        }

        if (active)
            plugin->deactivate (plugin);

        plugin->destroy (plugin);
    }

    delete static_cast<HostContext*> (host.host_data);
}

// Activates with a minimum of 1 frame and a maximum of maxFrames, and gives each output channel
// maxFrames zeros. If activate succeeds but start_processing fails, the call returns false while
// active stays true, so the destructor still deactivates.
bool Instance::activate (double sampleRate, std::uint32_t maxFrames)
{
    if (plugin == nullptr || ! plugin->activate (plugin, sampleRate, 1, maxFrames))
        return false;

    active = true;

    for (auto& channel : outputs)
        channel.assign (maxFrames, 0.0f);

    AudioThreadScope audio;
    processing = plugin->start_processing (plugin);
    return processing;
}

void Instance::noteOn (std::uint32_t time, int key, double velocity, int channel)
{
    auto event = makeEvent (CLAP_EVENT_NOTE_ON, sizeof (clap_event_note_t), time);
    // A note_id of -1 leaves the note unidentified; the header from makeEvent is copied back in,
    // since this assignment overwrites the whole note member.
    event.note = { event.header, -1, 0, (std::int16_t) channel, (std::int16_t) key, velocity };
    pending.push_back (event);
}

void Instance::noteOff (std::uint32_t time, int key, int channel)
{
    auto event = makeEvent (CLAP_EVENT_NOTE_OFF, sizeof (clap_event_note_t), time);
    event.note = { event.header, -1, 0, (std::int16_t) channel, (std::int16_t) key, 0.0 };
    pending.push_back (event);
}

void Instance::noteChoke (std::uint32_t time, int key, int channel)
{
    auto event = makeEvent (CLAP_EVENT_NOTE_CHOKE, sizeof (clap_event_note_t), time);
    event.note = { event.header, -1, 0, (std::int16_t) channel, (std::int16_t) key, 0.0 };
    pending.push_back (event);
}

void Instance::midi (std::uint32_t time, std::uint8_t status, std::uint8_t data1, std::uint8_t data2)
{
    auto event = makeEvent (CLAP_EVENT_MIDI, sizeof (clap_event_midi_t), time);
    event.midi.port_index = 0;
    event.midi.data[0] = status;
    event.midi.data[1] = data1;
    event.midi.data[2] = data2;
    pending.push_back (event);
}

void Instance::parameter (std::uint32_t time, clap_id id, double value)
{
    auto event = makeEvent (CLAP_EVENT_PARAM_VALUE, sizeof (clap_event_param_value_t), time);
    event.param.param_id = id;
    event.param.note_id = -1;
    event.param.port_index = -1;
    // The -1 wildcards make the value apply to the parameter as a whole rather than to one note,
    // port, channel or key.
    event.param.channel = -1;
    event.param.key = -1;
    event.param.value = value;
    pending.push_back (event);
}

// The sort is stable, so a note-off and a note-on both queued at time 64 reach the plug-in in the
// order they were queued. frames must not exceed the maxFrames given to activate, which is the
// length of each output channel. No audio inputs are given, and a steady_time of -1 marks it as
// unknown.
clap_process_status Instance::process (std::uint32_t frames, const clap_event_transport_t* transport)
{
    std::stable_sort (pending.begin(), pending.end(), [] (const Event& a, const Event& b) { return a.header.time < b.header.time; });

    float* channels[numChannels];
    clap_audio_buffer_t buffers[numChannels / 2];

    for (int c = 0; c < numChannels; ++c)
        channels[c] = outputs[(size_t) c].data();

    for (int p = 0; p < numChannels / 2; ++p)
        buffers[p] = { channels + 2 * p, nullptr, 2, 0, 0 };

    outputEvents.clear();
    InputList in (pending);
    OutputList out (outputEvents);

    clap_process_t call {};
    call.steady_time = -1;
    call.frames_count = frames;
    call.transport = transport;
    call.audio_outputs = buffers;
    call.audio_outputs_count = numChannels / 2;
    call.in_events = &in.list;
    call.out_events = &out.list;

    clap_process_status status;

    {
        AudioThreadScope audio;

        if (watchRealtime)
        {
            // Only the plug-in's own call is watched, not the sorting or clearing around it.
            watchdog::RealtimeScope watched;
            status = plugin->process (plugin, &call);
        }
        else
        {
            status = plugin->process (plugin, &call);
        }
    }

    // Cleared only after the call, because the input list points into pending while process runs.
    pending.clear();
    return status;
}

// Runs without an AudioThreadScope, so the plug-in sees a thread that is not the audio thread.
// Queued events are dropped even when the plug-in has no params extension.
void Instance::flush()
{
    std::stable_sort (pending.begin(), pending.end(), [] (const Event& a, const Event& b) { return a.header.time < b.header.time; });
    outputEvents.clear();
    InputList in (pending);
    OutputList out (outputEvents);

    if (const auto* params = extension<clap_plugin_params_t> (CLAP_EXT_PARAMS))
        params->flush (plugin, &in.list, &out.list);

    pending.clear();
}

// A failed save returns an empty vector, the same result as a plug-in without the state extension.
std::vector<std::uint8_t> Instance::saveState() const
{
    std::vector<std::uint8_t> bytes;
    const auto* state = extension<clap_plugin_state_t> (CLAP_EXT_STATE);

    if (state == nullptr)
        return bytes;

    // Takes at most 100 bytes a call, as a host's stream may.
    clap_ostream_t stream { &bytes, [] (const clap_ostream_t* s, const void* data, std::uint64_t size) -> std::int64_t
    {
        const auto n = std::min<std::uint64_t> (size, 100);
        auto& out = *static_cast<std::vector<std::uint8_t>*> (s->ctx);
        out.insert (out.end(), static_cast<const std::uint8_t*> (data), static_cast<const std::uint8_t*> (data) + n);
        return (std::int64_t) n;
    } };

    if (! state->save (plugin, &stream))
        bytes.clear();

    return bytes;
}

bool Instance::loadState (const std::vector<std::uint8_t>& bytes) const
{
    const auto* state = extension<clap_plugin_state_t> (CLAP_EXT_STATE);

    if (state == nullptr)
        return false;

    // position counts the bytes handed out so far; once every byte is consumed, a read returns 0,
    // which ends the stream for the plug-in.
    struct Reader { const std::vector<std::uint8_t>* bytes; size_t position; } reader { &bytes, 0 };

    // Hands out at most 77 bytes a call.
    clap_istream_t stream { &reader, [] (const clap_istream_t* s, void* buffer, std::uint64_t size) -> std::int64_t
    {
        auto& r = *static_cast<Reader*> (s->ctx);
        const auto n = std::min<std::uint64_t> ({ size, 77, r.bytes->size() - r.position });
        std::memcpy (buffer, r.bytes->data() + r.position, n);
        r.position += n;
        return (std::int64_t) n;
    } };

    return state->load (plugin, &stream);
}

// The sentinel -12345 is returned when the plug-in has no params extension, or when get_value
// leaves the value unwritten; get_value's own result is ignored.
double Instance::parameterValue (clap_id id) const
{
    double value = -12345.0;

    if (const auto* params = extension<clap_plugin_params_t> (CLAP_EXT_PARAMS))
        params->get_value (plugin, id, &value);

    return value;
}

} // namespace lrxclaphost
