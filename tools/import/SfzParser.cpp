/*
 * Parses SFZ text into an SfzDocument of flattened regions. Parser reads each file through the
 * given reader, strips comments, expands #define names line by line, follows #include relative to
 * the top file's folder, and then walks the headers and name=value opcodes. Opcodes are kept per
 * level. A region is built when the next header or the end of input closes it, with inner levels
 * overriding outer ones. SfzLimits bounds the file count, include depth, byte sizes and region
 * count, and a breach stops the parse with an error.
 */
#include "SfzParser.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <set>

namespace lrx::import
{

namespace
{
    bool isNameChar (char c)
    {
        return std::isalnum ((unsigned char) c) != 0 || c == '_' || c == '$';
    }

    bool isSpace (char c)
    {
        // Newline is left out because lines are split on it before these checks run.
        return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v';
    }

    std::string trim (const std::string& s)
    {
        size_t a = 0, b = s.size();
        while (a < b && isSpace (s[a])) ++a;
        while (b > a && isSpace (s[b - 1])) --b;
        return s.substr (a, b - a);
    }

    // Comments go: "//" to the end of the line, "/* ... */" anywhere (line breaks inside are kept,
    // so that line numbers stay right).
    std::string stripComments (const std::string& text)
    {
        std::string out;
        out.reserve (text.size());

        for (size_t i = 0; i < text.size(); ++i)
        {
            // A // comment is dropped up to its newline, which is kept so that later lines keep
            // their numbers.
            if (text[i] == '/' && i + 1 < text.size() && text[i + 1] == '/')
            {
                while (i < text.size() && text[i] != '\n')
                    ++i;

                if (i < text.size())
                    out.push_back ('\n');
            }
            else if (text[i] == '/' && i + 1 < text.size() && text[i + 1] == '*')
            {
                i += 2;

                while (i < text.size() && ! (text[i] == '*' && i + 1 < text.size() && text[i + 1] == '/'))
                {
                    if (text[i] == '\n')
                        out.push_back ('\n');
                    ++i;
                }

                ++i;
            }
            else
            {
                out.push_back (text[i]);
            }
        }

        return out;
    }

    class Parser
    {
    public:
        // Parser keeps references to the reader, limits and document, so it must not outlive them;
        // parseSfz uses it within one call.
        Parser (const SfzFileReader& r, const SfzLimits& l, SfzDocument& d) : reader (r), limits (l), document (d) {}

        bool run (const std::string& path, std::string& error)
        {
            // Every #include resolves against this folder, the top file's parent, and not against
            // the folder of the file that includes it.
            root = std::filesystem::path (path).parent_path();

            if (! parseFile (path, 0, error))
                return false;

            // The last region has no header after it to close it, so it is stored here.
            return flushRegion (error);
        }

    private:
        enum class Level { none, control, global, master, group, region, ignored };

        const SfzFileReader& reader;
        const SfzLimits& limits;
        SfzDocument& document;
        std::filesystem::path root;

        // Keys keep the leading '$', as written in #define.
        std::map<std::string, std::string> defines;
        // Normalized paths of the files being read, innermost last, used to detect #include
        // cycles.
        std::vector<std::string> includeStack;
        // These counters run across the whole parse, over all included files.
        std::size_t totalBytes = 0, defineBytes = 0, filesRead = 0;

        Level level = Level::none;
        // The opcodes of the currently open sections; each header clears its own level and the
        // levels below it.
        std::map<std::string, std::string> global, master, group, region;
        // Incremented by every group, master and global header, so regions under one such header
        // share a number and regions under different ones do not.
        int groupNumber = 0;
        std::string regionWhere;
        std::set<std::string> warned;

        void warnOnce (const std::string& key, const std::string& message)
        {
            // Each key warns once per parse; later messages with the same key are dropped.
            if (warned.insert (key).second)
                document.warnings.push_back (message);
        }

        bool flushRegion (std::string& error)
        {
            if (level != Level::region)
                return true;

            if (document.regions.size() >= limits.maxRegions)
            {
                error = "more than " + std::to_string (limits.maxRegions) + " regions";
                return false;
            }

            // Flattening starts from global, then master, group and region override in that order:
            // global volume=-6 with region volume=-3 gives -3.
            SfzRegion r;
            r.opcodes = global;

            for (const auto* layer : { &master, &group, &region })
                for (const auto& [k, v] : *layer)
                    r.opcodes[k] = v;

            r.groupNumber = groupNumber;
            r.where = regionWhere;
            document.regions.push_back (std::move (r));
            region.clear();
            level = Level::none;
            return true;
        }

