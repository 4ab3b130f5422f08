#include "window_pattern.h"

#include <QLocale>
#include <QSet>

#include <sys/stat.h>

#include "platform/file_names.h"

namespace pattern {
namespace {

QStringList items(const ui::ListBox& list) {
    QStringList out;
    for (int i = 0; i < list.count(); ++i) out.append(list.item(i)->text());
    return out;
}

void setItems(ui::ListBox& list, const QStringList& names, int selected) {
    list.clear();
    list.addItems(names);
    list.setListIndex(selected);
}

void applyPanMode(PanMode mode, ui::Matrix& w) {
    switch (mode) {
        case PanMode::Random:
            w.Option1->setChecked(true);  // the group lets go of "Normal Pan"
            break;
        case PanMode::Normal:
            w.Option2->click();  // as a user's click: the pans are centred, then set below
            break;
        case PanMode::None:
            // Neither selected, as at start: the group has to let both go.
            w.optionGroup->setExclusive(false);
            w.Option1->setChecked(false);
            w.Option2->setChecked(false);
            w.optionGroup->setExclusive(true);
            break;
    }
}

}  // namespace

Pattern readWindow(const ui::Matrix& window) {
    auto& w = const_cast<ui::Matrix&>(window);  // rows() hands out the step arrays without const
    Pattern p;
    const auto rows = w.rows();
    for (std::size_t r = 0; r < p.channels.size(); ++r) {
        Channel& c = p.channels[r];
        c.index = ChannelIndices[r];
        c.samples = items(*w.List1[c.index]);
        c.selected = w.List1[c.index]->ListIndex();
        c.volume = w.hsbVolume[c.index]->Value();
        c.pan = w.hsbPan[c.index]->Value();
        for (int k = 0; k < Steps; ++k) c.steps[static_cast<std::size_t>(k)] = (*rows[r])[k]->BackColor() == ui::Yellow;
        c.muted = w.mnuMute[r]->isChecked();
        c.solo = w.mnuSolo[r]->isChecked();
    }
    p.names = items(*w.List1[4]);
    p.namesSelected = w.List1[4]->ListIndex();
    p.tempo = w.HScroll1->Value();
    p.master = w.VScroll1->Value();
    p.panMode = w.Option1->isChecked() ? PanMode::Random : w.Option2->isChecked() ? PanMode::Normal : PanMode::None;
    return p;
}

void applyToWindow(const Pattern& p, ui::Matrix& w) {
    // The pan mode and the master first: "Normal Pan" centres every pan and the master overwrites
    // every volume, so the channels' own values must come after them.
    applyPanMode(p.panMode, w);
    w.HScroll1->setValue(p.tempo);
    w.VScroll1->setValue(p.master);
    const auto rows = w.rows();
    for (std::size_t r = 0; r < p.channels.size(); ++r) {
        const Channel& c = p.channels[r];
        setItems(*w.List1[c.index], c.samples, c.selected);
        w.hsbVolume[c.index]->setValue(c.volume);
        w.hsbPan[c.index]->setValue(c.pan);
        for (int k = 0; k < Steps; ++k)
            (*rows[r])[k]->setBackColor(c.steps[static_cast<std::size_t>(k)] ? ui::Yellow : ui::Blue);
        w.mnuMute[r]->setChecked(c.muted);
        w.mnuSolo[r]->setChecked(c.solo);
    }
    setItems(*w.List1[4], p.names, p.namesSelected);
}

QStringList missingSamples(const Pattern& p, const QString& sampleFolder) {
    // Each name is looked up once, however often the lists repeat it: the set keeps the check
    // linear in the pattern's size. The path is the one the sound engine opens.
    QStringList missing;
    QSet<QString> seen;
    const std::string folder = platform::encodeFileName(sampleFolder) + '/';
    auto check = [&](const QStringList& names) {
        for (const QString& name : names) {
            if (seen.contains(name)) continue;
            seen.insert(name);
            struct stat info {};
            const std::string file = folder + platform::encodeFileName(name);
            if (::stat(file.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) missing.append(name);
        }
    };
    for (const Channel& c : p.channels) check(c.samples);
    check(p.names);
    return missing;
}

QString listOfNames(const QStringList& names) {
    if (names.size() <= MaxNamesListed) return names.join(QStringLiteral(", "));
    // The program's texts are English, and so is the grouping of the count.
    const QString more = QLocale(QLocale::English, QLocale::UnitedStates).toString(names.size() - MaxNamesListed);
    return names.first(MaxNamesListed).join(QStringLiteral(", ")) + QStringLiteral(" ... and %1 more").arg(more);
}

}  // namespace pattern
