/*
 * Runs `lrx make`, which builds a writer::InstrumentRecipe and hands it to
 * writer::writeInstrument. The recipe comes either from a folder, where each .wav file becomes a
 * zone of one "Samples" group with the keys split between sorted root keys, or from a line-based
 * manifest of name, vendor, group and zone statements. Options carries the recipe together with
 * groupModulation, one optional record per recipe group, which manifestGroup and manifestZone keep
 * in step so that each zone starts from its group's record. The file also defines parseKey and
 * keyFromFileName, which read keys from text and from file names.
 */
#include "Commands.h"

#include "model/InstrumentModel.h"
#include "model/MWaveFile.h"
#include "model/ZoneModulationFields.h"
#include "writer/InstrumentWriter.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>

namespace lrx::tool
{

namespace
{
    const char* makeHelp =
        "usage: lrx make OUT.lrx (--folder DIR | --manifest FILE) [options]\n"
        "\n"
        "From a folder: every .wav file becomes a zone of one group. Its root key comes from the\n"
        "WAV's sampler chunk, else from a note name or number in the file name (C4 = 60, F#3, Db2,\n"
        "C-1 = 0); the keys between two roots are split between their zones.\n"
        "\n"
        "From a manifest (one statement a line, # starts a comment):\n"
        "  name TEXT | vendor TEXT\n"
        "  group NAME [round-robin|random-robin|random] [release] [inactive] [output=N] [MOD=VALUE...]\n"
        "  zone FILE [root=KEY] [keys=LOW-HIGH] [vel=LOW-HIGH] [loop=START-END] [gain=DB] [pan=P]\n"
        "       [release=MS] [one-shot] [crossfade] [MOD=VALUE...]\n"
        "FILE is relative to the manifest; zones belong to the last group. MOD=VALUE sets a field of\n"
        "the zone's modulation record (envelopes, LFOs, filter, note-start variations; the keys are\n"
        "listed below). On a group it sets the default of the group's zones, which zones may\n"
        "override; a zone with no such field, in a group with none, stays plain. A zone with a\n"
        "record plays its volume envelope (volenv.*, in seconds) instead of release=MS.\n"
        "\n"
        "options:\n"
        "  --name TEXT, --vendor TEXT   the instrument's texts\n"
        "  --embed                      store the samples inside the instrument (else referenced)\n"
        "  --crossfade                  cross-fade every loop's end\n"
        "  --float                      32-bit float sample memory (default 16-bit)\n"
        "  --no-streaming               keep whole samples in memory (default: stream from disk)\n"
        "  --voices N                   voices (default 32)\n";

    std::string lower (std::string s)
    {
        std::transform (s.begin(), s.end(), s.begin(), [] (unsigned char c) { return (char) std::tolower (c); });
        return s;
    }

    // Splits at the first '-' after the first character, so a negative low number survives:
    // "-5-10" gives -5 and 10. With keys both halves must pass parseKey; otherwise std::stoll
    // throws on a non-number, which is caught as false. Bounds and order are left to the caller.
    bool parseRange (const std::string& text, long long& low, long long& high, bool keys)
    {
        const auto dash = text.find ('-', 1);

        if (dash == std::string::npos)
            return false;

        if (keys)
        {
            low = parseKey (text.substr (0, dash));
            high = parseKey (text.substr (dash + 1));
            return low >= 0 && high >= 0;
        }

        try
        {
            low = std::stoll (text.substr (0, dash));
            high = std::stoll (text.substr (dash + 1));
            return true;
        }
        catch (...)
        {
            return false;
        }
    }

    // The modulation keys of the help, one line per run of fields that share their prefix, unit
    // and bounds: "volenv.delay .attack ...   s, 0 to 100".
    std::string modulationKeysHelp()
    {
        const auto& rows = modulationfields::fields();
        const auto prefixOf = [] (const std::string& key) { return key.substr (0, key.find ('.')); };
        std::string help = "\nmodulation keys (MOD) and their values:\n";

        for (std::size_t i = 0; i < rows.size();)
        {
            const auto values = modulationfields::valuesText (rows[i]);
            std::string keys = rows[i].key;
            auto j = i + 1;

            // Rows join the run while they are consecutive and share both the prefix before '.'
            // and the values text; each joining key is appended past its prefix's characters, from
            // its dot on, as in "volenv.delay .attack".
            for (; j < rows.size() && prefixOf (rows[j].key) == prefixOf (rows[i].key)
                   && modulationfields::valuesText (rows[j]) == values; ++j)
                keys.append (" ").append (rows[j].key + prefixOf (rows[j].key).size());

            // Pads the keys to 44 columns so the values line up, always leaving at least one space
            // when the keys are longer.
            keys.resize (std::max<std::size_t> (keys.size() + 1, 44), ' ');
            help.append ("  ").append (keys).append (values).append ("\n");
            i = j;
        }

        return help;
    }

