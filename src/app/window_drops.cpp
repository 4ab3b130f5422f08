/*
 * Sorts files dragged over a window into a pattern, a folder or samples and acts on the drop. The
 * event filter classifies the paths while the drag moves and again at the drop, then queues
 * drop(), which classifies them once more and calls an action or copies samples. Copying goes file
 * by file through copyIntoFolder, which fills a nameless or hidden file and links it under a free
 * name. The outcomes are gathered into one closing message.
 */
#include "window_drops.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QMimeData>
#include <QWidget>
#include <cerrno>
#include <cstring>
#include <string>

#include "platform/file_names.h"

namespace app {
namespace {

// A message names at most this many files, and how many more there were.
constexpr int NamesShown = 20;

QString shown(const QString& path) { return platform::displayFileName(QDir::toNativeSeparators(path)); }

QString errorText(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

// The case of the suffix is ignored, so "KICK.WAV" counts as a WAV file.
bool hasSuffix(const QString& file, const char* suffix) {
    return file.endsWith(QLatin1String(suffix), Qt::CaseInsensitive);
}

// Without a slash lastIndexOf gives -1, so mid(0) returns the whole path.
QString fileNameOf(const QString& path) { return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1); }

// With 23 names, the first 20 are joined and " and 3 more" follows.
QString listed(const QStringList& names) {
    QString text = names.mid(0, NamesShown).join(QStringLiteral(", "));
    if (names.size() > NamesShown) text += QStringLiteral(" and %1 more").arg(names.size() - NamesShown);
    return text;
}

// Device and inode together identify a file, so two spellings of a path, or a path through a
// symbolic link, still match.
bool sameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// The n-th name tried for a copy of `name`: the name itself, then "stem (2).wav", "stem (3).wav", ...
QString candidateName(const QString& name, int n) {
    if (n == 1) return name;
    // A dot at index 0 starts no suffix: "kick.wav" splits into "kick" and ".wav", while ".wav" is
    // all stem.
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    const QString stem = dot > 0 ? name.left(dot) : name;
    const QString suffix = dot > 0 ? name.mid(dot) : QString();
    return QStringLiteral("%1 (%2)%3").arg(stem).arg(n).arg(suffix);
}

// Copies from the current offsets to end of file. When a read or write fails, errno is left for
// the caller to report.
bool copyAll(int in, int out) {
    char buffer[1 << 16];
    for (;;) {
        const ssize_t n = ::read(in, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) return true;
        // A write may take only part of the block: if 40000 of 65536 bytes go out, the next round
        // sends the remaining 25536 from buffer + 40000.
        for (ssize_t done = 0; done < n;) {
            const ssize_t w = ::write(out, buffer + done, static_cast<std::size_t>(n - done));
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) return false;
            done += w;
        }
    }
}

}  // namespace

QString copyIntoFolder(const QString& source, const QString& folder, QString* problem) {
    // Every failure leaves through here. `problem` is written unconditionally, so it must not be
    // null; on success it stays untouched.
    const auto fail = [problem](const QString& what) {
        *problem = what;
        return QString();
    };
    // Only a regular file is read, and opening it never waits (a FIFO named like a sample).
    const int in = ::open(platform::encodeFileName(source).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (in < 0) return fail(errorText(errno));
    struct stat info {};
    // The check is made on the open descriptor, not the path, so the file examined is the very one
    // that is read.
    if (::fstat(in, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(in);
        return fail(QStringLiteral("it is not a regular file"));
    }
    const std::string dir = platform::encodeFileName(folder);
    // The copy is written unnamed and given its name only when complete; where the file system
    // has no unnamed files, under a hidden name that is removed once the copy has its own.
    std::string temporary;
    int out = ::open(dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0644);
    // These errors mean that the kernel or file system does not support O_TMPFILE; others, such as
    // a missing permission, are reported as they are.
    if (out < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
        temporary = dir + "/.quillora-copy-XXXXXX";
        // mkstemp replaces the X's in place, so `temporary` then holds the real name for the link
        // and the unlink below.
        out = ::mkstemp(temporary.data());
        // mkstemp creates the file readable by its owner only; this gives the copy ordinary
        // permissions.
        if (out >= 0) ::fchmod(out, 0644);
    }
    if (out < 0) {
        // Saved first, because close may change errno.
        const int error = errno;
        ::close(in);
        return fail(errorText(error));
    }
    // The data is flushed to disk before the file gets its name, so a failed flush also counts as
    // a failed copy.
    const bool copied = copyAll(in, out) && ::fsync(out) == 0;
    const int copyError = errno;
    ::close(in);
    QString taken;
    int linkError = 0;
    if (copied) {
        const QString name = fileNameOf(source);
        // An unnamed file has no path of its own; linkat reaches it by following this /proc link,
        // so `out` must stay open until the loop ends.
        const std::string self = "/proc/self/fd/" + std::to_string(out);
        for (int n = 1; n <= 999 && taken.isEmpty(); ++n) {
            const QString candidate = candidateName(name, n);
            const std::string target = dir + '/' + platform::encodeFileName(candidate);
            // A link never replaces a file: a name that is taken fails and the next one is tried.
            const int linked = temporary.empty()
                                   ? ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, target.c_str(), AT_SYMLINK_FOLLOW)
                                   : ::link(temporary.c_str(), target.c_str());
            if (linked == 0) taken = candidate;
            else if (errno != EEXIST) {
                // Any error but a taken name would not be cured by another name, so the search
                // stops.
                linkError = errno;
                break;
            }
        }
        // No other error was met, so all 999 names were taken.
        if (taken.isEmpty() && linkError == 0) linkError = EEXIST;
    }
    ::close(out);
    // Runs after success and failure alike; a finished copy lives on under its linked name.
    if (!temporary.empty()) ::unlink(temporary.c_str());
    if (!copied) return fail(errorText(copyError));
    if (taken.isEmpty()) return fail(errorText(linkError));
    return taken;
}

WindowDrops::WindowDrops(QWidget& window, platform::Desktop& desktop, Actions actions)
    : QObject(&window), desktop_(desktop), actions_(std::move(actions)) {
    window.setAcceptDrops(true);
    window.installEventFilter(this);
}

QStringList WindowDrops::localFiles(const QMimeData* mime) {
    QStringList files;
    if (!mime || !mime->hasUrls()) return files;
    for (const QUrl& url : mime->urls()) {
        // One remote URL empties the whole result, including local files already gathered, so a
        // mixed drag is refused.
        if (!url.isLocalFile()) return {};
        // The URL's path as bytes, so that a name that is not UTF-8 names the same file.
        files.append(platform::decodeFileName(
            QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1()).toStdString()));
    }
    return files;
}

