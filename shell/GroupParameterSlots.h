#pragma once

#include "MInstrument.h"
#include "model/Controls.h"

#include <array>
#include <atomic>

// The hand-over of the host's group parameters to the instrument. A host writes a group parameter
// on any thread, often while another thread holds the model (the editor's refresh, a host save, a
// load): the value waits in a slot of its own, and the newest value of every slot is applied by
// whoever may touch the groups next: the audio callback, a holder of the model lock, or the load
// that replaces the instrument. No write is lost and nobody waits.
//
// A slot holds the value and a pending flag; writers never block each other or the appliers. One
// applier at a time walks the slots (a flag taken without waiting); a write that meets a busy
// applier is picked up by it before it lets go, or by the next applier.
class GroupParameterSlots
{
public:
    static constexpr int numGroups = 10;

    // The group parameters' rows of the control table, in slot order within a group.
    static constexpr auto& controls = lrx::groupHostControls;

    // Any thread, real-time safe: the newest value of group `groupIndex`'s parameter `controlNumber`.
    // False for a group or control number without a slot (nothing is kept).
    bool publish (int groupIndex, int controlNumber, float value) noexcept;

    // A thread that may change the groups' settings now: the audio thread while no load holds it
    // out, a holder of the model lock, or the loader with the audio held. Writes every pending
    // value into the settings of its group (a group the instrument lacks drops the value) and
    // recomputes that group's zones. Never waits, allocates nothing; returns whether it wrote.
    bool applyPending (lrx::MInstrument& instrument) noexcept;

    bool hasPending() const noexcept;

private:
    struct Slot
    {
        std::atomic<float> value { 0.0f };
        std::atomic<bool> pending { false };
    };

    static int fieldIndex (int controlNumber) noexcept;
    bool applyOnce (lrx::MInstrument& instrument) noexcept;

    std::array<Slot, numGroups * controls.size()> slots;
    std::atomic<bool> applying { false };
};
