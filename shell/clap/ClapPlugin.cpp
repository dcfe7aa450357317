/*
 * Manages the life of the CLAP plug-in object. The constructor fills the C function table with
 * lambdas that reach the member functions through `plugin_data`. `init` fetches the host
 * extensions, creates the processor, indexes its ranged parameters by numeric CLAP id and starts
 * driving the framework's event loop from host timers and descriptors. `activate` and `deactivate`
 * prepare and release the processor. The file also holds `getExtension`, the parsing of parameter
 * ids, UTF-8-safe string copying and a module-wide user count around the framework's GUI set-up.
 */
#include "ClapPluginObject.h"

#include <algorithm>
#include <cstring>

namespace lrxclap
{

namespace
{
    // The feature list ends with a null pointer, which is how its length is found.
    const char* const features[] = { CLAP_PLUGIN_FEATURE_INSTRUMENT, CLAP_PLUGIN_FEATURE_SAMPLER,
                                     CLAP_PLUGIN_FEATURE_STEREO, nullptr };
}

void copyString (char* destination, size_t capacity, const juce::String& text)
{
    // With no room at all, nothing is written, not even a terminator.
    if (capacity == 0)
        return;

    const auto utf8 = text.toRawUTF8();
    auto bytes = std::min (std::strlen (utf8), capacity - 1);

    // Never cut a UTF-8 sequence in two.
    while (bytes > 0 && bytes < std::strlen (utf8) && (static_cast<unsigned char> (utf8[bytes]) & 0xc0) == 0x80)
        --bytes;

    std::memcpy (destination, utf8, bytes);
    destination[bytes] = 0;
}

//==================================================================================================
Plugin::Plugin (const clap_host_t* hostToUse) : host (hostToUse)
{
    object.desc = &descriptor;
    // `self` casts `plugin_data` back to the `Plugin`, so every lambda below reaches this object.
    object.plugin_data = this;
    object.init = [] (const clap_plugin_t* p) { return self (p).init(); };
    // `destroy` deletes the object that `createPlugin` made with `new`.
    object.destroy = [] (const clap_plugin_t* p) { delete &self (p); };
    object.activate = [] (const clap_plugin_t* p, double sampleRate, std::uint32_t minFrames, std::uint32_t maxFrames)
    { return self (p).activate (sampleRate, minFrames, maxFrames); };
    object.deactivate = [] (const clap_plugin_t* p) { self (p).deactivate(); };
    object.start_processing = [] (const clap_plugin_t* p) { return self (p).startProcessing(); };
    object.stop_processing = [] (const clap_plugin_t* p) { self (p).stopProcessing(); };
    object.reset = [] (const clap_plugin_t* p) { self (p).reset(); };
    object.process = [] (const clap_plugin_t* p, const clap_process_t* process) { return self (p).process (process); };
    object.get_extension = [] (const clap_plugin_t* p, const char* id) { return self (p).getExtension (id); };
    object.on_main_thread = [] (const clap_plugin_t*) {};
}

Plugin::~Plugin()
{
    assertMainThread();
    // Teardown order matters: the framework listener goes first, then the editor while the event
    // loop is still registered, then the timer and descriptors. Parameter listeners are removed
    // before the processor that owns the parameters is destroyed.
    juce::LinuxEventLoopInternal::deregisterLinuxEventLoopListener (*this);
    editor.reset();
    stopDrivingEventLoop();

    if (processor != nullptr)
        for (auto& entry : parameters)
            entry.parameter->removeListener (this);

    processor.reset();
}

bool Plugin::init()
{
    // `threadCheck` is fetched first so that `assertMainThread` can consult it from here on.
    threadCheck = hostExtension<clap_host_thread_check_t> (CLAP_EXT_THREAD_CHECK);
    assertMainThread();

    hostParams = hostExtension<clap_host_params_t> (CLAP_EXT_PARAMS);
    hostState = hostExtension<clap_host_state_t> (CLAP_EXT_STATE);
    hostTimers = hostExtension<clap_host_timer_support_t> (CLAP_EXT_TIMER_SUPPORT);
    hostFds = hostExtension<clap_host_posix_fd_support_t> (CLAP_EXT_POSIX_FD_SUPPORT);
    hostGui = hostExtension<clap_host_gui_t> (CLAP_EXT_GUI);

    processor.reset (createPluginFilter());

    // Without a processor, `init` fails and the host is expected to destroy the object.
    if (processor == nullptr)
        return false;

    processor->setPlayHead (&playHead);

    // The processor's parameters in their host order, each looked up by its CLAP id.
    idToIndex.assign (highestParameterId + 1, -1);
    const auto& all = processor->getParameters();
    parameters.reserve ((size_t) all.size());

    for (auto* p : all)
    {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p);

        // Parameters without a normalisable range cannot be described to the host and are skipped.
        if (ranged == nullptr)
            continue;

        const auto id = parameterIdFromString (ranged->getParameterID());

        // An id of 0, an id above the table or a duplicate id leaves that parameter out of the
        // CLAP list.
        if (id == 0 || id > highestParameterId || idToIndex[id] >= 0)
        {
            jassertfalse;   // an ID the numbering above does not cover
            continue;
        }

        idToIndex[id] = (int) parameters.size();
        parameters.push_back ({ id, ranged, dynamic_cast<juce::AudioParameterBool*> (p) != nullptr });
        ranged->addListener (this);
    }