// The directory test comes first, so a lone folder named "x.wav" is a Folder. Several paths are
// judged by suffix alone; a directory among them is turned down later by copyIntoFolder.
WindowDrops::Kind WindowDrops::kindOf(const QStringList& files) {
    if (files.isEmpty()) return Kind::None;
    if (files.size() == 1) {
        struct stat info {};
        if (::stat(platform::encodeFileName(files[0]).c_str(), &info) == 0 && S_ISDIR(info.st_mode))
            return Kind::Folder;
        if (hasSuffix(files[0], ".quillora")) return Kind::Pattern;
    }
    for (const QString& f : files)
        if (!hasSuffix(f, ".wav")) return Kind::None;
    return Kind::Samples;
}

bool WindowDrops::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
        case QEvent::DragEnter:
        case QEvent::DragMove: {
            // Qt derives the enter and move events from QDropEvent, so one cast serves both.
            auto* drag = static_cast<QDropEvent*>(event);
            if (kindOf(localFiles(drag->mimeData())) == Kind::None) {
                drag->ignore();
            } else {
                // Fixing the action to copy tells the source program that its files were not
                // moved, so it has no cause to delete them.
                drag->setDropAction(Qt::CopyAction);
                drag->accept();
            }
            return true;
        }
        case QEvent::Drop: {
            auto* dropped = static_cast<QDropEvent*>(event);
            const QStringList files = localFiles(dropped->mimeData());
            if (kindOf(files) == Kind::None) {
                dropped->ignore();
                return true;
            }
            dropped->setDropAction(Qt::CopyAction);
            dropped->accept();
            // The list is captured by value because the mime data belongs to the event. With
            // `this` as context, Qt discards the call if the object is destroyed first.
            QMetaObject::invokeMethod(
                this, [this, files] { drop(files); }, Qt::QueuedConnection);
            return true;
        }
        default: return QObject::eventFilter(watched, event);
    }
}

// Classified afresh, since the files may have changed while the call was queued.
void WindowDrops::drop(const QStringList& files) {
    switch (kindOf(files)) {
        case Kind::Pattern: actions_.openPattern(files[0]); return;
        case Kind::Folder: actions_.useSampleFolder(files[0]); return;
        case Kind::Samples: copySamples(files); return;
        case Kind::None: return;
    }
}

void WindowDrops::copySamples(const QStringList& files) {
    const QString folder = actions_.sampleFolder();
    const std::string dir = platform::encodeFileName(folder);
    struct stat folderInfo {};
    if (::stat(dir.c_str(), &folderInfo) != 0 || !S_ISDIR(folderInfo.st_mode) || ::access(dir.c_str(), W_OK) != 0) {
        const int error = errno;
        desktop_.MsgBox(QStringLiteral("The WAV files were not copied: the sample folder %1 cannot be written (%2).")
                            .arg(shown(folder), errorText(error ? error : ENOTDIR)));
        return;
    }
    QStringList copied, already, failed;
    for (const QString& file : files) {
        const QString name = fileNameOf(file);
        // A file of the sample folder itself is there already: nothing to copy.
        const QString parent = file.left(file.lastIndexOf(QLatin1Char('/')));
        struct stat parentInfo {};
        // For "/kick.wav" the parent comes out empty and stands for the root. Comparing inodes
        // also catches a sample folder reached through a link.
        if (::stat(platform::encodeFileName(parent.isEmpty() ? QStringLiteral("/") : parent).c_str(), &parentInfo) ==
                0 &&
            sameFile(parentInfo, folderInfo)) {
            already.append(platform::displayFileName(name));
            continue;
        }
        QString problem;
        const QString taken = copyIntoFolder(file, folder, &problem);
        if (taken.isEmpty()) failed.append(QStringLiteral("%1 (%2)").arg(platform::displayFileName(name), problem));
        else if (taken == name) copied.append(platform::displayFileName(name));
        else
            copied.append(
                QStringLiteral("%1 as %2").arg(platform::displayFileName(name), platform::displayFileName(taken)));
    }
    // Reloaded only if a file was added, and before the message so that the list is already
    // current.
    if (!copied.isEmpty()) actions_.reloadSampleFolder();
    QStringList said;
    if (!copied.isEmpty())
        said.append(QStringLiteral("Copied into the sample folder %1: %2.").arg(shown(folder), listed(copied)));
    if (!already.isEmpty())
        said.append(QStringLiteral("Already in the sample folder %1: %2.").arg(shown(folder), listed(already)));
    if (!failed.isEmpty()) said.append(QStringLiteral("Not copied: %1.").arg(listed(failed)));
    // Each file landed in exactly one of the three lists, so the message has one line for each
    // list that is not empty.
    desktop_.MsgBox(said.join(QLatin1Char('\n')));
}

}  // namespace app
