#pragma once

#include <juce_graphics/juce_graphics.h>

// The drawing pieces that the player's built-in pictures and the demo instrument's pictures share:
// a fixed-seed brushed texture, screws, recesses, knob scales and the VU meter's frames. Drawn
// with paths only, so the output is the same on every machine.
namespace pictures
{
    constexpr float pi = juce::MathConstants<float>::pi;

    void brushedTexture (juce::Image& image, juce::Rectangle<int> area, float strength);
    void screw (juce::Graphics& g, float cx, float cy);

    // A recess: darker inside, a shadow along the top edge and a highlight along the bottom.
    void recess (juce::Graphics& g, juce::Rectangle<float> r, float corner, juce::Colour inside);

    // The ring of ticks around a knob position of the default layout.
    void knobScale (juce::Graphics& g, float cx, float cy, float radius);

    // `frames` square frames of `size` pixels, one below the other, from quiet to 0 dB.
    juce::Image vu (int frames = 60, int size = 100);

    // The demo instrument's own panel picture and its layout (every control kind, with pictures
    // of its own embedded).
    juce::Image demoPanel();
    juce::String demoLayout();
}
