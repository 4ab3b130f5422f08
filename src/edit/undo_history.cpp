/*
 * Keeps the edits in one queue, with done_ as the border between done and undone steps.
 */
#include "undo_history.h"

namespace edit {

void UndoHistory::add(Step step) {
    steps_.erase(steps_.begin() + static_cast<std::ptrdiff_t>(done_), steps_.end());
    if (!steps_.empty()) shareLists(step.before, steps_.back().after);
    shareLists(step.after, step.before);
    steps_.push_back(std::move(step));
    while (steps_.size() > static_cast<std::size_t>(limit_)) steps_.pop_front();
    done_ = steps_.size();
}

bool UndoHistory::extendLast(const pattern::Pattern& after, const Fields& scope) {
    // With undone steps present, the back of the queue is not the edit done last, so it must not
    // be extended.
    if (!canUndo() || canRedo()) return false;
    Step& last = steps_.back();
    last.after = after;
    shareLists(last.after, last.before);
    last.fields = differences(last.before, last.after) & scope;
    if (!last.fields.any()) {
        steps_.pop_back();
        done_ = steps_.size();
        return false;
    }
    return true;
}

}  // namespace edit
