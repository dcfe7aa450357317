#include "ClapPlugin.h"

#include <juce_events/native/juce_linux_EventLoopInternal.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <set>

namespace juce
{
    // The framework's Linux message dispatch (juce_linux_Messaging.cpp), driven here from the
    // host's timer.
    bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

namespace lrxclap
{

namespace
{
    const char* const features[] = { CLAP_PLUGIN_FEATURE_INSTRUMENT, CLAP_PLUGIN_FEATURE_SAMPLER,
                                     CLAP_PLUGIN_FEATURE_STEREO, nullptr };

    constexpr int numPorts = 16;
    constexpr int numChannels = numPorts * 2;
    constexpr clap_id highestParameterId = 11000;

    // Room for this many MIDI events in one stretch of a block between parameter changes; more
    // are dropped (bounded, like every queue of the audio thread).
    constexpr int midiEventCapacity = 4096;
    constexpr int midiBytesPerEvent = (int) (sizeof (std::int32_t) + sizeof (std::uint16_t) + 3);

    // A saved state larger than this is refused without being read to its end.
    constexpr std::uint64_t maxStateBytes = 64u << 20;

    constexpr std::uint32_t timerPeriodMs = 10;

    void copyString (char* destination, size_t capacity, const juce::String& text)
    {
        if (capacity == 0)
            return;

        const auto utf8 = text.toRawUTF8();
        auto bytes = std::min (std::strlen (utf8), capacity - 1);

        // Never cut a UTF-8 sequence in two.
        while (bytes > 0 && bytes < std::strlen (utf8) && (static_cast<unsigned char> (utf8[bytes]) & 0xc0) == 0x80)
            --bytes;

        std::memcpy (destination, utf8, bytes);
        destination[bytes] = 0;
    }

    // The host's transport, as the processor reads the play head of any other format.
    class TransportPlayHead final : public juce::AudioPlayHead
    {
    public:
        juce::Optional<PositionInfo> getPosition() const override { return position; }

        // Audio thread. A null transport (a free-running host) leaves nothing set.
        void update (const clap_event_transport_t* transport) noexcept
        {
            PositionInfo next;

            if (transport != nullptr)
            {
                const auto flags = transport->flags;
                const auto beats = [] (clap_beattime t) { return (double) t / (double) CLAP_BEATTIME_FACTOR; };
                const auto seconds = [] (clap_sectime t) { return (double) t / (double) CLAP_SECTIME_FACTOR; };

                if ((flags & CLAP_TRANSPORT_HAS_TEMPO) != 0 && transport->tempo > 0.0)
                    next.setBpm (transport->tempo);

                if ((flags & CLAP_TRANSPORT_HAS_TIME_SIGNATURE) != 0 && transport->tsig_num > 0 && transport->tsig_denom > 0)
                    next.setTimeSignature (TimeSignature { transport->tsig_num, transport->tsig_denom });

                if ((flags & CLAP_TRANSPORT_HAS_BEATS_TIMELINE) != 0)
                {
                    next.setPpqPosition (beats (transport->song_pos_beats));
                    next.setPpqPositionOfLastBarStart (beats (transport->bar_start));
                    next.setBarCount (transport->bar_number);

                    if ((flags & CLAP_TRANSPORT_IS_LOOP_ACTIVE) != 0)
                        next.setLoopPoints (LoopPoints { beats (transport->loop_start_beats), beats (transport->loop_end_beats) });
                }

                if ((flags & CLAP_TRANSPORT_HAS_SECONDS_TIMELINE) != 0)
                    next.setTimeInSeconds (seconds (transport->song_pos_seconds));

                next.setIsPlaying ((flags & CLAP_TRANSPORT_IS_PLAYING) != 0);
                next.setIsRecording ((flags & CLAP_TRANSPORT_IS_RECORDING) != 0);
                next.setIsLooping ((flags & CLAP_TRANSPORT_IS_LOOP_ACTIVE) != 0);
            }

            position = next;
        }

    private:
        PositionInfo position;
    };

    struct Parameter
    {
        clap_id id = 0;
        juce::RangedAudioParameter* parameter = nullptr;
        bool isBool = false;
    };

    // A change the editor (or anything in the plug-in) made to a host parameter, on its way to
    // the host as an output event.
    struct OutgoingChange
    {
        clap_id id = 0;
        std::uint16_t type = CLAP_EVENT_PARAM_VALUE;
        double value = 0.0;
    };