    // KEY=VALUE for a field of the zone modulation record: sets it, making the record when there is
    // none. False when p names no such field; problem is set when it names one with a bad value.
    bool modulationOption (const std::string& p, std::optional<ZoneModulation>& record, std::string& problem)
    {
        // Without an '=', or with an unknown key, the text is not a modulation field and the
        // caller tries its other options.
        const auto eq = p.find ('=');
        const auto* field = eq == std::string::npos ? nullptr : modulationfields::findField (p.substr (0, eq));

        if (field == nullptr)
            return false;

        // Works on a copy: the record is replaced, or made, only when setFromText accepts the
        // value, so a bad value leaves an absent record absent. True is still returned then, and
        // the caller must check problem.
        auto value = record.value_or (ZoneModulation {});

        if (modulationfields::setFromText (*field, value, p.substr (eq + 1), problem))
            record = value;

        return true;
    }

    // The command line's choices and the recipe being built; groupModulation grows with each
    // manifest group, while the folder path fills only the recipe.
    struct Options
    {
        std::string output, folder, manifest;
        writer::InstrumentRecipe recipe = writer::defaultInstrument();
        std::vector<std::optional<ZoneModulation>> groupModulation;   // per group of the recipe
        bool crossfade = false;
    };

    // Fills what the WAV tells: length, loop, root key. False when it does not open.
    bool describeSample (const std::string& path, writer::ZoneRecipe& zone, bool crossfade, int fallbackRoot, std::string& error)
    {
        // Only fills zone.settings, starting from the defaults for the root, so callers apply
        // their own options after this call. The root comes from the WAV's sampler chunk, else
        // from the file name, else from fallbackRoot.
        MWaveFile wav;

        if (! wav.open (path))
        {
            error = "cannot read " + path + " (not an integer PCM WAV of 1 or 2 channels)";
            return false;
        }

        auto root = wav.hasRootKey() ? (int) wav.getRootKey() : keyFromFileName (std::filesystem::path (path).filename().string());

        if (root < 0)
            root = fallbackRoot;

        zone.settings = writer::defaultZoneSettings (root);

        // A loop is taken only when its end lies after its start; otherwise the zone keeps the
        // default playback.
        if (wav.hasLoop() && wav.getLoopEndFrame() > wav.getLoopStartFrame())
        {
            zone.settings.playback = playbackSustainLoop;
            zone.settings.loopStart = wav.getLoopStartFrame();
            zone.settings.loopEnd = wav.getLoopEndFrame();
            zone.settings.loopCrossfade = crossfade ? 1 : 0;
        }

        return true;
    }

    std::string sampleNameFor (const Options& o, const std::string& path)
    {
        return writer::relativeSampleName (o.output, path);
    }

    bool fromFolder (Options& o, std::string& error)
    {
        std::vector<std::filesystem::path> files;
        std::error_code e;

        // Not recursive; with the error_code overload a missing or unreadable folder yields no
        // entries and sets e instead of throwing. Extensions match in any case, so .WAV counts.
        for (const auto& entry : std::filesystem::directory_iterator (o.folder, e))
            if (entry.is_regular_file() && lower (entry.path().extension().string()) == ".wav")
                files.push_back (entry.path());

        if (e || files.empty())
        {
            error = "no WAV files in " + o.folder;
            return false;
        }

        // Sorting the paths makes the order reproducible, and the stable sort by root below keeps
        // this file order among equal roots.
        std::sort (files.begin(), files.end());

        writer::GroupRecipe group;
        group.name = "Samples";
        group.settings = writer::defaultGroupSettings();

        for (const auto& f : files)
        {
            writer::ZoneRecipe zone;

            if (! describeSample (f.string(), zone, o.crossfade, 60, error))
                return false;

            zone.sampleName = sampleNameFor (o, f.string());
            zone.sourcePath = f.string();
            group.zones.push_back (zone);
        }

        // Keys split between neighbouring roots: each zone reaches halfway to the next.
        std::stable_sort (group.zones.begin(), group.zones.end(),
                          [] (const auto& a, const auto& b) { return a.settings.rootKey < b.settings.rootKey; });

        for (size_t i = 0; i < group.zones.size(); ++i)
        {
            auto& s = group.zones[i].settings;
            // Each zone reaches halfway to its neighbours: roots 48, 60 and 72 give 0-54, 55-66
            // and 67-127, the first zone starting at 0 and the last ending at 127.
            s.lowKey = i == 0 ? 0 : (group.zones[i - 1].settings.rootKey + s.rootKey) / 2 + 1;
            s.highKey = i + 1 == group.zones.size() ? 127 : (s.rootKey + group.zones[i + 1].settings.rootKey) / 2;
            // Equal roots can push low past high: for three zones at 60 the middle one gets 61-60,
            // which this clamps to 60-60.
            s.lowKey = std::min (s.lowKey, s.highKey);
        }

        o.recipe.groups.push_back (group);
        return true;
    }

