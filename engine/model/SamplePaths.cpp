/*
 * Turns sample names stored in instruments into file paths, and finds files whose names differ
 * from the stored name only in letter case. resolve normalises separators and counts the
 * parent-folder steps in the name. It keeps only what follows the last step and joins that onto
 * the instrument's folder, after removing one folder per step. findIgnoringCase walks a path
 * component by component. It keeps components that exist and replaces a missing one with a
 * case-insensitive match from its folder's listing. The comparison decodes UTF-8 itself and folds
 * Latin, Greek and Cyrillic letters.
 */
#include "SamplePaths.h"

#include "../platform/Files.h"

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

    // The next code point of UTF-8 text; a byte that does not start a well-formed sequence stands
    // for itself (as 0xDC00 + byte), so any bytes compare safely.
    char32_t nextCodePoint (const std::string& s, std::size_t& i)
    {
        const auto b0 = (unsigned char) s[i];
        // The sequence length comes from the lead byte: 0xxxxxxx is one byte, 110xxxxx two,
        // 1110xxxx three, 11110xxx four. Continuation bytes and 0xF8 and above give 0.
        int length = b0 < 0x80 ? 1 : (b0 >> 5) == 6 ? 2 : (b0 >> 4) == 14 ? 3 : (b0 >> 3) == 30 ? 4 : 0;

        if (length == 0 || i + (std::size_t) length > s.size())
        {
            ++i;
            return 0xdc00 + b0;
        }

        // Masks off the length marker. For a two-byte lead, 0x7f >> 2 = 0x1f keeps five bits.
        char32_t c = length == 1 ? b0 : (char32_t) (b0 & (0x7f >> length));

        for (int k = 1; k < length; ++k)
        {
            const auto b = (unsigned char) s[i + (std::size_t) k];

            if ((b & 0xc0) != 0x80)
            {
                // Only the lead byte is consumed, so the byte that broke the sequence is decoded
                // afresh on the next call.
                ++i;
                return 0xdc00 + b0;
            }

            c = (c << 6) | (b & 0x3f);
        }

        i += (std::size_t) length;
        return c;
    }

    // Lower case for the scripts that file names of instruments use: Latin, Greek, Cyrillic.
    char32_t foldCase (char32_t c)
    {
        // These capitals sit 0x20 below their lower case: ASCII, Latin-1 except the multiplication
        // sign 0xD7, Greek, and Cyrillic 0x410 to 0x42F.
        if ((c >= 'A' && c <= 'Z') || (c >= 0xc0 && c <= 0xde && c != 0xd7) || (c >= 0x391 && c <= 0x3ab) || (c >= 0x410 && c <= 0x42f))
            return c + 0x20;

        if (c >= 0x400 && c <= 0x40f)
            return c + 0x50;

        // In Latin Extended-A the capital usually has the even code and lower case the next one,
        // so c | 1. In 0x139–0x148 and 0x179–0x17E the capital is odd, so an odd c gets + 1.
        // Example: 0x100 becomes 0x101, and 0x139 becomes 0x13A. The excluded code points fold to
        // themselves.
        if (c >= 0x100 && c <= 0x17f && c != 0x130 && c != 0x131 && c != 0x138 && c != 0x149 && c != 0x17f)
            return (c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17e) ? ((c & 1) != 0 ? c + 1 : c) : (c | 1);

        return c;
    }

    bool equalIgnoringCase (const std::string& a, const std::string& b)
    {
        std::size_t i = 0, j = 0;

        while (i < a.size() && j < b.size())
            if (foldCase (nextCodePoint (a, i)) != foldCase (nextCodePoint (b, j)))
                return false;

        return i == a.size() && j == b.size();
    }

    bool pathExists (const std::filesystem::path& p)
    {
        std::error_code error;
        return std::filesystem::exists (p, error);
    }
}

bool hasDriveLetter (const std::string& path)
{
    // Any name whose second character is ':' counts as having a drive. Both resolve and
    // findIgnoringCase leave such names alone.
    return path.size() >= 2 && path[1] == ':';
}

std::string resolve (const std::string& sampleName, const std::string& instrumentPath)
{
    auto s = withNativeSeparators (sampleName);
    const auto i = withNativeSeparators (instrumentPath);

    // Returned as is: empty names, names that start at the root or carry a drive, and any name
    // when the instrument path starts with a dot.
    if (s.empty() || (! i.empty() && i[0] == '.') || s[0] == native || hasDriveLetter (s))
        return s;

    const std::string up { '.', '.', native };
    std::size_t climbs = 0, from = 0, last = std::string::npos;

    // Every parent-folder step counts as a climb, wherever it stands. Example: "../../a/b.wav"
    // gives two climbs and leaves "a/b.wav".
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

    // Climbing past the top stops at the outermost folder left. Example: instrument "x/y/i.ins"
    // with two climbs cuts "x/y" to "x", then finds no separator. The result is "x/a/b.wav".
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

    // An exact match returns at once, without listing any folder.
    if (pathExists (target))
        return fromPath (target);

    // An empty base stands for the current folder of a relative path.
    std::filesystem::path found = target.has_root_path() ? target.root_path() : std::filesystem::path();

    for (const auto& component : target.relative_path())
    {
        if (component.empty())
            continue;

        const auto candidate = found.empty() ? component : found / component;

        // Dot components and entries that exist are kept as written; only a missing component is
        // searched for.
        if (component == "." || component == ".." || pathExists (candidate))
        {
            found = candidate;
            continue;
        }

        // The entries of this folder in name order, so the choice among several is stable.
        std::vector<std::filesystem::path> matches;
        std::error_code error;
        const auto wanted = fromPath (component);

        // A listing error ends the loop quietly. If nothing matched by then, the lookup fails.
        for (std::filesystem::directory_iterator it (found.empty() ? std::filesystem::path (".") : found, error), end;
             ! error && it != end; it.increment (error))
        {
            const auto entryName = it->path().filename();

            if (equalIgnoringCase (wanted, fromPath (entryName)))
                matches.push_back (entryName);
        }

        if (matches.empty())
            return {};

        std::sort (matches.begin(), matches.end());
        found = found.empty() ? matches.front() : found / matches.front();
    }

    // Checked again because components kept as "." or ".." were never tested for existence.
    return pathExists (found) ? fromPath (found) : std::string();
}

} // namespace lrx::samplepaths
