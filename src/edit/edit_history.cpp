#include "edit_history.h"

#include <QElapsedTimer>

#include "pattern/window_pattern.h"
#include "window_restore.h"

namespace edit {
namespace {

Fields allSteps() {
    Fields f;
    f.steps.set();
    return f;
}

Fields onlyRow(std::bitset<8> Fields::*part, std::size_t r) {
    Fields f;
    (f.*part).set(r);
    return f;
}

qint64 steadyMs() {
    static QElapsedTimer since;
    if (!since.isValid()) since.start();
    return since.elapsed();
}

// The menu's text for a step: "&Undo Toggle Step", or "&Undo" when there is none.
QString itemText(const char* verb, const Step* step) {
    const QString base = QStringLiteral("&%1").arg(QLatin1String(verb));
    return step ? base + QLatin1Char(' ') + step->name : base;
}

}  // namespace

EditHistory::EditHistory(ui::Matrix& window, Clock clock) : QObject(&window), m_(window), clock_(std::move(clock)) {
    const auto rows = m_.rows();
    for (std::size_t r = 0; r < rows.size(); ++r) {
        for (int k = 0; k < pattern::Steps; ++k) {
            watchButton((*rows[r])[k], QStringLiteral("step %1 %2").arg(r).arg(k), QStringLiteral("Toggle Step"),
                        onlyRow(&Fields::steps, r));
        }
    }
    watchButton(m_.Command15, QStringLiteral("reset"), QStringLiteral("Reset Matrix"), allSteps());
    Fields randomPan;
    randomPan.panMode = true;
    watchButton(m_.Option1, QStringLiteral("random pan"), QStringLiteral("Random Pan"), randomPan);
    Fields normalPan = randomPan;
    normalPan.pan.set();
    watchButton(m_.Option2, QStringLiteral("normal pan"), QStringLiteral("Normal Pan"), normalPan);

    for (std::size_t r = 0; r < pattern::ChannelIndices.size(); ++r) {
        const int16_t c = pattern::ChannelIndices[r];
        watchSlider(m_.hsbVolume[c], QStringLiteral("Change Volume"), onlyRow(&Fields::volume, r));
        watchSlider(m_.hsbPan[c], QStringLiteral("Change Pan"), onlyRow(&Fields::pan, r));
        Fields selection = onlyRow(&Fields::selection, r);
        watchList(m_.List1[c], selection);
    }
    Fields master;
    master.master = true;
    master.volume.set();
    watchSlider(m_.VScroll1, QStringLiteral("Change Master Volume"), master);
    Fields tempo;
    tempo.tempo = true;
    watchSlider(m_.HScroll1, QStringLiteral("Change Tempo"), tempo);
    Fields names;
    names.namesSelection = true;
    watchList(m_.List1[4], names);

    // A double click adds one name to every list; the browser has added it when this runs.
    Fields added;
    added.items.set();
    added.namesItems = true;
    connect(m_.File1, &ui::FileListBox::DblClick, this, [this, added] {
        if (!recording_ || busy_) return;
        beginAfter(QStringLiteral("add"), QStringLiteral("Add Sample"), added);
        take();
        endGesture();
    });

    // Mute and solo are no steps of their own (they shape what is heard, like Play), but they are
    // part of the pattern that is kept and saved.
    for (std::size_t r = 0; r < m_.mnuMute.size(); ++r) {
        for (QAction* action : {m_.mnuMute[r], m_.mnuSolo[r]}) {
            connect(action, &QAction::toggled, this, [this] {
                if (recording_ && !busy_) emit changed();
            });
        }
    }

    connect(m_.mnuUndo, &QAction::triggered, this, &EditHistory::undo);
    connect(m_.mnuRedo, &QAction::triggered, this, &EditHistory::redo);
    updateActions();
}

qint64 EditHistory::now() const { return clock_ ? clock_() : steadyMs(); }

void EditHistory::start() {
    current_ = pattern::readWindow(m_);
    recording_ = true;
    updateActions();
}

bool EditHistory::continues(const QString& key) const {
    if (!gesture_.open || gesture_.key != key) return false;
    // A dragged thumb goes on until it is let go, however slowly it moves.
    if (gesture_.slider && gesture_.slider->isSliderDown()) return true;
    return now() - gesture_.last <= BurstGapMs;
}

void EditHistory::begin(const QString& key, const QString& name, const Fields& scope, const QAbstractSlider* slider) {
    if (continues(key)) {
        gesture_.last = now();
        return;
    }
    current_ = pattern::readWindow(m_);
    gesture_ = Gesture{true, key, name, scope, current_, now(), false, slider};
}

void EditHistory::beginAfter(const QString& key, const QString& name, const Fields& scope) {
    if (continues(key)) {
        gesture_.last = now();
        return;
    }
    gesture_ = Gesture{true, key, name, scope, merged(pattern::readWindow(m_), current_, scope), now(), false};
}

void EditHistory::take() {
    pattern::Pattern after = pattern::readWindow(m_);
    if (gesture_.stepAdded) {
        // Brought back to where it began, the step is gone; a further move makes a new one.
        gesture_.stepAdded = history_.extendLast(after, gesture_.scope);
    } else {
        const Fields fields = differences(gesture_.before, after) & gesture_.scope;
        if (fields.any()) {
            history_.add(Step{gesture_.name, gesture_.before, after, fields});
            gesture_.stepAdded = true;
        }
    }
    current_ = std::move(after);
    updateActions();
    emit changed();
}

void EditHistory::watchButton(QAbstractButton* button, const QString& key, const QString& name, const Fields& scope) {
    // pressed comes before the click's handlers run (a mouse press, a key going down, click()).
    connect(button, &QAbstractButton::pressed, this, [this, key, name, scope] {
        if (recording_ && !busy_) begin(key, name, scope);
    });
    connect(button, &QAbstractButton::clicked, this, [this, key, name, scope] {
        if (!recording_ || busy_) return;
        if (!gesture_.open || gesture_.key != key) begin(key, name, scope);  // clicked without a press
        take();
        endGesture();
    });
}

void EditHistory::watchSlider(ui::ScrollBar* slider, const QString& name, const Fields& scope) {
    const QString key = slider->objectName();
    // A user's action (arrow, trough, wheel, key, thumb) is announced before the value moves.
    auto starts = [this, key, name, scope, slider] {
        if (recording_ && !busy_) begin(key, name, scope, slider);
    };
    connect(slider, &QAbstractSlider::actionTriggered, this, starts);
    connect(slider, &QAbstractSlider::sliderPressed, this, [this, starts] {
        endGesture();  // each drag is a step of its own
        starts();
    });
    connect(slider, &QAbstractSlider::sliderReleased, this, [this, key] {
        if (gesture_.open && gesture_.key == key) endGesture();  // the drag is over: keys after it are a new step
    });
    connect(slider, &QAbstractSlider::valueChanged, this, [this, key, name, scope] {
        if (!recording_ || busy_) return;
        if (gesture_.open && gesture_.key == key) {
            take();
        } else if (key == m_.HScroll1->objectName()) {
            // The tempo set by the program on the user's behalf (a tempo dialog) is an edit too.
            beginAfter(key, name, scope);
            take();
        } else {
            emit changed();  // a level moved by another control, or a pan drawn by Random Pan
        }
    });
}

void EditHistory::watchList(ui::ListBox* list, const Fields& scope) {
    const QString key = list->objectName();
    connect(list, &QListWidget::itemSelectionChanged, this, [this, key, scope] {
        if (!recording_ || busy_) return;
        beginAfter(key, QStringLiteral("Select Sample"), scope);
        take();
    });
}

void EditHistory::beginApply() {
    if (!recording_) return;
    endGesture();
    current_ = pattern::readWindow(m_);
    busy_ = true;
}

void EditHistory::endApply(const QString& name) {
    if (!recording_) return;
    busy_ = false;
    gesture_ = Gesture{true, QStringLiteral("apply"), name, Fields::all(), current_, now(), false};
    take();
    endGesture();
}

void EditHistory::applyPattern(const pattern::Pattern& p, const QString& name) {
    beginApply();
    busy_ = true;
    restore(p, Fields::all(), m_);
    endApply(name);
}

void EditHistory::outsideChange(const std::function<void()>& change) {
    const bool wasBusy = busy_;
    busy_ = true;
    change();
    busy_ = wasBusy;
    if (!recording_) return;
    current_ = pattern::readWindow(m_);
    emit changed();
}

void EditHistory::undo() {
    if (!history_.canUndo()) return;
    endGesture();
    const Step& step = history_.undo();
    busy_ = true;
    restore(step.before, step.fields, m_);
    busy_ = false;
    current_ = pattern::readWindow(m_);
    updateActions();
    emit changed();
}

void EditHistory::redo() {
    if (!history_.canRedo()) return;
    endGesture();
    const Step& step = history_.redo();
    busy_ = true;
    restore(step.after, step.fields, m_);
    busy_ = false;
    current_ = pattern::readWindow(m_);
    updateActions();
    emit changed();
}

void EditHistory::updateActions() {
    const Step* undoStep = history_.canUndo() ? &history_.nextUndo() : nullptr;
    const Step* redoStep = history_.canRedo() ? &history_.nextRedo() : nullptr;
    m_.mnuUndo->setText(itemText("Undo", undoStep));
    m_.mnuUndo->setEnabled(undoStep != nullptr);
    m_.mnuRedo->setText(itemText("Redo", redoStep));
    m_.mnuRedo->setEnabled(redoStep != nullptr);
}

}  // namespace edit
