#pragma once
// The program's small state files in the user's state folder: the last session's pattern and the
// list of recent patterns.
#include <QString>
#include <QStringList>

namespace edit {

inline constexpr int RecentLimit = 10;
// A list of ten paths is far smaller; a larger file is not read.
inline constexpr qint64 MaxRecentBytes = 64 * 1024;

// $XDG_STATE_HOME/quillora, or ~/.local/state/quillora (a relative XDG_STATE_HOME is ignored, as
// the XDG rules ask); empty when neither can be told.
QString stateFolder();
// Makes the folder (and those above it) as needed, mode 700; false when it cannot be had.
bool makeStateFolder(const QString& folder);

QString sessionFile(const QString& folder);  // last-session.quillora
QString recentFile(const QString& folder);   // recent-patterns

// The paths of the recent list, newest first: only a regular file of at most MaxRecentBytes is read
// (anything else is ignored with one line on stderr), and only absolute paths are kept, each once,
// at most RecentLimit of them.
QStringList readRecent(const QString& file);
// Writes the list whole (one path a line), safely; returns the problem or an empty string.
QString writeRecent(const QString& file, const QStringList& paths);
// The list with path first and any older mention of it dropped, cut to RecentLimit.
QStringList withRecent(QStringList paths, const QString& path);

}  // namespace edit
