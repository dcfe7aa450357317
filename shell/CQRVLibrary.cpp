// The processor's choice of its instrument folder, what it remembers of it for the other copies
// of the plug-in, and the samples its instrument plays without.

#include "CQRV.h"

#include "PluginState.h"

juce::String CQRV::chosenInstrumentFolderKey()
{
    return instrumentFolderKey() + " chosen";
}

//==================================================================================================
// Every copy of the plug-in (each format, the standalone app, a build in a build folder) shares
// one settings file. Under instrumentFolderKey it keeps the folder of the last scan that found
// instruments, whichever copy made it (the key's meaning since the first version). Under
// chosenInstrumentFolderKey it keeps the folder the user chose in an editor; the remembered folder
// counts as chosen only while both keys name it, so a file that an older version rewrote never
// makes a folder look chosen.
//
// A copy starts from its own folder (beside its binary or bundle) when that holds an instrument,
// so that one copy's scan of its own folder does not send the others away from theirs; a
// remembered folder replaces it when it was chosen, or when the own folder holds no instrument
// (a format installed without a library of its own finds the one another copy scanned).
void CQRV::scanStartFolder()
{
    const auto remembered = settings != nullptr ? settings->getValue (instrumentFolderKey()) : juce::String();
    const bool usable = remembered.isNotEmpty() && juce::File::isAbsolutePath (remembered)
                        && juce::File (remembered).isDirectory();
    const bool chosen = usable && remembered == settings->getValue (chosenInstrumentFolderKey());

    if (chosen && scanInstruments (remembered))
        return;

    if (scanInstruments (defaultInstrumentFolder) || ! usable || chosen || remembered == defaultInstrumentFolder)
        return;

    scanInstruments (remembered);
}

void CQRV::rememberScannedFolder (const juce::String& folders, bool chosenInEditor)
{
    if (settings == nullptr)
        return;

    settings->setValue (instrumentFolderKey(), folders);

    if (chosenInEditor)
        settings->setValue (chosenInstrumentFolderKey(), folders);
    else if (settings->getValue (chosenInstrumentFolderKey()) != folders)
        settings->removeValue (chosenInstrumentFolderKey());

    settings->saveIfNeeded();
}

//==================================================================================================
juce::StringArray CQRV::getMissingSamples()
{
    juce::StringArray paths;

    if (const auto model = tryLockModel(); model.owns_lock())
        for (const auto& path : instrument.getMissingSamples())
            paths.add (juce::String::fromUTF8 (path.c_str()));

    return paths;
}

void CQRV::locateMissingSamplesIn (const juce::File& folder)
{
    if (! folder.isDirectory())
        return;

    // The folder the missing-sample search looks in after the instrument's own tree.
    if (settings != nullptr)
    {
        settings->setValue ("missing folder", folder.getFullPathName());
        settings->saveIfNeeded();
    }

    reloadInstrument();
}

void CQRV::reloadInstrument()
{
    // The state a host would save now: the instrument's path and its edited settings, which the
    // load applies again.
    juce::MemoryBlock state;
    getStateInformation (state);
    const auto parsed = pluginState::parse (state.getData(), state.getSize());

    if (! parsed.has_value() || parsed->path.isEmpty())
        return;

    {
        // A request for the path requested last is otherwise taken for one already served.
        std::lock_guard<std::mutex> lock (libraryLock);
        requestedPath.clear();
    }

    requestInstrument (-1, parsed->path, parsed->settings, false);
}
