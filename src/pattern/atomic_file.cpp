#include "atomic_file.h"

#include <QDir>
#include <QFileInfo>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace pattern {
namespace {

// A symbolic link is kept: the file it points at is the one replaced.
QString resolvedTarget(const QString& target) {
    const QFileInfo info(target);
    if (info.isSymLink() && !info.symLinkTarget().isEmpty()) return info.symLinkTarget();
    return info.absoluteFilePath();
}

// The mode a new file gets from the process's umask (read and restored at once).
mode_t newFileMode() {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

}  // namespace

AtomicFile::AtomicFile(QString target) : target_(resolvedTarget(target)) {}

AtomicFile::~AtomicFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!committed_ && !temp_.isEmpty()) ::unlink(QFile::encodeName(temp_).constData());
}

bool AtomicFile::fail(const QString& what, int error) {
    problem_ = what + QStringLiteral(": ") + qt_error_string(error);
    return false;
}

bool AtomicFile::open() {
    const QFileInfo info(target_);
    QByteArray pattern = QFile::encodeName(info.absolutePath() + QStringLiteral("/.") + info.fileName() +
                                           QStringLiteral(".XXXXXX"));
    fd_ = ::mkstemp(pattern.data());
    if (fd_ < 0) return fail(QStringLiteral("cannot write in the folder %1").arg(QDir::toNativeSeparators(info.absolutePath())), errno);
    temp_ = QFile::decodeName(pattern);
    // The replacement keeps the permissions of the file it replaces; a new file gets the usual ones.
    struct stat old {};
    const mode_t mode = ::stat(QFile::encodeName(target_).constData(), &old) == 0 ? (old.st_mode & 07777) : newFileMode();
    ::fchmod(fd_, mode);
    return true;
}

bool AtomicFile::write(const char* data, qint64 size) {
    while (size > 0) {
        const ssize_t n = ::write(fd_, data, static_cast<size_t>(size));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return fail(QStringLiteral("cannot write %1").arg(target_), n < 0 ? errno : ENOSPC);
        data += n;
        size -= n;
    }
    return true;
}

void AtomicFile::startWriteback() {
#if defined(__linux__)
    if (fd_ >= 0) ::sync_file_range(fd_, 0, 0, SYNC_FILE_RANGE_WRITE);
#endif
}

bool AtomicFile::commit() {
    if (fd_ < 0) return false;
    if (::fsync(fd_) != 0) return fail(QStringLiteral("cannot write %1").arg(target_), errno);
    const int closed = ::close(fd_);
    fd_ = -1;
    if (closed != 0) return fail(QStringLiteral("cannot write %1").arg(target_), errno);
    if (::rename(QFile::encodeName(temp_).constData(), QFile::encodeName(target_).constData()) != 0)
        return fail(QStringLiteral("cannot replace %1").arg(target_), errno);
    committed_ = true;
    // The rename itself reaches the disk with the folder.
    const int dir = ::open(QFile::encodeName(QFileInfo(target_).absolutePath()).constData(), O_RDONLY | O_DIRECTORY);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return true;
}

}  // namespace pattern
