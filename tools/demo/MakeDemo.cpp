// Writes the demo that `./dev run` plays:
//
//     MakeDemo instrument FOLDER     the demo instrument (FOLDER/Demo.lrx and its samples)
//     MakeDemo song FILE.mid         the demo song (resources/demo-song.mid is its output)
//     MakeDemo font FILE.sf2         the demo font (two presets of a looped sine)
//
// All three are the same on every run.

#include "Demo.h"

#include "writer/WavWriter.h"

#include <cstdio>
#include <string>

int main (int argc, char** argv)
{
    const std::string what = argc == 3 ? argv[1] : "";

    if (what == "instrument")
    {
        std::string error;
        const auto path = lrx::demo::writeDemoInstrument (argv[2], error);

        if (path.empty())
        {
            std::fprintf (stderr, "MakeDemo: %s\n", error.c_str());
            return 1;
        }

        std::printf ("%s\n", path.c_str());
        return 0;
    }

    if (what == "song" || what == "font")
    {
        if (! lrx::writer::writeBytes (argv[2], what == "song" ? lrx::demo::demoSong() : lrx::demo::demoFont()))
        {
            std::fprintf (stderr, "MakeDemo: cannot write %s\n", argv[2]);
            return 1;
        }

        std::printf ("%s\n", argv[2]);
        return 0;
    }

    std::fputs ("usage: MakeDemo instrument FOLDER | MakeDemo song FILE.mid | MakeDemo font FILE.sf2\n", stderr);
    return 2;
}
