// The standalone app: the framework's standalone window around the processor, with what a Linux
// musician expects of it: JACK when a JACK server runs (ALSA otherwise), a JACK MIDI input beside
// the ALSA sequencer inputs, and an instrument file named on the command line.
#include <juce_core/system/juce_TargetPlatform.h>
#include <juce_audio_plugin_client/utility/juce_CheckSettingMacros.h>
#include <juce_audio_plugin_client/utility/juce_IncludeSystemHeaders.h>
#include <juce_audio_plugin_client/utility/juce_IncludeModuleHeaders.h>
#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_gui_extra/juce_gui_extra.h>
#include <juce_audio_utils/juce_audio_utils.h>
#include <juce_audio_plugin_client/Standalone/juce_StandaloneFilterWindow.h>

#include "shell/CQRV.h"
#include "shell/standalone/JackMidiInput.h"

#include <iostream>

namespace
{
    // Printed to standard output for -h or --help, and to standard error after an unknown option.
    const char* const usage =
        "Usage: VORNTAL_Piano_v3 [options] [INSTRUMENT]\n"
        "\n"
        "Plays sampled instruments. INSTRUMENT, when given, is loaded at start instead of the\n"
        "program the app had last: an .lrx instrument, an .sfz file, or a .sf2 or .sf3 font (its\n"
        "first preset).\n"
        "\n"
        "Audio goes to JACK when a JACK server (or PipeWire's JACK) runs at start, else to ALSA;\n"
        "the audio settings dialog changes either for the session. With JACK the app also offers a\n"
        "JACK MIDI input port, \"midi_in\"; MIDI from ALSA sequencer ports works in both cases.\n"
        "\n"
        "Options:\n"
        "  --alsa      use ALSA (or the device saved last) even when a JACK server runs\n"
        "  -h, --help  show this help and quit\n"
        "  --version   show the version and quit\n";

    // The JACK device type lives only for this check and is destroyed on return. It is null when
    // the framework has no JACK support, which counts as no server.
    bool jackServerRuns()
    {
        std::unique_ptr<juce::AudioIODeviceType> jack (juce::AudioIODeviceType::createAudioIODeviceType_JACK());

        if (jack == nullptr)
            return false;

        // The framework's JACK scan opens a client without starting a server: devices appear
        // only when one runs.
        jack->scanForDevices();
        // getDeviceNames (false) lists output devices; any name at all means a server answered.
        return ! jack->getDeviceNames (false).isEmpty();
    }

    class PlayerApp final : public juce::JUCEApplication
    {
    public:
        // Settings go under ~/.config, named after the application, with the suffix ".settings".
        // The window reads and writes them through getUserSettings.
        PlayerApp()
        {
            juce::PropertiesFile::Options options;
            options.applicationName = getApplicationName();
            options.filenameSuffix = ".settings";
            options.osxLibrarySubFolder = "Application Support";
            options.folderName = "~/.config";
            properties.setStorageParameters (options);
        }

        const juce::String getApplicationName() override { return JucePlugin_Name; }
        const juce::String getApplicationVersion() override { return JucePlugin_VersionString; }
        // Several copies may run at once, and a second start is not forwarded to this one.
        bool moreThanOneInstanceAllowed() override { return true; }
        void anotherInstanceStarted (const juce::String&) override {}

        void initialise (const juce::String&) override
        {
            juce::String instrument;
            bool preferJack = true;

            // Arguments are taken in order. Help and version quit at once, even after other
            // arguments. An unknown dash option quits with code 2. When several names are given,
            // the last one wins.
            for (const auto& argument : getCommandLineParameterArray())
            {
                if (argument == "-h" || argument == "--help")
                {
                    std::cout << usage << std::flush;
                    quitNow();
                    return;
                }

                if (argument == "--version")
                {
                    std::cout << getApplicationName() << " " << getApplicationVersion() << std::endl;
                    quitNow();
                    return;
                }

                if (argument == "--alsa")
                {
                    preferJack = false;
                }
                else if (argument.startsWith ("-"))
                {
                    std::cerr << "unknown option " << argument << "\n\n" << usage << std::flush;
                    quitNow (2);
                    return;
                }
                else
                {
                    instrument = argument;
                }
            }

            if (instrument.isNotEmpty())
            {
                // A relative name resolves against the working directory; getChildFile takes an
                // absolute name as it is.
                const auto file = juce::File::getCurrentWorkingDirectory().getChildFile (instrument);

                if (! file.existsAsFile())
                {
                    std::cerr << "no instrument file " << instrument << std::endl;
                    quitNow (2);
                    return;
                }

                instrument = file.getFullPathName();
            }

            const auto background = juce::LookAndFeel::getDefaultLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId);
            window = std::make_unique<juce::StandaloneFilterWindow> (getApplicationName(), background,
                                                                    properties.getUserSettings(), false);

            // Must come after the window exists, since useJack works through its device manager.
            // --alsa skips both the scan and the switch.
            if (preferJack && jackServerRuns())
                useJack();

            // The instrument is requested only when the processor is the app's own type and a file
            // was named.
            if (auto* player = dynamic_cast<CQRV*> (window->getAudioProcessor()); player != nullptr && instrument.isNotEmpty())
                player->getLoader().requestInstrument (-1, instrument, {}, false);

            window->setVisible (true);
        }

        // The JACK MIDI input was given the window's MIDI collector, so it is closed before the
        // window. Settings are saved last.
        void shutdown() override
        {
            jackMidi.reset();
            window = nullptr;
            properties.saveIfNeeded();
        }

        void systemRequestedQuit() override
        {
            // The plugin state is saved before any modal dialog is dismissed.
            if (window != nullptr)
                window->pluginHolder->savePluginState();

            // While modal components are still being cancelled, the quit request is tried again
            // after 100 ms, until none remain and quit() runs.
            if (juce::ModalComponentManager::getInstance()->cancelAllModalComponents())
            {
                juce::Timer::callAfterDelay (100, []
                {
                    if (auto* app = juce::JUCEApplicationBase::getInstance())
                        app->systemRequestedQuit();
                });
            }
            else
            {
                quit();
            }
        }

    private:
        // Sets the exit code and quits; command-line errors use 2.
        void quitNow (int code = 0)
        {
            setApplicationReturnValue (code);
            quit();
        }

        // Switches the app's audio to the running JACK server, its outputs as the default
        // device offers them, and opens the JACK MIDI input.
        void useJack()
        {
            auto& devices = window->getDeviceManager();
            devices.setCurrentAudioDeviceType ("JACK", true);

            // A null device after the switch means joining failed. The JACK MIDI input is then not
            // opened.
            if (devices.getCurrentAudioDevice() == nullptr)
            {
                std::cerr << "a JACK server runs but the app cannot join it; staying with ALSA" << std::endl;
                return;
            }

            // Events from the JACK port go to the same collector of the player as the other MIDI
            // inputs, under a client named after the app.
            jackMidi = std::make_unique<lrx::JackMidiInput> (getApplicationName(),
                                                            window->pluginHolder->player.getMidiMessageCollector());
        }

        // Members are destroyed in reverse order, so jackMidi goes before window, and window
        // before properties.
        juce::ApplicationProperties properties;
        std::unique_ptr<juce::StandaloneFilterWindow> window;
        std::unique_ptr<lrx::JackMidiInput> jackMidi;
    };
}

juce::JUCEApplicationBase* juce_CreateApplication();
// The framework calls this to create the single application object.
juce::JUCEApplicationBase* juce_CreateApplication() { return new PlayerApp(); }
