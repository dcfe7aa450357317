#include "CSpinner.h"

namespace
{
    constexpr float twoPi = 6.2831855f;
}

CSpinner::CSpinner()
{
    // Positions as fractions of a turn, accumulated in floats as long as they stay at most 1:
    // 13 entries, the last 0.9996 (the same place as the first, so it is never drawn).
    for (float a = 0.0f; a <= 1.0f; a += 0.0833f)
        angles.add (a);

    setBufferedToImage (true);
}

CSpinner::~CSpinner()
{
    stopTimer();
    deleteAllChildren();
}

void CSpinner::visibilityChanged()
{
    if (isVisible())
        startTimer (75);
    else
        stopTimer();
}

juce::AffineTransform CSpinner::rotationFor (float fractionOfTurn) const
{
    return juce::AffineTransform::rotation (fractionOfTurn * twoPi, petalWidth * 0.5f + petalX, petalY - petalHeight / 1.1f);
}

void CSpinner::paint (juce::Graphics& g)
{
    const auto w = (float) getWidth(), h = (float) getHeight();
    petalWidth = w / 11.0f;
    petalHeight = h / 3.8f;
    petalX = w * 0.5f - petalWidth * 0.5f;
    petalY = h - petalHeight;

    petalPath.clear();
    petalPath.addRoundedRectangle (petalX, petalY, petalWidth, petalHeight, h / 40.0f);

    g.setColour (juce::Colour (0xff555555).withAlpha ((juce::uint8) 0x4c));

    for (int i = 0; i < angles.size() - 1; ++i)
        g.fillPath (petalPath, rotationFor (angles[i]));
}

void CSpinner::step()
{
    currentPetal = currentPetal + 1 < angles.size() - 1 ? currentPetal + 1 : 1;

    auto* petal = new ProgressPetal (petalPath, rotationFor (angles[currentPetal]));
    addAndMakeVisible (petal);
    petal->toFront (false);
    petal->setBounds (getLocalBounds());

    // Deleted at once: a showing petal leaves a fading snapshot with the animator.
    if (petal->isShowing())
        juce::Desktop::getInstance().getAnimator().animateComponent (petal, petal->getBounds(), 0.0f, 500, true, 1.0, 1.0);

    removeChildComponent (petal);
    delete petal;
}

CSpinner::ProgressPetal::ProgressPetal (const juce::Path& shape, const juce::AffineTransform& placement)
    : transform (placement), path (shape)
{
    setInterceptsMouseClicks (false, false);
}

void CSpinner::ProgressPetal::paint (juce::Graphics& g)
{
    g.setColour (juce::Colour (0xff555555).withAlpha ((juce::uint8) 0xcc));
    g.fillPath (path, transform);
}
