#pragma once

// The set-up most loading tests share: a recipe written by the project's own writer, then read
// back by the instrument reader into a fresh instrument, so that the writer and the reader check
// each other. A failed write or load fails the calling test.

#include "MInstrument.h"
#include "writer/InstrumentWriter.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace lrx::test
{

inline void writeRecipe (const writer::InstrumentRecipe& recipe, const std::string& path)
{
    std::string error;
    EXPECT_TRUE (writer::writeInstrument (recipe, path, error)) << error;
}

// A new instrument at the given rate that loaded the recipe, written to path first.
inline std::unique_ptr<MInstrument> loadRecipe (const writer::InstrumentRecipe& recipe, const std::string& path,
                                                float rate = 44100.0f)
{
    writeRecipe (recipe, path);
    auto instrument = std::make_unique<MInstrument>();
    instrument->setSampleRate (rate);
    EXPECT_TRUE (instrument->loadInstrument (path)) << instrument->getLoadError();
    return instrument;
}

} // namespace lrx::test
