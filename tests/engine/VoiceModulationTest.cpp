// Zones with modulation: the laws of the envelopes, LFOs and filter measured on rendered output,
// the note-start variations, and identical output on every voice path and block size.

#include "FileFixtures.h"
#include "VoiceTestKit.h"

#include "platform/Random.h"
#include "writer/InstrumentWriter.h"
#include "writer/WavWriter.h"

#include <gtest/gtest.h>

#include <complex>
#include <random>

using namespace lrx;
using namespace lrx::test;

namespace
{
    constexpr double rate = 44100.0;

    // One mono float zone of the given frames over every key, looped over its whole length,
    // fixed pitch unless told otherwise.
    struct Player
    {
        MInstrument instrument;
        MZone* zone = nullptr;

        Player (const std::vector<float>& frames, const ZoneModulation& modulation, bool fixedPitch = true, int voices = 8)
        {
            preparePlainVoices (instrument, voices, (float) rate);
            ZoneRecipe recipe;
            recipe.left = frames;
            zone = &addZone (instrument.model(), *instrument.model().getGroup (0), recipe);
            zone->settings.playback = playbackSustainLoop;
            zone->settings.fixedPitch = fixedPitch ? 1 : 0;
            zone->settings.release = 0.0f;
            zone->modulation = modulation;
            instrument.model().recomputeZoneValues (*zone);
        }

        // Renders frames with a note-on at 0 and whatever the callback queues per block.
        std::vector<float> play (int frames, int note = 60, int velocity = 127, int noteOffAt = -1, int blockSize = 64)
        {
            auto out = render (instrument.player(), frames, blockSize, 2, [&] (int start, int n)
            {
                if (start == 0)
                    instrument.player().queueMidiEvent (0x90, 0, note, velocity, 0);
                if (noteOffAt >= start && noteOffAt < start + n)
                    instrument.player().queueMidiEvent (0x80, 0, note, 0, noteOffAt - start);
            });
            return out.left();
        }
    };

    std::vector<float> constant (size_t frames, float value) { return std::vector<float> (frames, value); }

    // A record that changes nothing but the envelope law: full sustain (0 dB below full).
    ZoneModulation flat()
    {
        ZoneModulation m;
        m.volume.sustain = 0.0f;
        return m;
    }

    // The level in dB of out at t, against the level of the same zone played without modulation
    // (the zone's gains and the velocity curve apply to both).
    double levelDb (const std::vector<float>& out, double reference, size_t t) { return toDb (out[t] / reference); }

    double plainLevel()
    {
        Player p (constant (4096, 0.5f), flat());
        return p.play (256)[200];
    }

    // |H(f)| in dB of an impulse response.
    double responseDb (const std::vector<float>& h, double reference, double hz)
    {
        std::complex<double> sum;
        for (size_t n = 0; n < h.size(); ++n)
            sum += (double) h[n] / reference * std::polar (1.0, -2.0 * M_PI * hz * (double) n / rate);
        return toDb (std::abs (sum));
    }
}

