/*
 * Runs the plug-in's audio for the CLAP process call and carries parameter changes in both
 * directions. process splits each block wherever a host parameter event falls. It turns notes and
 * MIDI into the shared midi buffer, and renderStretch hands that buffer to the processor, then
 * copies the result into the host's output ports and empties the buffer. Changes made inside the
 * processor arrive through the listener callbacks. queueChange puts them into a FIFO under a
 * writer lock, and sendOutgoingChanges sends them at the start of the next process call.
 */
#include "ClapPluginObject.h"

#include <algorithm>
#include <cmath>
#include <cstring>

// The audio thread's side of the plug-in object: the process call, the events it brings, and
// the parameter changes going to and from the host.
namespace lrxclap
{

clap_process_status Plugin::process (const clap_process_t* p)
{
    assertAudioThread();

    // maxBlock bounds the block the host may hand over; a larger block, a null call or a call
    // while inactive returns an error without rendering.
    if (p == nullptr || ! active || p->frames_count > maxBlock)
        return CLAP_PROCESS_ERROR;

    const auto frames = p->frames_count;
    playHead.update (p->transport);
    // Changes queued since the last call go out first, stamped at the start of this block.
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

        // Event times past the block's end are pulled onto its last frame; with zero frames every
        // time becomes 0.
        const auto time = frames > 0 ? std::min (header->time, frames - 1) : 0u;

        if (header->type == CLAP_EVENT_PARAM_VALUE)
        {
            // Example: with 256 frames, a value change at 100 first renders frames 0 to 100, then
            // applies the change and sets start to 100. A note at 150 then goes in with offset 50,
            // and the closing stretch covers 100 to 256. A change at start itself renders nothing.
            if (time > start)
            {
                renderStretch (*p, start, time);
                start = time;
            }
        }

        // An event timed before the current stretch gets offset 0 rather than a negative one.
        handleEvent (*header, (int) (std::max (time, start) - start));
    }

    renderStretch (*p, start, frames);
    return CLAP_PROCESS_CONTINUE;
}

void Plugin::renderStretch (const clap_process_t& p, std::uint32_t start, std::uint32_t end)
{
    if (end <= start)
        return;

    const auto length = (int) (end - start);
    // The buffer is set to the stretch length each time, with avoidReallocating set so that
    // shrinking keeps its memory.
    scratch.setSize (numChannels, length, false, false, true);
    // The processor consumes the MIDI gathered for this stretch; clearing it afterwards keeps it
    // from being played again in the next stretch.
    processor->processBlock (scratch, midi);
    midi.clear();

    // Scratch holds two channels per port, with port p at channels 2p and 2p+1. Only ports present
    // on both sides are written, with at most two channels each, at offset start in the host
    // buffer.
    for (std::uint32_t port = 0; port < std::min (p.audio_outputs_count, (std::uint32_t) numPorts); ++port)
    {
        auto& out = p.audio_outputs[port];
        // A zero mask tells the host that no channel holds a constant value.
        out.constant_mask = 0;

        if (out.data32 == nullptr)
            continue;

        for (std::uint32_t channel = 0; channel < std::min (out.channel_count, 2u); ++channel)
            if (auto* destination = out.data32[channel])
                std::memcpy (destination + start, scratch.getReadPointer ((int) (port * 2 + channel)),
                             sizeof (float) * (size_t) length);
    }
}

