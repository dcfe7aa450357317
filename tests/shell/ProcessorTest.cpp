/*
 * Drives CQRV as a host would: bus layout and capability queries, processBlock with a play head,
 * MIDI and output peaks, and the audio hold used during loads and restores. makeProcessor gives
 * each test a fresh processor prepared at 44100 Hz with 512-sample blocks. processBlock moves the
 * block's short MIDI messages into the engine's pending queue and empties the host's MIDI buffer.
 * It then renders into the audio buffer and takes tempo and time signature from the play head.
 * While held, output is zeroed and new notes are dropped, but note ends are kept for the first
 * block afterwards.
 */
#include "AllocationCounter.h"
#include "VoiceTestKit.h"

#include "shell/CQRV.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>

namespace
{
    struct TestPlayHead : juce::AudioPlayHead
    {
        // Resetting position makes getPosition return nothing, as for a host without transport
        // information.
        juce::Optional<PositionInfo> position;
        juce::Optional<PositionInfo> getPosition() const override { return position; }

        // Only the tempo and time signature are set, with the numerator fixed at 4.
        void set (double bpm, int denominator)
        {
            PositionInfo info;
            info.setBpm (bpm);
            info.setTimeSignature (juce::AudioPlayHead::TimeSignature { 4, denominator });
            position = info;
        }
    };

    std::unique_ptr<CQRV> makeProcessor()
    {
        auto processor = std::make_unique<CQRV>();
        // The rate and block size are set before prepareToPlay, in the order a host reports them.
        processor->setRateAndBufferSizeDetails (44100.0, 512);
        processor->prepareToPlay (44100.0, 512);
        return processor;
    }
}

TEST (Processor, SixteenStereoOutputsAndNoInputs)
{
    auto p = makeProcessor();

    EXPECT_EQ (p->getName(), "VORNTAL Piano v3");
    EXPECT_EQ (p->getBusCount (true), 0);
    ASSERT_EQ (p->getBusCount (false), 16);
    // 16 stereo buses give 32 output channels, all enabled by default.
    EXPECT_EQ (p->getTotalNumOutputChannels(), 32);

    for (int i = 0; i < 16; ++i)
    {
        auto* bus = p->getBus (false, i);
        EXPECT_EQ (bus->getName(), "Output " + juce::String (i + 1));
        EXPECT_EQ (bus->getCurrentLayout(), juce::AudioChannelSet::stereo());
        EXPECT_TRUE (bus->isEnabledByDefault());
    }

    EXPECT_TRUE (p->acceptsMidi());
    EXPECT_FALSE (p->producesMidi());
    EXPECT_TRUE (p->hasEditor());
    EXPECT_EQ (p->getTailLengthSeconds(), 0.0);
    // A fresh processor holds one group, which later tests add zones to.
    EXPECT_EQ (p->getInstrument().model().getNumGroups(), 1);
}

TEST (Processor, BusLayouts)
{
    auto p = makeProcessor();
    using Set = juce::AudioChannelSet;

    auto layoutWith = [] (Set main, Set others)
    {
        juce::AudioProcessor::BusesLayout layout;
        layout.outputBuses.add (main);
        for (int i = 1; i < 16; ++i)
            layout.outputBuses.add (others);
        return layout;
    };

    // The first bus must be stereo, and every other bus stereo or disabled; any other set on
    // either is refused.
    EXPECT_TRUE (p->checkBusesLayoutSupported (layoutWith (Set::stereo(), Set::stereo())));
    EXPECT_TRUE (p->checkBusesLayoutSupported (layoutWith (Set::stereo(), Set::disabled())));
    EXPECT_FALSE (p->checkBusesLayoutSupported (layoutWith (Set::mono(), Set::stereo())));
    EXPECT_FALSE (p->checkBusesLayoutSupported (layoutWith (Set::disabled(), Set::stereo())));
    // A wider second bus would make a wrapper write past the buffers it sized for stereo.
    EXPECT_FALSE (p->checkBusesLayoutSupported (layoutWith (Set::stereo(), Set::create5point1())));
    EXPECT_FALSE (p->checkBusesLayoutSupported (layoutWith (Set::stereo(), Set::mono())));
}

