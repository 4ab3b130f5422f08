#pragma once
// Undo and Redo for the main window. Every edit a user makes is recorded as one step: a step
// toggle, Reset Matrix, a slider (one drag, or one burst of wheel turns, arrow clicks or keys, is
// one step; the master's step holds the eight volumes it moved), the pan buttons, a selection in a
// sample list, names added by a double click in the file list, and a pattern opened. Edit > Undo
// and Edit > Redo walk the steps; their texts name the step ("Undo Toggle Step") and they are
// disabled when there is none. Undoing sets the controls back without playing anything; a running
// loop plays the result from its next step.
#include <QAbstractSlider>
#include <QObject>
#include <QString>
#include <functional>

#include "undo_history.h"
#include "ui/matrix.h"

namespace edit {

class EditHistory : public QObject {
    Q_OBJECT
public:
    // Milliseconds on a steady clock: what tells one burst of keys from the next. Tests drive it.
    using Clock = std::function<qint64()>;
    // Actions of one slider (or repeated selections in one list) closer than this are one step.
    static constexpr qint64 BurstGapMs = 1000;

    // Made after the window's handlers are wired, so that a step is taken once they have run.
    explicit EditHistory(ui::Matrix& window, Clock clock = {});

    void setClock(Clock clock) { clock_ = std::move(clock); }

    // Recording starts from the window as it stands (after the start sequence): Undo stops there.
    void start();

    void undo();
    void redo();

    // A whole pattern applied by the program as one step (the window's own values are used for
    // nothing but the step's "before").
    void beginApply();
    void endApply(const QString& name);
    void applyPattern(const pattern::Pattern& p, const QString& name);
    // The window set from outside the program (a tempo shared with other programs): no step of its
    // own, but the pattern has changed. A step under way goes on from the new values.
    void outsideChange(const std::function<void()>& change);

    const UndoHistory& steps() const { return history_; }

signals:
    // Something in the window's pattern may have changed: an edit, an undo or redo, a value set by
    // the program (a pan drawn by Random Pan).
    void changed();

private:
    struct Gesture {
        bool open = false;
        QString key;
        QString name;
        Fields scope;
        pattern::Pattern before;
        qint64 last = 0;
        bool stepAdded = false;
        const QAbstractSlider* slider = nullptr;  // the slider a drag or burst is on
    };
    qint64 now() const;
    bool continues(const QString& key) const;
    // An edit begins: the window as it stands is its "before".
    void begin(const QString& key, const QString& name, const Fields& scope, const QAbstractSlider* slider = nullptr);
    // An edit that is known only once it is done: its "before" is the last state seen, with the
    // parts in scope.
    void beginAfter(const QString& key, const QString& name, const Fields& scope);
    // The edit (so far) is a step.
    void take();
    void endGesture() { gesture_.open = false; }
    void updateActions();

    void watchButton(QAbstractButton* button, const QString& key, const QString& name, const Fields& scope);
    void watchSlider(ui::ScrollBar* slider, const QString& name, const Fields& scope);
    void watchList(ui::ListBox* list, const Fields& scope);

    ui::Matrix& m_;
    Clock clock_;
    UndoHistory history_;
    pattern::Pattern current_;  // the window as last recorded
    Gesture gesture_;
    bool recording_ = false;
    bool busy_ = false;  // the program is setting the controls itself
};

}  // namespace edit
