/*
 * Builds the player panel from the instrument model. loadLayout clears the old controls, decodes
 * the background and parses the layout text. It then decodes the layout's pictures, makes one
 * component per element through createControl and configures each through applyAttributes. Last,
 * it drops the pictures that no control refers to. Each control is owned by the OwnedArray of its
 * kind and is also listed in controls. Every picture passes through decodeCheckedImage, and
 * controls that find no usable picture fall back to the built-in ones.
 */
#include "CPlayerGUI.h"

#include "PlayerPictures.h"
#include "ui/layout/ImageHeader.h"

using lrx::LayoutControl;
using lrx::LayoutControlKind;

namespace
{
    juce::Image builtIn (const char* data, int size)
    {
        // Cached by the framework, so every control that falls back shares one decoded picture.
        return juce::ImageCache::getFromMemory (data, size);
    }

    // Splits a picture in two side by side: the left half is both normal and hover, the right half
    // is pressed. For example, a 120 x 40 picture gives a 60 x 40 button. The caller puts the
    // button into an owning array.
    juce::ImageButton* makeImageButton (const juce::Image& picture)
    {
        auto* button = new juce::ImageButton ("button");
        const auto halfWidth = picture.getWidth() / 2;
        const auto normal = picture.getClippedImage ({ 0, 0, halfWidth, picture.getHeight() });
        const auto pressed = picture.getClippedImage ({ halfWidth, 0, halfWidth, picture.getHeight() });
        // The flags mean: no resize now, no rescale on resize, and proportions kept. The size is
        // then set explicitly below.
        button->setImages (false, false, true,
                           normal, 1.0f, juce::Colours::transparentBlack,
                           normal, 1.0f, juce::Colours::transparentBlack,
                           pressed, 1.0f, juce::Colours::transparentBlack);
        button->setSize (halfWidth, picture.getHeight());
        return button;
    }
} // namespace

CPlayerGUI::CPlayerGUI (lrx::MInstrument* inst, Listener* l)
    : instrument (inst), listener (l)
{
    // paint fills the whole area every time, so the panel can be declared opaque.
    setOpaque (true);

    // The keyboard state reports notes to the listener. The destructor removes it under the same
    // condition.
    if (listener != nullptr)
        keyboardState.addListener (listener);
}

CPlayerGUI::~CPlayerGUI()
{
    if (listener != nullptr)
        keyboardState.removeListener (listener);

    // clearControls detaches the children before the owning arrays delete them.
    clearControls();
}

juce::Image CPlayerGUI::builtInBackground() { return builtIn (PlayerPictures::background_png, PlayerPictures::background_pngSize); }
juce::Image CPlayerGUI::builtInButton() { return builtIn (PlayerPictures::button_png, PlayerPictures::button_pngSize); }
juce::Image CPlayerGUI::builtInFader() { return builtIn (PlayerPictures::fader_png, PlayerPictures::fader_pngSize); }
juce::Image CPlayerGUI::builtInMeter() { return builtIn (PlayerPictures::meter_png, PlayerPictures::meter_pngSize); }
juce::Image CPlayerGUI::builtInVu() { return builtIn (PlayerPictures::vu_png, PlayerPictures::vu_pngSize); }

juce::Image CPlayerGUI::decodeCheckedImage (const void* data, size_t size)
{
    // The size the header declares is read before anything is decoded.
    const auto declared = lrx::readImageSize (data, size);

    // If the header can't be read or the size is outside the limits, nothing is decoded and the
    // result is an invalid image.
    if (! declared.has_value() || ! lrx::isAcceptableImageSize (*declared))
        return {};

    auto image = juce::ImageFileFormat::loadFrom (data, size);

    // A decoder that disagrees with the header gets no benefit of the doubt.
    if (image.isValid() && (image.getWidth() > declared->width || image.getHeight() > declared->height))
        return {};

    return image;
}