    startDrivingEventLoop();
    juce::LinuxEventLoopInternal::registerLinuxEventLoopListener (*this);
    return true;
}

bool Plugin::activate (double sampleRate, std::uint32_t, std::uint32_t maxFrames)
{
    assertMainThread();

    // `!(sampleRate > 0.0)` also rejects NaN. Blocks larger than 1 << 20 frames are refused.
    if (! (sampleRate > 0.0) || maxFrames == 0 || maxFrames > (1u << 20))
        return false;

    rate = sampleRate;
    maxBlock = maxFrames;
    // The scratch buffer and MIDI storage are sized here, on the main thread, for the largest
    // announced block. The MIDI buffer gets 4096 events of 9 bytes each, 36864 bytes.
    scratch.setSize (numChannels, (int) maxFrames);
    midi.ensureSize ((size_t) (midiEventCapacity * midiBytesPerEvent));
    processor->setRateAndBufferSizeDetails (sampleRate, (int) maxFrames);
    processor->prepareToPlay (sampleRate, (int) maxFrames);
    active = true;
    return true;
}

void Plugin::deactivate()
{
    assertMainThread();

    // Deactivating an inactive plug-in does nothing, so `releaseResources` runs only after a
    // successful `activate`.
    if (! active)
        return;

    processor->releaseResources();
    active = false;
}

bool Plugin::startProcessing()
{
    assertAudioThread();
    processing = true;
    return true;
}

void Plugin::stopProcessing()
{
    assertAudioThread();
    processing = false;
}

void Plugin::reset()
{
    assertAudioThread();
    processor->reset();
}

const void* Plugin::getExtension (const char* id)
{
    // Each known id returns a static table shared by all instances, and any other id returns null.
    if (id == nullptr)
        return nullptr;

    const std::string_view name (id);

    if (name == CLAP_EXT_AUDIO_PORTS)       return &audioPortsExtension;
    if (name == CLAP_EXT_NOTE_PORTS)        return &notePortsExtension;
    if (name == CLAP_EXT_PARAMS)            return &paramsExtension;
    if (name == CLAP_EXT_STATE)             return &stateExtension;
    if (name == CLAP_EXT_LATENCY)           return &latencyExtension;
    if (name == CLAP_EXT_TAIL)              return &tailExtension;
    if (name == CLAP_EXT_RENDER)            return &renderExtension;
    if (name == CLAP_EXT_GUI)               return &guiExtension;
    if (name == CLAP_EXT_TIMER_SUPPORT)     return &timerExtension;
    if (name == CLAP_EXT_POSIX_FD_SUPPORT)  return &fdExtension;
    return nullptr;
}

