/*
 * Shows one frame of a stacked filmstrip, chosen from the inherited level by vuFrame and drawn
 * into a component one frame tall.
 */
#include "RVUMeter.h"

#include "ui/controls/ControlMath.h"

RVUMeter::RVUMeter (const juce::Image& picture)
    : RLevelMeter (picture)
{
    minDb = -20.0f;
    // The frames are taken as square, so a 64x640 strip gives 10 frames and a 64x64 meter.
    frameCount = picture.getWidth() > 0 ? picture.getHeight() / picture.getWidth() : 0;
    setSize (picture.getWidth(), picture.getWidth());
}

void RVUMeter::setFrameCount (int n)
{
    if (n < 2)
        return;

    frameCount = n;
    setSize (image.getWidth(), image.getHeight() / n);
    repaint();
}

int RVUMeter::currentFrame() const noexcept
{
    return lrx::controls::vuFrame (levelDb, minDb, maxDb, image.getHeight(), frameCount);
}

void RVUMeter::paint (juce::Graphics& g)
{
    // A picture wider than high has no frames (and "11" below 2 gives none): nothing is drawn.
    if (! image.isValid() || frameCount <= 0)
        return;

    const auto fh = image.getHeight() / frameCount;

    if (fh <= 0)
        return;

    // With min -20, max 0 and level -10 on that strip, (640 - 64) * 0.5 / 64 = 4.5, which
    // truncates to frame 4, drawn from source row 256.
    const auto k = currentFrame();
    g.drawImage (image, 0, 0, image.getWidth(), fh, 0, fh * k, image.getWidth(), fh);
}