void CPlayerGUI::clearControls()
{
    // Removes children from last to first, so the remaining indices stay valid.
    for (int i = getNumChildComponents(); --i >= 0;)
        removeChildComponent (i);

    // controls holds raw pointers into the other arrays, so it is cleared along with them.
    controls.clear();
    knobs.clear();
    comboBoxes.clear();
    buttons.clear();
    images.clear();
    labels.clear();
    keyboards.clear();
    faders.clear();
    meters.clear();
}

void CPlayerGUI::loadLayout()
{
    jassert (instrument != nullptr);
    clearControls();

    // The background changes even when the layout turns out to be bad.
    const auto& background = instrument->model().backgroundImage;
    juce::StringArray problems;

    // An instrument with no background bytes uses the built-in picture. A rejected picture leaves
    // backgroundImage invalid, and paint then shows only the panel colour.
    if (background.empty())
    {
        backgroundImage = builtInBackground();
    }
    else
    {
        backgroundImage = decodeCheckedImage (background.data(), background.size());
        const auto size = lrx::readImageSize (background.data(), background.size());

        // Only an over-size picture is reported. A header that can't be read leaves the background
        // empty without a message.
        if (size.has_value() && ! lrx::isAcceptableImageSize (*size))
            problems.add ("The background picture (" + juce::String (size->width) + " x " + juce::String (size->height)
                          + " pixels) is too large and was left out.");
    }

    auto result = lrx::LayoutReader::read (instrument->model().layoutText);

    // A failed parse keeps the cleared panel with its new background and passes the reader's title
    // and message on. The panel size and website keep their earlier values.
    if (! result.ok)
    {
        repaint();

        if (listener != nullptr)
            listener->showLayoutProblem (result.errorTitle, result.errorMessage);

        return;
    }

    auto& layout = result.layout;
    setSize (layout.width, layout.height);
    website = layout.website;

    // Pictures that fail the checks are skipped. Controls that name them then fall back to a
    // built-in picture, or, for a filmstrip knob, get no frames.
    for (auto& entry : layout.images)
    {
        auto image = decodeCheckedImage (entry.bytes.getData(), entry.bytes.getSize());

        if (! image.isValid())
            continue;

        // The picture's id is kept in its "path" property. findImage and dropUnreferencedImages
        // match pictures by the leading integer of that text.
        image.getProperties()->set ("path", entry.id);
        images.add (image);
    }

    for (const auto& element : layout.controls)
    {
        // createControl returns null for a kind it does not handle, and that element is skipped.
        if (auto* control = createControl (element))
        {
            applyAttributes (*control, element);
            // Index -1 puts each new control on top, so later elements overlap earlier ones.
            addAndMakeVisible (control, -1);
            controls.add (control);
        }
    }

    // The instrument's colour highlights the items of its menus.
    const auto panel = juce::Colour (lrx::loadField (instrument->model().settings.panelColour));

    // A fully transparent panel colour leaves the menu highlight colours as they were. Otherwise
    // the change applies to every popup menu drawn by the default look-and-feel.
    if (panel.getAlpha() != 0)
    {
        auto& defaultLook = juce::LookAndFeel::getDefaultLookAndFeel();
        defaultLook.setColour (juce::PopupMenu::highlightedBackgroundColourId, panel);
        defaultLook.setColour (juce::PopupMenu::highlightedTextColourId, panel.contrasting (1.0f));
    }

    // This must run after every control exists, because it reads their properties.
    dropUnreferencedImages();
    repaint();

    // The reader's refusals follow the picture problems, and all of them go into one message.
    problems.addArray (layout.refused);

    if (! problems.isEmpty() && listener != nullptr)
        listener->showLayoutProblem ("Tessaly", problems.joinIntoString ("\n"));
}

