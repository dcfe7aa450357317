#pragma once

// A table of note-by-note measurements of two renderers, printed so that it can be pasted into a
// note, and appended as tab-separated rows to the file that LRX_FIDELITY_TABLE names, if any.
// Each metric of a font ends with a summary: how many notes are within the tolerance, and the
// worst difference.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace lrx::test
{

struct FidelityRow
{
    std::string font, preset;
    int key = 0, velocity = 0;
    double hold = 0.0;
    std::string metric;             // "onset ms", "pitch cents", ...
    double ours = 0.0, theirs = 0.0;
    double difference = 0.0;        // in the metric's unit of tolerance (ms, cents, dB, %, Hz)
    double tolerance = 0.0;
    bool measured = true;           // false: ours gave no value where FluidSynth's did (a failure)
    bool relative = false;          // difference and tolerance in % of FluidSynth's value

    bool passes() const { return measured && std::abs (difference) <= tolerance; }
};

struct FidelitySummary
{
    std::string font, metric;
    int notes = 0, passing = 0;
    double worst = 0.0;
    bool relative = false;
};

class FidelityTable
{
public:
    void add (const FidelityRow& row) { rows.push_back (row); }
    void note (const std::string& line) { notes.push_back (line); }
    const std::vector<FidelityRow>& getRows() const { return rows; }

    // Per metric, in the order first met.
    std::vector<FidelitySummary> summarise() const
    {
        std::vector<FidelitySummary> out;
        for (const auto& r : rows)
        {
            auto s = std::find_if (out.begin(), out.end(), [&] (const auto& x) { return x.font == r.font && x.metric == r.metric; });
            if (s == out.end())
                s = out.insert (out.end(), { r.font, r.metric, 0, 0, 0.0, r.relative });
            ++s->notes;
            s->passing += r.passes() ? 1 : 0;
            s->worst = r.measured ? std::max (s->worst, std::abs (r.difference)) : INFINITY;
        }
        return out;
    }

    // Prints the rows and the summary, and appends both to $LRX_FIDELITY_TABLE.
    void publish() const
    {
        std::string text = "font         preset                 key vel  hold  metric          ours     FluidSynth  difference   tol  result\n";
        char line[256];

        for (const auto& r : grouped())
        {
            std::snprintf (line, sizeof (line), "%-12s %-22.22s %3d %3d %5.1f  %-13s %10s %10s  %10s  %4g  %s\n",
                           r.font.c_str(), r.preset.c_str(), r.key, r.velocity, r.hold, r.metric.c_str(),
                           number (r.ours, r.measured).c_str(), number (r.theirs, true).c_str(),
                           (number (r.difference, r.measured) + (r.relative ? "%" : "")).c_str(), r.tolerance,
                           r.passes() ? "ok" : "FAIL");
            text += line;
        }

        for (const auto& n : notes)
            text += "# " + n + "\n";
        text += summaryText();
        std::fputs (text.c_str(), stdout);

        if (const char* path = std::getenv ("LRX_FIDELITY_TABLE"); path != nullptr && *path != 0)
        {
            std::string tsv = "# font\tpreset\tkey\tvelocity\thold s\tmetric\tours\tFluidSynth\tdifference\ttolerance\tresult\n";
            for (const auto& r : grouped())
            {
                std::snprintf (line, sizeof (line), "%s\t%s\t%d\t%d\t%.1f\t%s\t%s\t%s\t%s\t%g\t%s\n", r.font.c_str(), r.preset.c_str(),
                               r.key, r.velocity, r.hold, r.metric.c_str(), number (r.ours, r.measured).c_str(),
                               number (r.theirs, true).c_str(), number (r.difference, r.measured).c_str(), r.tolerance,
                               r.passes() ? "ok" : "FAIL");
                tsv += line;
            }
            for (const auto& n : notes)
                tsv += "# " + n + "\n";
            tsv += summaryText();

            // One write to a file opened for appending, so that test programs running side by
            // side do not interleave their tables.
            const auto fd = ::open (path, O_WRONLY | O_APPEND | O_CREAT, 0644);
            if (fd >= 0)
            {
                [[maybe_unused]] const auto written = ::write (fd, tsv.data(), tsv.size());
                ::close (fd);
            }
        }
    }

    std::string summaryText() const
    {
        std::string text;
        char line[160];
        for (const auto& s : summarise())
        {
            std::snprintf (line, sizeof (line), "# summary %-12s %-13s %3d of %3d notes within tolerance, worst difference %s%s\n",
                           s.font.c_str(), s.metric.c_str(), s.passing, s.notes, std::isfinite (s.worst) ? number (s.worst, true).c_str() : "unknown: a note of ours gave no value",
                           s.relative && std::isfinite (s.worst) ? " %" : "");
            text += line;
        }
        return text;
    }

private:
    // The rows of each font and preset metric by metric, the notes in the order played.
    std::vector<FidelityRow> grouped() const
    {
        std::vector<std::string> presets, metrics;
        auto indexOf = [] (std::vector<std::string>& list, const std::string& item)
        {
            const auto found = std::find (list.begin(), list.end(), item);
            if (found != list.end())
                return found - list.begin();
            list.push_back (item);
            return (long) list.size() - 1;
        };

        std::vector<std::pair<std::pair<long, long>, size_t>> keys;
        for (size_t i = 0; i < rows.size(); ++i)
            keys.push_back ({ { indexOf (presets, rows[i].font + "\n" + rows[i].preset), indexOf (metrics, rows[i].metric) }, i });

        std::sort (keys.begin(), keys.end());
        std::vector<FidelityRow> out;
        for (const auto& k : keys)
            out.push_back (rows[k.second]);
        return out;
    }

    static std::string number (double v, bool known)
    {
        if (! known)
            return "none";
        char text[32];
        std::snprintf (text, sizeof (text), "%.2f", v);
        return text;
    }

    std::vector<FidelityRow> rows;
    std::vector<std::string> notes;
};

} // namespace lrx::test
