/*
 * Gives the standalone app a JACK MIDI input by loading libjack at run time and resolving the nine
 * functions it needs into a table. The constructor opens a client, registers the port, installs
 * processCallback and activates; a failure at any step closes what was opened and leaves the
 * object closed. processCallback fills the FIFO on JACK's thread, hiResTimerCallback drains it
 * into the collector, and the destructor undoes the steps in reverse order.
 */
#include "JackMidiInput.h"

#include <jack/jack.h>
#include <jack/midiport.h>

#include <dlfcn.h>

namespace lrx
{

struct JackMidiInput::Functions
{
    decltype (&jack_client_open) clientOpen = nullptr;
    decltype (&jack_client_close) clientClose = nullptr;
    decltype (&jack_port_register) portRegister = nullptr;
    decltype (&jack_set_process_callback) setProcessCallback = nullptr;
    decltype (&jack_activate) activate = nullptr;
    decltype (&jack_deactivate) deactivate = nullptr;
    decltype (&jack_port_get_buffer) portGetBuffer = nullptr;
    decltype (&jack_midi_get_event_count) midiEventCount = nullptr;
    decltype (&jack_midi_event_get) midiEventGet = nullptr;

    bool load (void* library)
    {
        // find casts the symbol to the member's own pointer type and reports whether it was found.
        auto find = [library] (auto& function, const char* name)
        {
            function = reinterpret_cast<std::remove_reference_t<decltype (function)>> (dlsym (library, name));
            return function != nullptr;
        };

        // && stops at the first missing symbol; load then fails and jack stays null.
        return find (clientOpen, "jack_client_open") && find (clientClose, "jack_client_close")
            && find (portRegister, "jack_port_register") && find (setProcessCallback, "jack_set_process_callback")
            && find (activate, "jack_activate") && find (deactivate, "jack_deactivate")
            && find (portGetBuffer, "jack_port_get_buffer") && find (midiEventCount, "jack_midi_get_event_count")
            && find (midiEventGet, "jack_midi_event_get");
    }
};

JackMidiInput::JackMidiInput (const juce::String& clientName, juce::MidiMessageCollector& destination)
    : collector (destination)
{
    library = dlopen ("libjack.so.0", RTLD_NOW | RTLD_LOCAL);

    if (library == nullptr)
        return;

    // Function-local static, so jack points at storage that outlives every instance.
    static Functions functions;

    if (! functions.load (library))
        return;

    jack = &functions;
    jack_status_t status {};
    // Spaces become underscores and "_midi" is appended, so "My App" becomes "My_App_midi".
    // JackNoStartServer makes the call fail rather than start a server when none is running.
    auto* opened = jack->clientOpen ((clientName.replaceCharacter (' ', '_') + "_midi").toRawUTF8(), JackNoStartServer, &status);

    if (opened == nullptr)
        return;

    auto* registered = jack->portRegister (opened, "midi_in", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);

    if (registered == nullptr || jack->setProcessCallback (opened, processCallback, this) != 0)
    {
        jack->clientClose (opened);
        return;
    }

    // port and client are stored and the timer started before activation, because the callback
    // reads port and its messages wait in the FIFO until the timer drains them.
    client = opened;
    port = registered;
    startTimer (1);

    // If activation fails, the client is closed and cleared, so isOpen reports false.
    if (jack->activate (static_cast<jack_client_t*> (client)) != 0)
    {
        stopTimer();
        jack->clientClose (static_cast<jack_client_t*> (client));
        client = nullptr;
    }
}

JackMidiInput::~JackMidiInput()
{
    if (client != nullptr)
    {
        // Deactivating first stops the process callback before the client is closed.
        jack->deactivate (static_cast<jack_client_t*> (client));
        jack->clientClose (static_cast<jack_client_t*> (client));
    }

    stopTimer();

    // The library is closed last, since every pointer in the function table points into it.
    if (library != nullptr)
        dlclose (library);
}

int JackMidiInput::processCallback (std::uint32_t frames, void* context)
{
    auto& self = *static_cast<JackMidiInput*> (context);
    auto* buffer = self.jack->portGetBuffer (static_cast<jack_port_t*> (self.port), frames);
    const auto count = self.jack->midiEventCount (buffer);

    for (std::uint32_t i = 0; i < count; ++i)
    {
        jack_midi_event_t event {};

        // Only messages of one to three bytes are queued.
        if (self.jack->midiEventGet (&event, buffer, i) != 0 || event.size < 1 || event.size > 3)
            continue;   // system exclusive is not for the player

        const auto scope = self.fifo.write (1);

        // When the FIFO is full, the message is lost and counted in dropped.
        if (scope.blockSize1 == 0)
        {
            self.dropped.fetch_add (1, std::memory_order_relaxed);
            continue;
        }

        auto& slot = self.messages[(size_t) scope.startIndex1];
        slot.size = (std::uint8_t) event.size;

        // Unused bytes are zeroed.
        for (size_t b = 0; b < 3; ++b)
            slot.bytes[b] = b < event.size ? event.buffer[b] : 0;
    }

    return 0;
}

void JackMidiInput::hiResTimerCallback()
{
    const auto ready = fifo.getNumReady();

    if (ready == 0)
        return;

    const auto scope = fifo.read (ready);
    // Every message in one drain gets the same timestamp, the drain time in seconds, not its
    // arrival within the JACK period.
    const auto now = juce::Time::getMillisecondCounterHiRes() * 0.001;

    auto hand = [this, now] (int index)
    {
        const auto& m = messages[(size_t) index];
        auto message = juce::MidiMessage (m.bytes, m.size, now);
        collector.addMessageToQueue (message);
    };

    // The ring may wrap, so the ready messages come in two runs.
    for (int i = 0; i < scope.blockSize1; ++i)
        hand (scope.startIndex1 + i);

    for (int i = 0; i < scope.blockSize2; ++i)
        hand (scope.startIndex2 + i);
}

} // namespace lrx
