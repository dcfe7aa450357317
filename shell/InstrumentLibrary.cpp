#include "InstrumentLibrary.h"

#include "MInstrument.h"

namespace instrumentLibrary
{

juce::Array<juce::File> findInstrumentFiles (const juce::String& folders)
{
    juce::Array<juce::File> found;
    const juce::FileSearchPath searchPath (folders);

    for (int i = 0; i < searchPath.getNumPaths(); ++i)
    {
        const auto folder = searchPath[i];

        if (! folder.isDirectory())
            continue;

        // Instruments come from systems that ignore case, so ".LRX" counts too.
        for (const auto& entry : juce::RangedDirectoryIterator (folder, true, "*", juce::File::findFiles, juce::File::FollowSymlinks::noCycles))
            if (entry.getFile().getFileExtension().equalsIgnoreCase (".lrx"))
                found.add (entry.getFile());
    }

    struct NaturalUpperCase
    {
        static int compareElements (const juce::File& a, const juce::File& b)
        {
            return a.getFullPathName().toUpperCase().compareNatural (b.getFullPathName().toUpperCase());
        }
    };

    NaturalUpperCase order;
    found.sort (order, true);
    return found;
}

juce::Array<Entry> readInstruments (const juce::Array<juce::File>& files, juce::String& lastVendor)
{
    juce::Array<Entry> instruments;

    for (const auto& file : files)
    {
        const auto path = file.getFullPathName().toStdString();
        std::string vendor, name;
        lrx::MInstrument::readInstrumentInfo (path, true, vendor);
        lastVendor = juce::String::fromUTF8 (vendor.c_str());

        if (vendor.empty())
            continue;

        lrx::MInstrument::readInstrumentInfo (path, false, name);
        instruments.add ({ file, juce::String::fromUTF8 (name.c_str()) });
    }

    return instruments;
}

juce::File findFileInTree (const juce::File& folder, const juce::String& fileName)
{
    if (fileName.isEmpty() || ! folder.isDirectory())
        return {};

    for (const auto& entry : juce::RangedDirectoryIterator (folder, true, "*", juce::File::findFiles, juce::File::FollowSymlinks::noCycles))
        if (entry.getFile().getFileName().equalsIgnoreCase (fileName))
            return entry.getFile();

    return {};
}

} // namespace instrumentLibrary
