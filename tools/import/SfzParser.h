#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace lrx::import
{

// One <region> with every opcode that applies to it: those of its <global>, <master> and <group>
// headers, overridden by its own, in that order.
struct SfzRegion
{
    std::map<std::string, std::string> opcodes;
    int groupNumber = 0;            // which <group> header (counted from 1; 0: none) it belongs to
    std::string where;              // "file:line" of its header, for messages

    const std::string* find (const std::string& name) const
    {
        const auto it = opcodes.find (name);
        return it == opcodes.end() ? nullptr : &it->second;
    }
};

struct SfzDocument
{
    std::vector<SfzRegion> regions;
    std::map<std::string, std::string> control;   // the <control> opcodes (default_path, note_offset ...)
    std::vector<std::string> warnings;            // problems that did not stop the parse
};

// Reads a whole file; false when it cannot. The parser asks for every file through this, so that
// a test or a fuzzer can serve them from memory.
using SfzFileReader = std::function<bool (const std::string& path, std::string& contents)>;

struct SfzLimits
{
    std::size_t maxFileBytes = 16u << 20;       // one file
    std::size_t maxTotalBytes = 64u << 20;      // all files with their #includes
    std::size_t maxRegions = 200000;
    int maxIncludeDepth = 16;
    std::size_t maxFiles = 4096;                // files read, the same file counted each time
    std::size_t maxDefineBytes = 1u << 20;      // all #define values together
};

// Parses an SFZ file with its #include files (paths relative to the first file's folder) and its
// #define substitutions. False with a one-line reason for what cannot be read sensibly: a missing
// or unreadable file, an #include cycle, a limit passed. Unknown headers and malformed lines end up
// in the document's warnings.
bool parseSfz (const std::string& path, const SfzFileReader& reader, const SfzLimits& limits,
               SfzDocument& document, std::string& error);

// The disk reader (refuses files larger than the limit without reading them).
SfzFileReader diskReader (std::size_t maxFileBytes);

// A MIDI key from an SFZ key value: a number 0..127 or a note name ("c4" is 60, "f#3", "eb2");
// -1 when the text is neither.
int sfzKey (const std::string& text);

} // namespace lrx::import
