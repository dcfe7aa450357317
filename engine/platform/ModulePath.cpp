/*
 * Finds the module that contains this code and the folders where its instruments may lie.
 * pluginModulePath asks the platform loader for the binary that holds anchor, and
 * moduleFromBinaryPath turns a binary inside a VST3 or LV2 bundle into the bundle folder. The
 * instrument functions build candidate folders from that module path, and findInstrumentFolder
 * picks the first one that exists.
 */
#include "ModulePath.h"

#include <algorithm>
#include <filesystem>

#if defined (_WIN32)
 #include <windows.h>
#else
 #include <dlfcn.h>
#endif

namespace lrx::platform
{

namespace
{
    namespace fs = std::filesystem;

    fs::path toPath (const std::string& utf8)
    {
        return fs::path (std::u8string (utf8.begin(), utf8.end()));
    }

    std::string toUtf8 (const fs::path& path)
    {
        const auto u8 = path.u8string();
        return std::string (u8.begin(), u8.end());
    }

    bool hasExtension (const fs::path& p, const char* extension)
    {
        // A plain case-sensitive comparison, so ".LV2" does not match ".lv2".
        return p.extension().string() == extension;
    }

    // Only its address is used, to mark a location inside this module for the loader lookups
    // below.
    void anchor() {}
}

std::string moduleFromBinaryPath (const std::string& binaryPath)
{
    if (binaryPath.empty())
        return {};

    const auto binary = toPath (binaryPath);
    const auto parent = binary.parent_path();

    // X.lv2/X.so
    if (hasExtension (parent, ".lv2"))
        return toUtf8 (parent);

    // X.vst3/Contents/x86_64-linux/X.so
    const auto contents = parent.parent_path();
    const auto bundle = contents.parent_path();

    // For /p/X.vst3/Contents/x86_64-linux/X.so, contents is /p/X.vst3/Contents and bundle is
    // /p/X.vst3, which is returned.
    if (contents.filename() == "Contents" && hasExtension (bundle, ".vst3"))
        return toUtf8 (bundle);

    // Any other layout, such as X.clap or a plain X.so, is its own module.
    return binaryPath;
}

std::string pluginModulePath()
{
   #if defined (_WIN32)
    HMODULE module = nullptr;

    if (! GetModuleHandleExW (GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                              reinterpret_cast<LPCWSTR> (&anchor), &module))
        return {};

    std::wstring buffer (32768, L'\0');
    const auto length = GetModuleFileNameW (module, buffer.data(), (DWORD) buffer.size());

    // A length equal to the buffer size means the name was cut off.
    if (length == 0 || length >= buffer.size())
        return {};

    buffer.resize (length);
    return moduleFromBinaryPath (toUtf8 (fs::path (buffer)));
   #else
    Dl_info info {};

    if (dladdr (reinterpret_cast<void*> (&anchor), &info) == 0 || info.dli_fname == nullptr)
        return {};

    std::error_code error;
    // dli_fname may be relative to the working directory, so it is made absolute and then
    // normalised.
    auto path = fs::absolute (fs::path (info.dli_fname), error);

    if (error)
        return {};

    return moduleFromBinaryPath (path.lexically_normal().string());
   #endif
}

std::string defaultInstrumentFolder (const std::string& modulePath)
{
    if (modulePath.empty())
        return {};

    const auto module = toPath (modulePath);
    // For /p/X.vst3 this gives /p/X.instruments.
    return toUtf8 (module.parent_path() / (module.stem().u8string() + u8".instruments"));
}

std::vector<std::string> instrumentFolderCandidates (const std::string& modulePath)
{
    std::vector<std::string> candidates;

    if (modulePath.empty())
        return candidates;

    auto add = [&candidates] (const std::string& folder)
    {
        // Skips empty folders and ones already listed, for example when resolving the path changes
        // nothing.
        if (! folder.empty() && std::find (candidates.begin(), candidates.end(), folder) == candidates.end())
            candidates.push_back (folder);
    };

    add (defaultInstrumentFolder (modulePath));

    std::error_code error;
    // A path that cannot be resolved, such as one that does not exist, adds no candidate.
    const auto resolved = fs::canonical (toPath (modulePath), error);

    if (! error)
        add (defaultInstrumentFolder (toUtf8 (resolved)));

    const auto module = toPath (modulePath);

    if (hasExtension (module, ".lv2"))
        add (toUtf8 (module / (module.stem().u8string() + u8".instruments")));

    return candidates;
}

std::string findInstrumentFolder (const std::string& modulePath)
{
    const auto candidates = instrumentFolderCandidates (modulePath);

    for (const auto& folder : candidates)
    {
        std::error_code error;

        if (fs::is_directory (toPath (folder), error))
            return folder;
    }

    // When no candidate exists as a folder, the default one beside the module as named is
    // returned.
    return candidates.empty() ? std::string() : candidates.front();
}

} // namespace lrx::platform
