#pragma once

namespace lrx
{

// What the engine asks of its host (the plug-in processor). Every operation has a harmless default
// so that headless users (tests, the command-line tool) implement only what they need.
class LRXDelegate
{
public:
    virtual ~LRXDelegate() = default;

    // Loader thread, once per zone during a load. fraction is 0 to below 1. Return false to cancel.
    virtual bool loadProgress (float fraction, const char* groupName, const char* sampleName)
    {
        (void) fraction; (void) groupName; (void) sampleName;
        return true;
    }

    // Any thread that changed the active groups (the audio thread included): must not block.
    virtual void groupsChanged() {}

    // Loader thread: a zone's sample could not be opened. Write a replacement path of at most
    // 511 bytes as NUL-terminated UTF-8 into answer (512 bytes, zeroed by the caller), or leave it
    // empty to skip the sample.
    virtual void locateMissingSample (const char* resolvedPath, char* answer)
    {
        (void) resolvedPath; (void) answer;
    }

    // Whichever thread ran updateSettings (the audio thread included): must not block.
    virtual void settingsChanged() {}
};

} // namespace lrx