//==================================================================================================
// The volume envelope at a table of times: silent through the delay, linear in amplitude over the
// attack, full through the hold, falling 100 dB per decay time to the sustain level; hold and decay
// stretched by key. Then the release from two different levels falls at the same fixed rate and
// the voice ends 100 dB below full.
TEST (VoiceModulation, VolumeEnvelopeFollowsItsLaws)
{
    const double full = plainLevel();

    for (int note : { 60, 72 })
    {
        ZoneModulation m;
        m.volume = { 0.01f, 0.02f, 0.01f, 0.5f, 30.0f, 0.4f, 100.0f, -50.0f };
        const double keyHold = std::exp2 ((60 - note) * 100.0 / 1200.0), keyDecay = std::exp2 ((60 - note) * -50.0 / 1200.0);
        const double attackStart = 0.01 * rate, decayStart = (0.03 + 0.01 * keyHold) * rate;
        const double decayTime = 0.5 * keyDecay * rate;

        Player p (constant (4096, 0.5f), m);
        const auto out = p.play ((int) rate, note);

        EXPECT_EQ (out[100], 0.0f) << "silent in the delay";

        // Linear in amplitude (away from the control points at the corners).
        for (double f : { 0.25, 0.5, 0.75 })
        {
            const auto t = (size_t) (attackStart + f * 0.02 * rate);
            EXPECT_NEAR (out[t] / full, ((double) t - attackStart) / (0.02 * rate), 0.01) << "attack, note " << note;
        }

        EXPECT_NEAR (levelDb (out, full, (size_t) (decayStart - 0.004 * rate)), 0.0, 0.01) << "hold, note " << note;

        for (double db : { 5.0, 12.0, 25.0 })
        {
            const auto t = (size_t) (decayStart + db / 100.0 * decayTime);
            EXPECT_NEAR (levelDb (out, full, t), -db, 0.1) << "decay, note " << note;
        }

        EXPECT_NEAR (levelDb (out, full, (size_t) (0.9 * rate)), -30.0, 0.05) << "sustain, note " << note;
    }

    // Released in the attack (at -6 dB) and in the sustain (at -30 dB): 250 dB/s from each.
    ZoneModulation m;
    m.volume = { 0.0f, 0.02f, 0.0f, 0.1f, 30.0f, 0.4f };

    for (double releaseAt : { 0.01, 0.5 })
    {
        Player p (constant (4096, 0.5f), m);
        const auto off = (int) (releaseAt * rate);
        const auto out = p.play ((int) (releaseAt * rate + 0.5 * rate), 60, 127, off);
        const double from = levelDb (out, full, (size_t) off - 1);

        for (double dt : { 0.05, 0.1, 0.2 })
            EXPECT_NEAR (levelDb (out, full, (size_t) (off + dt * rate)), from - 250.0 * dt, 0.2) << "release from " << from << " dB";

        // 100 dB below full: silent, and the voice gone by the end of the run.
        const auto end = (size_t) (off + (from + 100.0) / 250.0 * rate);
        EXPECT_GT (std::fabs (out[end - 200]), 0.0f);
        EXPECT_EQ (*std::max_element (out.begin() + (long) end + 64, out.end()), 0.0f);
        EXPECT_EQ (countPlaying (p.instrument.player()), 0);
    }
}

