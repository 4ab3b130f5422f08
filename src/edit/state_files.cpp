/*
 * Finds and makes the state folder, names the files in it and keeps the recent list as text, one
 * encoded path a line. An empty folder name means there is no state folder: makeStateFolder()
 * refuses it, but sessionFile() and recentFile() do not test for it. withRecent() only works out
 * the new list in memory; writeRecent() has to be given the result for it to last.
 */
#include "state_files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <sys/stat.h>

#include "files/small_file.h"
#include "pattern/atomic_file.h"

namespace edit {

QString stateFolder() {
    const QString state = qEnvironmentVariable("XDG_STATE_HOME");
    if (state.startsWith(QLatin1Char('/'))) return state + QStringLiteral("/quillora");
    const QString home = qEnvironmentVariable("HOME");
    if (home.startsWith(QLatin1Char('/'))) return home + QStringLiteral("/.local/state/quillora");
    return QString();
}

bool makeStateFolder(const QString& folder) {
    if (folder.isEmpty()) return false;
    const QByteArray path = QFile::encodeName(folder);
    // Makes each prefix that ends before a slash, then the whole path: "/a/b" gives "/a", then
    // "/a/b". Starting at 1 skips the empty name before the leading slash.
    for (qsizetype at = 1; at <= path.size(); ++at) {
        if (at < path.size() && path[at] != '/') continue;
        ::mkdir(path.left(at).constData(), 0700);  // an existing folder is fine; checked below
    }
    return QFileInfo(folder).isDir();
}

QString sessionFile(const QString& folder) { return folder + QStringLiteral("/last-session.quillora"); }
QString recentFile(const QString& folder) { return folder + QStringLiteral("/recent-patterns"); }

QStringList readRecent(const QString& file) {
    QStringList paths;
    // Read only when a regular file, without blocking: a pipe or a device in its place is ignored
    // with one line on stderr.
    const std::optional<std::string> content =
        files::readSmallFile(QFile::encodeName(file).toStdString(), static_cast<std::size_t>(MaxRecentBytes));
    if (!content) return paths;
    const QByteArray bytes = QByteArray::fromStdString(*content);
    for (const QByteArray& line : bytes.split('\n')) {
        const QString path = QFile::decodeName(line);
        // The empty piece after the last newline fails the slash test, so it adds nothing.
        if (path.startsWith(QLatin1Char('/')) && !paths.contains(path)) paths.append(path);
        if (paths.size() == RecentLimit) break;
    }
    return paths;
}

QString writeRecent(const QString& file, const QStringList& paths) {
    QByteArray bytes;
    for (const QString& path : paths) bytes += QFile::encodeName(path) + '\n';
    pattern::AtomicFile out(file);
    // The first failure skips the remaining calls, and problem() then says what went wrong.
    if (!out.open() || !out.write(bytes.constData(), bytes.size()) || !out.commit()) return out.problem();
    return QString();
}

QStringList withRecent(QStringList paths, const QString& path) {
    if (path.contains(QLatin1Char('\n'))) return paths;  // one path a line: such a name cannot be listed
    paths.removeAll(path);
    paths.prepend(path);
    while (paths.size() > RecentLimit) paths.removeLast();
    return paths;
}

}  // namespace edit