TEST (Processor, SilentBlockUpdatesTempoAndPeaksOfItsChannelsOnly)
{
    auto p = makeProcessor();
    TestPlayHead head;
    p->setPlayHead (&head);

    for (int slot = 0; slot < CQRV::numPeakSlots; ++slot)
        EXPECT_EQ (p->getOutputPeak (slot), 0.0f);

    // The render overwrites the buffer; peaks come from what it wrote (silence here).
    juce::AudioBuffer<float> buffer (4, 256);
    buffer.clear();
    juce::MidiBuffer midi;

    head.set (120.05, 4);
    p->processBlock (buffer, midi);
    // 120.05 reads back as 120.0 while 120.2 below is kept, so the engine does not take the host
    // tempo exactly as given.
    EXPECT_FLOAT_EQ (p->getInstrument().player().getTempo(), 120.0f);

    head.set (120.2, 4);
    p->processBlock (buffer, midi);
    EXPECT_FLOAT_EQ (p->getInstrument().player().getTempo(), 120.2f);

    head.set (120.2, 8);
    p->processBlock (buffer, midi);
    // The denominator is taken even though the tempo is unchanged.
    EXPECT_EQ (p->getInstrument().player().getTimeSignatureDenominator(), 8);

    // Without a position the tempo stays.
    head.position.reset();
    p->processBlock (buffer, midi);
    EXPECT_FLOAT_EQ (p->getInstrument().player().getTempo(), 120.2f);

    for (int slot = 0; slot < CQRV::numPeakSlots; ++slot)
        EXPECT_EQ (p->getOutputPeak (slot), 0.0f) << slot;

    // Slots outside the range read as 0 rather than failing.
    EXPECT_EQ (p->getOutputPeak (-1), 0.0f);
    EXPECT_EQ (p->getOutputPeak (34), 0.0f);
    p->setPlayHead (nullptr);
}

TEST (Processor, ShortMessagesReachTheEngineAndLongOnesDoNot)
{
    auto p = makeProcessor();
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::noteOn (3, 64, (juce::uint8) 90), 17);
    // A six-byte system exclusive message must not reach the engine, while the note-on and
    // two-byte program change must.
    const juce::uint8 sysex[] = { 0xf0, 0x7e, 0x01, 0x02, 0x03, 0xf7 };
    midi.addEvent (sysex, 6, 20);
    midi.addEvent (juce::MidiMessage::programChange (1, 5), 30);   // two bytes

    // Queue without rendering, so the engine's pending queue still holds the events.
    auto& instrument = p->getInstrument();
    // A zero-sample buffer makes processBlock queue the events without rendering them, so they
    // stay pending.
    juce::AudioBuffer<float> none (2, 0);
    p->processBlock (none, midi);

    EXPECT_TRUE (midi.isEmpty());
    const auto events = instrument.player().getPendingEvents();
    ASSERT_EQ (events.size(), 2u);
    // The status carries the zero-based channel, so a note-on on channel 3 is 0x92. Offsets keep
    // their sample positions, and a two-byte message gets data2 0.
    EXPECT_EQ (events[0].status, 0x92);
    EXPECT_EQ (events[0].data1, 64);
    EXPECT_EQ (events[0].data2, 90);
    EXPECT_EQ (events[0].offset, 17);
    EXPECT_EQ (events[1].status, 0xc0);
    EXPECT_EQ (events[1].data1, 5);
    EXPECT_EQ (events[1].data2, 0);
    EXPECT_EQ (events[1].offset, 30);
}

TEST (Processor, OfflineRenderingCollectsNoPeaks)
{
    auto p = makeProcessor();
    p->setNonRealtime (true);
    // Offline, no peak slot changes from 0 even after a rendered block.
    juce::AudioBuffer<float> buffer (32, 64);
    juce::MidiBuffer midi;
    p->processBlock (buffer, midi);

    for (int slot = 0; slot < CQRV::numPeakSlots; ++slot)
        EXPECT_EQ (p->getOutputPeak (slot), 0.0f);
}

// The audio callback allocates nothing when no editor is open: neither for the events it queues
// nor for the render of real voices (more notes than voices, so some are stolen).
TEST (Processor, ProcessBlockDoesNotAllocate)
{
    auto p = makeProcessor();
    auto& instrument = p->getInstrument();
    lrx::test::ZoneRecipe tone;
    tone.left = lrx::test::sineWave (220.0, 44100.0, 44100);
    tone.right = tone.left;
    tone.sixteenBit = true;
    // One 16-bit stereo zone of a 220 Hz sine, a second long at 44100 Hz, so the notes produce
    // sound.
    lrx::test::addZone (instrument.model(), *instrument.model().getGroup (0), tone);

    juce::AudioBuffer<float> buffer (32, 512);
    juce::MidiBuffer midi;
    // Reserved room keeps the MIDI buffer from growing as events are added each block.
    midi.ensureSize (4096);

    // Warm up once: the first block may size the framework's internals.
    p->processBlock (buffer, midi);

    for (int block = 0; block < 20; ++block)
    {
        for (int i = 0; i < 64; ++i)
            midi.addEvent (juce::MidiMessage::noteOn (1 + i % 16, 20 + i, (juce::uint8) 100), i * 8);

        // A volume controller at offset 100 also passes through the queue.
        midi.addEvent (juce::MidiMessage::controllerEvent (1, 7, 90), 100);

        allocationCounter::begin();
        p->processBlock (buffer, midi);
        const auto count = allocationCounter::end();
        ASSERT_EQ (count, 0u) << "block " << block;
        // processBlock empties the MIDI buffer each time, so each block holds only its own events.
        ASSERT_TRUE (midi.isEmpty());
    }

    EXPECT_GT (lrx::test::countPlaying (instrument.player()), 0);
    // Channel 0 carries audible level, so the zero allocation count covered real voices.
    EXPECT_GT (buffer.getMagnitude (0, 0, 512), 0.01f);
}