// The modulation envelope to pitch (cents at its level), the vibrato LFO's rate, depth, delay and
// mod wheel depth, measured as the pitch of a 441 Hz tone over time; the modulation LFO to volume
// as a level swing.
TEST (VoiceModulation, PitchAndVolumeModulationMeasure)
{
    const auto tone = sineWave (441.0, rate, 44100, 0.5);
    auto pitchAt = [&] (const std::vector<float>& out, double from, double to)
    {
        return cents (measureFrequency (out, rate, (size_t) (from * rate), (size_t) (to * rate)), 441.0);
    };

    {
        auto m = flat();
        m.modulation = { 0.0f, 0.1f, 0.0f, 0.2f, 0.5f, 0.0f, 0.0f, 0.0f };
        m.modEnvToPitch = 1200.0f;   // one octave at level 1, half of it at the sustain
        Player p (tone, m, false);
        p.zone->settings.rootKey = 60;
        const auto out = p.play ((int) rate);
        EXPECT_NEAR (pitchAt (out, 0.6, 0.9), 600.0, 3.0);
    }

    // Key tracking of pitch: half a semitone per key from the root, both ways.
    for (int note : { 48, 72 })
    {
        auto m = flat();
        m.pitchKeyTrack = 50.0f;
        Player p (tone, m, false);
        p.zone->settings.rootKey = 60;
        const auto out = p.play ((int) (0.3 * rate), note);
        EXPECT_NEAR (pitchAt (out, 0.05, 0.25), 50.0 * (note - 60), 1.0) << "key " << note;
    }

    for (int wheel : { 0, 127 })
    {
        auto m = flat();
        m.vibratoDelay = 0.1f;
        m.vibratoFrequency = 5.0f;
        m.vibratoToPitch = 50.0f;
        m.modWheelToVibrato = 50.0f;
        Player p (tone, m, false);
        p.instrument.model().settings.lfoTarget = lfoTargetNone;   // the wheel moves only the zone's vibrato
        p.instrument.player().updateSettings();
        p.instrument.player().queueMidiEvent (0xb0, 0, 1, wheel, 0);
        const auto out = p.play ((int) rate);
        const double depth = 50.0 + 50.0 * wheel / 127.0;

        EXPECT_NEAR (pitchAt (out, 0.0, 0.09), 0.0, 1.0) << "steady through the delay";
        // A triangle from 0 rising: its peaks a quarter and three quarters into each 0.2 s period.
        EXPECT_NEAR (pitchAt (out, 0.1 + 0.05 - 0.008, 0.1 + 0.05 + 0.008), depth, 0.1 * depth) << "wheel " << wheel;
        EXPECT_NEAR (pitchAt (out, 0.1 + 0.15 - 0.008, 0.1 + 0.15 + 0.008), -depth, 0.1 * depth) << "wheel " << wheel;
        EXPECT_NEAR (pitchAt (out, 0.1, 0.9), 0.0, 2.0) << "the swing averages out over whole periods";
    }

    {
        auto m = flat();
        m.modLfoFrequency = 4.0f;
        m.modLfoToVolume = 6.0f;
        Player p (constant (4096, 0.5f), m);
        const auto out = p.play ((int) rate);
        const double full = plainLevel();
        EXPECT_NEAR (levelDb (out, full, (size_t) (0.0625 * rate)), 6.0, 0.05);
        EXPECT_NEAR (levelDb (out, full, (size_t) (0.1875 * rate)), -6.0, 0.05);
        EXPECT_NEAR (levelDb (out, full, (size_t) (0.125 * rate)), 0.0, 0.05);
    }
}