    //==============================================================================================
    class Plugin final : private juce::AudioProcessorParameter::Listener,
                         private juce::LinuxEventLoopInternal::Listener
    {
    public:
        explicit Plugin (const clap_host_t* hostToUse) : host (hostToUse)
        {
            object.desc = &descriptor;
            object.plugin_data = this;
            object.init = [] (const clap_plugin_t* p) { return self (p).init(); };
            object.destroy = [] (const clap_plugin_t* p) { delete &self (p); };
            object.activate = [] (const clap_plugin_t* p, double sampleRate, std::uint32_t minFrames, std::uint32_t maxFrames)
            { return self (p).activate (sampleRate, minFrames, maxFrames); };
            object.deactivate = [] (const clap_plugin_t* p) { self (p).deactivate(); };
            object.start_processing = [] (const clap_plugin_t* p) { return self (p).startProcessing(); };
            object.stop_processing = [] (const clap_plugin_t* p) { self (p).stopProcessing(); };
            object.reset = [] (const clap_plugin_t* p) { self (p).reset(); };
            object.process = [] (const clap_plugin_t* p, const clap_process_t* process) { return self (p).process (process); };
            object.get_extension = [] (const clap_plugin_t* p, const char* id) { return self (p).getExtension (id); };
            object.on_main_thread = [] (const clap_plugin_t*) {};
        }

        ~Plugin() override
        {
            assertMainThread();
            juce::LinuxEventLoopInternal::deregisterLinuxEventLoopListener (*this);
            editor.reset();
            stopDrivingEventLoop();

            if (processor != nullptr)
                for (auto& entry : parameters)
                    entry.parameter->removeListener (this);

            processor.reset();
        }

        const clap_plugin_t* clapObject() const noexcept { return &object; }

    private:
        static Plugin& self (const clap_plugin_t* p) { return *static_cast<Plugin*> (p->plugin_data); }

        //==========================================================================================
        // Thread rules, asserted in debug builds where the host can tell.
        void assertMainThread() const
        {
           #if JUCE_DEBUG
            jassert (threadCheck == nullptr || threadCheck->is_main_thread (host));
           #endif
        }

        void assertAudioThread() const
        {
           #if JUCE_DEBUG
            jassert (threadCheck == nullptr || threadCheck->is_audio_thread (host));
           #endif
        }

        template <typename T>
        const T* hostExtension (const char* id) const
        {
            return host != nullptr && host->get_extension != nullptr ? static_cast<const T*> (host->get_extension (host, id)) : nullptr;
        }

        //==========================================================================================
        bool init()
        {
            threadCheck = hostExtension<clap_host_thread_check_t> (CLAP_EXT_THREAD_CHECK);
            assertMainThread();

            hostParams = hostExtension<clap_host_params_t> (CLAP_EXT_PARAMS);
            hostState = hostExtension<clap_host_state_t> (CLAP_EXT_STATE);
            hostTimers = hostExtension<clap_host_timer_support_t> (CLAP_EXT_TIMER_SUPPORT);
            hostFds = hostExtension<clap_host_posix_fd_support_t> (CLAP_EXT_POSIX_FD_SUPPORT);
            hostGui = hostExtension<clap_host_gui_t> (CLAP_EXT_GUI);

            processor.reset (createPluginFilter());

            if (processor == nullptr)
                return false;

            processor->setPlayHead (&playHead);

            // The processor's parameters in their host order, each looked up by its CLAP id.
            idToIndex.assign (highestParameterId + 1, -1);
            const auto& all = processor->getParameters();
            parameters.reserve ((size_t) all.size());

            for (auto* p : all)
            {
                auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p);

                if (ranged == nullptr)
                    continue;

                const auto id = parameterIdFromString (ranged->getParameterID());

                if (id == 0 || id > highestParameterId || idToIndex[id] >= 0)
                {
                    jassertfalse;   // an ID the numbering above does not cover
                    continue;
                }

                idToIndex[id] = (int) parameters.size();
                parameters.push_back ({ id, ranged, dynamic_cast<juce::AudioParameterBool*> (p) != nullptr });
                ranged->addListener (this);
            }

            startDrivingEventLoop();
            juce::LinuxEventLoopInternal::registerLinuxEventLoopListener (*this);
            return true;
        }

        bool activate (double sampleRate, std::uint32_t, std::uint32_t maxFrames)
        {
            assertMainThread();

            if (! (sampleRate > 0.0) || maxFrames == 0 || maxFrames > (1u << 20))
                return false;

            rate = sampleRate;
            maxBlock = maxFrames;
            scratch.setSize (numChannels, (int) maxFrames);
            midi.ensureSize ((size_t) (midiEventCapacity * midiBytesPerEvent));
            processor->setRateAndBufferSizeDetails (sampleRate, (int) maxFrames);
            processor->prepareToPlay (sampleRate, (int) maxFrames);
            active = true;
            return true;
        }

