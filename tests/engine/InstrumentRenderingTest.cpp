// End to end: instruments written by the writer (referenced and embedded WAV samples, with and
// without streaming), loaded from disk and rendered. Every expectation is a measured frequency or
// level, worked out from the tones the test synthesised (support/ToneInstrument.h).

#include "FileFixtures.h"
#include "ToneInstrument.h"
#include "VoiceTestKit.h"
#include "MInstrument.h"

#include <gtest/gtest.h>

using namespace lrx;
using namespace lrx::test;
using lrx::testing::TempFolder;

namespace
{
    double largestStep (const std::vector<float>& x, size_t from, size_t to)
    {
        double step = 0.0;
        for (size_t i = from + 1; i < to; ++i)
            step = std::max (step, (double) std::fabs (x[i] - x[i - 1]));
        return step;
    }

    // The level of the "Normal" curve at a velocity with the default floor of -48 dB.
    double velocityDb (int velocity)
    {
        // n(v)/300 of the curve table, for the two velocities the tests play.
        const double curve = velocity == 127 ? 1.0 : velocity == 64 ? 226.0 / 300.0 : NAN;
        return -48.0 + curve * 48.0;
    }
}

//==================================================================================================
// Held notes of both tones play at the expected pitch and level over their whole length: through
// the loops, the stream buffers when streaming and (for the high tone) a sample-rate conversion,
// with no click at any join.
static void checkPitchesAndLevels (bool embed, bool streaming)
{
    struct Case { int key; int velocity; double hz; double leftDb; double rightDb; };
    const auto half = 20.0 * std::log10 (0.5);
    const Case cases[] = {
        { lowRoot,       127, lowHz,                                half + velocityDb (127), half + velocityDb (127) },
        { lowRoot + 5,   127, lowHz * std::pow (2.0, 5.0 / 12.0),   half + velocityDb (127), half + velocityDb (127) },
        { lowRoot - 12,  64,  lowHz / 2.0,                          half + velocityDb (64),  half + velocityDb (64) },
        { highRoot,      127, highHz,                               half + highZoneGainDb,   2 * half + highZoneGainDb },
        { highRoot + 12, 127, highHz * 2.0,                         half + highZoneGainDb,   2 * half + highZoneGainDb },
        { highRoot - 7,  64,  highHz * std::pow (2.0, -7.0 / 12.0), half + highZoneGainDb + velocityDb (64),
                                                                    2 * half + highZoneGainDb + velocityDb (64) },
    };

    SCOPED_TRACE (std::string (embed ? "embedded" : "referenced") + (streaming ? ", streaming" : ", in memory"));
    TempFolder temp;
    const auto path = writeToneInstrument (temp, { embed, streaming, 0 });

    MInstrument instrument;
    instrument.setSampleRate (44100.0f);
    ASSERT_TRUE (instrument.loadInstrument (path)) << instrument.getLoadError();
    EXPECT_TRUE (instrument.getLoadWarnings().empty());
    instrument.model().settings.clipOutput = 0;
    ASSERT_EQ (instrument.model().getNumGroups(), 2);
    ASSERT_EQ (instrument.player().getActiveGroups().size(), 2u);
    EXPECT_EQ (instrument.model().getGroup (0)->zones.at (0)->streaming, streaming);

    // 2.5 s held: beyond the end of the stream head, through several refills and (low tone at its
    // root and above) the loop jump at frame 80000.
    constexpr int held = 110250, rest = 22050;

    for (const auto& c : cases)
    {
        SCOPED_TRACE ("key " + std::to_string (c.key) + ", velocity " + std::to_string (c.velocity));
        const auto out = test::render (instrument.player(), held + rest, 512, 2, [&] (int start, int frames)
        {
            instrument.serveStreamsNow();   // as an offline render does, before every block

            if (start == 0)
                instrument.player().queueMidiEvent (0x90, 0, c.key, c.velocity, 0);
            else if (start <= held && held < start + frames)
                instrument.player().queueMidiEvent (0x80, 0, c.key, 0, held - start);
        });

        // Whole quarter seconds from 0.1 s to the note-off: each one at the pitch and level.
        for (size_t from = 4410; from + 11025 <= (size_t) held; from += 11025)
        {
            const auto to = from + 11025;
            EXPECT_NEAR (measureFrequency (out.left(), 44100.0, from, to) / c.hz, 1.0, 0.0005) << "at frame " << from;
            EXPECT_NEAR (peakDbFromRms (out.left(), from, to), c.leftDb, 0.1) << "at frame " << from;
            EXPECT_NEAR (peakDbFromRms (out.right(), from, to), c.rightDb, 0.1) << "at frame " << from;
        }

        // No sample moves further than the sine's steepest slope allows (the first few frames,
        // where the interpolation reaches before the sample's start, aside).
        const auto slope = twoPi * c.hz / 44100.0 * std::pow (10.0, c.leftDb / 20.0);
        EXPECT_LT (largestStep (out.left(), 4, held), 1.05 * slope + 1e-4);

        // The release (100 ms) fades the note out within the rest.
        EXPECT_LT (std::fabs (out.left().back()), 1e-4f);
    }
}

TEST (InstrumentRendering, WrittenInstrumentsPlayTheirPitchesAndLevels)
{
    checkPitchesAndLevels (false, false);
    checkPitchesAndLevels (true, false);
}

// The same instruments streaming from disk. Disabled until the streaming voice plays its buffers:
// it still reads like a plain voice, so notes jump at the end of the stream head.
TEST (InstrumentRendering, StreamedInstrumentsPlayTheirPitchesAndLevels)
{
    checkPitchesAndLevels (false, true);
    checkPitchesAndLevels (true, true);
}
