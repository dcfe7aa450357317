// The editor's menus and dialogs: the instrument and group menus, the info box, the file and
// folder choosers, the alerts, and the web addresses a layout may name. Every one is
// asynchronous; message thread.

#include "CQRVGUI.h"

namespace
{
    // Decodes the std::string's bytes as UTF-8 with the string's own length, so model names such
    // as group names and the vendor keep their non-ASCII characters.
    juce::String text (const std::string& s)
    {
        return juce::String::fromUTF8 (s.data(), (int) s.size());
    }

    // Instruments, and the fonts and SFZ files played through an import.
    constexpr const char* programFiles = "*.lrx;*.sf2;*.sf3;*.sfz";

    // The folder holding the running plug-in or application file; the load and open dialogs start
    // there when nothing better is known.
    juce::File pluginFolder()
    {
        return juce::File::getSpecialLocation (juce::File::currentApplicationFile).getParentDirectory();
    }
} // namespace

//==================================================================================================
juce::PopupMenu CQRVGUI::buildInstrumentMenu() const
{
    // Item IDs are the file's index plus one, because showMenuAsync reports 0 for a dismissed
    // menu; instrumentMenuChosen subtracts the one again.
    const auto files = loader.getInstrumentFiles();
    const auto loaded = loader.getLoadedPath();
    // getProgramName is called on the processor from this const method, hence the const_cast.
    auto& owner = const_cast<CQRV&> (player);

    juce::StringArray folders;

    for (const auto& f : files)
        folders.addIfNotAlreadyThere (f.getParentDirectory().getFullPathName());

    juce::PopupMenu menu;

    // With no files, or all of them in one folder, the menu is flat and needs no folder submenus;
    // an empty file list gives an empty menu.
    if (folders.size() <= 1)
    {
        for (int i = 0; i < files.size(); ++i)
            menu.addItem (i + 1, owner.getProgramName (i), true, files[i].getFullPathName() == loaded);

        return menu;
    }

    // Files keep their global index as ID inside each folder's submenu. Example: files a/x, b/y,
    // a/z give folders [a, b], submenu a holding IDs 1 and 3, and submenu b holding ID 2.
    for (const auto& folder : folders)
    {
        juce::PopupMenu sub;

        for (int i = 0; i < files.size(); ++i)
            if (files[i].getParentDirectory().getFullPathName() == folder)
                sub.addItem (i + 1, owner.getProgramName (i), true, files[i].getFullPathName() == loaded);

        menu.addSubMenu (juce::File (folder).getFileNameWithoutExtension(), sub);
    }

    return menu;
}

juce::PopupMenu CQRVGUI::buildGroupMenu() const
{
    auto& owner = const_cast<CQRV&> (player);
    auto& inst = owner.getInstrument();
    juce::PopupMenu menu;
    // If the model's lock cannot be taken at once, an empty menu is returned instead of waiting.
    // When it is taken, the lock is held until the method returns.
    const auto model = owner.tryLockModel();

    if (! model.owns_lock())
        return menu;

    // IDs are group index plus one. The ticked item is the group whose pointer equals the model's
    // current group.
    for (int i = 0; i < inst.model().getNumGroups(); ++i)
        menu.addItem (i + 1, text (inst.model().getGroup (i)->name), true, inst.model().getGroup (i) == inst.model().getCurrentGroup());

    return menu;
}

void CQRVGUI::instrumentMenuChosen (int result)
{
    // 0 means the menu was dismissed without a choice.
    if (result > 0)
        loader.requestInstrument (result - 1, {}, {}, false);
}

void CQRVGUI::groupMenuChosen (int result)
{
    if (result > 0)
        selectGroup (result - 1);
}

void CQRVGUI::showInstrumentMenu()
{
    // The SafePointer turns null if the editor is deleted while the menu is open, so a late choice
    // is dropped.
    juce::Component::SafePointer<CQRVGUI> self (this);
    buildInstrumentMenu().showMenuAsync (juce::PopupMenu::Options(), [self] (int result) {
        if (self != nullptr)
            self->instrumentMenuChosen (result);
    });
}