        void deactivate()
        {
            assertMainThread();

            if (! active)
                return;

            processor->releaseResources();
            active = false;
        }

        bool startProcessing()
        {
            assertAudioThread();
            processing = true;
            return true;
        }

        void stopProcessing()
        {
            assertAudioThread();
            processing = false;
        }

        void reset()
        {
            assertAudioThread();
            processor->reset();
        }

        //==========================================================================================
        clap_process_status process (const clap_process_t* p)
        {
            assertAudioThread();

            if (p == nullptr || ! active || p->frames_count > maxBlock)
                return CLAP_PROCESS_ERROR;

            const auto frames = p->frames_count;
            playHead.update (p->transport);
            sendOutgoingChanges (p->out_events);
            midi.clear();

            // Parameter changes take effect at their sample: the block is rendered in stretches
            // that end where a change comes. Notes and MIDI go with the stretch they fall in, at
            // their offset within it.
            std::uint32_t start = 0;
            const auto count = p->in_events != nullptr ? p->in_events->size (p->in_events) : 0u;

            for (std::uint32_t i = 0; i < count; ++i)
            {
                const auto* header = p->in_events->get (p->in_events, i);

                if (header == nullptr || header->space_id != CLAP_CORE_EVENT_SPACE_ID)
                    continue;

                const auto time = frames > 0 ? std::min (header->time, frames - 1) : 0u;

                if (header->type == CLAP_EVENT_PARAM_VALUE)
                {
                    if (time > start)
                    {
                        renderStretch (*p, start, time);
                        start = time;
                    }
                }

                handleEvent (*header, (int) (std::max (time, start) - start));
            }

            renderStretch (*p, start, frames);
            return CLAP_PROCESS_CONTINUE;
        }

        void renderStretch (const clap_process_t& p, std::uint32_t start, std::uint32_t end)
        {
            if (end <= start)
                return;

            const auto length = (int) (end - start);
            scratch.setSize (numChannels, length, false, false, true);
            processor->processBlock (scratch, midi);
            midi.clear();

            for (std::uint32_t port = 0; port < std::min (p.audio_outputs_count, (std::uint32_t) numPorts); ++port)
            {
                auto& out = p.audio_outputs[port];
                out.constant_mask = 0;

                if (out.data32 == nullptr)
                    continue;

                for (std::uint32_t channel = 0; channel < std::min (out.channel_count, 2u); ++channel)
                    if (auto* destination = out.data32[channel])
                        std::memcpy (destination + start, scratch.getReadPointer ((int) (port * 2 + channel)),
                                     sizeof (float) * (size_t) length);
            }
        }

        // Audio thread, or the main thread in flush: an input event at an offset in the stretch
        // being collected.
        void handleEvent (const clap_event_header_t& header, int offset)
        {
            switch (header.type)
            {
                case CLAP_EVENT_NOTE_ON:
                case CLAP_EVENT_NOTE_OFF:
                case CLAP_EVENT_NOTE_CHOKE:
                    if (header.size >= sizeof (clap_event_note_t))
                        handleNote (reinterpret_cast<const clap_event_note_t&> (header), offset);
                    break;

                case CLAP_EVENT_MIDI:
                    if (header.size >= sizeof (clap_event_midi_t))
                        handleMidi (reinterpret_cast<const clap_event_midi_t&> (header), offset);
                    break;

                case CLAP_EVENT_PARAM_VALUE:
                    if (header.size >= sizeof (clap_event_param_value_t))
                        applyParameter (reinterpret_cast<const clap_event_param_value_t&> (header));
                    break;

                case CLAP_EVENT_TRANSPORT:
                    if (header.size >= sizeof (clap_event_transport_t))
                        playHead.update (&reinterpret_cast<const clap_event_transport_t&> (header));
                    break;

                default:
                    break;   // expressions, modulation, gestures and system exclusive: not used
            }
        }

        void addMidi (std::uint8_t status, std::uint8_t data1, std::uint8_t data2, int bytes, int offset)
        {
            if (midi.data.size() + midiBytesPerEvent > midiEventCapacity * midiBytesPerEvent)
                return;

            const std::uint8_t message[3] = { status, data1, data2 };
            midi.addEvent (message, bytes, offset);
        }

