// lrx: inspect instruments, build them from WAV files or import them from SFZ and SF2, and render
// MIDI files through them.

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
        "  import SOURCE.sfz OUT.lrx [--embed] [--no-streaming] [--name TEXT] [--confine]\n"
        "  import SOURCE.sf2 OUT_FOLDER [--preset BANK:PROGRAM ...] [--embed] [--no-streaming]\n"
        "                         turn an SFZ or SoundFont 2 file into instruments, with a report\n"
        "                         of what could not be carried over\n"
        "\n"
        "lrx <command> --help shows a command's options.\n";
}

int main (int argc, char** argv)
{
    // Drops the program name; args then holds the command and its arguments.
    std::vector<std::string> args (argv + 1, argv + argc);

    if (args.empty() || args[0] == "--help" || args[0] == "-h" || args[0] == "help")
    {
        // No arguments at all is a usage error (stderr, exit 2); an explicit help request prints
        // to stdout and exits 0.
        std::fputs (usage, args.empty() ? stderr : stdout);
        return args.empty() ? 2 : 0;
    }

    // Copied, not referenced: the erase on the next line shifts the vector, so a reference would
    // then name the first argument instead of the command.
    const auto command = args[0];
    // Erased so that each command receives only the arguments after its name, as Commands.h
    // describes.
    args.erase (args.begin());

    if (command == "info")
        return lrx::tool::runInfo (args);

    if (command == "make")
        return lrx::tool::runMake (args);

    if (command == "render")
        return lrx::tool::runRender (args);

    if (command == "import")
        return lrx::tool::runImport (args);

    // An unknown command prints the usage after the message and exits 2, like the other usage
    // errors.
    std::fprintf (stderr, "lrx: unknown command '%s'\n%s", command.c_str(), usage);
    return 2;
}