    // A group statement: its name and options.
    bool manifestGroup (Options& o, const std::vector<std::string>& parts, const std::string& where, std::string& error)
    {
        if (parts.empty())
        {
            error = where + "a group needs a name";
            return false;
        }

        writer::GroupRecipe group;
        group.name = parts[0];
        group.settings = writer::defaultGroupSettings();
        std::optional<ZoneModulation> modulation;

        for (size_t i = 1; i < parts.size(); ++i)
        {
            const auto& p = parts[i];
            std::string problem;

            // Modulation fields are tried before the group's own options, so a word that names a
            // field is never read as one of them.
            if (modulationOption (p, modulation, problem))
            {
                if (problem.empty())
                    continue;

                error = where + "cannot use '" + p + "': " + problem;
                return false;
            }

            // output=N counts from 1 and is stored from 0, clamped to 0..15; text that atoi cannot
            // read gives 0 and so output pair 0.
            if (p == "round-robin")        group.settings.zoneSelection = 1;
            else if (p == "random-robin")  group.settings.zoneSelection = 2;
            else if (p == "random")        group.settings.zoneSelection = 3;
            else if (p == "release")       group.settings.releaseTrigger = 1;
            else if (p == "inactive")      group.settings.active = 0;
            else if (p.rfind ("output=", 0) == 0) group.settings.outputPair = std::clamp (std::atoi (p.c_str() + 7) - 1, 0, 15);
            else
            {
                error = where + "unknown group option '" + p + "'";
                return false;
            }
        }

        o.recipe.groups.push_back (group);
        // Pushed together so that groupModulation.back() belongs to recipe.groups.back().
        o.groupModulation.push_back (modulation);
        return true;
    }

    // One option of a zone statement (name=value or a flag); false when it is not one.
    bool zoneOption (const std::string& p, MZoneSettings& s)
    {
        // The name is everything before the first '=', so a flag written with a value, such as
        // one-shot=1, is still taken as the flag.
        const auto eq = p.find ('=');
        const auto name = p.substr (0, eq);
        const auto value = eq == std::string::npos ? std::string() : p.substr (eq + 1);
        long long low = 0, high = 0;
        bool ok = true;

        // root= must name a key. For keys= both ends must be keys, and for vel= low must be at
        // least 0 and high at most 127; neither range is checked for order here.
        if (name == "root")               { s.rootKey = parseKey (value); ok = s.rootKey >= 0; }
        else if (name == "keys")          { ok = parseRange (value, low, high, true); s.lowKey = (int) low; s.highKey = (int) high; }
        else if (name == "vel")           { ok = parseRange (value, low, high, false) && low >= 0 && high <= 127; s.lowVelocity = (int) low; s.highVelocity = (int) high; }
        else if (name == "loop")
        {
            ok = parseRange (value, low, high, false) && low >= 0 && high > low;
            // The playback becomes a loop even when the range is refused; the false result then
            // makes the caller stop with an error.
            s.playback = playbackSustainLoop;
            s.loopStart = (std::uint64_t) low;
            s.loopEnd = (std::uint64_t) high;
        }
        else if (name == "gain")          s.gainDb = std::strtof (value.c_str(), nullptr);
        else if (name == "pan")           s.pan = std::clamp (std::strtof (value.c_str(), nullptr), -1.0f, 1.0f);
        else if (name == "release")       s.release = std::max (0.0f, std::strtof (value.c_str(), nullptr));
        else if (name == "one-shot")      s.playback = playbackOneShot;
        else if (name == "crossfade")     s.loopCrossfade = 1;
        else ok = false;

        // gain, pan, release and the flags always succeed; strtof reads unreadable text as 0, and
        // pan and release are then bounded.
        return ok;
    }

