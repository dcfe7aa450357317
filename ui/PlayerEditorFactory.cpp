// The ui layer's editor factory, registered with the shell while the plug-in's module loads: the
// processor makes its editor and holds the look-and-feel through it, without linking ui/.

#include "CLookAndFeel.h"
#include "CQRVGUI.h"

namespace
{
    // The player's look-and-feel, one for the whole process and the default of every window while
    // any instance lives: closing one instance leaves the others' menus and dialogs as they were.
    // Counted by the instances (juce::SharedResourcePointer), so made with the first and dropped
    // with the last, on the message thread where hosts make and delete processors.
    struct SharedLookAndFeel
    {
        std::unique_ptr<juce::LookAndFeel> lookAndFeel = std::make_unique<CLookAndFeel>();

        SharedLookAndFeel()
        {
            if (lookAndFeel == nullptr)
                return;

            juce::LookAndFeel::setDefaultLookAndFeel (lookAndFeel.get());

            for (int i = juce::Desktop::getInstance().getNumComponents(); --i >= 0;)
                if (auto* c = juce::Desktop::getInstance().getComponent (i))
                    c->sendLookAndFeelChange();
        }

        ~SharedLookAndFeel()
        {
            if (lookAndFeel != nullptr && &juce::LookAndFeel::getDefaultLookAndFeel() == lookAndFeel.get())
                juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
        }
    };

    class PlayerEditorFactory : public EditorFactory
    {
    public:
        juce::AudioProcessorEditor* createEditor (CQRV& processor) override
        {
            return new CQRVGUI (processor);
        }

        std::shared_ptr<void> holdLookAndFeel() override
        {
            return std::make_shared<juce::SharedResourcePointer<SharedLookAndFeel>>();
        }
    };

    PlayerEditorFactory factory;

    // Static initialisation of the module (or test program) that links lrx_ui, before any
    // processor can exist.
    [[maybe_unused]] const bool registered = (EditorFactory::set (&factory), true);
} // namespace