        void handleNote (const clap_event_note_t& note, int offset)
        {
            if (note.port_index > 0 || note.channel > 15 || note.key > 127)
                return;

            const auto velocity = (std::uint8_t) std::clamp ((int) std::lround (note.velocity * 127.0), 0, 127);
            const int firstChannel = note.channel < 0 ? 0 : note.channel;
            const int lastChannel = note.channel < 0 ? 15 : note.channel;

            for (int channel = firstChannel; channel <= lastChannel; ++channel)
            {
                const auto status = [&] (int kind) { return (std::uint8_t) (kind | channel); };

                if (note.header.type == CLAP_EVENT_NOTE_ON)
                {
                    if (note.key >= 0)
                        addMidi (status (0x90), (std::uint8_t) note.key, std::max<std::uint8_t> (velocity, 1), 3, offset);
                }
                else if (note.key >= 0)
                {
                    addMidi (status (0x80), (std::uint8_t) note.key, velocity, 3, offset);
                }
                else if (note.header.type == CLAP_EVENT_NOTE_CHOKE)
                {
                    addMidi (status (0xb0), 120, 0, 3, offset);   // all sound off
                }
                else
                {
                    addMidi (status (0xb0), 123, 0, 3, offset);   // all notes off
                }
            }
        }

        void handleMidi (const clap_event_midi_t& event, int offset)
        {
            if (event.port_index != 0)
                return;

            const auto status = event.data[0];
            const auto kind = status & 0xf0;

            if (kind < 0x80 || kind == 0xf0)
                return;

            addMidi (status, event.data[1] & 0x7f, event.data[2] & 0x7f, (kind == 0xc0 || kind == 0xd0) ? 2 : 3, offset);
        }

        const Parameter* findParameter (clap_id id) const noexcept
        {
            if (id >= idToIndex.size() || idToIndex[id] < 0)
                return nullptr;

            return &parameters[(size_t) idToIndex[id]];
        }

        // The value a host sets is the parameter's plain value; the processor's parameter takes
        // it normalised and writes the engine's field at once (without telling its listeners,
        // so the change does not come back to the host).
        void applyParameter (const clap_event_param_value_t& event)
        {
            const auto* entry = findParameter (event.param_id);

            if (entry == nullptr || ! std::isfinite (event.value))
                return;

            const auto normalised = std::clamp (entry->parameter->convertTo0to1 ((float) event.value), 0.0f, 1.0f);

            if (entry->parameter->getValue() != normalised)
                entry->parameter->setValue (normalised);
        }

        //==========================================================================================
        // Parameter listener: any thread but the audio thread's own parameter writes (those use
        // setValue, which tells no listener).
        void parameterValueChanged (int index, float normalised) override
        {
            queueChange (index, CLAP_EVENT_PARAM_VALUE, normalised);
        }

        void parameterGestureChanged (int index, bool starting) override
        {
            queueChange (index, starting ? CLAP_EVENT_PARAM_GESTURE_BEGIN : CLAP_EVENT_PARAM_GESTURE_END, 0.0f);
        }

        void queueChange (int processorIndex, std::uint16_t type, float normalised)
        {
            const auto& all = processor->getParameters();

            if (! juce::isPositiveAndBelow (processorIndex, all.size()))
                return;

            auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (all[processorIndex]);

            if (ranged == nullptr)
                return;

            OutgoingChange change { parameterIdFromString (ranged->getParameterID()), type,
                                    (double) ranged->convertFrom0to1 (normalised) };

            {
                std::lock_guard<std::mutex> lock (outgoingWriters);
                const auto scope = outgoing.write (1);

                if (scope.blockSize1 == 0)
                    return;   // full: the host sees the value at its next rescan

                outgoingChanges[(size_t) scope.startIndex1] = change;
            }

            if (hostParams != nullptr && ! processing)
                hostParams->request_flush (host);

            if (hostState != nullptr && juce::MessageManager::existsAndIsCurrentThread())
                hostState->mark_dirty (host);
        }

        // Audio thread (process) or flush: the queued changes become output events.
        void sendOutgoingChanges (const clap_output_events_t* out)
        {
            const auto ready = outgoing.getNumReady();

            if (ready == 0)
                return;

            const auto scope = outgoing.read (ready);

            auto send = [&] (int index)
            {
                const auto& change = outgoingChanges[(size_t) index];

                if (out == nullptr)
                    return;

                if (change.type == CLAP_EVENT_PARAM_VALUE)
                {
                    clap_event_param_value_t event {};
                    event.header = { sizeof (event), 0, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_PARAM_VALUE, 0 };
                    event.param_id = change.id;
                    event.note_id = -1;
                    event.port_index = -1;
                    event.channel = -1;
                    event.key = -1;
                    event.value = change.value;
                    out->try_push (out, &event.header);
                }
                else
                {
                    clap_event_param_gesture_t event {};
                    event.header = { sizeof (event), 0, CLAP_CORE_EVENT_SPACE_ID, change.type, 0 };
                    event.param_id = change.id;
                    out->try_push (out, &event.header);
                }
            };

            for (int i = 0; i < scope.blockSize1; ++i)
                send (scope.startIndex1 + i);

            for (int i = 0; i < scope.blockSize2; ++i)
                send (scope.startIndex2 + i);
        }