// While a load holds the audio out, every channel the host gave is silent, whatever it held, and
// the block's new notes are dropped as a suspended processor's would be.
TEST (Processor, HeldAudioIsSilentOnEveryChannel)
{
    auto p = makeProcessor();
    juce::AudioBuffer<float> buffer (32, 300);
    juce::MidiBuffer midi;

    p->holdAudio (true);

    for (int block = 0; block < 3; ++block)
    {
        for (int c = 0; c < buffer.getNumChannels(); ++c)
            juce::FloatVectorOperations::fill (buffer.getWritePointer (c), block == 1 ? 2.4e33f : std::nanf (""), buffer.getNumSamples());

        midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 0);
        p->processBlock (buffer, midi);

        for (int c = 0; c < buffer.getNumChannels(); ++c)
            for (int i = 0; i < buffer.getNumSamples(); ++i)
                ASSERT_EQ (buffer.getSample (c, i), 0.0f) << "channel " << c << ", sample " << i;

        EXPECT_TRUE (midi.isEmpty());
    }

    p->holdAudio (false);
    // The note-on of each held block was dropped, not queued for after the hold.
    EXPECT_TRUE (p->getInstrument().player().getPendingEvents().empty()) << "no note reached the engine";
}

// The ends of notes that arrive while a load or restore holds the audio out reach the voices in
// the first block after the hold (a restore of the same instrument keeps them); a new note
// during the hold is dropped. Each case ends with nothing sounding.
TEST (Processor, NoteEndsDuringAHoldReachTheVoicesAfterIt)
{
    using M = juce::MidiMessage;

    struct Case
    {
        const char* name;
        // before starts the notes at offset 0 ahead of the hold; during is sent at offset 7 while
        // the hold is on.
        std::vector<M> before, during;
    };

    const Case cases[] = {
        { "note-off", { M::noteOn (1, 60, (juce::uint8) 100) }, { M::noteOff (1, 60) } },
        { "note-on at velocity 0", { M::noteOn (3, 60, (juce::uint8) 100) }, { M::noteOn (3, 60, (juce::uint8) 0) } },
        { "pedal released", { M::noteOn (1, 60, (juce::uint8) 100), M::controllerEvent (1, 64, 127), M::noteOff (1, 60) },
                            { M::controllerEvent (1, 64, 0) } },
        { "note-off, then pedal released", { M::controllerEvent (2, 64, 127), M::noteOn (2, 60, (juce::uint8) 100), M::noteOn (2, 64, (juce::uint8) 100) },
                                           { M::noteOff (2, 60), M::controllerEvent (2, 64, 10), M::noteOff (2, 64) } },
        { "all notes off", { M::noteOn (1, 60, (juce::uint8) 100), M::noteOn (1, 67, (juce::uint8) 100) }, { M::allNotesOff (1) } },
        { "all sound off", { M::noteOn (5, 60, (juce::uint8) 100) }, { M::allSoundOff (5) } },
        { "a new note is dropped", {}, { M::noteOn (1, 72, (juce::uint8) 100), M::pitchWheel (1, 0) } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto p = makeProcessor();
        auto& instrument = p->getInstrument();
        lrx::test::ZoneRecipe tone;
        tone.left = lrx::test::sineWave (441.0, 44100.0, 4400);
        auto& zone = lrx::test::addZone (instrument.model(), *instrument.model().getGroup (0), tone);
        // A sustain loop keeps the zone sounding until its note ends, so a lost note end would
        // leave it playing.
        zone.settings.playback = lrx::playbackSustainLoop;   // sounds until its note ends

        juce::AudioBuffer<float> buffer (2, 512);
        juce::MidiBuffer midi;

        for (const auto& m : c.before)
            midi.addEvent (m, 0);

        p->processBlock (buffer, midi);
        // One playing voice per note-on in before. For example, "pedal released" has one, since
        // its note-off arrives with the pedal down.
        EXPECT_EQ (lrx::test::countPlaying (instrument.player()), c.before.empty() ? 0 : (int) std::count_if (c.before.begin(), c.before.end(), [] (const M& m) { return m.isNoteOn(); }));

        p->holdAudio (true);

        for (const auto& m : c.during)
            midi.addEvent (m, 7);

        // Two held blocks, so the kept note ends wait across more than one callback.
        p->processBlock (buffer, midi);
        p->processBlock (buffer, midi);
        p->holdAudio (false);

        // 40 × 512 = 20480 samples, about 0.46 s at 44100 Hz.
        for (int block = 0; block < 40; ++block)   // about half a second: every release is over
            p->processBlock (buffer, midi);

        EXPECT_EQ (lrx::test::countPlaying (instrument.player()), 0);
        // 1e-5 is -100 dB, since 20 × log10 (1e-5) = -100.
        EXPECT_LT (buffer.getMagnitude (0, 0, 512), 1.0e-5f) << "above -100 dB";
    }
}

