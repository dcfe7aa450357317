#pragma once

// The numbers every voice render shares: the scalar voice (MVoice), the streaming voice (MDSVoice)
// and the lane kernels (VoiceLanesKernel.h) read them from here, so that the paths that must agree
// bit for bit cannot drift apart.

namespace lrx::voice
{

// Envelope targets beyond the end points, so that a one-pole step reaches 1 (attack) and 0
// (release) after about one stated time instead of approaching them forever.
constexpr float attackTarget = 1.5873016f;
constexpr float releaseFloor = 0.5873016f;

// The fast release of stolen and cut voices, whatever the zone says.
constexpr float fastReleaseCoefficient = 0.02242f;

// 16-bit frames to +-1.
constexpr float shortScale = 1.0f / 32768.0f;

} // namespace lrx::voice