        //==========================================================================================
        const void* getExtension (const char* id)
        {
            if (id == nullptr)
                return nullptr;

            const std::string_view name (id);

            if (name == CLAP_EXT_AUDIO_PORTS)       return &audioPortsExtension;
            if (name == CLAP_EXT_NOTE_PORTS)        return &notePortsExtension;
            if (name == CLAP_EXT_PARAMS)            return &paramsExtension;
            if (name == CLAP_EXT_STATE)             return &stateExtension;
            if (name == CLAP_EXT_LATENCY)           return &latencyExtension;
            if (name == CLAP_EXT_TAIL)              return &tailExtension;
            if (name == CLAP_EXT_RENDER)            return &renderExtension;
            if (name == CLAP_EXT_GUI)               return &guiExtension;
            if (name == CLAP_EXT_TIMER_SUPPORT)     return &timerExtension;
            if (name == CLAP_EXT_POSIX_FD_SUPPORT)  return &fdExtension;
            return nullptr;
        }

        // audio-ports: sixteen stereo outputs, the first the main one.
        static const clap_plugin_audio_ports_t audioPortsExtension;

        // note-ports: one input, notes as CLAP events or as MIDI 1.0.
        static const clap_plugin_note_ports_t notePortsExtension;

        static const clap_plugin_params_t paramsExtension;

        bool parameterInfo (std::uint32_t index, clap_param_info_t* info) const
        {
            if (index >= parameters.size() || info == nullptr)
                return false;

            const auto& entry = parameters[index];
            const auto& range = entry.parameter->getNormalisableRange();
            *info = {};
            info->id = entry.id;
            info->flags = CLAP_PARAM_IS_AUTOMATABLE | (entry.isBool ? (std::uint32_t) CLAP_PARAM_IS_STEPPED : 0u);
            info->cookie = nullptr;
            copyString (info->name, sizeof (info->name), entry.parameter->getName (CLAP_NAME_SIZE));

            juce::String module;

            if (const auto* group = processor->getParameterTree().getGroupsForParameter (entry.parameter).getLast())
                module = group->getName();

            copyString (info->module, sizeof (info->module), module);
            info->min_value = range.start;
            info->max_value = range.end;
            info->default_value = range.convertFrom0to1 (entry.parameter->getDefaultValue());
            return true;
        }

        //==========================================================================================
        static const clap_plugin_state_t stateExtension;

        static const clap_plugin_latency_t latencyExtension;

        static const clap_plugin_tail_t tailExtension;

        // render: an offline host lets a block wait for the instrument still loading, as the
        // other formats' offline bounces do.
        static const clap_plugin_render_t renderExtension;

        //==========================================================================================
        // The editor, embedded in the host's X11 window. The framework's message loop runs on the
        // host's main thread, driven by the host's timer and file-descriptor callbacks.
        bool eventLoopDriven() const noexcept { return timerId != CLAP_INVALID_ID || hostFds != nullptr; }

        void startDrivingEventLoop()
        {
            if (hostTimers != nullptr && timerId == CLAP_INVALID_ID)
            {
                clap_id id = CLAP_INVALID_ID;

                if (hostTimers->register_timer (host, timerPeriodMs, &id))
                    timerId = id;
            }

            fdCallbacksChanged();
        }

        void stopDrivingEventLoop()
        {
            if (hostTimers != nullptr && timerId != CLAP_INVALID_ID)
                hostTimers->unregister_timer (host, timerId);

            timerId = CLAP_INVALID_ID;

            if (hostFds != nullptr)
                for (auto fd : hostFdsRegistered)
                    hostFds->unregister_fd (host, fd);

            hostFdsRegistered.clear();
        }

        // The framework's set of descriptors changed (a window system connection opened, say).
        void fdCallbacksChanged() override
        {
            if (hostFds == nullptr)
                return;

            const auto current = juce::LinuxEventLoopInternal::getRegisteredFds();
            const std::set<int> wanted (current.begin(), current.end());

            for (auto it = hostFdsRegistered.begin(); it != hostFdsRegistered.end();)
            {
                if (wanted.count (*it) == 0)
                {
                    hostFds->unregister_fd (host, *it);
                    it = hostFdsRegistered.erase (it);
                }
                else
                {
                    ++it;
                }
            }

            for (auto fd : wanted)
                if (hostFdsRegistered.count (fd) == 0 && hostFds->register_fd (host, fd, CLAP_POSIX_FD_READ))
                    hostFdsRegistered.insert (fd);
        }

