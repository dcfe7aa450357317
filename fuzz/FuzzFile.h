#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <unistd.h>

// The fuzz input as a file with a path, rewritten for every input: the parsers read files.
struct FuzzFile
{
    explicit FuzzFile (const char* name)
        : folder ((std::filesystem::temp_directory_path() / ("lrx-fuzz-" + std::to_string ((long) getpid()))).string())
    {
        std::filesystem::create_directories (folder);
        path = folder + "/" + name;
    }

    void write (const std::uint8_t* data, std::size_t size) const
    {
        if (auto* f = std::fopen (path.c_str(), "wb"))
        {
            std::fwrite (data, 1, size, f);
            std::fclose (f);
        }
    }

    std::string folder, path;
};

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size);
