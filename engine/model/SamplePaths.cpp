#include "SamplePaths.h"

#include "../platform/Files.h"

#include <juce_core/juce_core.h>

#include <algorithm>
#include <filesystem>
#include <vector>

namespace lrx::samplepaths
{

namespace
{
   #if defined (_WIN32)
    constexpr char native = '\\';
   #else
    constexpr char native = '/';
   #endif

    std::string withNativeSeparators (std::string s)
    {
        std::replace (s.begin(), s.end(), native == '/' ? '\\' : '/', native);
        return s;
    }

    std::filesystem::path toPath (const std::string& utf8)
    {
        return std::filesystem::path (std::u8string (utf8.begin(), utf8.end()));
    }

    std::string fromPath (const std::filesystem::path& p)
    {
        const auto u8 = p.u8string();
        return std::string (u8.begin(), u8.end());
    }

    bool pathExists (const std::filesystem::path& p)
    {
        std::error_code error;
        return std::filesystem::exists (p, error);
    }
}

bool hasDriveLetter (const std::string& path)
{
    return path.size() >= 2 && path[1] == ':';
}

std::string resolve (const std::string& sampleName, const std::string& instrumentPath)
{
    auto s = withNativeSeparators (sampleName);
    const auto i = withNativeSeparators (instrumentPath);

    if (s.empty() || (! i.empty() && i[0] == '.') || s[0] == native || hasDriveLetter (s))
        return s;

    const std::string up { '.', '.', native };
    std::size_t climbs = 0, from = 0, last = std::string::npos;

    for (auto at = s.find (up, from); at != std::string::npos; at = s.find (up, from))
    {
        ++climbs;
        last = at;
        from = at + up.size();
    }

    if (climbs > 0)
        s = s.substr (last + up.size());

    // An instrument named without a folder lies in the current folder, where the name then leads.
    const auto slash = i.find_last_of (native);

    if (slash == std::string::npos)
        return s;

    auto folder = i.substr (0, slash);

    for (std::size_t k = 0; k < climbs; ++k)
    {
        const auto cut = folder.find_last_of (native);

        if (cut == std::string::npos)
            break;

        folder.resize (cut);
    }

    return folder + native + s;
}

std::string findIgnoringCase (const std::string& path)
{
    if (path.empty() || hasDriveLetter (path))
        return {};

    const auto target = toPath (withNativeSeparators (path));

    if (pathExists (target))
        return fromPath (target);

    // An empty base stands for the current folder of a relative path.
    std::filesystem::path found = target.has_root_path() ? target.root_path() : std::filesystem::path();

    for (const auto& component : target.relative_path())
    {
        if (component.empty())
            continue;

        const auto candidate = found.empty() ? component : found / component;

        if (component == "." || component == ".." || pathExists (candidate))
        {
            found = candidate;
            continue;
        }

        // The entries of this folder in name order, so the choice among several is stable.
        std::vector<std::filesystem::path> matches;
        std::error_code error;
        const auto wanted = juce::String::fromUTF8 (fromPath (component).c_str());

        for (std::filesystem::directory_iterator it (found.empty() ? std::filesystem::path (".") : found, error), end;
             ! error && it != end; it.increment (error))
        {
            const auto entryName = it->path().filename();

            if (wanted.equalsIgnoreCase (juce::String::fromUTF8 (fromPath (entryName).c_str())))
                matches.push_back (entryName);
        }

        if (matches.empty())
            return {};

        std::sort (matches.begin(), matches.end());
        found = found.empty() ? matches.front() : found / matches.front();
    }

    return pathExists (found) ? fromPath (found) : std::string();
}

} // namespace lrx::samplepaths