void Plugin::startDrivingEventLoop()
{
    // The timer is registered at most once. A failed registration leaves `timerId` invalid, so
    // `eventLoopDriven` then depends on descriptor support alone.
    if (hostTimers != nullptr && timerId == CLAP_INVALID_ID)
    {
        clap_id id = CLAP_INVALID_ID;

        if (hostTimers->register_timer (host, timerPeriodMs, &id))
            timerId = id;
    }

    fdCallbacksChanged();
}

void Plugin::stopDrivingEventLoop()
{
    if (hostTimers != nullptr && timerId != CLAP_INVALID_ID)
        hostTimers->unregister_timer (host, timerId);

    // The id is cleared even without timer support, so a later start may register again.
    timerId = CLAP_INVALID_ID;

    if (hostFds != nullptr)
        for (auto fd : hostFdsRegistered)
            hostFds->unregister_fd (host, fd);

    hostFdsRegistered.clear();
}

void Plugin::fdCallbacksChanged()
{
    if (hostFds == nullptr)
        return;

    const auto current = juce::LinuxEventLoopInternal::getRegisteredFds();
    const std::set<int> wanted (current.begin(), current.end());

    // The host's registrations are brought in line with the framework's set: descriptors no longer
    // wanted are unregistered first.
    for (auto it = hostFdsRegistered.begin(); it != hostFdsRegistered.end();)
    {
        if (wanted.count (*it) == 0)
        {
            hostFds->unregister_fd (host, *it);
            it = hostFdsRegistered.erase (it);
        }
        else
        {
            ++it;
        }
    }

    // New descriptors are registered for reading. One the host refuses stays out of
    // `hostFdsRegistered` and is tried again on the next change.
    for (auto fd : wanted)
        if (hostFdsRegistered.count (fd) == 0 && hostFds->register_fd (host, fd, CLAP_POSIX_FD_READ))
            hostFdsRegistered.insert (fd);
}


//==================================================================================================
const clap_plugin_descriptor_t descriptor {
    CLAP_VERSION_INIT,
    "com.pellmark.vorntal-piano-v3",
    "VORNTAL Piano v3",
    "Pellmark",
    "",
    "",
    "",
    "2.9.3",
    "Sampled instrument player",
    features
};

clap_id parameterIdFromString (const juce::String& id)
{
    // The id is split on single spaces, so "3 104" gives two parts.
    const auto parts = juce::StringArray::fromTokens (id, " ", "");

    auto number = [] (const juce::String& text) -> int
    {
        // A part counts only if it is one to five decimal digits. Anything else, or a sign, gives
        // -1.
        return text.isNotEmpty() && text.containsOnly ("0123456789") && text.length() <= 5 ? text.getIntValue() : -1;
    };

    if (parts.size() == 1)
    {
        const auto control = number (parts[0]);
        // A single part must lie from 1 to 999.
        return control > 0 && control < 1000 ? (clap_id) control : 0;
    }

    if (parts.size() == 2)
    {
        const auto group = number (parts[0]);
        const auto control = number (parts[1]);

        // For example, "0 5" gives 1005 and "9 999" gives 10999, which is within
        // `highestParameterId`; "10 5" gives 0.
        if (group >= 0 && group < 10 && control > 0 && control < 1000)
            return (clap_id) ((group + 1) * 1000 + control);
    }

    return 0;
}

const clap_plugin_t* createPlugin (const clap_host_t* host)
{
    // The object is owned by the host from here on and is freed by its `destroy` call.
    return (new Plugin (host))->clapObject();
}

namespace
{
    int moduleUsers = 0;
}

bool initialiseModule()
{
    // Only the first user sets up the framework.
    if (moduleUsers++ == 0)
        juce::initialiseJuce_GUI();

    return true;
}

void shutdownModule()
{
    // An unmatched extra deinit is ignored. The framework shuts down only when the last user
    // leaves.
    if (moduleUsers > 0 && --moduleUsers == 0)
        juce::shutdownJuce_GUI();
}

} // namespace lrxclap
