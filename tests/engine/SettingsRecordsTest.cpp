/*
 * Pins the binary layout and the default values of the instrument, group and zone settings
 * records. Layout is checked with offsetof against fixed byte offsets and with sizeof against
 * fixed totals, so adding, moving or resizing a field fails here before it can change the raw
 * bytes stored in files and states. The defaults test calls the initialise functions and checks
 * the values they write, including the zeroed reserved bytes.
 */
#include "model/Settings.h"

#include <gtest/gtest.h>

#include <cstddef>

using namespace lrx;

// The records are read and written raw in instrument files and plug-in states: every named field
// must sit at its fixed offset.
TEST (SettingsRecords, InstrumentFieldOffsets)
{
    // actual comes from offsetof and expected is the fixed offset; name labels a failing row.
    struct Field { size_t actual, expected; const char* name; };

    // Most fields are 4 bytes apart. No row covers offset 88, between velocitySpanDb at 84 and
    // filterType at 92.
    const Field fields[] = {
        { offsetof (MInstrumentSettings, streamBufferFrames), 0, "streamBufferFrames" },
        { offsetof (MInstrumentSettings, streamBufferFramesStored), 4, "streamBufferFramesStored" },
        { offsetof (MInstrumentSettings, sixteenBitSamples), 8, "sixteenBitSamples" },
        { offsetof (MInstrumentSettings, sixteenBitSamplesStored), 12, "sixteenBitSamplesStored" },
        { offsetof (MInstrumentSettings, streaming), 16, "streaming" },
        { offsetof (MInstrumentSettings, streamingStored), 20, "streamingStored" },
        { offsetof (MInstrumentSettings, voiceCount), 24, "voiceCount" },
        { offsetof (MInstrumentSettings, voiceCountStored), 28, "voiceCountStored" },
        { offsetof (MInstrumentSettings, interpolation), 32, "interpolation" },
        { offsetof (MInstrumentSettings, velocityCurve), 36, "velocityCurve" },
        { offsetof (MInstrumentSettings, playMode), 40, "playMode" },
        { offsetof (MInstrumentSettings, glideTime), 44, "glideTime" },
        { offsetof (MInstrumentSettings, gainDb), 48, "gainDb" },
        { offsetof (MInstrumentSettings, pan), 52, "pan" },
        { offsetof (MInstrumentSettings, lfoShape), 56, "lfoShape" },
        { offsetof (MInstrumentSettings, lfoTarget), 60, "lfoTarget" },
        { offsetof (MInstrumentSettings, lfoDepthSource), 64, "lfoDepthSource" },
        { offsetof (MInstrumentSettings, lfoRate), 68, "lfoRate" },
        { offsetof (MInstrumentSettings, lfoDepth), 72, "lfoDepth" },
        { offsetof (MInstrumentSettings, controller91Level), 76, "controller91Level" },
        { offsetof (MInstrumentSettings, velocityFloorDb), 80, "velocityFloorDb" },
        { offsetof (MInstrumentSettings, velocitySpanDb), 84, "velocitySpanDb" },
        { offsetof (MInstrumentSettings, filterType), 92, "filterType" },
        { offsetof (MInstrumentSettings, filterCutoff), 96, "filterCutoff" },
        { offsetof (MInstrumentSettings, panelColour), 100, "panelColour" },
        { offsetof (MInstrumentSettings, clipOutput), 104, "clipOutput" },
        { offsetof (MInstrumentSettings, distortionEnable), 108, "distortionEnable" },
        { offsetof (MInstrumentSettings, distortionDrive), 112, "distortionDrive" },
        { offsetof (MInstrumentSettings, distortionGain), 116, "distortionGain" },
        { offsetof (MInstrumentSettings, distortionMix), 120, "distortionMix" },
        { offsetof (MInstrumentSettings, fixedVelocity), 124, "fixedVelocity" },
        { offsetof (MInstrumentSettings, convolutionEnable), 128, "convolutionEnable" },
        { offsetof (MInstrumentSettings, delaySyncRight), 132, "delaySyncRight" },
        { offsetof (MInstrumentSettings, delayEnable), 136, "delayEnable" },
        { offsetof (MInstrumentSettings, delayTime), 140, "delayTime" },
        { offsetof (MInstrumentSettings, delaySyncLeft), 144, "delaySyncLeft" },
        { offsetof (MInstrumentSettings, delayFeedback), 148, "delayFeedback" },
        { offsetof (MInstrumentSettings, delayMix), 152, "delayMix" },
        { offsetof (MInstrumentSettings, chorusEnable), 156, "chorusEnable" },
        { offsetof (MInstrumentSettings, chorusFrequency), 160, "chorusFrequency" },
        { offsetof (MInstrumentSettings, chorusMod), 164, "chorusMod" },
        { offsetof (MInstrumentSettings, chorusMix), 168, "chorusMix" },
        { offsetof (MInstrumentSettings, reverbEnable), 172, "reverbEnable" },
        { offsetof (MInstrumentSettings, reverbSize), 176, "reverbSize" },
        { offsetof (MInstrumentSettings, reverbDamping), 180, "reverbDamping" },
        { offsetof (MInstrumentSettings, reverbWidth), 184, "reverbWidth" },
        { offsetof (MInstrumentSettings, reverbMix), 188, "reverbMix" },
        { offsetof (MInstrumentSettings, unused192), 192, "unused192" },
    };

    for (const auto& f : fields)
        EXPECT_EQ (f.actual, f.expected) << f.name;

    // The total size catches growth at the end of the record that no field offset would show.
    EXPECT_EQ (sizeof (MInstrumentSettings), 592u);
}