void CQRVGUI::showGroupMenu()
{
    juce::Component::SafePointer<CQRVGUI> self (this);
    buildGroupMenu().showMenuAsync (juce::PopupMenu::Options(), [self] (int result) {
        if (self != nullptr)
            self->groupMenuChosen (result);
    });
}

void CQRVGUI::showInfoBox()
{
    // Only one info box exists at a time; an open one is deleted before its replacement is built.
    if (infoBox != nullptr)
        delete infoBox.getComponent();

    auto* box = new juce::AlertWindow (player.getName(), infoText(), juce::MessageBoxIconType::NoIcon);
    // The panel colour is forced fully opaque, and the text takes a contrasting colour so it stays
    // readable on it.
    const auto background = juce::Colour (lrx::loadField (instrument().model().settings.panelColour)).withAlpha ((juce::uint8) 0xff);
    box->setColour (juce::AlertWindow::backgroundColourId, background);
    box->setColour (juce::AlertWindow::textColourId, background.contrasting (1.0f));
    box->addButton ("OK", 1);
    box->addButton ("Cancel", 0);
    // Because the box deletes itself when dismissed (the third argument below), the SafePointer
    // then reads null and showInfoBox has nothing to delete.
    infoBox = box;
    box->enterModalState (true, nullptr, true); // asynchronous: both buttons just close it
}

juce::String CQRVGUI::infoText()
{
    // The vendor is read from the model only while a path is loaded.
    const auto vendor = loader.getLoadedPath().isEmpty() ? juce::String ("No instrument loaded") : text (instrument().model().vendor);
    auto message = "Vendor: " + vendor + "\nEngine Version: " + juce::String (2.93, 2) + "\nPlayer Version: 2.9.3";

    if (const auto missing = loader.getMissingSamples(); ! missing.isEmpty())
        message << "\n\n" << CMissingSamplesNotice::describe (missing);

    // The import description is added only while something is loaded, even if the loader still
    // holds an imported program.
    if (const auto imported = loader.getImportedProgram(); imported.has_value() && loader.getLoadedPath().isNotEmpty())
        message << "\n\n" << imported->describe();

    // The failure reason is appended whenever the loader reports that the last load did not
    // succeed.
    if (! loader.wasLastLoadOk())
        message << "\n\n" << loader.getLastLoadFailure();

    return message;
}

void CQRVGUI::showLayoutProblem (const juce::String& title, const juce::String& message)
{
    // Only the latest problem is kept, readable through getLastLayoutProblem. Title and message
    // are copied into the lambda because the alert opens after this call returns.
    lastLayoutProblem = title + ": " + message;

    // Shown once the current call has returned (the panel is rebuilt first), never modally.
    juce::Component::SafePointer<CQRVGUI> self (this);
    juce::MessageManager::callAsync ([self, title, message] {
        if (self != nullptr)
            juce::AlertWindow::showAsync (juce::MessageBoxOptions()
                                              .withIconType (juce::MessageBoxIconType::InfoIcon)
                                              .withTitle (title)
                                              .withMessage (message)
                                              .withButton ("OK")
                                              .withAssociatedComponent (self.getComponent()),
                                          nullptr);
    });
}

bool CQRVGUI::isWebAddress (const juce::String& address)
{
    // Leading and trailing whitespace is ignored. The scheme is matched case-insensitively.
    const auto t = address.trim();

    if (! (t.startsWithIgnoreCase ("http://") || t.startsWithIgnoreCase ("https://")))
        return false;

    for (auto p = t.getCharPointer(); ! p.isEmpty(); ++p)
        if (*p <= ' ' || *p == 0x7f)
            return false;

    return t.fromFirstOccurrenceOf ("://", false, false).upToFirstOccurrenceOf ("/", false, false).isNotEmpty();
}

void CQRVGUI::openIfWebAddress (const juce::String& address)
{
    // openWebAddress may be replaced, or left empty, so it is checked before the call.
    if (isWebAddress (address) && openWebAddress)
        openWebAddress (juce::URL (address.trim()));
}

