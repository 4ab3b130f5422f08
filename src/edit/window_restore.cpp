/*
 * Writes the parts of a pattern that the flags in Fields select into the window's controls and
 * leaves the others alone. Most controls are set with their signals on, so that handlers elsewhere
 * pass the values to the sound; the master is the exception.
 */
#include "window_restore.h"

#include <QSignalBlocker>

namespace edit {
namespace {

void setPanMode(pattern::PanMode mode, ui::Matrix& w) {
    // setChecked runs no click handler; the group lets the other button go.
    switch (mode) {
        case pattern::PanMode::Random: w.Option1->setChecked(true); break;
        case pattern::PanMode::Normal: w.Option2->setChecked(true); break;
        case pattern::PanMode::None:
            // An exclusive group keeps one button checked, so it is relaxed while both are
            // cleared, then made exclusive again.
            w.optionGroup->setExclusive(false);
            w.Option1->setChecked(false);
            w.Option2->setChecked(false);
            w.optionGroup->setExclusive(true);
            break;
    }
}

void setList(ui::ListBox& list, const QStringList& items, int selected, bool setItems) {
    if (setItems) {
        list.clear();
        list.addItems(items);
    }
    // A refilled list has its selection set again even if the index number is the same as before.
    if (setItems || list.ListIndex() != selected) list.setListIndex(selected);
}

}  // namespace

void restore(const pattern::Pattern& p, const Fields& which, ui::Matrix& w) {
    if (which.panMode) setPanMode(p.panMode, w);
    if (which.master) {
        // The blocker lasts only to the end of this block, so the tempo below still signals its
        // change.
        const QSignalBlocker quiet(w.VScroll1);
        w.VScroll1->setValue(p.master);
        w.VScroll1->update();
    }
    if (which.tempo) w.HScroll1->setValue(p.tempo);
    const auto rows = w.rows();
    // The flags, step rows and menu entries go by r, the place in the pattern, while lists and
    // sliders go by the channel's own index.
    for (std::size_t r = 0; r < p.channels.size(); ++r) {
        const pattern::Channel& c = p.channels[r];
        if (which.items[r] || which.selection[r]) setList(*w.List1[c.index], c.samples, c.selected, which.items[r]);
        if (which.volume[r]) w.hsbVolume[c.index]->setValue(c.volume);
        if (which.pan[r]) w.hsbPan[c.index]->setValue(c.pan);
        if (which.steps[r])
            for (int k = 0; k < pattern::Steps; ++k)
                (*rows[r])[k]->setBackColor(c.steps[static_cast<std::size_t>(k)] ? ui::Yellow : ui::Blue);
        if (which.mute[r]) w.mnuMute[r]->setChecked(c.muted);
        if (which.solo[r]) w.mnuSolo[r]->setChecked(c.solo);
    }
    if (which.namesItems || which.namesSelection) setList(*w.List1[4], p.names, p.namesSelected, which.namesItems);
}

}  // namespace edit
