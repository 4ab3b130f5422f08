#pragma once
// The list of edits that Undo and Redo walk. Each step holds the window's pattern before and after
// the edit and the parts the edit changed. A new step drops the steps that were undone; past the
// limit the oldest step goes.
#include <QString>
#include <deque>

#include "pattern_fields.h"

namespace edit {

inline constexpr int UndoLimit = 1000;

struct Step {
    QString name;  // what the menu says after "Undo" / "Redo": "Toggle Step"
    pattern::Pattern before, after;
    Fields fields;  // the parts that differ between before and after
};

class UndoHistory {
public:
    explicit UndoHistory(int limit = UndoLimit) : limit_(limit) {}

    void add(Step step);
    // The last step takes a new "after" (a drag or a burst of keys going on), keeping only the
    // parts in `scope`. A step brought back to where it started is dropped: false then.
    bool extendLast(const pattern::Pattern& after, const Fields& scope);

    bool canUndo() const { return done_ > 0; }
    bool canRedo() const { return done_ < steps_.size(); }
    const Step& nextUndo() const { return steps_[done_ - 1]; }
    const Step& nextRedo() const { return steps_[done_]; }
    // Moves over one step and returns it; only when canUndo() / canRedo().
    const Step& undo() { return steps_[--done_]; }
    const Step& redo() { return steps_[done_++]; }

    std::size_t size() const { return steps_.size(); }
    std::size_t done() const { return done_; }
    int limit() const { return limit_; }

private:
    int limit_;
    std::deque<Step> steps_;
    std::size_t done_ = 0;  // steps_[0, done_) are done; the rest were undone
};

}  // namespace edit
