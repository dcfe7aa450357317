#pragma once

// The CLAP plug-in object: the host's calls on one plug-in, adapted to the shared processor. Its
// parts are defined by responsibility: ClapPlugin.cpp (life cycle, the extension list, the event
// loop and the module), ClapProcess.cpp (the audio thread: events, MIDI, parameters to and from
// the host) and ClapExtensions.cpp (the extension tables the host calls through).

#include "ClapPlugin.h"

#include <juce_events/native/juce_linux_EventLoopInternal.h>

#include <set>

namespace lrxclap
{
    inline constexpr int numPorts = 16;
    inline constexpr int numChannels = numPorts * 2;
    inline constexpr clap_id highestParameterId = 11000;

    // Room for this many MIDI events in one stretch of a block between parameter changes; more
    // are dropped (bounded, like every queue of the audio thread).
    inline constexpr int midiEventCapacity = 4096;
    inline constexpr int midiBytesPerEvent = (int) (sizeof (std::int32_t) + sizeof (std::uint16_t) + 3);

    // A saved state larger than this is refused without being read to its end.
    inline constexpr std::uint64_t maxStateBytes = 64u << 20;

    inline constexpr std::uint32_t timerPeriodMs = 10;

    // Copies text into a fixed field, cut short at a whole UTF-8 character.
    void copyString (char* destination, size_t capacity, const juce::String& text);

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
        explicit Plugin (const clap_host_t* hostToUse);
        ~Plugin() override;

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
        bool init();
        bool activate (double sampleRate, std::uint32_t, std::uint32_t maxFrames);
        void deactivate();
        bool startProcessing();
        void stopProcessing();
        void reset();

        //==========================================================================================
        clap_process_status process (const clap_process_t* p);
        void renderStretch (const clap_process_t& p, std::uint32_t start, std::uint32_t end);

        // Audio thread, or the main thread in flush: an input event at an offset in the stretch
        // being collected.
        void handleEvent (const clap_event_header_t& header, int offset);
        void addMidi (std::uint8_t status, std::uint8_t data1, std::uint8_t data2, int bytes, int offset);
        void handleNote (const clap_event_note_t& note, int offset);
        void handleMidi (const clap_event_midi_t& event, int offset);
        const Parameter* findParameter (clap_id id) const noexcept;

        // The value a host sets is the parameter's plain value; the processor's parameter takes
        // it normalised and writes the engine's field at once (without telling its listeners,
        // so the change does not come back to the host).
        void applyParameter (const clap_event_param_value_t& event);

        //==========================================================================================
        // Parameter listener: any thread but the audio thread's own parameter writes (those use
        // setValue, which tells no listener).
        void parameterValueChanged (int index, float normalised) override;
        void parameterGestureChanged (int index, bool starting) override;
        void queueChange (int processorIndex, std::uint16_t type, float normalised);

        // Audio thread (process) or flush: the queued changes become output events.
        void sendOutgoingChanges (const clap_output_events_t* out);

        //==========================================================================================
        const void* getExtension (const char* id);

        // audio-ports: sixteen stereo outputs, the first the main one.
        static const clap_plugin_audio_ports_t audioPortsExtension;

        // note-ports: one input, notes as CLAP events or as MIDI 1.0.
        static const clap_plugin_note_ports_t notePortsExtension;

        static const clap_plugin_params_t paramsExtension;

        bool parameterInfo (std::uint32_t index, clap_param_info_t* info) const;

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

        void startDrivingEventLoop();
        void stopDrivingEventLoop();

        // The framework's set of descriptors changed (a window system connection opened, say).
        void fdCallbacksChanged() override;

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
} // namespace lrxclap
