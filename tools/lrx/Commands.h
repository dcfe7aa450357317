#pragma once

#include <string>
#include <vector>

namespace lrx::tool
{

// Each command takes its arguments (after the command's name) and returns the process exit code.
int runInfo (const std::vector<std::string>& args);
int runMake (const std::vector<std::string>& args);
int runRender (const std::vector<std::string>& args);
int runImport (const std::vector<std::string>& args);

// A MIDI key from a note name ("C4" is 60, "F#3", "Db2", "C-1" is 0) or a number 0..127; -1 when
// the text is neither.
int parseKey (const std::string& text);

// The key named somewhere in a file name ("Piano_C#4_v2.wav"), or -1.
int keyFromFileName (const std::string& fileName);

} // namespace lrx::tool