        static const clap_plugin_timer_support_t timerExtension;

        static const clap_plugin_posix_fd_support_t fdExtension;

        static const clap_plugin_gui_t guiExtension;

        //==========================================================================================
        clap_plugin_t object {};
        const clap_host_t* const host;
        const clap_host_thread_check_t* threadCheck = nullptr;
        const clap_host_params_t* hostParams = nullptr;
        const clap_host_state_t* hostState = nullptr;
        const clap_host_timer_support_t* hostTimers = nullptr;
        const clap_host_posix_fd_support_t* hostFds = nullptr;
        const clap_host_gui_t* hostGui = nullptr;

        std::unique_ptr<juce::AudioProcessor> processor;
        std::unique_ptr<juce::AudioProcessorEditor> editor;
        TransportPlayHead playHead;

        std::vector<Parameter> parameters;
        std::vector<int> idToIndex;

        double rate = 44100.0;
        std::uint32_t maxBlock = 0;
        bool active = false;
        std::atomic<bool> processing { false };
        juce::AudioBuffer<float> scratch;
        juce::MidiBuffer midi;

        static constexpr int outgoingCapacity = 1024;
        std::mutex outgoingWriters;   // never taken by the audio thread
        juce::AbstractFifo outgoing { outgoingCapacity };
        std::array<OutgoingChange, outgoingCapacity> outgoingChanges {};

        clap_id timerId = CLAP_INVALID_ID;
        std::set<int> hostFdsRegistered;
    };

    const clap_plugin_audio_ports_t Plugin::audioPortsExtension {
        [] (const clap_plugin_t*, bool isInput) -> std::uint32_t { return isInput ? 0 : numPorts; },
        [] (const clap_plugin_t* p, std::uint32_t index, bool isInput, clap_audio_port_info_t* info)
        {
            if (isInput || index >= (std::uint32_t) numPorts || info == nullptr)
                return false;

            self (p).assertMainThread();
            *info = {};
            info->id = index;
            const auto* bus = self (p).processor->getBus (false, (int) index);
            copyString (info->name, sizeof (info->name), bus != nullptr ? bus->getName() : "Output " + juce::String (index + 1));
            info->flags = index == 0 ? (std::uint32_t) CLAP_AUDIO_PORT_IS_MAIN : 0u;
            info->channel_count = 2;
            info->port_type = CLAP_PORT_STEREO;
            info->in_place_pair = CLAP_INVALID_ID;
            return true;
        }
    };

    const clap_plugin_note_ports_t Plugin::notePortsExtension {
        [] (const clap_plugin_t*, bool isInput) -> std::uint32_t { return isInput ? 1 : 0; },
        [] (const clap_plugin_t*, std::uint32_t index, bool isInput, clap_note_port_info_t* info)
        {
            if (! isInput || index != 0 || info == nullptr)
                return false;

            *info = {};
            info->id = 0;
            info->supported_dialects = CLAP_NOTE_DIALECT_CLAP | CLAP_NOTE_DIALECT_MIDI;
            info->preferred_dialect = CLAP_NOTE_DIALECT_MIDI;
            copyString (info->name, sizeof (info->name), "MIDI In");
            return true;
        }
    };