// Each filter type measured from the impulse response: the -3 dB point (or the band pass's 0 dB
// peak and its edge), with the cutoff moved by velocity and by key.
TEST (VoiceModulation, FilterResponsesMeetTheirCutoffs)
{
    std::vector<float> impulse (8192, 0.0f);
    impulse[0] = 0.5f;

    struct Case
    {
        VoiceFilterType type;
        float cutoff, cutoffVelocity;
        CutoffVelocityLaw law;
        int velocity, note;
        float keyTrack;
        double at, expectedDb;
    };

    // The exact responses of the bilinear two-pole designs at Q 1/sqrt(2): -3 dB at the cutoff,
    // two octaves away 26.0 dB (low pass, 8 kHz) and 24.2 dB (high pass, 500 Hz) down at 44.1 kHz;
    // the band pass 3 dB down at the upper edge of its band.
    const double bandEdge = std::sqrt (1.5) + std::sqrt (0.5);

    const Case cases[] = {
        { VoiceFilterType::lowPass2, 2000.0f, 0.0f, CutoffVelocityLaw::linear, 127, 60, 0.0f, 2000.0, -3.01 },
        { VoiceFilterType::lowPass2, 2000.0f, 0.0f, CutoffVelocityLaw::linear, 127, 60, 0.0f, 8000.0, -26.01 },
        { VoiceFilterType::lowPass1, 2000.0f, 0.0f, CutoffVelocityLaw::linear, 127, 60, 0.0f, 2000.0, -3.01 },
        { VoiceFilterType::highPass2, 2000.0f, 0.0f, CutoffVelocityLaw::linear, 127, 60, 0.0f, 2000.0, -3.01 },
        { VoiceFilterType::highPass2, 2000.0f, 0.0f, CutoffVelocityLaw::linear, 127, 60, 0.0f, 500.0, -24.21 },
        { VoiceFilterType::bandPass2, 2000.0f, 0.0f, CutoffVelocityLaw::linear, 127, 60, 0.0f, 2000.0, 0.0 },
        { VoiceFilterType::bandPass2, 2000.0f, 0.0f, CutoffVelocityLaw::linear, 127, 60, 0.0f, 2000.0 * bandEdge, -3.01 },
        // Velocity: an octave down at 127 (linear), nothing at 127 (inverse), an octave at 0 (inverse).
        { VoiceFilterType::lowPass2, 2000.0f, -1200.0f, CutoffVelocityLaw::linear, 127, 60, 0.0f, 1000.0, -3.01 },
        { VoiceFilterType::lowPass2, 2000.0f, 1200.0f, CutoffVelocityLaw::inverse, 127, 60, 0.0f, 2000.0, -3.01 },
        { VoiceFilterType::lowPass2, 2000.0f, 1200.0f, CutoffVelocityLaw::inverse, 1, 60, 0.0f, 2000.0 * std::exp2 (126.0 / 127.0), -3.01 },
        { VoiceFilterType::lowPass2, 2000.0f, 1200.0f, CutoffVelocityLaw::inverseUpper, 40, 60, 0.0f, 2000.0, -3.01 },
        // Key: 100 cents per key, an octave above the centre doubles the cutoff.
        { VoiceFilterType::lowPass2, 2000.0f, 0.0f, CutoffVelocityLaw::linear, 127, 72, 100.0f, 4000.0, -3.01 },
        { VoiceFilterType::lowPass1, 2000.0f, 0.0f, CutoffVelocityLaw::linear, 127, 48, 50.0f, 2000.0 / std::sqrt (2.0), -3.01 },
    };

    for (const auto& c : cases)
    {
        auto m = flat();
        m.resonance = -3.0103f;   // Q 1/sqrt(2)
        m.filterType = c.type;
        m.cutoff = c.cutoff;
        m.cutoffVelocity = c.cutoffVelocity;
        m.cutoffVelocityLaw = c.law;
        m.cutoffKeyTrack = c.keyTrack;
        Player p (impulse, m), plain (impulse, flat());
        const auto out = p.play (4096, c.note, c.velocity);
        const double reference = plain.play (8, c.note, c.velocity)[0];
        EXPECT_NEAR (responseDb (out, reference, c.at), c.expectedDb, 0.15)
            << "type " << (int) c.type << " at " << c.at << " Hz, velocity " << c.velocity << ", note " << c.note;
    }
}