        bool header (const std::string& name, const std::string& where, std::string& error)
        {
            // Any header closes an open region first, so a region holds only the region opcodes
            // seen since its own <region>.
            if (! flushRegion (error))
                return false;

            // group clears only group; master also clears group; global clears master and group
            // too. control clears nothing, and region starts an empty region.
            if (name == "region")          { level = Level::region; region.clear(); regionWhere = where; }
            else if (name == "group")      { level = Level::group; group.clear(); ++groupNumber; }
            else if (name == "master")     { level = Level::master; master.clear(); group.clear(); ++groupNumber; }
            else if (name == "global")     { level = Level::global; global.clear(); master.clear(); group.clear(); ++groupNumber; }
            else if (name == "control")    level = Level::control;
            else
            {
                // Opcodes under an unknown header are dropped until the next header, with one
                // warning per header name.
                level = Level::ignored;
                warnOnce ("<" + name + ">", "<" + name + "> sections are not carried over (first at " + where + ")");
            }

            return true;
        }

        void opcode (const std::string& name, const std::string& value)
        {
            switch (level)
            {
                // Control opcodes go straight into the document and are never merged into regions.
                case Level::control: document.control[name] = value; break;
                case Level::global:  global[name] = value; break;
                case Level::master:  master[name] = value; break;
                case Level::group:   group[name] = value; break;
                case Level::region:  region[name] = value; break;
                // Only one warning in total covers every opcode that appears before the first
                // header.
                case Level::none:    warnOnce ("outside", "opcodes before the first header are ignored"); break;
                case Level::ignored: break;
            }
        }

        // Replaces every $NAME that a #define set, in one pass (values are not expanded again).
        bool substitute (const std::string& line, std::string& out, std::string& error)
        {
            out.clear();

            for (size_t i = 0; i < line.size();)
            {
                if (line[i] == '$')
                {
                    // The name is the longest run of letters, digits and '_' after '$': with only
                    // $K defined, $KEY is looked up as $KEY, not found, and left as text.
                    size_t j = i + 1;
                    while (j < line.size() && (std::isalnum ((unsigned char) line[j]) != 0 || line[j] == '_'))
                        ++j;

                    const auto it = defines.find (line.substr (i, j - i));

                    if (it != defines.end())
                    {
                        // The inserted value is not scanned again, so a $NAME inside it stays
                        // literal.
                        out += it->second;
                        i = j;

                        // Checked after each expansion, so defines can never grow a line past
                        // maxFileBytes.
                        if (out.size() > limits.maxFileBytes)
                        {
                            error = "a line grows beyond " + std::to_string (limits.maxFileBytes) + " bytes through #define";
                            return false;
                        }

                        continue;
                    }
                }

                // An unmatched '$' and every other character are copied one at a time.
                out.push_back (line[i++]);
            }

            return true;
        }

        bool parseFile (const std::string& path, int depth, std::string& error)
        {
            // Lexical normalization makes a/../b.sfz and b.sfz the same file for cycle detection,
            // but it does not resolve links.
            const auto normal = std::filesystem::path (path).lexically_normal().string();

            if (std::find (includeStack.begin(), includeStack.end(), normal) != includeStack.end())
            {
                error = "#include cycle: " + normal + " includes itself";
                return false;
            }

            // depth 0 is the top file, so up to maxIncludeDepth levels of nesting are allowed.
            if (depth > limits.maxIncludeDepth)
            {
                error = "#include nested deeper than " + std::to_string (limits.maxIncludeDepth) + " files at " + normal;
                return false;
            }

            // The top file counts as well: with maxFiles at 1, no #include can be read.
            if (++filesRead > limits.maxFiles)
            {
                error = "more than " + std::to_string (limits.maxFiles) + " #include files are read";
                return false;
            }

            std::string text;

            if (! reader (path, text))
            {
                error = depth == 0 ? "cannot read " + path : "cannot read the #include file " + path;
                return false;
            }

            totalBytes += text.size();

            // maxFileBytes limits each file and maxTotalBytes limits the sum of all files read so
            // far.
            if (text.size() > limits.maxFileBytes || totalBytes > limits.maxTotalBytes)
            {
                error = "the SFZ text is too large (" + path + ")";
                return false;
            }

            // Pushed only after the checks pass and popped only on success; any error aborts the
            // whole parse.
            includeStack.push_back (normal);
            const auto fileName = std::filesystem::path (path).filename().string();
            const auto body = stripComments (text);
            size_t lineStart = 0;
            int lineNumber = 0;
            std::string line;

            // The <= lets a last line with no newline be parsed. Text that ends in a newline
            // yields one more empty line, which parseLine ignores.
            while (lineStart <= body.size())
            {
                auto lineEnd = body.find ('\n', lineStart);
                if (lineEnd == std::string::npos)
                    lineEnd = body.size();

                ++lineNumber;
                const auto where = fileName + ":" + std::to_string (lineNumber);

                // Defines are expanded before trimming and parsing, so a $NAME can supply opcodes,
                // headers or directives.
                if (! substitute (body.substr (lineStart, lineEnd - lineStart), line, error)
                    || ! parseLine (trim (line), where, depth, error))
                    return false;

                lineStart = lineEnd + 1;
            }

            includeStack.pop_back();
            return true;
        }

