#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_graphics/juce_graphics.h>

#include <functional>
#include <memory>

class CQRV;

// What the processor asks of its open editor, on the message thread only. The editor (ui/)
// implements it; the shell knows the editor only through this interface, so dependencies point
// from ui to shell. What the audio thread has for the editor (host MIDI, refresh requests) waits
// in the processor for the editor's timer: the audio thread never calls into the editor. Every
// window the plug-in shows (dialogs, alerts, menus) is the editor's.
class CQRVEditorHooks
{
public:
    virtual ~CQRVEditorHooks() = default;

    // Message thread: a load was requested; the overlay takes the instrument's panel colour and
    // shows when the load takes longer than a second.
    virtual void loadStarted (juce::Colour panelColour) = 0;

    // Message thread: the load ended; with ok the panel is rebuilt for the new instrument.
    virtual void loadFinished (bool ok) = 0;

    // Message thread, after loadFinished (false): tells the user that the load failed.
    virtual void showLoadFailure (const juce::String& title, const juce::String& message) = 0;

    // Message thread: asks the user for the folder that holds the missing sample fileName,
    // starting in lastFolder, without waiting. answer is called once on the message thread with
    // the folder chosen (empty when cancelled), or never when the question goes away unanswered.
    virtual void askForSampleFolder (const juce::String& fileName, const juce::String& lastFolder,
                                     std::function<void (const juce::String&)> answer) = 0;
};

// What the processor needs of the ui layer, which it does not link: its editor and the process's
// look-and-feel. The ui layer registers its factory once, before the first processor is made
// (the plug-in's modules do so while they load); without one (headless builds, the processor's
// tests) the processor has no editor and installs no look-and-feel.
class EditorFactory
{
public:
    virtual ~EditorFactory() = default;

    // Message thread: a new editor for the processor.
    virtual juce::AudioProcessorEditor* createEditor (CQRV& processor) = 0;

    // Message thread: keeps the player's look-and-feel installed as the default of every window
    // while the returned object lives (one per processor; the last one to go uninstalls it).
    virtual std::shared_ptr<void> holdLookAndFeel() = 0;

    // The registered factory, or nullptr. Set once, before any processor exists.
    static EditorFactory* get() noexcept;
    static void set (EditorFactory* factory) noexcept;
};