// Note-start choices: first and legato triggers by the channel's held keys, the equal-power
// cross-fades at their midpoints, and the random offset, gain and pitch within their bounds.
TEST (VoiceModulation, NoteStartChoices)
{
    const double full = plainLevel();

    for (auto trigger : { ZoneTrigger::always, ZoneTrigger::first, ZoneTrigger::legato })
    {
        auto m = flat();
        m.trigger = trigger;
        Player p (constant (4096, 0.5f), m);
        auto& player = p.instrument.player();
        player.queueMidiEvent (0x90, 0, 60, 100, 0);
        render (player, 64);
        const int afterFirst = countPlaying (player);
        player.queueMidiEvent (0x90, 1, 62, 100, 0);   // another channel: still a first note there
        render (player, 64);
        const int afterOtherChannel = countPlaying (player);
        player.queueMidiEvent (0x90, 0, 64, 100, 0);   // legato on channel 0
        render (player, 64);

        EXPECT_EQ (afterFirst, trigger == ZoneTrigger::legato ? 0 : 1);
        EXPECT_EQ (afterOtherChannel - afterFirst, trigger == ZoneTrigger::legato ? 0 : 1);
        EXPECT_EQ (countPlaying (player) - afterOtherChannel, trigger == ZoneTrigger::first ? 0 : 1);
    }

    // Midpoints of the fades: -3.01 dB each; at the ends 0 dB and silence.
    struct Fade
    {
        CrossFade ZoneModulation::* fade;
        int note, velocity;
        double expectedDb;
    };

    for (const auto& f : { Fade { &ZoneModulation::velocityFadeIn, 60, 60, -3.01 }, Fade { &ZoneModulation::velocityFadeOut, 60, 60, -3.01 },
                           Fade { &ZoneModulation::keyFadeIn, 60, 100, -3.01 }, Fade { &ZoneModulation::keyFadeOut, 60, 100, -3.01 },
                           Fade { &ZoneModulation::velocityFadeIn, 60, 100, 0.0 }, Fade { &ZoneModulation::keyFadeOut, 70, 100, -200.0 } })
    {
        auto m = flat();
        m.*(f.fade) = f.fade == &ZoneModulation::velocityFadeIn || f.fade == &ZoneModulation::velocityFadeOut ? CrossFade { 40.0f, 80.0f }
                                                                                                            : CrossFade { 50.0f, 70.0f };
        Player p (constant (4096, 0.5f), m), plain (constant (4096, 0.5f), flat());
        const auto out = p.play (256, f.note, f.velocity);
        const double reference = plain.play (256, f.note, f.velocity)[200];
        if (f.expectedDb < -100.0)
        {
            EXPECT_EQ (out[200], 0.0f);
        }
        else
        {
            EXPECT_NEAR (levelDb (out, reference, 200), f.expectedDb, 0.02);
        }
    }

    // Random start: a ramp shows the offset in its first frame; gain and pitch vary within bounds.
    std::vector<float> ramp (8192);
    for (size_t i = 0; i < ramp.size(); ++i)
        ramp[i] = (float) i / 8192.0f;

    const auto tone = sineWave (441.0, rate, 8192, 0.5);
    auto withOffset = flat(), withGain = flat(), withPitch = flat();
    withOffset.offsetRandom = 1000.0f;
    withGain.ampRandom = 6.0f;
    withPitch.pitchRandom = 50.0f;
    Player offset (ramp, withOffset), amp (constant (4096, 0.5f), withGain), pitch (tone, withPitch, false);
    std::vector<double> offsets, gains, pitches;
    platform::random::seed (7);

    // One note after another on the same instrument, each ended (release 0) before the next.
    auto note = [] (Player& p, int frames)
    {
        const auto out = p.play (frames);
        p.instrument.player().queueMidiEvent (0x80, 0, 60, 0, 0);
        render (p.instrument.player(), 128);
        return out;
    };

    for (int i = 0; i < 12; ++i)
    {
        offsets.push_back (note (offset, 8)[0] / full * 0.5 * 8192.0);
        gains.push_back (levelDb (note (amp, 256), full, 200));
        pitches.push_back (cents (measureFrequency (note (pitch, 4096), rate), 441.0));   // short of the loop
    }

    auto spread = [] (const std::vector<double>& v) { return *std::max_element (v.begin(), v.end()) - *std::min_element (v.begin(), v.end()); };

    for (auto x : offsets)
        EXPECT_TRUE (x >= -0.5 && x <= 1000.5) << x;
    for (auto x : gains)
        EXPECT_TRUE (x >= -0.01 && x <= 6.01) << x;
    for (auto x : pitches)
        EXPECT_TRUE (x >= -50.5 && x <= 50.5) << x;

    EXPECT_GT (spread (offsets), 300.0);
    EXPECT_GT (spread (gains), 2.0);
    EXPECT_GT (spread (pitches), 30.0);
}

