// The module's one exported symbol: the CLAP entry, with a factory of one plug-in.
#include "ClapPlugin.h"

#include <cstring>

namespace
{
    // The factory reports one plug-in and returns its descriptor only for index 0.
    const clap_plugin_factory_t factory {
        [] (const clap_plugin_factory_t*) -> std::uint32_t { return 1; },
        [] (const clap_plugin_factory_t*, std::uint32_t index) -> const clap_plugin_descriptor_t*
        {
            return index == 0 ? &lrxclap::descriptor : nullptr;
        },
        [] (const clap_plugin_factory_t*, const clap_host_t* host, const char* id) -> const clap_plugin_t*
        {
            // A plug-in is created only for a non-null host and an id equal to the descriptor's.
            if (host == nullptr || id == nullptr || std::strcmp (id, lrxclap::descriptor.id) != 0)
                return nullptr;

            return lrxclap::createPlugin (host);
        }
    };

    // Init and deinit go through the module's user count, so the framework is set up once however
    // often the host calls them.
    bool entryInit (const char*) { return lrxclap::initialiseModule(); }
    void entryDeinit() { lrxclap::shutdownModule(); }

    const void* entryFactory (const char* id)
    {
        // The plug-in factory is the only factory this module offers.
        return id != nullptr && std::strcmp (id, CLAP_PLUGIN_FACTORY_ID) == 0 ? &factory : nullptr;
    }
}

// This declaration gives the entry C linkage and exports it, so the host finds it by its plain
// name.
extern "C" CLAP_EXPORT const clap_plugin_entry_t clap_entry;
const clap_plugin_entry_t clap_entry { CLAP_VERSION_INIT, entryInit, entryDeinit, entryFactory };