    // A zone statement: its WAV file (relative to the manifest) and options, added to the last group.
    bool manifestZone (Options& o, const std::filesystem::path& folder, const std::vector<std::string>& parts,
                       const std::string& where, std::string& error)
    {
        // A zone before any group gets a default "Samples" group with no modulation record,
        // keeping groupModulation in step.
        if (o.recipe.groups.empty())
        {
            writer::GroupRecipe group;
            group.name = "Samples";
            group.settings = writer::defaultGroupSettings();
            o.recipe.groups.push_back (group);
            o.groupModulation.emplace_back();
        }

        const auto path = (folder / parts[0]).string();
        writer::ZoneRecipe zone;

        // The WAV is read before the options are applied, so root=, loop= and the others override
        // what the file says.
        if (! describeSample (path, zone, o.crossfade, 60, error))
        {
            error = where + error;
            return false;
        }

        zone.sampleName = sampleNameFor (o, path);
        zone.sourcePath = path;
        auto& s = zone.settings;
        // The zone starts from a copy of its group's record, if any; zone fields change only this
        // copy, and without either the zone stays plain.
        zone.modulation = o.groupModulation.back();

        for (size_t i = 1; i < parts.size(); ++i)
        {
            std::string problem;

            if (modulationOption (parts[i], zone.modulation, problem))
            {
                if (problem.empty())
                    continue;

                error = where + "cannot use '" + parts[i] + "': " + problem;
                return false;
            }

            if (! zoneOption (parts[i], s))
            {
                error = where + "cannot use '" + parts[i] + "'";
                return false;
            }
        }

        o.recipe.groups.back().zones.push_back (zone);
        return true;
    }

