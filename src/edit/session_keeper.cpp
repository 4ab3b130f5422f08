/*
 * Keeps the window's pattern in a session file while the user works, and looks after the recent
 * files and the window title. A change starts a single-shot timer; its timeout snapshots the
 * window and hands the copy to a one-thread pool, whose result comes back through report() on that
 * thread. Nothing is kept before start(), and an empty folder turns the file work off while the
 * title and menu go on working.
 */
#include "session_keeper.h"

#include <QDir>
#include <QFileInfo>
#include <cstdio>

#include "pattern/pattern_file.h"
#include "pattern/window_pattern.h"
#include "platform/platform.h"
#include "state_files.h"

namespace edit {

SessionKeeper::SessionKeeper(ui::Matrix& window, pattern::PatternActions& patterns, EditHistory& edits, QString folder)
    : QObject(&window), m_(window), patterns_(patterns), edits_(edits), folder_(std::move(folder)) {
    // One thread runs the queued writes one after another, so two never write the session file at
    // once.
    writer_.setMaxThreadCount(1);
    timer_.setObjectName(QStringLiteral("keepTimer"));
    timer_.setSingleShot(true);
    timer_.setInterval(KeepDelayMs);
    connect(&timer_, &QTimer::timeout, this, &SessionKeeper::keep);
    connect(&edits_, &EditHistory::changed, this, &SessionKeeper::changed);
    connect(&patterns_, &pattern::PatternActions::opened, this, &SessionKeeper::remember);
    connect(&patterns_, &pattern::PatternActions::saved, this, &SessionKeeper::remember);
    connect(m_.mnuRecover, &QAction::triggered, this, &SessionKeeper::recover);

    if (!folder_.isEmpty()) {
        const QString session = sessionFile(folder_);
        // Read before this run's first write replaces the file; previous_ then holds the earlier
        // session for Recover however often the file is rewritten.
        if (QFileInfo::exists(session)) previous_ = pattern::readPatternFile(session).pattern;
        recent_ = readRecent(recentFile(folder_));
    }
    m_.mnuRecover->setEnabled(previous_.has_value());
    fillRecentMenu();
}

void SessionKeeper::start() {
    // The window as it stands counts as kept, so a run without edits leaves the earlier session
    // file alone.
    kept_ = pattern::readWindow(m_);
    started_ = true;
}

void SessionKeeper::changed() {
    if (!started_) return;
    if (!timer_.isActive()) timer_.start();  // not restarted by later changes: kept within the delay
    updateTitle();
}

void SessionKeeper::keep() { write(false); }
void SessionKeeper::keepNow() { write(true); }

void SessionKeeper::write(bool wait) {
    timer_.stop();
    if (!started_ || folder_.isEmpty()) return;
    const pattern::Pattern now = pattern::readWindow(m_);
    // kept_ is set before the outcome of a write is known, so after a failure an equal pattern
    // must still be written again.
    if (now == kept_ && !keepFailed_.load()) {
        if (wait) writer_.waitForDone();  // the file holds it once the write under way is done
        return;
    }
    kept_ = now;
    keepFailed_ = false;
    // The job carries its own copy of the pattern, because widgets may only be read on the GUI
    // thread.
    auto job = [this, now, folder = folder_] {
        const QString problem = makeStateFolder(folder) ? pattern::writePatternFile(sessionFile(folder), now)
                                                        : QStringLiteral("the folder cannot be made");
        report(problem);
    };
    if (wait) {
        // An older write still under way would otherwise overlap this one, or replace the newer
        // pattern after it.
        writer_.waitForDone();
        job();
    } else {
        writer_.start(job);
    }
}

// An empty problem means success and clears the remembered text, so the same failure after a good
// write is printed again. The lock guards that text; keepFailed_ is read by write() without it.
void SessionKeeper::report(const QString& problem) {
    const std::lock_guard<std::mutex> lock(problemLock_);
    if (problem.isEmpty()) {
        keepProblem_.clear();
        return;
    }
    keepFailed_ = true;
    if (problem == keepProblem_) return;
    // Told once on the terminal: a message box every two seconds, or at the quit, would be worse.
    keepProblem_ = problem;
    std::fprintf(stderr, "quillora: cannot keep the session in %s: %s\n",
                 QFile::encodeName(QDir::toNativeSeparators(sessionFile(folder_))).constData(),
                 problem.toLocal8Bit().constData());
}

void SessionKeeper::recover() {
    if (previous_) edits_.applyPattern(*previous_, QStringLiteral("Recover Last Session"));
}

void SessionKeeper::remember(const QString& path) {
    file_ = path;
    // Taken before updateTitle(), so the title has no asterisk right after opening or saving.
    filed_ = pattern::readWindow(m_);
    updateTitle();
    recent_ = withRecent(recent_, path);
    if (!folder_.isEmpty() && makeStateFolder(folder_)) writeRecent(recentFile(folder_), recent_);
    fillRecentMenu();
}

void SessionKeeper::updateTitle() {
    if (file_.isEmpty()) return;  // before a pattern is opened or saved the title stays the program's
    // Compared by content: undoing back to the filed state removes the asterisk.
    const bool changed = pattern::readWindow(m_) != filed_;
    m_.setWindowTitle(QStringLiteral("%1%2 - %3")
                          .arg(QFileInfo(file_).fileName(), changed ? QStringLiteral("*") : QString(),
                               QString::fromUtf8(platform::AppTitle)));
}

void SessionKeeper::fillRecentMenu() {
    QMenu* menu = m_.mnuRecent;
    // The item being triggered may be among these: each goes once its signal is done.
    for (QAction* old : menu->actions()) {
        menu->removeAction(old);
        old->deleteLater();
    }
    for (int i = 0; i < recent_.size(); ++i) {
        const QString path = recent_[i];
        QString shown = QDir::toNativeSeparators(path);
        shown.replace(QLatin1Char('&'), QStringLiteral("&&"));
        // The first ten items get the keys 1 to 9, then 0. The path goes in last, so a "%1" within
        // it is not replaced.
        QAction* item = menu->addAction(QStringLiteral("&%1 %2").arg(i + 1 == 10 ? 0 : i + 1).arg(shown));
        item->setObjectName(QStringLiteral("recent%1").arg(i + 1));
        connect(item, &QAction::triggered, this, [this, path] { openRecent(path); });
    }
    menu->setEnabled(!recent_.isEmpty());
}

void SessionKeeper::openRecent(const QString& path) {
    // A file that exists but fails to open keeps its place in the list.
    if (patterns_.open(path) || QFileInfo::exists(path)) return;
    // A pattern that is gone leaves the list (its message has said so).
    recent_.removeAll(path);
    if (!folder_.isEmpty()) writeRecent(recentFile(folder_), recent_);
    fillRecentMenu();
}

}  // namespace edit