    const clap_plugin_params_t Plugin::paramsExtension {
        [] (const clap_plugin_t* p) -> std::uint32_t { return (std::uint32_t) self (p).parameters.size(); },
        [] (const clap_plugin_t* p, std::uint32_t index, clap_param_info_t* info) { return self (p).parameterInfo (index, info); },
        [] (const clap_plugin_t* p, clap_id id, double* value)
        {
            const auto* entry = self (p).findParameter (id);

            if (entry == nullptr || value == nullptr)
                return false;

            *value = entry->parameter->convertFrom0to1 (entry->parameter->getValue());
            return true;
        },
        [] (const clap_plugin_t* p, clap_id id, double value, char* text, std::uint32_t capacity)
        {
            const auto* entry = self (p).findParameter (id);

            if (entry == nullptr || text == nullptr || capacity == 0 || ! std::isfinite (value))
                return false;

            const auto normalised = entry->parameter->convertTo0to1 ((float) value);
            auto shown = entry->parameter->getText (normalised, (int) capacity);
            const auto label = entry->parameter->getLabel();

            if (label.isNotEmpty())
                shown << " " << label;

            copyString (text, capacity, shown);
            return true;
        },
        [] (const clap_plugin_t* p, clap_id id, const char* text, double* value)
        {
            const auto* entry = self (p).findParameter (id);

            if (entry == nullptr || text == nullptr || value == nullptr)
                return false;

            auto shown = juce::String::fromUTF8 (text).trim();
            const auto label = entry->parameter->getLabel();

            if (label.isNotEmpty() && shown.endsWithIgnoreCase (label))
                shown = shown.dropLastCharacters (label.length()).trim();

            if (shown.isEmpty())
                return false;

            if (! entry->isBool && ! shown.containsOnly ("0123456789.-+eE"))
                return false;

            *value = entry->parameter->convertFrom0to1 (entry->parameter->getValueForText (shown));
            return true;
        },
        [] (const clap_plugin_t* p, const clap_input_events_t* in, const clap_output_events_t* out)
        {
            auto& plugin = self (p);
            const auto count = in != nullptr ? in->size (in) : 0u;

            for (std::uint32_t i = 0; i < count; ++i)
                if (const auto* header = in->get (in, i); header != nullptr && header->space_id == CLAP_CORE_EVENT_SPACE_ID
                                                            && header->type == CLAP_EVENT_PARAM_VALUE
                                                            && header->size >= sizeof (clap_event_param_value_t))
                    plugin.applyParameter (reinterpret_cast<const clap_event_param_value_t&> (*header));

            plugin.sendOutgoingChanges (out);
        }
    };

    const clap_plugin_state_t Plugin::stateExtension {
        [] (const clap_plugin_t* p, const clap_ostream_t* stream)
        {
            self (p).assertMainThread();

            if (stream == nullptr)
                return false;

            juce::MemoryBlock state;
            self (p).processor->getStateInformation (state);
            const auto* bytes = static_cast<const char*> (state.getData());
            std::uint64_t written = 0;

            while (written < state.getSize())
            {
                const auto n = stream->write (stream, bytes + written, state.getSize() - written);

                if (n <= 0)
                    return false;

                written += (std::uint64_t) n;
            }

            return true;
        },
        [] (const clap_plugin_t* p, const clap_istream_t* stream)
        {
            self (p).assertMainThread();

            if (stream == nullptr)
                return false;

            juce::MemoryOutputStream state;
            char chunk[4096];

            for (;;)
            {
                const auto n = stream->read (stream, chunk, sizeof (chunk));

                if (n < 0)
                    return false;

                if (n == 0)
                    break;

                if (state.getDataSize() + (std::uint64_t) n > maxStateBytes)
                    return false;

                state.write (chunk, (size_t) std::min<std::int64_t> (n, (std::int64_t) sizeof (chunk)));
            }

            self (p).processor->setStateInformation (state.getData(), (int) state.getDataSize());
            return true;
        }
    };

    const clap_plugin_latency_t Plugin::latencyExtension {
        [] (const clap_plugin_t* p) -> std::uint32_t { return (std::uint32_t) std::max (0, self (p).processor->getLatencySamples()); }
    };

    const clap_plugin_tail_t Plugin::tailExtension {
        [] (const clap_plugin_t* p) -> std::uint32_t
        {
            const auto seconds = self (p).processor->getTailLengthSeconds();

            if (std::isinf (seconds))
                return UINT32_MAX;

            return (std::uint32_t) std::clamp (std::lround (seconds * self (p).rate), 0L, (long) UINT32_MAX - 1);
        }
    };

    const clap_plugin_render_t Plugin::renderExtension {
        [] (const clap_plugin_t*) { return false; },
        [] (const clap_plugin_t* p, clap_plugin_render_mode mode)
        {
            self (p).processor->setNonRealtime (mode == CLAP_RENDER_OFFLINE);
            return true;
        }
    };

    const clap_plugin_timer_support_t Plugin::timerExtension {
        [] (const clap_plugin_t*, clap_id)
        {
            // Bounded, so that a flood of messages cannot keep the host's main thread.
            for (int i = 0; i < 256 && juce::dispatchNextMessageOnSystemQueue (true); ++i) {}
        }
    };

    const clap_plugin_posix_fd_support_t Plugin::fdExtension {
        [] (const clap_plugin_t*, int fd, clap_posix_fd_flags_t)
        {
            juce::LinuxEventLoopInternal::invokeEventLoopCallbackForFd (fd);
        }
    };

