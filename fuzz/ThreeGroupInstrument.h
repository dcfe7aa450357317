#pragma once

#include "writer/InstrumentWriter.h"
#include "writer/WavWriter.h"

#include <string>

// The instrument the state target restores into, and whose states seed it: three groups on their
// own keys and output pairs, the first two active, one short looped sample embedded. Returns the
// instrument's path in folder.
inline std::string writeThreeGroupInstrument (const std::string& folder)
{
    lrx::writer::WavRecipe wav;
    wav.channels = 2;
    wav.samples = lrx::writer::sine (440.0, 44100.0, 4000, 2);
    wav.loop = std::make_pair (1000u, 3000u);
    const auto samplePath = folder + "/s.wav";
    lrx::writer::writeWav (samplePath, wav);

    auto recipe = lrx::writer::defaultInstrument();
    recipe.embed = true;

    for (int g = 0; g < 3; ++g)
    {
        lrx::writer::GroupRecipe group;
        group.settings = lrx::writer::defaultGroupSettings();
        group.settings.outputPair = g;
        group.settings.active = g < 2 ? 1 : 0;

        lrx::writer::ZoneRecipe zone;
        zone.sampleName = "s";
        zone.sourcePath = samplePath;
        zone.settings = lrx::writer::defaultZoneSettings (60 + g, 40 * g, 40 * g + 50);
        zone.settings.playback = lrx::playbackSustainLoop;
        zone.settings.sampleEnd = 3999;
        zone.settings.loopStart = 1000;
        zone.settings.loopEnd = 3000;
        group.zones.push_back (zone);
        recipe.groups.push_back (group);
    }

    const auto path = folder + "/three-groups.lrx";
    std::string error;
    lrx::writer::writeInstrument (recipe, path, error);
    return path;
}
