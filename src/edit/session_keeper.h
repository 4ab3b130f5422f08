#pragma once
// Nothing lost: the window's pattern is kept in the state folder's last-session.quillora within
// two seconds of a change (written on a thread of its own, so that a slow disk never holds up the
// loop's ticks on the GUI thread) and at every quit (one small write, no dialog), and File > Recover Last
// Session brings back the pattern kept when the program last ran. File > Open Recent lists the
// last ten patterns opened or saved. Once a pattern has been opened or saved the title names it,
// with a mark while the window differs from it ("song.quillora* - Quillora").
#include <QObject>
#include <QThreadPool>
#include <QTimer>
#include <atomic>
#include <mutex>
#include <optional>

#include "edit_history.h"
#include "pattern/pattern.h"
#include "pattern/pattern_actions.h"
#include "ui/matrix.h"

namespace edit {

class SessionKeeper : public QObject {
    Q_OBJECT
public:
    // The window's pattern is kept this long after the first change not yet kept.
    static constexpr int KeepDelayMs = 1000;

    // folder: the state folder (stateFolder()); empty keeps nothing. The previous run's session is
    // read here, before this run writes its own.
    SessionKeeper(ui::Matrix& window, pattern::PatternActions& patterns, EditHistory& edits, QString folder);

    // The start sequence is done: the window as it stands is no change to keep.
    void start();
    // Keeps the window's pattern, if it changed since it was last kept (and since the start): in
    // the background, or (at a quit) at once, after any write still under way.
    void keep();
    void keepNow();
    // Waits for the background write, if one is under way.
    void finishWrites() { writer_.waitForDone(); }

    bool keepPending() const { return timer_.isActive(); }
    const QTimer& keepTimer() const { return timer_; }
    const std::optional<pattern::Pattern>& previousSession() const { return previous_; }
    QStringList recent() const { return recent_; }

    void recover();

private:
    void write(bool wait);
    void report(const QString& problem);  // any thread
    void changed();
    void remember(const QString& path);
    void updateTitle();
    void fillRecentMenu();
    void openRecent(const QString& path);

    ui::Matrix& m_;
    pattern::PatternActions& patterns_;
    EditHistory& edits_;
    QString folder_;
    QTimer timer_;
    bool started_ = false;
    pattern::Pattern kept_;                     // the pattern last written, or the one at start
    std::optional<pattern::Pattern> previous_;  // the session the last run kept
    std::mutex problemLock_;
    QString keepProblem_;                  // the last failure, told once
    std::atomic<bool> keepFailed_{false};  // the last write failed: the next keep writes again
    QString file_;                         // the pattern file opened or saved last
    pattern::Pattern filed_;               // what that file holds
    QStringList recent_;
    QThreadPool writer_;  // one thread, writes in order; last, so it finishes before the rest goes
};

}  // namespace edit