    const clap_plugin_gui_t Plugin::guiExtension {
        [] (const clap_plugin_t*, const char* api, bool floating)
        {
            return api != nullptr && std::string_view (api) == CLAP_WINDOW_API_X11 && ! floating;
        },
        [] (const clap_plugin_t*, const char** api, bool* floating)
        {
            if (api == nullptr || floating == nullptr)
                return false;

            *api = CLAP_WINDOW_API_X11;
            *floating = false;
            return true;
        },
        [] (const clap_plugin_t* p, const char* api, bool floating)
        {
            auto& plugin = self (p);
            plugin.assertMainThread();

            if (api == nullptr || std::string_view (api) != CLAP_WINDOW_API_X11 || floating || ! plugin.eventLoopDriven())
                return false;

            if (plugin.editor == nullptr)
                plugin.editor.reset (plugin.processor->createEditorIfNeeded());

            return plugin.editor != nullptr;
        },
        [] (const clap_plugin_t* p)
        {
            self (p).assertMainThread();
            self (p).editor.reset();
        },
        [] (const clap_plugin_t*, double) { return false; },
        [] (const clap_plugin_t* p, std::uint32_t* width, std::uint32_t* height)
        {
            auto& editor = self (p).editor;

            if (editor == nullptr || width == nullptr || height == nullptr)
                return false;

            *width = (std::uint32_t) editor->getWidth();
            *height = (std::uint32_t) editor->getHeight();
            return true;
        },
        [] (const clap_plugin_t*) { return false; },
        [] (const clap_plugin_t*, clap_gui_resize_hints_t*) { return false; },
        [] (const clap_plugin_t* p, std::uint32_t* width, std::uint32_t* height)
        {
            auto& editor = self (p).editor;

            if (editor == nullptr || width == nullptr || height == nullptr)
                return false;

            *width = (std::uint32_t) editor->getWidth();
            *height = (std::uint32_t) editor->getHeight();
            return true;
        },
        [] (const clap_plugin_t* p, std::uint32_t width, std::uint32_t height)
        {
            auto& editor = self (p).editor;
            return editor != nullptr && (int) width == editor->getWidth() && (int) height == editor->getHeight();
        },
        [] (const clap_plugin_t* p, const clap_window_t* window)
        {
            auto& plugin = self (p);
            plugin.assertMainThread();

            if (plugin.editor == nullptr || window == nullptr || window->api == nullptr
                || std::string_view (window->api) != CLAP_WINDOW_API_X11 || window->x11 == 0)
                return false;

            plugin.editor->setOpaque (true);
            plugin.editor->addToDesktop (0, reinterpret_cast<void*> ((juce::pointer_sized_uint) window->x11));
            plugin.editor->setVisible (true);
            return true;
        },
        [] (const clap_plugin_t*, const clap_window_t*) { return false; },
        [] (const clap_plugin_t*, const char*) {},
        [] (const clap_plugin_t* p)
        {
            auto& editor = self (p).editor;

            if (editor == nullptr)
                return false;

            editor->setVisible (true);
            return true;
        },
        [] (const clap_plugin_t* p)
        {
            auto& editor = self (p).editor;

            if (editor == nullptr)
                return false;

            editor->setVisible (false);
            return true;
        }
    };
}

//==================================================================================================
const clap_plugin_descriptor_t descriptor {
    CLAP_VERSION_INIT,
    "com.pellmark.vorntal-piano-v3",
    "VORNTAL Piano v3",
    "Pellmark",
    "",
    "",
    "",
    "2.9.3",
    "Sampled instrument player",
    features
};

clap_id parameterIdFromString (const juce::String& id)
{
    const auto parts = juce::StringArray::fromTokens (id, " ", "");

    auto number = [] (const juce::String& text) -> int
    {
        return text.isNotEmpty() && text.containsOnly ("0123456789") && text.length() <= 5 ? text.getIntValue() : -1;
    };

    if (parts.size() == 1)
    {
        const auto control = number (parts[0]);
        return control > 0 && control < 1000 ? (clap_id) control : 0;
    }

    if (parts.size() == 2)
    {
        const auto group = number (parts[0]);
        const auto control = number (parts[1]);

        if (group >= 0 && group < 10 && control > 0 && control < 1000)
            return (clap_id) ((group + 1) * 1000 + control);
    }

    return 0;
}

const clap_plugin_t* createPlugin (const clap_host_t* host)
{
    return (new Plugin (host))->clapObject();
}

namespace
{
    int moduleUsers = 0;
}

bool initialiseModule()
{
    if (moduleUsers++ == 0)
        juce::initialiseJuce_GUI();

    return true;
}

void shutdownModule()
{
    if (moduleUsers > 0 && --moduleUsers == 0)
        juce::shutdownJuce_GUI();
}

} // namespace lrxclap
