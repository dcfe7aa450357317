#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

class CQRV;

// Made by the ui/ layer, which the shell does not include.
juce::AudioProcessorEditor* createPlayerEditor (CQRV& processor);
std::unique_ptr<juce::LookAndFeel> createPlayerLookAndFeel();