    bool fromManifest (Options& o, std::string& error)
    {
        std::ifstream in (o.manifest);

        if (! in)
        {
            error = "cannot read " + o.manifest;
            return false;
        }

        const auto folder = std::filesystem::path (o.manifest).parent_path();
        std::string line;
        int lineNumber = 0;

        while (std::getline (in, line))
        {
            ++lineNumber;
            const auto where = o.manifest + ":" + std::to_string (lineNumber) + ": ";

            // A '#' anywhere ends the line's content, so names and file names cannot contain one.
            if (const auto hash = line.find ('#'); hash != std::string::npos)
                line.resize (hash);

            std::istringstream words (line);
            std::string keyword;

            if (! (words >> keyword))
                continue;

            std::string rest;
            // The rest of the line after the keyword, trimmed of spaces and tabs, and of a
            // trailing carriage return from CRLF files.
            std::getline (words, rest);
            rest.erase (0, rest.find_first_not_of (" \t"));
            rest.erase (rest.find_last_not_of (" \t\r") + 1);

            // name and vendor keep the whole rest, inner spaces included; the other statements are
            // split into single words below.
            if (keyword == "name" || keyword == "vendor")
            {
                (keyword == "name" ? o.recipe.name : o.recipe.vendor) = rest;
                continue;
            }

            std::istringstream fields (rest);
            std::vector<std::string> parts;

            for (std::string p; fields >> p;)
                parts.push_back (p);

            if (keyword == "group")
            {
                if (! manifestGroup (o, parts, where, error))
                    return false;

                continue;
            }

            if (keyword != "zone")
            {
                error = where + "unknown statement '" + keyword + "'";
                return false;
            }

            if (parts.empty())
            {
                error = where + "a zone needs a WAV file";
                return false;
            }

            if (! manifestZone (o, folder, parts, where, error))
                return false;
        }

        if (o.recipe.groups.empty())
        {
            error = o.manifest + ": no groups or zones";
            return false;
        }

        return true;
    }
}

int runMake (const std::vector<std::string>& args)
{
    Options o;
    // Streaming is on by default, in both the setting and its stored copy, until --no-streaming
    // clears them.
    o.recipe.settings.streamingStored = o.recipe.settings.streaming = 1;

    for (size_t i = 0; i < args.size(); ++i)
    {
        const auto& a = args[i];
        // Takes the next argument when there is one, else an empty string, so --folder or
        // --manifest given last leaves that field empty, as if the option were absent.
        auto value = [&] () -> std::string { return i + 1 < args.size() ? args[++i] : std::string(); };

        if (a == "--help" || a == "-h")          { std::fputs ((makeHelp + modulationKeysHelp()).c_str(), stdout); return 0; }
        else if (a == "--folder")                o.folder = value();
        else if (a == "--manifest")              o.manifest = value();
        else if (a == "--name")                  o.recipe.name = value();
        else if (a == "--vendor")                o.recipe.vendor = value();
        else if (a == "--embed")                 o.recipe.embed = true;
        else if (a == "--crossfade")             o.crossfade = true;
        else if (a == "--float")                 o.recipe.settings.sixteenBitSamples = o.recipe.settings.sixteenBitSamplesStored = 0;
        else if (a == "--no-streaming")          o.recipe.settings.streaming = o.recipe.settings.streamingStored = 0;
        else if (a == "--voices")                o.recipe.settings.voiceCount = o.recipe.settings.voiceCountStored = std::clamp (std::atoi (value().c_str()), 1, InstrumentModel::maxVoices);
        else if (! a.empty() && a[0] != '-' && o.output.empty()) o.output = a;
        else
        {
            std::fprintf (stderr, "lrx make: unknown option '%s'\n%s", a.c_str(), makeHelp);
            return 2;
        }
    }

    // Needs the output and exactly one source: folder.empty() equal to manifest.empty() means both
    // or neither were given. The first non-dash argument is the output; a second one fails as an
    // unknown option.
    if (o.output.empty() || o.folder.empty() == o.manifest.empty())
    {
        std::fputs (makeHelp, stderr);
        return 2;
    }

    std::string error;

    if (! (o.folder.empty() ? fromManifest (o, error) : fromFolder (o, error))
        || ! writer::writeInstrument (o.recipe, o.output, error))
    {
        std::fprintf (stderr, "lrx make: %s\n", error.c_str());
        return 1;
    }

    size_t zones = 0;
    for (const auto& g : o.recipe.groups)
        zones += g.zones.size();

    std::printf ("wrote %s: %zu groups, %zu zones, samples %s\n", o.output.c_str(), o.recipe.groups.size(), zones,
                 o.recipe.embed ? "embedded" : "referenced");
    return 0;
}

// Reads either a plain number or a note name: a letter, an optional sharp ('#' or 's') or flat
// ('b'), an optional '-' and one octave digit, with C4 at 60. Worked through: "F#3" is (3 + 1) *
// 12 + 5 + 1 = 54, "Db2" is 3 * 12 + 1 = 37 and "C-1" is 0; "G9" is 127 while "A9" would be 129
// and gives -1.
int parseKey (const std::string& text)
{
    if (text.empty())
        return -1;

    if (std::all_of (text.begin(), text.end(), [] (unsigned char c) { return std::isdigit (c); }))
    {
        // More than three digits count as 999 and so as -1, which also keeps std::stoi away from
        // numbers too big for int.
        const auto v = text.size() <= 3 ? std::stoi (text) : 999;
        return v <= 127 ? v : -1;
    }

    static const std::map<char, int> steps { { 'c', 0 }, { 'd', 2 }, { 'e', 4 }, { 'f', 5 }, { 'g', 7 }, { 'a', 9 }, { 'b', 11 } };
    const auto letter = steps.find ((char) std::tolower ((unsigned char) text[0]));

    if (letter == steps.end())
        return -1;

    size_t i = 1;
    int key = letter->second;

    // A 'b' after the letter counts as flat only when more text follows it, as in "eb2".
    if (i < text.size() && (text[i] == '#' || text[i] == 's'))      { ++key; ++i; }
    else if (i < text.size() && text[i] == 'b' && i + 1 < text.size()) { --key; ++i; }

    const bool negative = i < text.size() && text[i] == '-';

    if (negative)
        ++i;

    // Exactly one octave digit must follow, so octaves run from -9 to 9 and "C10" is refused; the
    // check below then limits the result to 0..127.
    if (i >= text.size() || ! std::all_of (text.begin() + (long) i, text.end(), [] (unsigned char c) { return std::isdigit (c); })
        || text.size() - i > 1)
        return -1;

    const auto octave = (text[i] - '0') * (negative ? -1 : 1);
    const auto result = (octave + 1) * 12 + key;
    return result >= 0 && result <= 127 ? result : -1;
}

// Splits the stem at '_', space, '.', brackets and parentheses and returns the last token that
// parseKey accepts: "Piano_C#4_v2.wav" gives Piano, C#4 and v2, v2 is no key, so C#4 gives 61. An
// all-digit token also counts, so a trailing take number such as "_02" reads as key 2.
int keyFromFileName (const std::string& fileName)
{
    auto stem = std::filesystem::path (fileName).stem().string();

    // The tokens between separators, last first: names usually end with the note.
    std::vector<std::string> tokens;
    std::string token;

    // The appended '_' flushes the last token without a separate step after the loop.
    for (const char c : stem + "_")
    {
        if (c == '_' || c == ' ' || c == '.' || c == '(' || c == ')' || c == '[' || c == ']')
        {
            if (! token.empty())
                tokens.push_back (token);
            token.clear();
        }
        else
        {
            token.push_back (c);
        }
    }

    for (auto it = tokens.rbegin(); it != tokens.rend(); ++it)
        if (const auto key = parseKey (*it); key >= 0)
            return key;

    return -1;
}

} // namespace lrx::tool