juce::Component* CPlayerGUI::createControl (const LayoutControl& element)
{
    switch (element.kind)
    {
        case LayoutControlKind::label:
        {
            auto* label = labels.add (new juce::Label());

            if (listener != nullptr)
                label->addMouseListener (listener->labelMouseListener(), false);

            return label;
        }

        case LayoutControlKind::keyboard:
            return keyboards.add (new CPlayerKeyboard (keyboardState));

        case LayoutControlKind::knob:
        {
            juce::Slider* knob = nullptr;

            // Without a picture (-1) the knob is a plain framework rotary slider. With one it is a
            // filmstrip knob, which still gets the same style, no text box and the same range.
            if (element.imageId == -1)
            {
                knob = new juce::Slider (juce::Slider::RotaryVerticalDrag, juce::Slider::NoTextBox);
            }
            else
            {
                auto* filmstripKnob = new CKnob();
                filmstripKnob->setImage (findImage (element.imageId));
                knob = filmstripKnob;
            }

            knob->setSliderStyle (juce::Slider::RotaryVerticalDrag);
            knob->setTextBoxStyle (juce::Slider::NoTextBox, false, 0, 0);
            // An interval of 0 makes the range continuous from 0 to 1.
            knob->setRange (0.0, 1.0, 0.0);
            knobs.add (knob);

            if (listener != nullptr)
                knob->addListener (listener);

            return knob;
        }

        case LayoutControlKind::combo:
        {
            auto* combo = comboBoxes.add (new juce::ComboBox());

            for (int i = 0; i < element.comboItems.size(); ++i)
                combo->addItem (element.comboItems[i], i + 1);

            if (listener != nullptr)
                combo->addListener (listener);

            return combo;
        }

        case LayoutControlKind::button:
        {
            juce::Button* button = nullptr;

            if (element.imageId == -1)
            {
                button = new juce::TextButton();
            }
            else
            {
                auto picture = findImage (element.imageId);
                // A missing or rejected picture falls back to the built-in two-state picture.
                button = makeImageButton (picture.isValid() ? picture : builtInButton());
            }

            buttons.add (button);

            if (listener != nullptr)
                button->addListener (listener);

            return button;
        }

        case LayoutControlKind::fader:
        {
            auto* fader = faders.add (new RFader());
            fader->setVertical (true);
            // Faders start at full and reset to full. applyAttributes later decides their
            // orientation from the element's flag.
            fader->setValue (1.0f, true, false);
            fader->setDefaultValue (1.0f);
            const auto picture = findImage (element.imageId);
            fader->setImage (picture.isValid() ? picture : builtInFader());
            fader->setDelegate (listener);
            return fader;
        }

        case LayoutControlKind::meter:
        {
            const auto picture = findImage (element.imageId);
            // A VU meter is a level meter, so it is kept in meters too. applyAttributes tells the
            // two apart by also casting to the VU type.
            return meters.add (new RLevelMeter (picture.isValid() ? picture : builtInMeter()));
        }

        case LayoutControlKind::vu:
        {
            const auto picture = findImage (element.imageId);
            return meters.add (new RVUMeter (picture.isValid() ? picture : builtInVu()));
        }
    }

    // This is reached only for a kind the switch does not handle.
    return nullptr;
}