        bool parseLine (const std::string& line, const std::string& where, int depth, std::string& error)
        {
            if (line.empty())
                return true;

            // #define and #include are recognized only at the start of the trimmed line, and each
            // uses the whole line.
            if (line.rfind ("#define", 0) == 0)
                return parseDefine (line, where, error);

            if (line.rfind ("#include", 0) == 0)
                return parseInclude (line, where, depth, error);

            for (size_t i = 0; i < line.size();)
            {
                if (isSpace (line[i]))
                {
                    ++i;
                    continue;
                }

                if (line[i] == '<')
                {
                    const auto close = line.find ('>', i);

                    // An unclosed '<' drops the rest of the line with a warning, and parsing goes
                    // on.
                    if (close == std::string::npos)
                    {
                        document.warnings.push_back (where + ": unterminated header");
                        return true;
                    }

                    if (! header (line.substr (i + 1, close - i - 1), where, error))
                        return false;

                    i = close + 1;
                    continue;
                }

                size_t j = i;
                while (j < line.size() && isNameChar (line[j]))
                    ++j;

                // A word is an opcode only when its name is directly followed by '='; a space
                // before the '=' makes it unreadable.
                if (j == i || j >= line.size() || line[j] != '=')
                {
                    // Not an opcode: skip the word.
                    warnOnce ("junk:" + where, where + ": cannot read '" + line.substr (i, std::min<size_t> (40, line.size() - i)) + "'");
                    // The unreadable word is skipped up to a space or header. The warning key is
                    // the location, so a line warns at most once.
                    while (j < line.size() && ! isSpace (line[j]) && line[j] != '<')
                        ++j;
                    // The max keeps the scan moving when the word is empty, as with a leading '='.
                    i = std::max (j, i + 1);
                    continue;
                }

                const auto name = line.substr (i, j - i);

                // The value runs to the next "name=" or header: sample paths may hold spaces.
                const size_t k = j + 1, end = valueEnd (line, k);
                opcode (name, trim (line.substr (k, end - k)));
                i = end;
            }

            return true;
        }

        bool parseDefine (const std::string& line, const std::string& where, std::string& error)
        {
            // 7 is the length of "#define", so the scan starts right after the keyword.
            size_t i = 7;
            while (i < line.size() && isSpace (line[i])) ++i;
            size_t j = i;
            while (j < line.size() && ! isSpace (line[j])) ++j;
            const auto name = line.substr (i, j - i);
            const auto value = trim (line.substr (j));

            // A name without a leading '$', or a bare '$', is skipped with a warning rather than
            // an error.
            if (name.size() < 2 || name[0] != '$')
            {
                document.warnings.push_back (where + ": #define needs a $NAME");
                return true;
            }

            // Every value, including a redefinition, counts against one budget for the whole
            // parse.
            defineBytes += value.size();

            if (defineBytes > limits.maxDefineBytes)
            {
                error = where + ": #define values exceed " + std::to_string (limits.maxDefineBytes) + " bytes";
                return false;
            }

            // A later #define of the same name replaces the value for the lines that follow it.
            defines[name] = value;
            return true;
        }

