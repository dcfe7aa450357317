// Plays any bytes as the library plays a file: the first byte chooses a SoundFont 2, an SF3 or an
// SFZ file (and, for a font, which preset), the rest is the file, imported in memory by
// loadImportedProgram and rendered for a few blocks with a chord. SFZ samples may name a.wav,
// a small WAV beside the file.

#include "FuzzFile.h"
#include "MInstrument.h"
#include "import/LibraryImport.h"
#include "writer/WavWriter.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    static FuzzFile files[] = { FuzzFile ("fuzz.sf2"), FuzzFile ("fuzz.sf3"), FuzzFile ("fuzz.sfz") };
    static const bool sampleWritten = []
    {
        lrx::writer::WavRecipe wav;
        wav.samples = lrx::writer::sine (440.0, 44100.0, 3000, 1);
        wav.loop = std::make_pair (100u, 2900u);
        bool ok = true;

        for (const auto& f : files)
            ok = lrx::writer::writeWav (f.folder + "/a.wav", wav) && ok;

        return ok;
    }();

    if (size < 1 || ! sampleWritten)
        return 0;

    const auto choice = data[0];
    const auto& file = files[choice % 3];
    file.write (data + 1, size - 1);

    lrx::import::ProgramRef program;
    program.file = file.path;

    // Half the font inputs name a preset, most of them one that is not there.
    if (choice % 3 != 2 && (choice & 0x80) != 0)
    {
        program.bank = (choice >> 2) & 1;
        program.program = (choice >> 3) & 7;
    }

    // One instrument for every input, as a player loads one program after another into its own.
    static lrx::MInstrument instrument;
    instrument.setSampleMemoryBudget (64u << 20);
    lrx::import::LibraryImportResult result;
    std::string error;

    if (! lrx::import::loadImportedProgram (instrument, program, {}, result, error))
        return 0;

    instrument.setSampleRate (44100.0f);
    instrument.player().queueMidiEvent (0xb0, 0, 120, 0, 0);
    std::array<std::vector<float>, 2> channels { std::vector<float> (256), std::vector<float> (256) };
    float* outputs[] = { channels[0].data(), channels[1].data() };

    for (int block = 0; block < 8; ++block)
    {
        instrument.serveStreamsNow();

        if (block == 0)
            for (const int key : { 36, 60, 61, 84 })
                instrument.player().queueMidiEvent (0x90, 0, key, 100, 0);
        else if (block == 5)
            instrument.player().queueMidiEvent (0xb0, 0, 123, 0, 0);

        instrument.player().renderBlock (outputs, 2, 256);
    }

    return 0;
}
