#pragma once

#include "MSoundFile.h"

#include <memory>
#include <string>

namespace lrx
{

// Samples an instrument names that do not come from its own file or the disk as the names say:
// an import that runs in memory hands the reader its samples through one. The reader asks it
// first for every sample a zone names.
//
// Loader thread (the reader's).
class SampleSource
{
public:
    virtual ~SampleSource() = default;

    // The sample, opened; null when it is not one of this source's (the reader then opens it as
    // it would without a source). sampleName as the file stores it, resolvedPath as the reader
    // resolved it against the instrument's path.
    virtual std::unique_ptr<MSoundFile> open (const std::string& sampleName, const std::string& resolvedPath) = 0;
};

} // namespace lrx
