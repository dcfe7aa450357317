/*
 * Fills in the extension tables the host reaches through `getExtension`. Each table is a set of
 * capture-less lambdas that recover the `Plugin` through `self` and forward to the processor, to
 * the parameter list built in `init`, or to the editor. Parameter values cross to the host in
 * plain units and are converted through each parameter's normalisable range. State moves whole
 * through the processor's `getStateInformation` and `setStateInformation`. The GUI embeds the
 * editor in an X11 parent window and is created only while the host drives the framework's event
 * loop.
 */
#include "ClapPluginObject.h"

#include <algorithm>
#include <cmath>
#include <string_view>

namespace juce
{
    // The framework's Linux message dispatch (juce_linux_Messaging.cpp), driven here from the
    // host's timer.
    bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

// The extension tables the host calls through, each entry forwarding to the plug-in object.
namespace lrxclap
{

bool Plugin::parameterInfo (std::uint32_t index, clap_param_info_t* info) const
{
    if (index >= parameters.size() || info == nullptr)
        return false;

    const auto& entry = parameters[index];
    const auto& range = entry.parameter->getNormalisableRange();
    *info = {};
    info->id = entry.id;
    // Every parameter is automatable. Only boolean ones are marked stepped.
    info->flags = CLAP_PARAM_IS_AUTOMATABLE | (entry.isBool ? (std::uint32_t) CLAP_PARAM_IS_STEPPED : 0u);
    info->cookie = nullptr;
    copyString (info->name, sizeof (info->name), entry.parameter->getName (CLAP_NAME_SIZE));

    juce::String module;

    // The module is the name of the last group the tree lists for the parameter. It stays empty
    // when the parameter is in no group.
    if (const auto* group = processor->getParameterTree().getGroupsForParameter (entry.parameter).getLast())
        module = group->getName();

    copyString (info->module, sizeof (info->module), module);
    info->min_value = range.start;
    info->max_value = range.end;
    // The default is kept normalised, so it is converted to the plain range like `min_value` and
    // `max_value`.
    info->default_value = range.convertFrom0to1 (entry.parameter->getDefaultValue());
    return true;
}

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
        // A port with no matching bus is named by its 1-based number, so index 2 becomes "Output
        // 3".
        copyString (info->name, sizeof (info->name), bus != nullptr ? bus->getName() : "Output " + juce::String (index + 1));
        info->flags = index == 0 ? (std::uint32_t) CLAP_AUDIO_PORT_IS_MAIN : 0u;
        info->channel_count = 2;
        info->port_type = CLAP_PORT_STEREO;
        // No output shares a buffer with an input.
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
        // Both CLAP note events and MIDI are accepted, and MIDI is preferred.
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

        // NaN and infinite values are refused before any conversion.
        if (entry == nullptr || text == nullptr || capacity == 0 || ! std::isfinite (value))
            return false;

        // The plain value is normalised for `getText`. A non-empty label is then appended after a
        // space, so a text of "-6.0" with label "dB" shows as "-6.0 dB".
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

        // A trailing label is dropped in any letter case, so "-6 DB" becomes "-6" for a "dB"
        // label.
        if (label.isNotEmpty() && shown.endsWithIgnoreCase (label))
            shown = shown.dropLastCharacters (label.length()).trim();

        if (shown.isEmpty())
            return false;

        // A non-boolean parameter accepts only numeric characters. A boolean one passes its text
        // straight to `getValueForText`.
        if (! entry->isBool && ! shown.containsOnly ("0123456789.-+eE"))
            return false;

        *value = entry->parameter->convertFrom0to1 (entry->parameter->getValueForText (shown));
        return true;
    },
    [] (const clap_plugin_t* p, const clap_input_events_t* in, const clap_output_events_t* out)
    {
        auto& plugin = self (p);
        // With no input list the loop runs zero times, but queued outgoing changes are still sent.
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
        // The whole state is built in memory first, then written out.
        self (p).processor->getStateInformation (state);
        const auto* bytes = static_cast<const char*> (state.getData());
        std::uint64_t written = 0;

        // A stream may take fewer bytes than offered, so writing continues from where it stopped.
        // A write that returns zero or less fails the save.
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
        // The stream is read in chunks of up to 4096 bytes until it reports its end with 0. A
        // negative result fails the load.
        char chunk[4096];

        for (;;)
        {
            const auto n = stream->read (stream, chunk, sizeof (chunk));

            if (n < 0)
                return false;

            if (n == 0)
                break;

            // The size limit is checked before each chunk is appended, so an oversized state is
            // refused without being read to its end.
            if (state.getDataSize() + (std::uint64_t) n > maxStateBytes)
                return false;

            state.write (chunk, (size_t) std::min<std::int64_t> (n, (std::int64_t) sizeof (chunk)));
        }

        // The `int` cast stays in range because the size is bounded by `maxStateBytes`.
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

        // The tail is reported in samples at the rate given to `activate`: 2.5 s at 48000 Hz gives
        // 120000. An infinite tail maps to `UINT32_MAX`, and a finite tail is capped just below
        // it.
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
        // A ready descriptor is handed to the framework callback registered for it.
        juce::LinuxEventLoopInternal::invokeEventLoopCallbackForFd (fd);
    }
};

const clap_plugin_gui_t Plugin::guiExtension {
    [] (const clap_plugin_t*, const char* api, bool floating)
    {
        // Only an embedded X11 window is supported, never a floating one.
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

        // The editor is refused while neither a timer nor descriptor support drives the event
        // loop, because its messages would never be dispatched.
        if (api == nullptr || std::string_view (api) != CLAP_WINDOW_API_X11 || floating || ! plugin.eventLoopDriven())
            return false;

        // A repeated create keeps the editor that already exists.
        if (plugin.editor == nullptr)
            plugin.editor.reset (plugin.processor->createEditorIfNeeded());

        return plugin.editor != nullptr;
    },
    [] (const clap_plugin_t* p)
    {
        self (p).assertMainThread();
        // Destroying the GUI deletes the editor. A later create builds a new one.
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
        // Any size the host proposes is answered with the editor's current size.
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
        // Only the editor's current size is accepted.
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
        // The X11 window id is passed as the native parent handle, so the editor becomes a child
        // of the host's window.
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

} // namespace lrxclap
