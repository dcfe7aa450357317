#pragma once

#include <juce_audio_devices/juce_audio_devices.h>

#include <array>
#include <atomic>
#include <cstdint>

namespace lrx
{

// A JACK client of the standalone app with one MIDI input port, "midi_in": JUCE's JACK audio
// device has none. libjack is opened at run time, so the app starts on systems without it.
//
// The JACK process callback (real time) only copies short messages into a bounded lock-free
// queue; what does not fit is dropped and counted. A 1 ms timer thread hands them to the app's
// MIDI collector, which takes a lock and may allocate, never on JACK's thread.
class JackMidiInput final : private juce::HighResolutionTimer
{
public:
    JackMidiInput (const juce::String& clientName, juce::MidiMessageCollector& destination);
    ~JackMidiInput() override;

    bool isOpen() const noexcept { return client != nullptr; }
    std::uint64_t droppedMessages() const noexcept { return dropped.load(); }

private:
    static int processCallback (std::uint32_t frames, void* self);
    void hiResTimerCallback() override;

    struct Short
    {
        std::uint8_t bytes[3];
        std::uint8_t size;
    };

    void* library = nullptr;
    void* client = nullptr;
    void* port = nullptr;
    juce::MidiMessageCollector& collector;

    static constexpr int capacity = 4096;
    juce::AbstractFifo fifo { capacity };
    std::array<Short, capacity> messages {};
    std::atomic<std::uint64_t> dropped { 0 };

    struct Functions;
    const Functions* jack = nullptr;
};

} // namespace lrx
