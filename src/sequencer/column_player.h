#pragma once
// The column player: the one walk over a step's column, used by the step clock and by the export.
// It visits the rows top first and fires the trigger of each row whose cell at the step is active,
// with the channel index the row plays. A row filter, when one is set, may pass a row over (a muted
// row); without one every active row plays.
#include <chrono>
#include <cstdint>
#include <functional>

#include "ui/loop_layout.h"

namespace sequencer {

class ColumnPlayer {
public:
    // Whether row `row` (0 = top) has its cell at step `step` active.
    using CellActive = std::function<bool(int row, int step)>;
    using Trigger = std::function<void(int row, int16_t channel)>;
    // Whether row `row` may play at all.
    using RowFilter = std::function<bool(int row)>;

    void setRowFilter(RowFilter filter) { filter_ = std::move(filter); }

    void play(int step, const CellActive& active, const Trigger& trigger) const {
        for (int r = 0; r < ui::loop::Rows; ++r) {
            if (!active(r, step) || (filter_ && !filter_(r))) continue;
            trigger(r, ui::loop::Channels[static_cast<std::size_t>(r)]);
        }
    }

    // Where step `step` of a run lies after the run's first, at an interval of `intervalMs`.
    static std::chrono::milliseconds offsetOfStep(int64_t step, int intervalMs) {
        return std::chrono::milliseconds(step * intervalMs);
    }
    // The column step `step` of a run plays.
    static int columnOfStep(int64_t step) { return static_cast<int>(step % ui::loop::Steps); }

private:
    RowFilter filter_;
};

}  // namespace sequencer