//==================================================================================================
namespace
{
    // Every feature at once, the filter moved by both the envelope and the LFO.
    ZoneModulation everything (int variant)
    {
        ZoneModulation m;
        m.volume = { 0.002f * (float) variant, 0.01f, 0.005f, 0.3f, 12.0f, 0.05f + 0.02f * (float) variant, 20.0f, -30.0f };
        m.modulation = { 0.0f, 0.02f, 0.01f, 0.2f, 0.4f, 0.1f, 10.0f, 10.0f };
        m.modEnvToPitch = 30.0f;
        m.modEnvToCutoff = 2400.0f;
        m.vibratoDelay = 0.01f;
        m.vibratoFrequency = 5.5f;
        m.vibratoToPitch = 20.0f;
        m.modWheelToVibrato = 40.0f;
        m.modLfoDelay = 0.005f;
        m.modLfoFrequency = 3.0f + (float) variant;
        m.modLfoToPitch = 10.0f;
        m.modLfoToCutoff = 1200.0f;
        m.modLfoToVolume = 3.0f;
        m.filterType = (VoiceFilterType) (1 + variant % 4);
        m.cutoff = 800.0f + 300.0f * (float) variant;
        m.resonance = 6.0f;
        m.cutoffVelocity = -600.0f;
        m.cutoffVelocityLaw = (CutoffVelocityLaw) (variant % 3);
        m.cutoffKeyTrack = 50.0f;
        m.offsetRandom = 200.0f;
        m.ampRandom = 3.0f;
        m.pitchRandom = 15.0f;
        m.velocityFadeIn = { 10.0f, 50.0f };
        m.keyFadeOut = { 80.0f, 100.0f };

        // One zone ends at once on its note-off; one leaves the pitch alone.
        if (variant == 2)
            m.volume = {};

        if (variant == 1)
            m.modEnvToPitch = m.vibratoToPitch = m.modWheelToVibrato = m.modLfoToPitch = m.pitchRandom = 0.0f;

        return m;
    }

    // Dense notes on two channels (a small pool steals, so pending notes restart inside runs),
    // note-offs, pedal, mod wheel and bend at random samples.
    void perform (MInstrument& instrument, int frames, int blockSize, std::vector<std::vector<float>>& out, int quality)
    {
        instrument.model().settings.interpolation = quality;
        instrument.player().updateSettings();
        platform::random::seed (11);
        std::mt19937 rng (3);
        std::vector<std::pair<int, int>> events;   // frame, index into the kinds below
        for (int f = 0; f < frames; f += (int) (rng() % 700))
            events.emplace_back (f, (int) (rng() % 100));

        size_t next = 0;
        std::mt19937 values (4);
        auto pick = [&] (int lo, int hi) { return lo + (int) (values() % (unsigned) (hi - lo + 1)); };
        auto& player = instrument.player();

        out = render (player, frames, blockSize, 2, [&] (int start, int n)
        {
            if (instrument.model().settings.streaming != 0)
                instrument.serveStreamsNow();

            for (; next < events.size() && events[next].first < start + n; ++next)
            {
                const int at = events[next].first - start, kind = events[next].second;

                if (kind < 45)      player.queueMidiEvent (0x90, pick (0, 1), pick (40, 90), pick (20, 127), at);
                else if (kind < 80) player.queueMidiEvent (0x80, pick (0, 1), pick (40, 90), 0, at);
                else if (kind < 86) player.queueMidiEvent (0xb0, 0, 64, pick (0, 127), at);
                else if (kind < 92) player.queueMidiEvent (0xb0, 0, 1, pick (0, 127), at);
                else                player.queueMidiEvent (0xe0, 0, pick (0, 127), pick (0, 127), at);
            }
        }).channels;
    }
}

