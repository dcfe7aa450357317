#pragma once

// The SFZ opcodes as the import reads them: which ones it carries, why the others are left out,
// and how their values read.

#include "SfzParser.h"

#include <string>

namespace lrx::import
{

// A controller opcode such as locc64: the prefix followed by a controller number up to 127.
bool ccOpcode (const std::string& name, const char* prefix, int& cc);

// Whether the instrument has room for the opcode (fully or in part).
bool isCarriedOpcode (const std::string& name);

// Why an opcode that the model has no room for is left out, for the report.
std::string notCarriedReason (const std::string& name);

// The region's number, or the fallback when the opcode is missing or not a number.
double numberOr (const SfzRegion& r, const char* name, double fallback);

// The region's key (a number or a note name) moved by offset; the fallback when the opcode is
// missing, and also when it is not a note, which sets bad.
int keyOpcode (const SfzRegion& r, const char* name, int fallback, int offset, bool& bad);

} // namespace lrx::import
