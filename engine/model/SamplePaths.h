#pragma once

#include <string>

namespace lrx::samplepaths
{

// Instruments are authored where paths use backslashes and ignore case. These turn the sample name
// stored in an instrument into a path of this system. Any thread.

// Resolves a sample name against the instrument's path. Both may use either separator; the result
// uses the native one. Rules: an empty name, an instrument path that begins with a dot, a name that
// begins with a separator or has a drive letter (second character ':') is taken as it stands;
// otherwise each "../" climbs one folder above the instrument's folder and the rest of the name is
// appended there. An instrument path without a folder stands for the current folder.
std::string resolve (const std::string& sampleName, const std::string& instrumentPath);

// For a path that does not exist: the existing path whose components match it ignoring case,
// component by component; empty when there is none. A path with a drive letter has none here.
std::string findIgnoringCase (const std::string& path);

// Whether the second character is a colon (a drive letter that this system does not have).
bool hasDriveLetter (const std::string& path);

} // namespace lrx::samplepaths
