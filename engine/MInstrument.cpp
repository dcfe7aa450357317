#include "MInstrument.h"

#include "model/EngineThread.h"

namespace lrx
{

MInstrument::MInstrument()
{
    buildVoicePool();

    auto* group = createGroup ("Default Group");
    playEngine.activateGroup (group);

    resetInstrumentSettings (instrumentModel.settings);
    playEngine.updateSettings();

    engineThread::registerClient (this);
}

MInstrument::~MInstrument()
{
    playEngine.beginShutdown();
    engineThread::unregisterClient (this);
}

void MInstrument::setSampleRate (float rate)
{
    if (playEngine.isShuttingDown())
        return;

    instrumentModel.setModelSampleRate (rate);
    playEngine.sampleRateChanged (rate);
}

MGroup* MInstrument::createGroup (const std::string& groupName)
{
    auto* group = instrumentModel.createGroup (groupName);
    playEngine.reserveGroups();
    return group;
}

void MInstrument::clear()
{
    playEngine.stopForModelChange();
    instrumentModel.clearModel();
    missingSamples.clear();
}

void MInstrument::buildVoicePool()
{
    // The engine thread must not serve voices that are being replaced.
    engineThread::ScopedHold engineHold (this);
    playEngine.buildVoicePool();
}

bool MInstrument::loadInstrument (const std::string& utf8Path)
{
    auto file = SharedFile::openForReading (utf8Path);

    if (file == nullptr)
    {
        loadWarnings.clear();
        loadError = "cannot open " + utf8Path;
        return false;
    }

    return loadInstrument (std::move (file), utf8Path, nullptr);
}

bool MInstrument::loadInstrument (std::shared_ptr<SharedFile> file, const std::string& utf8Path, SampleSource* samples)
{
    // The engine thread reads the settings and the zones that the load replaces; it leaves this
    // instrument alone until the load is over.
    engineThread::ScopedHold engineHold (this);

    loadError.clear();
    loadWarnings.clear();

    if (file == nullptr)
    {
        loadError = "cannot open " + utf8Path;
        return false;
    }

    clear();

    InstrumentReader reader (instrumentModel, sampleMemoryBudget);
    reader.setSampleSource (samples);
    const bool complete = reader.read (std::move (file), utf8Path);

    loadError = reader.getError();
    loadWarnings = std::move (reader.getWarnings());
    missingSamples = std::move (reader.getMissingSamples());

    if (reader.hasReadSettings())
        playEngine.buildVoicePool();

    // The groups that were read whole become active as the file says; the rest stay inactive.
    playEngine.reserveGroups();

    for (int g = 0; g < instrumentModel.getNumGroups(); ++g)
    {
        auto* group = instrumentModel.getGroup (g);
        const bool active = g < reader.getCompleteGroups() && group->settings.active == 1;
        group->settings.active = 0;

        if (active)
            playEngine.activateGroup (group);
    }

    if (complete)
    {
        if (playEngine.getActiveGroups().empty())
            playEngine.activateGroup (instrumentModel.getGroup (0));

        instrumentModel.setCurrentGroup (0);
        playEngine.updateSettings();
    }

    // Most controllers return to 0 once the file is read, whatever the outcome, before anything
    // that follows the load (a restored state, a host's parameter write) can set them.
    playEngine.applyControllerResets();
    return complete;
}

void MInstrument::serveStreamsNow()
{
    // The engine thread keeps away from this instrument meanwhile: a voice's stream and a zone's
    // sample file are served by one thread at a time.
    engineThread::ScopedHold engineHold (this);

    // A pass fills every buffer that waits; a second one serves what a restart asked meanwhile.
    for (int pass = 0; pass < 2 && playEngine.hasPendingFills(); ++pass)
        playEngine.serviceStreams();
}

} // namespace lrx
