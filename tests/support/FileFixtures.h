#pragma once

#include <filesystem>
#include <random>
#include <string>

namespace lrx::testing
{

// A fresh folder under the system's temporary folder, removed with its contents at the end.
class TempFolder
{
public:
    TempFolder()
    {
        std::random_device seed;
        const auto base = std::filesystem::temp_directory_path();

        for (;;)
        {
            folder = base / ("lrx-test-" + std::to_string (seed()));

            if (std::filesystem::create_directory (folder))
                break;
        }
    }

    ~TempFolder()
    {
        std::error_code ignored;
        std::filesystem::remove_all (folder, ignored);
    }

    TempFolder (const TempFolder&) = delete;
    TempFolder& operator= (const TempFolder&) = delete;

    // A path inside the folder (sub-folders are made as needed).
    std::string file (const std::string& relative) const
    {
        const auto path = folder / relative;
        std::filesystem::create_directories (path.parent_path());
        return path.string();
    }

    std::string path() const { return folder.string(); }

private:
    std::filesystem::path folder;
};

} // namespace lrx::testing
