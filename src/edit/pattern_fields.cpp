/*
 * Works with the parts of a pattern as a set of flags: compares two snapshots into such a set,
 * intersects or joins sets, and copies flagged parts between snapshots. The edit history masks
 * differences() with an edit's scope to decide whether there is a step, and builds some "before"
 * states with merged(). The same twelve parts are listed by hand throughout, so a part left out of
 * one function is silently not compared, masked or copied there.
 */
#include "pattern_fields.h"

namespace edit {

Fields Fields::all() {
    Fields f;
    f.steps.set();
    f.volume.set();
    f.pan.set();
    f.items.set();
    f.selection.set();
    f.mute.set();
    f.solo.set();
    f.namesItems = f.namesSelection = f.tempo = f.master = f.panMode = true;
    return f;
}

// False tells EditHistory::take() that the edit changed nothing within its scope, so no step is
// added.
bool Fields::any() const {
    return steps.any() || volume.any() || pan.any() || items.any() || selection.any() || mute.any() || solo.any() ||
           namesItems || namesSelection || tempo || master || panMode;
}

// With a scope of volume[2], differences in volume[2] and pan[5] come out as volume[2] alone: the
// pan that moved meanwhile stays out of the step.
Fields Fields::operator&(const Fields& o) const {
    Fields f;
    f.steps = steps & o.steps;
    f.volume = volume & o.volume;
    f.pan = pan & o.pan;
    f.items = items & o.items;
    f.selection = selection & o.selection;
    f.mute = mute & o.mute;
    f.solo = solo & o.solo;
    f.namesItems = namesItems && o.namesItems;
    f.namesSelection = namesSelection && o.namesSelection;
    f.tempo = tempo && o.tempo;
    f.master = master && o.master;
    f.panMode = panMode && o.panMode;
    return f;
}

Fields Fields::operator|(const Fields& o) const {
    Fields f;
    f.steps = steps | o.steps;
    f.volume = volume | o.volume;
    f.pan = pan | o.pan;
    f.items = items | o.items;
    f.selection = selection | o.selection;
    f.mute = mute | o.mute;
    f.solo = solo | o.solo;
    f.namesItems = namesItems || o.namesItems;
    f.namesSelection = namesSelection || o.namesSelection;
    f.tempo = tempo || o.tempo;
    f.master = master || o.master;
    f.panMode = panMode || o.panMode;
    return f;
}

// Rows are paired by index without a check: b needs at least as many as a, and a no more than the
// eight bits.
Fields differences(const pattern::Pattern& a, const pattern::Pattern& b) {
    Fields f;
    for (std::size_t r = 0; r < a.channels.size(); ++r) {
        const pattern::Channel &x = a.channels[r], &y = b.channels[r];
        f.steps[r] = x.steps != y.steps;
        f.volume[r] = x.volume != y.volume;
        f.pan[r] = x.pan != y.pan;
        f.items[r] = x.samples != y.samples;
        f.selection[r] = x.selected != y.selected;
        f.mute[r] = x.muted != y.muted;
        f.solo[r] = x.solo != y.solo;
    }
    f.namesItems = a.names != b.names;
    f.namesSelection = a.namesSelected != b.namesSelected;
    f.tempo = a.tempo != b.tempo;
    f.master = a.master != b.master;
    f.panMode = a.panMode != b.panMode;
    return f;
}

// `base` is the function's own copy, so the caller's snapshot is untouched.
pattern::Pattern merged(pattern::Pattern base, const pattern::Pattern& from, const Fields& which) {
    for (std::size_t r = 0; r < base.channels.size(); ++r) {
        pattern::Channel& c = base.channels[r];
        const pattern::Channel& s = from.channels[r];
        if (which.steps[r]) c.steps = s.steps;
        if (which.volume[r]) c.volume = s.volume;
        if (which.pan[r]) c.pan = s.pan;
        if (which.items[r]) c.samples = s.samples;
        if (which.selection[r]) c.selected = s.selected;
        if (which.mute[r]) c.muted = s.muted;
        if (which.solo[r]) c.solo = s.solo;
    }
    if (which.namesItems) base.names = from.names;
    if (which.namesSelection) base.namesSelected = from.namesSelected;
    if (which.tempo) base.tempo = from.tempo;
    if (which.master) base.master = from.master;
    if (which.panMode) base.panMode = from.panMode;
    return base;
}

// The assignments change no value, since they run only between equal lists; what they replace is
// the storage behind fresh's copy.
void shareLists(pattern::Pattern& fresh, const pattern::Pattern& old) {
    for (std::size_t r = 0; r < fresh.channels.size(); ++r)
        if (fresh.channels[r].samples == old.channels[r].samples) fresh.channels[r].samples = old.channels[r].samples;
    if (fresh.names == old.names) fresh.names = old.names;
}

}  // namespace edit