// Only selected fields of the group and zone records are pinned, along with their full sizes.
TEST (SettingsRecords, GroupAndZoneFieldOffsets)
{
    EXPECT_EQ (sizeof (MGroupSettings), 580u);
    EXPECT_EQ (offsetof (MGroupSettings, zoneSelection), 28u);
    EXPECT_EQ (offsetof (MGroupSettings, attackScale), 32u);
    EXPECT_EQ (offsetof (MGroupSettings, lowKey), 48u);
    EXPECT_EQ (offsetof (MGroupSettings, highVelocity), 56u);
    EXPECT_EQ (offsetof (MGroupSettings, lowVelocity), 60u);
    EXPECT_EQ (offsetof (MGroupSettings, releaseDecayTime), 68u);
    EXPECT_EQ (offsetof (MGroupSettings, gainDb), 72u);
    EXPECT_EQ (offsetof (MGroupSettings, outputPair), 80u);
    EXPECT_EQ (offsetof (MGroupSettings, active), 88u);
    EXPECT_EQ (offsetof (MGroupSettings, tune), 92u);

    EXPECT_EQ (sizeof (MZoneSettings), 608u);
    EXPECT_EQ (offsetof (MZoneSettings, playback), 20u);
    EXPECT_EQ (offsetof (MZoneSettings, sampleStart), 24u);
    EXPECT_EQ (offsetof (MZoneSettings, loopEnd), 48u);
    EXPECT_EQ (offsetof (MZoneSettings, gainDb), 56u);
    EXPECT_EQ (offsetof (MZoneSettings, fineTune), 80u);
    EXPECT_EQ (offsetof (MZoneSettings, exclusiveGroup), 92u);
    EXPECT_EQ (offsetof (MZoneSettings, loopCrossfade), 96u);
}

TEST (SettingsRecords, Defaults)
{
    MInstrumentSettings s;
    // The checks below read what initialiseInstrumentSettings writes into s.
    initialiseInstrumentSettings (s);

    // Each live value and its Stored counterpart start out equal, as shown for buffer frames and
    // voice count.
    EXPECT_EQ (s.streamBufferFrames, 44100u);
    EXPECT_EQ (s.streamBufferFramesStored, 44100u);
    EXPECT_EQ (s.sixteenBitSamples, 1);
    EXPECT_EQ (s.streaming, 1);
    EXPECT_EQ (s.voiceCount, 32);
    EXPECT_EQ (s.voiceCountStored, 32);
    EXPECT_EQ (s.interpolation, 2);
    EXPECT_EQ (s.lfoTarget, 1);
    EXPECT_EQ (s.lfoDepthSource, 1);
    EXPECT_FLOAT_EQ (s.lfoRate, 3.0f);
    EXPECT_EQ (s.velocityFloorDb, -48);
    EXPECT_EQ (s.clipOutput, 1);
    EXPECT_FLOAT_EQ (s.distortionGain, 0.7f);
    EXPECT_FLOAT_EQ (s.delayTime, 0.25f);
    EXPECT_FLOAT_EQ (s.delayFeedback, 0.01f);
    EXPECT_FLOAT_EQ (s.reverbSize, 0.6f);
    EXPECT_FLOAT_EQ (s.reverbDamping, 1.0f);
    EXPECT_FLOAT_EQ (s.reverbWidth, 0.7f);
    EXPECT_EQ (s.panelColour, 0u);

    // Every reserved byte must be zero after initialisation; ASSERT stops at the first byte that
    // is not.
    for (auto b : s.unused192)
        ASSERT_EQ (b, 0);

    MGroupSettings g;
    initialiseGroupSettings (g);
    EXPECT_EQ (g.selectController, 1);
    EXPECT_FLOAT_EQ (g.attackScale, 1.0f);
    EXPECT_FLOAT_EQ (g.releaseScale, 1.0f);
    EXPECT_EQ (g.highKey, 127);
    EXPECT_EQ (g.highVelocity, 127);
    EXPECT_EQ (g.lowKey, 0);
    // A new group starts inactive, with a key range of 0 to 127 and a top velocity of 127.
    EXPECT_EQ (g.active, 0);
}
