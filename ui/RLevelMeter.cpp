/*
 * Holds a decibel level that only rises through setLevelIfHigher and is lowered by the shared
 * driver calling releaseStep. paint turns the level into a shown part of the picture or a lamp
 * opacity, using ControlMath's fractions of minDb and maxDb.
 */
#include "RLevelMeter.h"

#include "RLevelMeterDriver.h"
#include "ui/controls/ControlMath.h"

using namespace lrx::controls;

RLevelMeter::RLevelMeter (const juce::Image& picture)
{
    setImage (picture);
    setLevelIfHigher (0.0f); // a new meter starts full and falls
    setOpaque (false);
    RLevelMeterDriver::getInstance()->addMeter (this);
}

RLevelMeter::~RLevelMeter()
{
    // Looks the driver up without creating it, so a meter destroyed after the shutdown deletion
    // neither recreates the driver nor touches it.
    if (auto* driver = RLevelMeterDriver::getInstanceWithoutCreating())
        driver->removeMeter (this);
}

void RLevelMeter::setImage (const juce::Image& picture)
{
    image = picture;
    setSize (picture.getWidth(), picture.getHeight());
    // The orientation follows the picture's shape, and the component takes the picture's exact
    // size.
    horizontal = picture.getHeight() < picture.getWidth();
    repaint();
}

void RLevelMeter::setLevelIfHigher (float db)
{
    if (db > levelDb)
    {
        levelDb = db;
        repaint();
    }
}

void RLevelMeter::setLinearLevelIfHigher (float x)
{
    setLevelIfHigher (linearToDb (x));
}

void RLevelMeter::setMinimumDb (float db)
{
    minDb = db;
    repaint();
}

void RLevelMeter::setMaximumDb (float db)
{
    if (maxDb > minDb)
    {
        maxDb = db;
        repaint();
    }
}

void RLevelMeter::setLampStyle (bool lamp)
{
    lampStyle = lamp;
    repaint();
}

bool RLevelMeter::releaseStep()
{
    const auto next = meterReleaseStep (levelDb, minDb);

    // Below the lower end the step leaves the level alone. For example, -30 at a minimum of -30
    // goes to -31 and then stays, so the driver stops repainting it.
    if (next == levelDb)
        return false;

    levelDb = next;
    return true;
}

void RLevelMeter::paint (juce::Graphics& g)
{
    if (! image.isValid())
        return;

    const auto w = image.getWidth(), h = image.getHeight();

    if (lampStyle)
    {
        g.setOpacity (lampOpacity (levelDb, minDb));
        g.drawImageAt (image, 0, 0);
    }
    else if (horizontal)
    {
        // With min -30, max 0 and level -15 the fraction is 0.5, so a 100 px wide picture shows
        // its left 50 px.
        const auto shown = (int) ((float) w * barShownFraction (levelDb, minDb, maxDb));

        if (shown > 0)
            g.drawImage (image, 0, 0, shown, h, 0, 0, shown, h);
    }
    else
    {
        // The bar is cut from the top. A hidden fraction of 0.5 on a 200 px picture draws only the
        // bottom 100 rows.
        const auto hidden = (int) ((float) h * barHiddenFraction (levelDb, minDb, maxDb));

        if (hidden < h)
            g.drawImage (image, 0, hidden, w, h - hidden, 0, hidden, w, h - hidden);
    }
}