//==================================================================================================
void CQRVGUI::openLoadDialog()
{
    // The chooser is kept as a member so it lives through the asynchronous dialog; opening another
    // dialog replaces it.
    chooser = std::make_unique<juce::FileChooser> ("Load Instrument", pluginFolder(), programFiles);
    juce::Component::SafePointer<CQRVGUI> self (this);
    chooser->launchAsync (juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles,
                          [self] (const juce::FileChooser& fc) {
                              // A cancelled dialog yields an empty File, which is ignored.
                              if (self != nullptr && fc.getResult() != juce::File())
                                  self->loader.requestInstrument (-1, fc.getResult().getFullPathName(), {}, false);
                          });
}

void CQRVGUI::openOpenDialog()
{
    auto* settings = player.getSettings();
    // Settings may be absent, in which case the dialog starts in the plug-in folder.
    const auto remembered = settings != nullptr ? settings->getValue ("load instrument") : juce::String();
    const auto start = remembered.isNotEmpty() ? juce::File (remembered) : pluginFolder();
    chooser = std::make_unique<juce::FileChooser> ("Open Instrument", start, programFiles);
    juce::Component::SafePointer<CQRVGUI> self (this);
    chooser->launchAsync (juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles,
                          [self] (const juce::FileChooser& fc) {
                              const auto file = fc.getResult();

                              if (self == nullptr || file == juce::File())
                                  return;

                              self->loader.requestInstrument (-1, file.getFullPathName(), {}, false);

                              // The folder is remembered only after a file was chosen, so
                              // cancelling leaves the stored start folder unchanged.
                              if (auto* s = self->player.getSettings())
                                  s->setValue ("load instrument", file.getParentDirectory().getFullPathName());
                          });
}

void CQRVGUI::openSampleFolderDialog (std::function<void (const juce::File&)> done)
{
    auto* settings = player.getSettings();
    const auto last = settings != nullptr ? settings->getValue ("missing folder") : juce::String();
    // An empty or relative stored value falls back to the home directory.
    const auto start = juce::File::isAbsolutePath (last) ? juce::File (last)
                                                         : juce::File::getSpecialLocation (juce::File::userHomeDirectory);
    chooser = std::make_unique<juce::FileChooser> ("Locate Sample Folder", start, "*");
    // done is called on cancel too, with an empty File.
    chooser->launchAsync (juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectDirectories,
                          [done] (const juce::FileChooser& fc) { done (fc.getResult()); });
}

void CQRVGUI::openFolderDialog()
{
    chooser = std::make_unique<juce::FileChooser> ("Locate instrument folder",
                                                   juce::File::getSpecialLocation (juce::File::userHomeDirectory), "*");
    juce::Component::SafePointer<CQRVGUI> self (this);
    chooser->launchAsync (juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectDirectories,
                          [self] (const juce::FileChooser& fc) {
                              const auto folder = fc.getResult();

                              // A cancelled dialog's empty File is not a directory, so only a real
                              // folder is scanned.
                              if (self != nullptr && folder.isDirectory())
                                  self->loader.scanInstruments (folder.getFullPathName(), true);
                          });
}

//==================================================================================================
void CQRVGUI::showLoadFailure (const juce::String& title, const juce::String& message)
{
    juce::AlertWindow::showMessageBoxAsync (juce::MessageBoxIconType::InfoIcon, title, message, "OK");
}

void CQRVGUI::askForSampleFolder (const juce::String& fileName, const juce::String& lastFolder,
                                  std::function<void (const juce::String&)> answer)
{
    // The chooser belongs to the question, not to this window: the loader waits for its answer
    // and gives up by itself when the editor closes.
    struct Question
    {
        std::unique_ptr<juce::FileChooser> chooser;
    };

    // The shared Question is captured by the callback, which keeps its chooser alive until the
    // answer arrives, whatever happens to this window.
    auto question = std::make_shared<Question>();
    question->chooser = std::make_unique<juce::FileChooser> ("Locate Sample Folder for " + fileName,
                                                             juce::File::isAbsolutePath (lastFolder) ? juce::File (lastFolder) : juce::File(),
                                                             "*");
    question->chooser->launchAsync (juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectDirectories,
                                    [question, answer] (const juce::FileChooser& fc)
                                    {
                                        // On cancel the empty File's path is an empty string, and
                                        // that is passed on as the answer.
                                        answer (fc.getResult().getFullPathName());
                                    });
}