// Modulated voices give the same output bit for bit on every voice path and at every block size,
// from memory (16-bit stereo, float mono) and streaming, plain zones among them.
TEST (VoiceModulation, EveryPathAndBlockSizeGivesTheSameOutput)
{
    const lrx::testing::TempFolder temp;
    constexpr int frames = 2 * 44100;

    for (int channels : { 1, 2 })
    {
        writer::WavRecipe wav;
        wav.sampleRate = 44100;
        wav.channels = channels;
        wav.samples = writer::sine (180.0 * channels, 44100, 3 * 44100, channels, 0.4f);
        for (size_t i = 0; i < wav.samples.size(); i += 5)
            wav.samples[i] *= 0.6f;
        ASSERT_TRUE (writer::writeWav (temp.file ("tone" + std::to_string (channels) + ".wav"), wav));
    }

    for (bool streaming : { false, true })
    {
        const auto path = temp.file (streaming ? "streaming.lrx" : "memory.lrx");
        auto recipe = writer::defaultInstrument();
        recipe.settings.streamingStored = streaming ? 1 : 0;
        recipe.settings.streamBufferFramesStored = 512;
        recipe.settings.voiceCountStored = 5;
        writer::GroupRecipe group;
        group.settings = writer::defaultGroupSettings();

        for (int z = 0; z < 4; ++z)
        {
            writer::ZoneRecipe zone;
            zone.sampleName = writer::relativeSampleName (path, temp.file ("tone" + std::to_string (1 + z % 2) + ".wav"));
            zone.settings = writer::defaultZoneSettings (45 + 12 * z, 0, 127);
            zone.settings.lowKey = 40 + 13 * z;
            zone.settings.highKey = 52 + 13 * z;
            zone.settings.sampleStart = 0;
            zone.settings.sampleEnd = 3 * 44100 - 1;
            zone.settings.playback = z == 3 ? playbackToEnd : playbackSustainLoop;
            zone.settings.loopStart = 30000;
            zone.settings.loopEnd = 30000 + 4410 * (std::uint64_t) (z + 1);
            zone.settings.release = 30.0f;
            group.zones.push_back (zone);
        }

        recipe.groups.push_back (group);
        std::string error;
        ASSERT_TRUE (writer::writeInstrument (recipe, path, error)) << error;

        auto play = [&] (VoicePath voicePath, int blockSize, int quality)
        {
            const ScopedVoicePath scoped (voicePath);
            MInstrument instrument;
            instrument.setSampleRate (44100.0f);
            EXPECT_TRUE (instrument.loadInstrument (path)) << instrument.getLoadError();
            auto& zones = instrument.model().getGroup (0)->zones;

            // The last zone stays plain.
            for (size_t z = 0; z + 1 < zones.size(); ++z)
                zones[z]->modulation = everything ((int) z);

            std::vector<std::vector<float>> out;
            perform (instrument, frames, blockSize, out, quality);
            return std::make_pair (out, instrument.player().getLaneVoiceSamples());
        };

        for (int quality : { 1, 2 })
        {
            const auto reference = play (VoicePath::scalar, 64, quality);
            double energy = 0.0;
            for (auto x : reference.first[0])
                energy += (double) x * x;
            ASSERT_GT (energy, 1.0) << "the performance must sound";

            for (auto voicePath : { VoicePath::scalar, VoicePath::sse2, VoicePath::avx2, VoicePath::avx512 })
            {
                if (! voicePaths::isAvailable (voicePath))
                    continue;

                for (int blockSize : { 1, 17, 64, 256 })
                {
                    if (voicePath == VoicePath::scalar && blockSize == 64)
                        continue;

                    const auto out = play (voicePath, blockSize, quality);

                    if (voicePath != VoicePath::scalar && blockSize > 1)
                    {
                        EXPECT_GT (out.second, (std::uint64_t) frames / 4) << "the voices must go through the lanes";
                    }

                    for (size_t c = 0; c < 2; ++c)
                        for (size_t i = 0; i < (size_t) frames; ++i)
                            ASSERT_EQ (out.first[c][i], reference.first[c][i])
                                << voicePaths::name (voicePath) << ", block " << blockSize << (streaming ? ", streaming" : ", memory")
                                << ", quality " << quality << ", channel " << c << ", frame " << i;
                }
            }
        }
    }
}

