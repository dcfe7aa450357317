// lrx: inspect instruments, build them from WAV files, and render MIDI files through them.

#include "Commands.h"

#include <cstdio>
#include <string>
#include <vector>

namespace
{
    const char* usage =
        "usage: lrx <command> [options]\n"
        "\n"
        "commands:\n"
        "  info FILE.lrx          print an instrument's texts, settings, groups, zones and problems\n"
        "  make OUT.lrx ...       build an instrument from a folder of WAV files or a manifest\n"
        "  render INSTRUMENT.lrx SONG.mid OUT.wav [--rate HZ] [--block FRAMES] [--tail SECONDS] [--all-outputs]\n"
        "                         render a standard MIDI file through an instrument into a WAV file\n"
        "\n"
        "lrx <command> --help shows a command's options.\n";
}

int main (int argc, char** argv)
{
    std::vector<std::string> args (argv + 1, argv + argc);

    if (args.empty() || args[0] == "--help" || args[0] == "-h" || args[0] == "help")
    {
        std::fputs (usage, args.empty() ? stderr : stdout);
        return args.empty() ? 2 : 0;
    }

    const auto command = args[0];
    args.erase (args.begin());

    if (command == "info")
        return lrx::tool::runInfo (args);

    if (command == "make")
        return lrx::tool::runMake (args);

    if (command == "render")
        return lrx::tool::runRender (args);

    std::fprintf (stderr, "lrx: unknown command '%s'\n%s", command.c_str(), usage);
    return 2;
}