void Plugin::handleEvent (const clap_event_header_t& header, int offset)
{
    switch (header.type)
    {
        case CLAP_EVENT_NOTE_ON:
        case CLAP_EVENT_NOTE_OFF:
        case CLAP_EVENT_NOTE_CHOKE:
            // Each case checks the size the host declared before reading the header as the full
            // event, so a shorter event is never read past its end.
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

void Plugin::addMidi (std::uint8_t status, std::uint8_t data1, std::uint8_t data2, int bytes, int offset)
{
    // Drops the message once one more event would take the buffer past midiEventCapacity events of
    // midiBytesPerEvent bytes each.
    if (midi.data.size() + midiBytesPerEvent > midiEventCapacity * midiBytesPerEvent)
        return;

    const std::uint8_t message[3] = { status, data1, data2 };
    // bytes decides how many of the three are used.
    midi.addEvent (message, bytes, offset);
}

void Plugin::handleNote (const clap_event_note_t& note, int offset)
{
    // Only port 0 or -1 is taken. Key -1 and channel -1 are CLAP wildcards, and channel -1 expands
    // below to all sixteen MIDI channels.
    if (note.port_index > 0 || note.channel > 15 || note.key > 127)
        return;

    // Velocity 0.0 to 1.0 maps to 0 to 127; for example 0.5 gives lround(63.5) = 64.
    const auto velocity = (std::uint8_t) std::clamp ((int) std::lround (note.velocity * 127.0), 0, 127);
    const int firstChannel = note.channel < 0 ? 0 : note.channel;
    const int lastChannel = note.channel < 0 ? 15 : note.channel;

    for (int channel = firstChannel; channel <= lastChannel; ++channel)
    {
        const auto status = [&] (int kind) { return (std::uint8_t) (kind | channel); };

        if (note.header.type == CLAP_EVENT_NOTE_ON)
        {
            // A note-on with key -1 is ignored. Velocity is raised to at least 1 because a MIDI
            // note-on with velocity 0 means note-off.
            if (note.key >= 0)
                addMidi (status (0x90), (std::uint8_t) note.key, std::max<std::uint8_t> (velocity, 1), 3, offset);
        }
        else if (note.key >= 0)
        {
            // A note-off or a choke for a single key both become a MIDI note-off.
            addMidi (status (0x80), (std::uint8_t) note.key, velocity, 3, offset);
        }
        else if (note.header.type == CLAP_EVENT_NOTE_CHOKE)
        {
            // For key -1, a choke asks for immediate silence, while a plain note-off releases
            // every note.
            addMidi (status (0xb0), 120, 0, 3, offset);   // all sound off
        }
        else
        {
            addMidi (status (0xb0), 123, 0, 3, offset);   // all notes off
        }
    }
}

void Plugin::handleMidi (const clap_event_midi_t& event, int offset)
{
    if (event.port_index != 0)
        return;

    const auto status = event.data[0];
    // kind is the status's high nibble; data bytes (below 0x80) and system messages (0xf0) are
    // dropped.
    const auto kind = status & 0xf0;

    if (kind < 0x80 || kind == 0xf0)
        return;

    // Data bytes are masked to seven bits; program change and channel pressure carry only one data
    // byte.
    addMidi (status, event.data[1] & 0x7f, event.data[2] & 0x7f, (kind == 0xc0 || kind == 0xd0) ? 2 : 3, offset);
}

const Parameter* Plugin::findParameter (clap_id id) const noexcept
{
    // idToIndex is indexed directly by CLAP id; an id past its end, or one mapped to a negative
    // index, has no parameter.
    if (id >= idToIndex.size() || idToIndex[id] < 0)
        return nullptr;

    return &parameters[(size_t) idToIndex[id]];
}

void Plugin::applyParameter (const clap_event_param_value_t& event)
{
    const auto* entry = findParameter (event.param_id);

    if (entry == nullptr || ! std::isfinite (event.value))
        return;

    // The host sends plain values. convertTo0to1 normalises them, and the clamp pins out-of-range
    // values to the ends.
    const auto normalised = std::clamp (entry->parameter->convertTo0to1 ((float) event.value), 0.0f, 1.0f);

    if (entry->parameter->getValue() != normalised)
        entry->parameter->setValue (normalised);
}

void Plugin::parameterValueChanged (int index, float normalised)
{
    queueChange (index, CLAP_EVENT_PARAM_VALUE, normalised);
}

void Plugin::parameterGestureChanged (int index, bool starting)
{
    // Gestures carry no value, so 0 fills the slot.
    queueChange (index, starting ? CLAP_EVENT_PARAM_GESTURE_BEGIN : CLAP_EVENT_PARAM_GESTURE_END, 0.0f);
}

void Plugin::queueChange (int processorIndex, std::uint16_t type, float normalised)
{
    const auto& all = processor->getParameters();

    // Indexes outside the processor's list, and parameters that are not ranged, have no CLAP id
    // and are not reported.
    if (! juce::isPositiveAndBelow (processorIndex, all.size()))
        return;

    auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (all[processorIndex]);

    if (ranged == nullptr)
        return;

    // The value is converted back to the parameter's own range, the form the host receives.
    OutgoingChange change { parameterIdFromString (ranged->getParameterID()), type,
                            (double) ranged->convertFrom0to1 (normalised) };

    {
        // juce::AbstractFifo supports one writer and one reader, so the mutex serialises writers,
        // while sendOutgoingChanges reads without it.
        std::lock_guard<std::mutex> lock (outgoingWriters);
        const auto scope = outgoing.write (1);

        if (scope.blockSize1 == 0)
            return;   // full: the host sees the value at its next rescan

        outgoingChanges[(size_t) scope.startIndex1] = change;
    }

    // Outside process the host is asked to flush; during process, the queue is drained at the next
    // call.
    if (hostParams != nullptr && ! processing)
        hostParams->request_flush (host);

    if (hostState != nullptr && juce::MessageManager::existsAndIsCurrentThread())
        hostState->mark_dirty (host);
}

void Plugin::sendOutgoingChanges (const clap_output_events_t* out)
{
    // Everything ready is read at once. The read scope releases the slots when the function
    // returns, even if out is null and nothing is pushed.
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
            // -1 for note, port, channel and key makes the value apply to the whole parameter
            // rather than to one note.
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

    // The ring may wrap, so the ready items come in two runs.
    for (int i = 0; i < scope.blockSize1; ++i)
        send (scope.startIndex1 + i);

    for (int i = 0; i < scope.blockSize2; ++i)
        send (scope.startIndex2 + i);
}

} // namespace lrxclap
