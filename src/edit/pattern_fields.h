#pragma once
// The parts of a pattern, as a set: which rows' steps, volumes, pans and lists, and which of the
// control panel's values. An edit names the parts it may change; an undo puts back only those, so
// what else moved meanwhile (a pan that Random Pan drew while the loop played) stays as it is.
#include <bitset>

#include "pattern/pattern.h"

namespace edit {

struct Fields {
    std::bitset<8> steps, volume, pan, items, selection, mute, solo;  // per row, top row first
    bool namesItems = false, namesSelection = false;                  // the two-column list of names
    bool tempo = false, master = false, panMode = false;

    static Fields all();
    bool any() const;
    Fields operator&(const Fields& other) const;
    Fields operator|(const Fields& other) const;
    bool operator==(const Fields&) const = default;
};

// The parts in which a and b differ.
Fields differences(const pattern::Pattern& a, const pattern::Pattern& b);

// `base` with the parts in `which` taken from `from`.
pattern::Pattern merged(pattern::Pattern base, const pattern::Pattern& from, const Fields& which);

// Lets `fresh` share the list storage of `old` wherever the two lists are equal, so that many
// snapshots of a window whose lists hardly change hold each list once.
void shareLists(pattern::Pattern& fresh, const pattern::Pattern& old);

}  // namespace edit
