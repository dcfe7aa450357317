#pragma once

#include "compat/clap/clap_abi.h"

#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

// A headless CLAP host: loads a module with dlopen, walks its factory and drives one plug-in
// instance at a time the way a host's main and audio threads do, with input events at sample
// offsets and the host extensions the plug-in may ask for (thread check, params, state, timers,
// file descriptors), recording what the plug-in asks of them.
namespace lrxclaphost
{
    class Module
    {
    public:
        // Loads the module and calls its entry's init; ok() tells whether both worked.
        explicit Module (const std::string& path);
        ~Module();

        bool ok() const noexcept { return factory != nullptr; }
        const std::string& error() const noexcept { return failure; }

        void* handle = nullptr;
        const clap_plugin_entry_t* entry = nullptr;
        const clap_plugin_factory_t* factory = nullptr;

    private:
        std::string failure;
    };

    // One input event, big enough for any kind the tests send.
    union Event
    {
        clap_event_header_t header;
        clap_event_note_t note;
        clap_event_midi_t midi;
        clap_event_param_value_t param;
        clap_event_transport_t transport;
    };

    struct HostRequests
    {
        int flushRequests = 0;
        int dirtyMarks = 0;
        int timersRegistered = 0;
        int fdsRegistered = 0;
    };

    class Instance
    {
    public:
        static constexpr int numChannels = 32;

        // Creates and initialises the plug-in (plugin is null when that fails). An offline
        // instance is switched to offline rendering before it is activated.
        Instance (Module& module, bool offline = false);
        ~Instance();

        bool activate (double sampleRate, std::uint32_t maxFrames);

        template <typename T>
        const T* extension (const char* id) const
        {
            return plugin != nullptr ? static_cast<const T*> (plugin->get_extension (plugin, id)) : nullptr;
        }

        // Queued for the next process or flush call, in time order.
        void noteOn (std::uint32_t time, int key, double velocity, int channel = 0);
        void noteOff (std::uint32_t time, int key, int channel = 0);
        void noteChoke (std::uint32_t time, int key, int channel = 0);
        void midi (std::uint32_t time, std::uint8_t status, std::uint8_t data1, std::uint8_t data2);
        void parameter (std::uint32_t time, clap_id id, double value);

        // Renders frames into outputs (channel 2p and 2p+1 are port p), on the calling thread
        // marked as the audio thread, with the transport when given.
        clap_process_status process (std::uint32_t frames, const clap_event_transport_t* transport = nullptr);

        // params.flush with the queued events, off the audio thread.
        void flush();

        // Index by channel, then frame.
        std::vector<std::vector<float>> outputs;

        // What the plug-in pushed to the host's output list in the last process or flush.
        std::vector<Event> outputEvents;

        std::vector<std::uint8_t> saveState() const;
        bool loadState (const std::vector<std::uint8_t>& bytes) const;

        double parameterValue (clap_id id) const;

        const clap_plugin_t* plugin = nullptr;
        HostRequests requests;

        // When set, each process call runs inside the audio-thread watchdog's scope (and nothing
        // of the host's own work does).
        bool watchRealtime = false;

    private:
        clap_host_t host {};
        std::vector<Event> pending;
        std::thread::id mainThread;
        bool active = false;
        bool processing = false;
    };

    // An Event of the given kind and size, time set, the rest zero.
    Event makeEvent (std::uint16_t type, std::uint32_t size, std::uint32_t time);
}