// The gain and filter pass over notes side by side (four to a vector, eight on the AVX2 path,
// sixteen on the AVX-512 one) gives each note what process() gives it alone, whatever the notes' phases in their
// control steps and however many share the group; and so does the pass over a lane group's
// output in place.
TEST (VoiceModulation, NotesSideBySideEqualOneAtATime)
{
    std::mt19937 rng (7);
    std::uniform_real_distribution<float> sample (-0.8f, 0.8f);
    constexpr int count = 203;

    for (const auto& [variant, filtered] : { std::pair (0, true), std::pair (2, true), std::pair (0, false) })
    {
        for (int numNotes : { 2, 4, 5, 8, 11, 16 })
        {
            for (auto path : { VoicePath::sse2, VoicePath::avx2, VoicePath::avx512 })
            {
                if (! voicePaths::isAvailable (path))
                    continue;

                const int width = voicePaths::width (path);

                std::vector<VoiceModulation> alone ((size_t) numNotes), grouped;
                std::vector<std::vector<float>> aloneOut, groupedOut;

                for (int i = 0; i < numNotes; ++i)
                {
                    VoiceModulation::NoteStart start;
                    start.note = 40 + 7 * i;
                    start.velocity = 60 + 8 * i;
                    auto& note = alone[(size_t) i];
                    auto modulation = everything (variant + 4 * (i % 2));
                    if (! filtered)
                        modulation.filterType = VoiceFilterType::none;
                    note.begin (modulation, start);

                    // Each note some way into its control step, and some notes released.
                    std::vector<float> lead ((size_t) (5 + 13 * i), 0.25f), leadR = lead;
                    note.process (lead.data(), leadR.data(), (int) lead.size());

                    if (i % 3 == 1)
                        note.noteOff();

                    std::vector<float> l (count), r (count);
                    for (int k = 0; k < count; ++k)
                    {
                        l[(size_t) k] = sample (rng);
                        r[(size_t) k] = sample (rng);
                    }
                    aloneOut.push_back (l);
                    aloneOut.push_back (r);
                }

                grouped = alone;
                groupedOut = aloneOut;

                // The same notes as the lane kernel leaves them: sample k of note i at [k * width + i].
                std::vector<VoiceModulation> inLanes;
                std::vector<float> laneL ((size_t) (count * width)), laneR ((size_t) (count * width));

                if (numNotes <= width)
                {
                    inLanes = alone;

                    for (int i = 0; i < numNotes; ++i)
                        for (int k = 0; k < count; ++k)
                        {
                            laneL[(size_t) (k * width + i)] = aloneOut[(size_t) (2 * i)][(size_t) k];
                            laneR[(size_t) (k * width + i)] = aloneOut[(size_t) (2 * i + 1)][(size_t) k];
                        }
                }

                std::vector<VoiceModulation*> notes;
                std::vector<float*> left, right;

                for (int i = 0; i < numNotes; ++i)
                {
                    alone[(size_t) i].process (aloneOut[(size_t) (2 * i)].data(), aloneOut[(size_t) (2 * i + 1)].data(), count);
                    notes.push_back (&grouped[(size_t) i]);
                    left.push_back (groupedOut[(size_t) (2 * i)].data());
                    right.push_back (groupedOut[(size_t) (2 * i + 1)].data());
                }

                VoiceModulation::processGroup (notes.data(), left.data(), right.data(), numNotes, count, width);

                for (size_t c = 0; c < aloneOut.size(); ++c)
                    for (size_t k = 0; k < (size_t) count; ++k)
                        ASSERT_EQ (groupedOut[c][k], aloneOut[c][k]) << "variant " << variant << (filtered ? ", filtered, " : ", ") << numNotes
                                                                     << " notes, width " << width << ", channel " << c << ", sample " << k;

                for (int i = 0; i < numNotes; ++i)
                    EXPECT_EQ (grouped[(size_t) i].getSampleCount(), alone[(size_t) i].getSampleCount());

                if (numNotes <= width)
                {
                    std::vector<VoiceModulation*> laneNotes;
                    for (auto& note : inLanes)
                        laneNotes.push_back (&note);

                    VoiceModulation::processLaneMajor (laneNotes.data(), laneL.data(), laneR.data(), numNotes, width, count);

                    for (int i = 0; i < numNotes; ++i)
                        for (int k = 0; k < count; ++k)
                        {
                            ASSERT_EQ (laneL[(size_t) (k * width + i)], aloneOut[(size_t) (2 * i)][(size_t) k]) << "lane-major, width " << width << ", note " << i << ", sample " << k;
                            ASSERT_EQ (laneR[(size_t) (k * width + i)], aloneOut[(size_t) (2 * i + 1)][(size_t) k]) << "lane-major, width " << width << ", note " << i << ", sample " << k;
                        }
                }
            }
        }
    }
}
