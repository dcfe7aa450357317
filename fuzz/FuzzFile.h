#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <unistd.h>

// The fuzz input as a file with a path, rewritten for every input: the parsers read files. The
// folder goes when the fuzzer exits.
struct FuzzFile
{
    explicit FuzzFile (const char* name)
        : folder ((std::filesystem::temp_directory_path() / ("lrx-fuzz-" + std::to_string ((long) getpid()))).string())
    {
        std::filesystem::create_directories (folder);
        path = folder + "/" + name;
    }

    ~FuzzFile()
    {
        std::error_code ignored;
        std::filesystem::remove_all (folder, ignored);
    }

    FuzzFile (const FuzzFile&) = delete;
    FuzzFile& operator= (const FuzzFile&) = delete;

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
