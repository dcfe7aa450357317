// The loader's library: the choice of the instrument folder, what it remembers of it for the
// other copies of the plug-in, and the search for the samples an instrument plays without.

#include "InstrumentLoader.h"

#include "InstrumentLibrary.h"

juce::String InstrumentLoader::chosenInstrumentFolderKey()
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
void InstrumentLoader::scanStartFolder()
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

void InstrumentLoader::rememberScannedFolder (const juce::String& folders, bool chosenInEditor)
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

bool InstrumentLoader::scanInstruments (const juce::String& folders, bool chosenInEditor)
{
    const auto files = instrumentLibrary::findInstrumentFiles (folders);
    juce::String lastVendor = vendorName;
    const auto found = instrumentLibrary::readInstruments (files, lastVendor);

    {
        std::lock_guard<std::mutex> lock (libraryLock);
        instrumentFiles.clear();
        instrumentNames.clear();
        currentProgram = -1;
        instrumentFolder = folders;

        if (! files.isEmpty())
            vendorName = lastVendor;

        for (const auto& entry : found)
        {
            instrumentFiles.add (entry.file);
            instrumentNames.set (entry.file.getFullPathName(), entry.name);
        }
    }

    if (found.isEmpty())
        return false;

    requestInstrument (0, {}, {}, false);
    rememberScannedFolder (folders, chosenInEditor);
    return true;
}

//==================================================================================================
juce::StringArray InstrumentLoader::getMissingSamples()
{
    juce::StringArray paths;

    if (const auto model = tryLockModel(); model.owns_lock())
        for (const auto& path : instrument.getMissingSamples())
            paths.add (juce::String::fromUTF8 (path.c_str()));

    return paths;
}

void InstrumentLoader::setMissingSampleFolder (const juce::File& folder)
{
    if (settings != nullptr)
    {
        settings->setValue ("missing folder", folder.getFullPathName());
        settings->saveIfNeeded();
    }
}

void InstrumentLoader::locateMissingSample (const char* resolvedPath, char* answer)
{
    constexpr size_t answerBytes = 512;
    const auto missing = juce::String::fromUTF8 (resolvedPath);

    {
        std::lock_guard<std::mutex> lock (libraryLock);
        locatedPath = missing;
    }

    const auto found = findSampleFile (missing);

    {
        std::lock_guard<std::mutex> lock (libraryLock);
        locatedPath = found;
    }

    // A path that does not fit the engine's buffer whole is refused: a shortened one would name
    // another file.
    if (found.isNotEmpty() && found.getNumBytesAsUTF8() < answerBytes)
        found.copyToUTF8 (answer, answerBytes);
}

juce::String InstrumentLoader::findSampleFile (const juce::String& missingPath)
{
    const auto unified = missingPath.replaceCharacter ('\\', '/');
    const auto fileName = unified.fromLastOccurrenceOf ("/", false, false);
    const auto lastFolder = settings != nullptr ? settings->getValue ("missing folder") : juce::String();

    auto searchIn = [&fileName] (const juce::String& folder) -> juce::File
    {
        if (folder.isEmpty() || ! juce::File::isAbsolutePath (folder))
            return {};

        return instrumentLibrary::findFileInTree (juce::File (folder), fileName);
    };

    // Where the sample was expected, the instrument's own folder tree, the folder used last.
    const auto expectedFolder = unified.upToLastOccurrenceOf ("/", false, false);

    for (const auto& folder : { expectedFolder, juce::File (getRequestedPath()).getParentDirectory().getFullPathName(), lastFolder })
        if (const auto hit = searchIn (folder); hit != juce::File())
            return hit.getFullPathName();

    const auto chosen = editor.askForSampleFolder (fileName, lastFolder, shuttingDown);

    if (chosen.isEmpty())
        return {};

    if (settings != nullptr)
        settings->setValue ("missing folder", chosen);

    const auto hit = searchIn (chosen);
    return hit != juce::File() ? hit.getFullPathName() : juce::String();
}
