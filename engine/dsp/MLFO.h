#pragma once

#include <array>
#include <atomic>
#include <cstdint>

namespace lrx
{

// The instrument's one low-frequency oscillator: a 256-entry wave table read with an 8.24
// fixed-point phase and linear interpolation.
class MLFO
{
public:
    MLFO();
    virtual ~MLFO() = default;

    // Any thread (settings updates). Each value is handed over whole: the shape switches between
    // fixed tables with one atomic pointer, so the audio thread never reads half a change. An
    // unknown shape keeps the current table.
    void setLfoSampleRate (float rate) noexcept;
    void setLfoRate (float hz) noexcept;
    void setLfoShape (int shape) noexcept;

    // Audio thread: the value at the current phase, then one phase step.
    float tickLfo() noexcept;

    float getLfoSampleRate() const noexcept;
    std::uint32_t getPhaseStep() const noexcept;
    std::uint32_t getPhase() const noexcept { return phase; }
    float tableEntry (int index) const noexcept;

private:
    float lfoSampleRate = 44100.0f;
    std::uint32_t phase = 0;
    std::uint32_t phaseStep = 0;
    using Table = std::array<float, 257>;
    std::atomic<const Table*> table { nullptr };

    static const Table* tableForShape (int shape) noexcept;
};

} // namespace lrx