        bool parseInclude (const std::string& line, const std::string& where, int depth, std::string& error)
        {
            // Only the first quoted string is used; any text around it is ignored.
            const auto open = line.find ('"');
            const auto close = open == std::string::npos ? open : line.find ('"', open + 1);

            if (close == std::string::npos)
            {
                document.warnings.push_back (where + ": #include needs a quoted file name");
                return true;
            }

            auto name = line.substr (open + 1, close - open - 1);
            // Backslashes become '/', so that Windows-style include paths resolve through
            // std::filesystem.
            std::replace (name.begin(), name.end(), '\\', '/');
            return parseFile ((root / name).string(), depth + 1, error);
        }

        // Where the value that starts at k ends: at a header or before the next "name=".
        static size_t valueEnd (const std::string& line, size_t k)
        {
            // In sample=Grand Piano C4.wav lokey=60, the value stops before " lokey", which keeps
            // the spaces inside the file name; a '<' ends a value even with no space before it.
            for (size_t p = k; p < line.size(); ++p)
            {
                if (line[p] == '<')
                    return p;

                if (isSpace (line[p]))
                {
                    size_t q = p;
                    while (q < line.size() && isSpace (line[q])) ++q;
                    size_t r = q;
                    while (r < line.size() && isNameChar (line[r])) ++r;

                    // A space ends the value only when the next word is a header or a name
                    // directly followed by '='.
                    if (q < line.size() && (line[q] == '<' || (r > q && r < line.size() && line[r] == '=')))
                        return p;
                }
            }

            return line.size();
        }
    };
}

bool parseSfz (const std::string& path, const SfzFileReader& reader, const SfzLimits& limits,
               SfzDocument& document, std::string& error)
{
    // The document is reset first, so the output of an earlier parse never mixes into this one.
    document = {};
    Parser parser (reader, limits, document);
    return parser.run (path, error);
}

SfzFileReader diskReader (std::size_t maxFileBytes)
{
    return [maxFileBytes] (const std::string& path, std::string& contents)
    {
        std::error_code e;
        // Files larger than maxFileBytes, or whose size cannot be read, fail before any byte is
        // read.
        const auto size = std::filesystem::file_size (path, e);

        if (e || size > maxFileBytes)
            return false;

        std::ifstream in (path, std::ios::binary);

        if (! in)
            return false;

        contents.assign ((size_t) size, '\0');
        in.read (contents.data(), (std::streamsize) size);
        // If the read returns fewer bytes than the reported size, contents is trimmed to the bytes
        // actually read.
        contents.resize ((size_t) in.gcount());
        return true;
    };
}

int sfzKey (const std::string& raw)
{
    std::string text;
    // Lowercased first, so C4, c4 and CB4 read the same way.
    for (const char c : raw)
        text.push_back ((char) std::tolower ((unsigned char) c));

    if (text.empty())
        return -1;

    // A numeric key is at most four characters of digits and '-', and its value must fall in
    // 0..127: 60 gives 60, 128 gives -1.
    if (std::all_of (text.begin(), text.end(), [] (unsigned char c) { return std::isdigit (c) != 0 || c == '-'; }))
    {
        if (text.size() > 4)
            return -1;
        const auto v = std::atoi (text.c_str());
        return v >= 0 && v <= 127 ? v : -1;
    }

    static const int steps[7] = { 9, 11, 0, 2, 4, 5, 7 };   // a b c d e f g

    if (text[0] < 'a' || text[0] > 'g')
        return -1;

    int key = steps[text[0] - 'a'];
    size_t i = 1;

    // At most one sharp or flat is accepted: c#4 and db4 both give 61.
    if (i < text.size() && text[i] == '#')        { ++key; ++i; }
    else if (i < text.size() && text[i] == 'b')   { --key; ++i; }

    const auto octaveText = text.substr (i);

    // The octave is one or two characters, a digit, two digits, or '-' and a digit; a bare '-' is
    // refused.
    if (octaveText.empty() || octaveText.size() > 2
        || ! std::all_of (octaveText.begin() + (octaveText[0] == '-' ? 1 : 0), octaveText.end(), [] (unsigned char c) { return std::isdigit (c) != 0; })
        || octaveText == "-")
        return -1;

    // Octave -1 starts at key 0, so c4 is (4+1)·12+0 = 60 and c-1 is 0. Results outside 0..127,
    // such as cb-1 (-1) or a9 (129), give -1.
    const auto result = (std::atoi (octaveText.c_str()) + 1) * 12 + key;
    return result >= 0 && result <= 127 ? result : -1;
}

} // namespace lrx::import