void CPlayerGUI::applyAttributes (juce::Component& control, const LayoutControl& e)
{
    control.setBounds (e.x, e.y, e.width, e.height);

    // Several casts can succeed at once; a VU meter, for instance, also matches the level-meter
    // cast. A knob that is a plain framework slider leaves the knob pointer null.
    auto* label = dynamic_cast<juce::Label*> (&control);
    auto* keyboard = dynamic_cast<CPlayerKeyboard*> (&control);
    auto* button = dynamic_cast<juce::Button*> (&control);
    auto* fader = dynamic_cast<RFader*> (&control);
    auto* meter = dynamic_cast<RLevelMeter*> (&control);
    auto* vu = dynamic_cast<RVUMeter*> (&control);
    auto* knob = dynamic_cast<CKnob*> (&control);

    if (label != nullptr)
    {
        label->setJustificationType (juce::Justification (e.justification));
        label->setFont (juce::Font (e.fontName, "Regular", e.fontHeight));
    }

    // Only keyboards and VU meters use a range. For a VU meter its ends are the decibel limits.
    if (e.hasRange)
    {
        if (keyboard != nullptr)
        {
            keyboard->setAvailableRange (e.rangeLow, e.rangeHigh);
        }
        else if (vu != nullptr)
        {
            vu->setMinimumDb ((float) e.rangeLow);
            vu->setMaximumDb ((float) e.rangeHigh);
        }
    }

    // Each colour is set under the id the layout gives, after the font and the range.
    for (const auto& colour : e.colours)
        control.setColour (colour.colourId, juce::Colour (colour.argb));

    if (label != nullptr)
        label->setText (e.text, juce::dontSendNotification);
    else if (button != nullptr)
        button->setButtonText (e.text);

    // The single flag means something different for each control: toggling for buttons, note names
    // for keyboards, horizontal for faders and lamp style for plain level meters. VU meters ignore
    // it.
    if (button != nullptr)
        button->setClickingTogglesState (e.flag);
    else if (keyboard != nullptr)
        keyboard->setShowNoteNames (e.flag);
    else if (fader != nullptr)
        fader->setVertical (! e.flag);
    else if (meter != nullptr && vu == nullptr)
        meter->setLampStyle (e.flag);

    // A channel of 0 or less keeps the keyboard's own channel.
    if (keyboard != nullptr && e.midiChannel > 0)
        keyboard->setMidiChannel (e.midiChannel);

    if (e.frameCount > 0)
    {
        // A plain-slider knob gets no frame count, because only filmstrip knobs have frames.
        if (knob != nullptr)
            knob->setFrameCount (e.frameCount);
        else if (vu != nullptr)
            vu->setFrameCount (e.frameCount);
    }

    auto& stored = control.getProperties();

    // The remaining properties are copied under their own names. The editor reads its control
    // number and group mask from here.
    for (const auto& p : e.properties)
        stored.set (p.name, p.value);
}

juce::Image CPlayerGUI::findImage (int id) const
{
    // This is a linear search in which the first matching picture wins. If nothing matches, the
    // result is an invalid image.
    for (const auto& image : images)
        if (lrx::LayoutReader::leadingInteger (image.getProperties()->getWithDefault ("path", {}).toString()) == id)
            return image;

    return {};
}

void CPlayerGUI::dropUnreferencedImages()
{
    juce::Array<int> used;

    // Collects every distinct value stored under "1" on the knobs, buttons, meters and faders.
    // Labels, combo boxes and keyboards are not looked at.
    auto collect = [&used] (const auto& list) {
        for (const auto* control : list)
            if (const auto* id = control->getProperties().getVarPointer ("1"); id != nullptr && ! id->isVoid())
                used.addIfNotAlreadyThere ((int) *id);
    };

    collect (knobs);
    collect (buttons);
    collect (meters);
    collect (faders);

    // Goes from the end so that removals keep earlier indices valid. A picture stays only if its
    // leading id is among the collected values.
    for (int i = images.size(); --i >= 0;)
        if (! used.contains (lrx::LayoutReader::leadingInteger (images.getReference (i).getProperties()->getWithDefault ("path", {}).toString())))
            images.remove (i);
}

void CPlayerGUI::paint (juce::Graphics& g)
{
    // The panel is opaque: light grey first, so a transparent panel colour leaves no garbage.
    g.fillAll (juce::Colour (0xffd3d3d3));

    // The panel colour is laid over the grey, and its alpha decides how much grey shows through.
    if (instrument != nullptr)
        g.fillAll (juce::Colour (lrx::loadField (instrument->model().settings.panelColour)));

    // The background is stretched to fill the whole panel, whatever its aspect ratio.
    if (backgroundImage.isValid())
        g.drawImageWithin (backgroundImage, 0, 0, getWidth(), getHeight(), juce::RectanglePlacement::stretchToFit);
}
