#pragma once

#include <string>

namespace lrx::platform
{

// Full path of the shared library (or program) that contains this code, as UTF-8; empty when it
// cannot be found. For the bundle formats the bundle folder is the module: a library inside
// X.vst3/Contents/<arch>/ or directly inside X.lv2/ gives the path of X.vst3 or X.lv2.
std::string pluginModulePath();

// The same rule for a given library path, so that it can be tested.
std::string moduleFromBinaryPath (const std::string& binaryPath);

// The default instrument folder of a module: its parent folder, then the module's file name
// without its extension followed by ".instruments". Empty for an empty module path.
std::string defaultInstrumentFolder (const std::string& modulePath);

} // namespace lrx::platform
