/*
 * Sets four colours in the constructor and draws the menu bar, toolbar and combo boxes in the
 * player's own style. The busy marker is a property on a component. getMouseCursorFor looks for it
 * up the parent chain, so marking one component turns the cursor to wait over all of its
 * descendants. setBusy and isBusy are static and share only the property name with the cursor
 * lookup.
 */
#include "CLookAndFeel.h"

CLookAndFeel::CLookAndFeel()
{
    setColour (juce::TextButton::buttonColourId, juce::Colour (0xfffffafa));
    setColour (juce::ScrollBar::thumbColourId, juce::Colour (0xffd3d3d3));
    setColour (juce::ProgressBar::backgroundColourId, juce::Colour (0xff00ffff));
    setColour (juce::ProgressBar::foregroundColourId, juce::Colour (0xff87ceeb));
}

juce::Font CLookAndFeel::getPopupMenuFont()
{
    return juce::Font (15.0f);
}

void CLookAndFeel::drawMenuBarBackground (juce::Graphics& g, int, int, bool, juce::MenuBarComponent&)
{
    g.fillAll (juce::Colour (0xffd3d3d3));
}

// An empty body draws no toolbar background at all.
void CLookAndFeel::paintToolbarBackground (juce::Graphics&, int, int, juce::Toolbar&)
{
}

void CLookAndFeel::drawComboBox (juce::Graphics& g, int width, int height, bool isButtonDown, int buttonX, int buttonY,
                                 int buttonW, int buttonH, juce::ComboBox& box)
{
    g.fillAll (box.findColour (juce::ComboBox::backgroundColourId));

    g.setColour (box.findColour (juce::ComboBox::outlineColourId));
    // The outline is 2 pixels while the enabled box has keyboard focus, and 1 pixel otherwise.
    g.drawRect (0, 0, width, height, box.isEnabled() && box.hasKeyboardFocus (false) ? 2 : 1);

    // This is the lozenge's inset: 1.2 when pressed, 0.5 when released and 0.3 when disabled. It
    // is taken off each side, so the lozenge stays inside the button area.
    const auto outlineThickness = box.isEnabled() ? (isButtonDown ? 1.2f : 0.5f) : 0.3f;
    const auto buttonColour = box.findColour (juce::ComboBox::buttonColourId);
    auto base = buttonColour.withMultipliedSaturation (box.hasKeyboardFocus (true) ? 1.3f : 0.9f);

    if (isButtonDown)
        base = base.contrasting (0.2f);

    base = base.withMultipliedAlpha (box.isEnabled() ? 1.0f : 0.5f);

    // A transparent button colour skips the lozenge, but an enabled box still gets its arrows.
    if (! buttonColour.isTransparent())
    {
        juce::LookAndFeel_V2::drawGlassLozenge (g, (float) buttonX + outlineThickness, (float) buttonY + outlineThickness,
                                                (float) buttonW - outlineThickness * 2.0f, (float) buttonH - outlineThickness * 2.0f,
                                                base, outlineThickness, -1.0f, false, false, false, false);
    }

    if (box.isEnabled())
    {
        const auto x = (float) buttonX, y = (float) buttonY, w = (float) buttonW, h = (float) buttonH;
        juce::Path arrows;
        // There are two triangles: one points up in the top half and one points down in the bottom
        // half. For example, on a 20 x 20 button the top one spans y 5 to 9 and the bottom one
        // spans y 11 to 15.
        arrows.addTriangle (x + w * 0.5f, y + h * 0.25f, x + w * 0.7f, y + h * 0.45f, x + w * 0.3f, y + h * 0.45f);
        arrows.addTriangle (x + w * 0.5f, y + h * 0.75f, x + w * 0.7f, y + h * 0.55f, x + w * 0.3f, y + h * 0.55f);
        g.setColour (box.findColour (juce::ComboBox::arrowColourId));
        g.fillPath (arrows);
    }
}

namespace
{
    // A function-local static builds one Identifier on first use, whatever the order of static
    // initialisation.
    const juce::Identifier& busyProperty()
    {
        static const juce::Identifier name ("lrxBusy");
        return name;
    }
}

void CLookAndFeel::setBusy (juce::Component& component, bool busy)
{
    // An unchanged state returns early, so no cursor update is forced.
    if (busy == isBusy (component))
        return;

    if (busy)
        component.getProperties().set (busyProperty(), true);
    else
        component.getProperties().remove (busyProperty());

    // The cursor changes under a mouse that does not move.
    juce::Desktop::getInstance().getMainMouseSource().forceMouseCursorUpdate();
}

bool CLookAndFeel::isBusy (const juce::Component& component)
{
    return component.getProperties().contains (busyProperty());
}

juce::MouseCursor CLookAndFeel::getMouseCursorFor (juce::Component& component)
{
    // Walks from the component up to its top-level parent. Any busy ancestor gives the wait cursor
    // before the control's own cursor is asked for.
    for (auto* c = &component; c != nullptr; c = c->getParentComponent())
        if (isBusy (*c))
            return juce::MouseCursor::WaitCursor;

    return juce::LookAndFeel_V3::getMouseCursorFor (component);
}
