/*
 * Helpers shared by the import commands: duplicate-free warnings, UTF-8 conversion between text
 * and paths, lenient number parsing, a folder-containment test, sample naming, a scratch folder,
 * file-name cleaning, a scaled time conversion, and the splitting of a zone so its tuning fits a
 * cent table.
 */
#include "ImportCommon.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <random>

namespace lrx::import
{

namespace fs = std::filesystem;

void ImportReport::warn (const std::string& message)
{
    // Keeps each distinct message once, in the order it was first seen.
    if (std::find (warnings.begin(), warnings.end(), message) == warnings.end())
        warnings.push_back (message);
}

fs::path u8path (const std::string& s)
{
    // The bytes are taken as UTF-8 whatever the locale. pathString is the reverse and uses forward
    // slashes.
    return fs::path (std::u8string (s.begin(), s.end()));
}

std::string pathString (const fs::path& p)
{
    const auto u8 = p.generic_u8string();
    return std::string (u8.begin(), u8.end());
}

// Parses the leading number ("12abc" gives 12). It fails on null, on text with no number, or on
// infinity or NaN, and leaves out unchanged when it fails.
bool number (const std::string* text, double& out)
{
    if (text == nullptr)
        return false;

    char* end = nullptr;
    const auto v = std::strtod (text->c_str(), &end);

    if (end == text->c_str() || ! std::isfinite (v))
        return false;

    out = v;
    return true;
}

double clampD (double v, double lo, double hi) { return std::min (hi, std::max (lo, v)); }

bool isInside (const fs::path& folder, const fs::path& path)
{
    std::error_code e;
    const auto base = fs::weakly_canonical (folder, e);
    const auto target = fs::weakly_canonical (path, e);
    const auto relative = target.lexically_relative (base);
    // A target that leads out of the base through ".." counts as outside. Errors from
    // canonicalising are ignored.
    return ! relative.empty() && *relative.begin() != ".." && ! relative.is_absolute();
}

std::string sampleNameFor (const ImportOptions& options, const std::string& instrumentPath, const std::string& wavPath)
{
    if (options.embed)
        return pathString (u8path (wavPath).filename());

    return writer::relativeSampleName (instrumentPath, wavPath);
}

float msFromSeconds (double seconds) { return (float) std::max (0.0, seconds * 1000.0); }

fs::path scratchSampleFolder()
{
    return fs::temp_directory_path() / ("lrx-import-" + std::to_string (std::random_device{}()));
}

// Replaces reserved and control characters with '_', strips leading dots and spaces and trailing
// spaces, and cuts the result to 120 bytes. For example, "  .a:b " becomes "a_b", and a name with
// nothing left becomes "Untitled".
std::string safeFileName (const std::string& name)
{
    std::string out;

    for (const char c : name)
        out.push_back (c == '/' || c == '\\' || c == ':' || c == '*' || c == '?' || c == '"' || c == '<' || c == '>' || c == '|'
                       || (unsigned char) c < 32 ? '_' : c);

    while (! out.empty() && (out.front() == '.' || out.front() == ' '))
        out.erase (out.begin());

    while (! out.empty() && out.back() == ' ')
        out.pop_back();

    return out.empty() ? std::string ("Untitled") : out.substr (0, 120);
}

double recordFallSeconds (double sourceSeconds)
{
    // Scales by 100/96 and clamps to 0..100, so 48 s gives 50 s.
    return std::clamp (sourceSeconds * 100.0 / 96.0, 0.0, 100.0);
}

// Splits the zone into runs of keys that share one tune. For example, with 30 cents and root 60
// over keys 58..62, the totals are -170, -70, 30, 130 and 230. These give tunes 29.5, 29.5, 30.5,
// 30.5 and 30.5, so the result is two zones: 58..59 and 60..62.
std::vector<writer::ZoneRecipe> splitForCentTable (const writer::ZoneRecipe& zone, double cents)
{
    const auto& s = zone.settings;

    // With a fixed pitch every key has the same total, so the loop below yields one zone across
    // the whole range.
    if (cents == std::round (cents / 100.0) * 100.0 && s.fixedPitch == 0)
    {
        // Whole semitones: every key's pitch is a whole number of semitones, which the table holds.
        auto z = zone;
        z.settings.fineTune = (float) cents;
        return { z };
    }

    // The bias for one key: away from zero inside the table, none outside (the power is exact).
    auto bias = [&] (int key)
    {
        const double total = cents + (s.fixedPitch != 0 ? 0.0 : 100.0 * (key - s.rootKey));

        if (std::fabs (total) + 0.5 <= 2400.0)
            return total >= 0.0 ? 0.5 : -0.5;

        return 0.0;
    };

    std::vector<writer::ZoneRecipe> out;

    for (int key = s.lowKey; key <= s.highKey; ++key)
    {
        const auto b = bias (key);
        const auto tune = (float) (cents + b);

        if (! out.empty() && out.back().settings.fineTune == tune && out.back().settings.highKey == key - 1)
        {
            out.back().settings.highKey = key;
            continue;
        }

        auto z = zone;
        z.settings.lowKey = z.settings.highKey = key;
        z.settings.fineTune = tune;
        out.push_back (z);
    }

    return out;
}

} // namespace lrx::import
