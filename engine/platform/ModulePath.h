#pragma once

#include <string>
#include <vector>

namespace lrx::platform
{

// Full path of the shared library (or program) that contains this code, as UTF-8; empty when it
// cannot be found. For the bundle formats the bundle folder is the module: a library inside
// X.vst3/Contents/<arch>/ or directly inside X.lv2/ gives the path of X.vst3 or X.lv2.
std::string pluginModulePath();

// The same rule for a given library path, so that it can be tested.
std::string moduleFromBinaryPath (const std::string& binaryPath);

// The default instrument folder of a module: its parent folder, then the module's file name
// without its extension followed by ".instruments" (X.so, X.vst3, X.lv2 and the CLAP module
// X.clap all give X.instruments). Empty for an empty module path.
std::string defaultInstrumentFolder (const std::string& modulePath);

// Where a module's instruments may be, in the order they are looked for: beside the module as
// the loader names it (a bundle may be a symbolic link to one installed elsewhere), beside the
// module it resolves to, and for an LV2 bundle inside the bundle (a folder beside an LV2 bundle
// would look like one more bundle to LV2 hosts). Empty for an empty module path.
std::vector<std::string> instrumentFolderCandidates (const std::string& modulePath);

// The first candidate that is a folder, else the first candidate (empty when there is none).
std::string findInstrumentFolder (const std::string& modulePath);

} // namespace lrx::platform
