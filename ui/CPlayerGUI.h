#pragma once

#include "CKnob.h"
#include "CPlayerKeyboard.h"
#include "RFader.h"
#include "RLevelMeter.h"
#include "RVUMeter.h"
#include "ui/layout/LayoutReader.h"

#include "MInstrument.h"

#include <juce_audio_utils/juce_audio_utils.h>

// The player panel: the instrument's background picture with one control per element of its
// layout. Controls keep the layout's attributes in their property sets; the listener (the editor)
// reads the control number ("2") and group mask ("9") there. Message thread.
class CPlayerGUI : public juce::Component
{
public:
    // What listens to every control of the panel.
    class Listener : public juce::Slider::Listener,
                     public juce::ComboBox::Listener,
                     public juce::Button::Listener,
                     public juce::MidiKeyboardState::Listener,
                     public RFaderDelegate
    {
    public:
        // Receives the mouse events of every label.
        virtual juce::MouseListener* labelMouseListener() = 0;

        // A layout or picture problem to tell the user (asynchronously).
        virtual void showLayoutProblem (const juce::String& title, const juce::String& message) = 0;
    };

    CPlayerGUI (lrx::MInstrument* instrument, Listener* listener);
    ~CPlayerGUI() override;

    // Rebuilds the panel from the instrument's background picture and layout text.
    void loadLayout();

    juce::Image findImage (int id) const;
    void dropUnreferencedImages();

    void paint (juce::Graphics&) override;

    juce::MidiKeyboardState keyboardState;

    const juce::OwnedArray<CPlayerKeyboard>& getKeyboards() const noexcept { return keyboards; }
    const juce::OwnedArray<juce::Label>& getLabels() const noexcept { return labels; }
    const juce::OwnedArray<juce::Slider>& getKnobs() const noexcept { return knobs; }
    const juce::OwnedArray<juce::ComboBox>& getComboBoxes() const noexcept { return comboBoxes; }
    const juce::OwnedArray<juce::Button>& getButtons() const noexcept { return buttons; }
    const juce::OwnedArray<RFader>& getFaders() const noexcept { return faders; }
    const juce::OwnedArray<RLevelMeter>& getMeters() const noexcept { return meters; }
    const juce::Array<juce::Image>& getImages() const noexcept { return images; }
    const juce::Array<juce::Component*>& getControls() const noexcept { return controls; }
    const juce::Image& getBackgroundImage() const noexcept { return backgroundImage; }
    const juce::String& getWebsite() const noexcept { return website; }

    // The built-in pictures.
    static juce::Image builtInBackground();
    static juce::Image builtInButton();
    static juce::Image builtInFader();
    static juce::Image builtInMeter();
    static juce::Image builtInVu();

    // Decodes a picture whose header says it is small enough (see ImageLimits); null otherwise.
    static juce::Image decodeCheckedImage (const void* data, size_t size);

private:
    juce::OwnedArray<CPlayerKeyboard> keyboards;
    juce::OwnedArray<juce::Label> labels;
    juce::OwnedArray<juce::Slider> knobs;
    juce::OwnedArray<juce::ComboBox> comboBoxes;
    juce::OwnedArray<juce::Button> buttons;
    juce::OwnedArray<RFader> faders;
    juce::OwnedArray<RLevelMeter> meters;
    juce::Array<juce::Image> images;
    juce::Array<juce::Component*> controls;
    juce::Image backgroundImage;
    juce::String website;
    lrx::MInstrument* instrument;
    Listener* listener;

    juce::Component* createControl (const lrx::LayoutControl& element);
    void applyAttributes (juce::Component& control, const lrx::LayoutControl& element);
    void clearControls();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CPlayerGUI)
};
