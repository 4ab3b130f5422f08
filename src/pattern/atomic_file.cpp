#include "atomic_file.h"

#include <QDir>
#include <QFile>
#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

namespace pattern {
namespace {

std::atomic<bool> unnamedAllowed{true};

bool sameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// The mode a new file gets from the process's umask (read and restored at once).
mode_t newFileMode() {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

QString shown(const QByteArray& path) { return QDir::toNativeSeparators(QFile::decodeName(path)); }

// What kind of file a status names, for a refusal; empty for a regular file.
QString notRegular(const struct stat& st) {
    if (S_ISREG(st.st_mode)) return QString();
    if (S_ISDIR(st.st_mode)) return QStringLiteral("it is a folder");
    if (S_ISFIFO(st.st_mode)) return QStringLiteral("it is a named pipe, not a regular file");
    if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) return QStringLiteral("it is a device, not a regular file");
    if (S_ISSOCK(st.st_mode)) return QStringLiteral("it is a socket, not a regular file");
    return QStringLiteral("it is not a regular file");
}

// ---- The named temporaries that TERM, INT and HUP remove ----
//
// A fixed table, so that the signal handler only reads memory that is always there: each entry is
// a folder's descriptor and a name in it. An entry is filled before its file is made and emptied
// once the file is gone or has become the target; the handler removes the files of the full ones.

constexpr int TableSize = 16;
constexpr std::size_t NameBytes = 48;  // ".quillora-" + up to 10 digits + "-XXXXXX.tmp" and a NUL
constexpr int Free = 0, Filling = 1, Full = 2;

struct Temporary {
    std::atomic<int> state{Free};
    int dirFd = -1;
    char name[NameBytes] = {};
};

Temporary temporaries[TableSize];
std::mutex tableMutex;  // claims and releases between threads; the handler reads without it
bool handlersInstalled = false;
constexpr int HandledSignals[] = {SIGTERM, SIGINT, SIGHUP};
struct sigaction previousActions[3];

int signalIndex(int sig) {
    for (int i = 0; i < 3; ++i)
        if (HandledSignals[i] == sig) return i;
    return -1;
}

// Async-signal-safe: atomic loads, unlinkat, sigaction and raise. The signal's previous handler
// runs afterwards; where there was none, the signal ends the program as it would have.
extern "C" void removeTemporaries(int sig, siginfo_t* info, void* context) {
    const int savedErrno = errno;
    for (Temporary& t : temporaries)
        if (t.state.load(std::memory_order_acquire) == Full) ::unlinkat(t.dirFd, t.name, 0);
    const int i = signalIndex(sig);
    const struct sigaction& previous = previousActions[i < 0 ? 0 : i];
    if (i >= 0 && (previous.sa_flags & SA_SIGINFO) && previous.sa_sigaction) {
        previous.sa_sigaction(sig, info, context);
    } else if (i >= 0 && previous.sa_handler != SIG_DFL && previous.sa_handler != SIG_IGN) {
        previous.sa_handler(sig);
    } else {
        struct sigaction def {};
        def.sa_handler = SIG_DFL;
        ::sigemptyset(&def.sa_mask);
        ::sigaction(sig, &def, nullptr);
        ::raise(sig);  // delivered with the default action once the handler returns
    }
    errno = savedErrno;
}

// Called with tableMutex held. A signal the process ignores stays ignored.
void installHandlers() {
    if (handlersInstalled) return;
    handlersInstalled = true;
    for (int i = 0; i < 3; ++i) {
        struct sigaction current {};
        if (::sigaction(HandledSignals[i], nullptr, &current) != 0) continue;
        if (!(current.sa_flags & SA_SIGINFO) && current.sa_handler == SIG_IGN) continue;
        previousActions[i] = current;
        struct sigaction ours {};
        ours.sa_sigaction = removeTemporaries;
        ours.sa_flags = SA_SIGINFO | SA_RESTART;
        ::sigemptyset(&ours.sa_mask);
        for (const int other : HandledSignals) ::sigaddset(&ours.sa_mask, other);
        ::sigaction(HandledSignals[i], &ours, nullptr);
    }
}

// Claims an entry for name in the folder dirFd; -1 when the table is full.
int claimTemporary(int dirFd, const QByteArray& name) {
    if (name.size() >= static_cast<qsizetype>(NameBytes)) return -1;
    const std::lock_guard lock(tableMutex);
    installHandlers();
    for (int i = 0; i < TableSize; ++i) {
        Temporary& t = temporaries[i];
        if (t.state.load(std::memory_order_relaxed) != Free) continue;
        t.state.store(Filling, std::memory_order_relaxed);
        t.dirFd = dirFd;
        std::memcpy(t.name, name.constData(), static_cast<std::size_t>(name.size()) + 1);
        t.state.store(Full, std::memory_order_release);
        return i;
    }
    return -1;
}

void releaseTemporary(int& slot) {
    if (slot < 0) return;
    const std::lock_guard lock(tableMutex);
    temporaries[slot].state.store(Free, std::memory_order_release);
    slot = -1;
}

// Whether this process still writes a temporary of that name.
bool ownTemporary(const char* name) {
    const std::lock_guard lock(tableMutex);
    for (const Temporary& t : temporaries)
        if (t.state.load(std::memory_order_acquire) == Full && std::strcmp(t.name, name) == 0) return true;
    return false;
}

QByteArray newTemporaryName() {
    static constexpr char Letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    unsigned char random[6] = {};
    if (::getrandom(random, sizeof random, 0) != sizeof random) {
        // Without the kernel's random source: the time and a counter are unique enough here, as
        // O_EXCL refuses a name that exists.
        static std::atomic<unsigned> counter{0};
        const unsigned long long seed = static_cast<unsigned long long>(std::time(nullptr)) * 2654435761ull + counter++;
        for (int i = 0; i < 6; ++i) random[i] = static_cast<unsigned char>(seed >> (8 * i));
    }
    QByteArray name = ".quillora-" + QByteArray::number(static_cast<qlonglong>(::getpid())) + '-';
    for (const unsigned char r : random) name += Letters[r % (sizeof Letters - 1)];
    return name + ".tmp";
}

// The folder and name a write replaces: the links the target's name is are followed to the file
// they point at (a link to a name not there yet, to that name).
struct Resolved {
    QByteArray dir, name;
    QString problem;
};

Resolved resolve(const QString& target) {
    QByteArray path = QFile::encodeName(target);
    if (path.isEmpty()) return {{}, {}, QStringLiteral("no file is named")};
    if (!path.startsWith('/')) path = QFile::encodeName(QDir::currentPath()) + '/' + path;
    for (int hops = 0;; ++hops) {
        if (hops > 40) return {{}, {}, QStringLiteral("it is a loop of symbolic links")};
        struct stat st {};
        if (::lstat(path.constData(), &st) != 0 || !S_ISLNK(st.st_mode)) break;
        QByteArray link(PATH_MAX, '\0');
        const ssize_t n = ::readlink(path.constData(), link.data(), static_cast<size_t>(link.size()));
        if (n < 0 || n >= link.size())
            return {{},
                    {},
                    QStringLiteral("its symbolic link cannot be read: %1")
                        .arg(qt_error_string(n < 0 ? errno : ENAMETOOLONG))};
        link.truncate(n);
        path = link.startsWith('/') ? link : path.left(path.lastIndexOf('/') + 1) + link;
    }
    const qsizetype slash = path.lastIndexOf('/');
    Resolved r{slash == 0 ? QByteArray("/") : path.left(slash), path.mid(slash + 1), QString()};
    if (r.name.isEmpty() || r.name == "." || r.name == "..") r.problem = QStringLiteral("it is a folder");
    return r;
}

// Looks at the name in the open folder: sets exists (and st) or gives the refusal.
QString lookAtTarget(int dirFd, const QByteArray& name, const ProtectedFiles& keep, bool& exists, struct stat& st) {
    exists = false;
    if (::fstatat(dirFd, name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) return QString();
        return QStringLiteral("it cannot be looked at: %1").arg(qt_error_string(errno));
    }
    if (S_ISLNK(st.st_mode)) return QStringLiteral("it became a symbolic link while it was written");
    if (const QString kind = notRegular(st); !kind.isEmpty()) return kind;
    exists = true;
    struct stat parent {};
    if (::fstat(dirFd, &parent) != 0)
        return QStringLiteral("its folder cannot be looked at: %1").arg(qt_error_string(errno));
    return keep.problemFor(st, parent.st_dev, parent.st_ino);
}

int openFolder(const QByteArray& dir) { return ::open(dir.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); }

// The folder a file is written in: a folder one may write in but not list is still used by name
// (only its flush and the clearing of old temporaries need it readable).
int openTargetFolder(const QByteArray& dir) {
    const int fd = openFolder(dir);
    if (fd >= 0 || errno != EACCES) return fd;
    return ::open(dir.constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
}

// Whether a folder's name of this entry is the target: a hard link of it (only worth looking for
// when the target has more than one name) or a symbolic link to it.
bool entryIsTarget(int dirFd, const struct dirent& e, const struct stat& target, bool sameDevice) {
    struct stat st {};
    switch (e.d_type) {
        case DT_LNK:
        case DT_UNKNOWN: return ::fstatat(dirFd, e.d_name, &st, 0) == 0 && sameFile(st, target);
        case DT_REG:
            return sameDevice && target.st_nlink > 1 && ::fstatat(dirFd, e.d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                   sameFile(st, target);
        default: return false;
    }
}

bool folderHolds(const QString& folder, const struct stat& target, dev_t parentDev, ino_t parentIno) {
    const int fd = openFolder(QFile::encodeName(folder));
    if (fd < 0) return false;
    struct stat self {};
    if (::fstat(fd, &self) != 0) {
        ::close(fd);
        return false;
    }
    if (self.st_dev == parentDev && self.st_ino == parentIno) {
        ::close(fd);
        return true;
    }
    DIR* d = ::fdopendir(fd);
    if (!d) {
        ::close(fd);
        return false;
    }
    bool found = false;
    while (!found) {
        const struct dirent* e = ::readdir(d);
        if (!e) break;
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
        found = entryIsTarget(fd, *e, target, self.st_dev == target.st_dev);
    }
    ::closedir(d);
    return found;
}

}  // namespace

// ---- Protected files ----

ProtectedFiles& ProtectedFiles::file(const QString& path, const QString& why) {
    if (!path.isEmpty()) entries_.push_back({path, why, false});
    return *this;
}

ProtectedFiles& ProtectedFiles::folder(const QString& path, const QString& why) {
    if (!path.isEmpty()) entries_.push_back({path, why, true});
    return *this;
}

QString ProtectedFiles::problemFor(const struct stat& target, dev_t parentDev, ino_t parentIno) const {
    for (const Entry& e : entries_) {
        if (e.folder) {
            if (folderHolds(e.path, target, parentDev, parentIno)) return e.why;
        } else {
            struct stat st {};
            if (::stat(QFile::encodeName(e.path).constData(), &st) == 0 && sameFile(st, target)) return e.why;
        }
    }
    return QString();
}

QString replaceProblem(const QString& target, const ProtectedFiles& keep) {
    const Resolved r = resolve(target);
    if (!r.problem.isEmpty()) return r.problem;
    const int dirFd = openTargetFolder(r.dir);
    if (dirFd < 0) return QStringLiteral("cannot write in the folder %1: %2").arg(shown(r.dir), qt_error_string(errno));
    bool exists = false;
    struct stat st {};
    const QString problem = lookAtTarget(dirFd, r.name, keep, exists, st);
    ::close(dirFd);
    return problem;
}

QString writeFileSafely(const QString& target, const QByteArray& bytes, const ProtectedFiles& keep) {
    AtomicFile file(target, keep);
    if (!file.open() || !file.write(bytes.constData(), bytes.size()) || !file.commit()) return file.problem();
    return QString();
}

void setUnnamedTemporaries(bool allowed) { unnamedAllowed.store(allowed); }

bool isTemporaryName(const QByteArray& name, pid_t* pid) {
    static const QByteArray Prefix(".quillora-"), Suffix(".tmp");
    if (!name.startsWith(Prefix) || !name.endsWith(Suffix)) return false;
    const QByteArray middle = name.mid(Prefix.size(), name.size() - Prefix.size() - Suffix.size());
    const qsizetype dash = middle.indexOf('-');
    if (dash < 1 || dash > 10 || middle.size() - dash - 1 != 6) return false;
    for (qsizetype i = 0; i < middle.size(); ++i) {
        const char c = middle[i];
        const bool digit = c >= '0' && c <= '9';
        const bool alnum = digit || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
        if (i < dash ? !digit : i > dash && !alnum) return false;
    }
    bool ok = false;
    const qlonglong number = middle.left(dash).toLongLong(&ok);
    if (!ok || number <= 0 || number > INT_MAX) return false;
    if (pid) *pid = static_cast<pid_t>(number);
    return true;
}

int clearStaleTemporaries(int dirFd) {
    const int fd = ::openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return 0;
    DIR* d = ::fdopendir(fd);
    if (!d) {
        ::close(fd);
        return 0;
    }
    struct timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    int removed = 0;
    while (const struct dirent* e = ::readdir(d)) {
        pid_t pid = 0;
        if (e->d_name[0] != '.' || !isTemporaryName(QByteArray(e->d_name), &pid)) continue;
        struct stat st {};
        if (::fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid())
            continue;
        // A writer that is gone: another process whose number no process has now, or this one when it
        // writes no such file (its number was another program's before).
        const bool writerGone = pid == ::getpid() ? !ownTemporary(e->d_name) : (::kill(pid, 0) != 0 && errno == ESRCH);
        const bool untouched = now.tv_sec - st.st_mtim.tv_sec > StaleMinutes * 60;
        if ((writerGone || untouched) && ::unlinkat(fd, e->d_name, 0) == 0) ++removed;
    }
    ::closedir(d);
    return removed;
}

// ---- The file ----

AtomicFile::AtomicFile(QString target, ProtectedFiles keep) : target_(std::move(target)), keep_(std::move(keep)) {}

AtomicFile::~AtomicFile() {
    if (fd_ >= 0) ::close(fd_);
    dropTemporary();
    if (dirFd_ >= 0) ::close(dirFd_);
}

void AtomicFile::dropTemporary() {
    if (!committed_ && !tempName_.isEmpty()) ::unlinkat(dirFd_, tempName_.constData(), 0);
    releaseTemporary(slot_);
    tempName_.clear();
}

QString AtomicFile::temporaryPath() const {
    return tempName_.isEmpty() ? QString() : QFile::decodeName(dir_ + '/' + tempName_);
}

bool AtomicFile::fail(const QString& what, int error) {
    problem_ = error ? what + QStringLiteral(": ") + qt_error_string(error) : what;
    return false;
}

bool AtomicFile::open() {
    if (fd_ >= 0 || dirFd_ >= 0) return fail(QStringLiteral("the file is open already"), 0);
    const Resolved r = resolve(target_);
    if (!r.problem.isEmpty()) return fail(r.problem, 0);
    dir_ = r.dir;
    name_ = r.name;
    dirFd_ = openTargetFolder(dir_);
    if (dirFd_ < 0) return fail(QStringLiteral("cannot write in the folder %1").arg(shown(dir_)), errno);
    struct stat old {};
    if (const QString refused = lookAtTarget(dirFd_, name_, keep_, existed_, old); !refused.isEmpty())
        return fail(refused, 0);
    dev_ = old.st_dev;
    ino_ = old.st_ino;
    clearStaleTemporaries(dirFd_);
    // The replacement keeps the permissions of the file it replaces; a new file gets the usual ones.
    const mode_t mode = existed_ ? (old.st_mode & 07777) : newFileMode();
    // An unnamed file needs /proc to be given a name at the end.
    if (unnamedAllowed.load() && ::access("/proc/self/fd", X_OK) == 0) {
        fd_ = ::openat(dirFd_, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
        if (fd_ < 0 && errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)
            return fail(QStringLiteral("cannot write in the folder %1").arg(shown(dir_)), errno);
    }
    if (fd_ < 0 && !openNamed()) return false;
    ::fchmod(fd_, mode);
    return true;
}

bool AtomicFile::openNamed() {
    for (int attempt = 0; attempt < 100; ++attempt) {
        tempName_ = newTemporaryName();
        slot_ = claimTemporary(dirFd_, tempName_);
        if (slot_ < 0) {
            tempName_.clear();
            return fail(QStringLiteral("cannot write in the folder %1: too many files are being written at once")
                            .arg(shown(dir_)),
                        0);
        }
        fd_ = ::openat(dirFd_, tempName_.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd_ >= 0) return true;
        const int error = errno;
        releaseTemporary(slot_);
        tempName_.clear();
        if (error != EEXIST) return fail(QStringLiteral("cannot write in the folder %1").arg(shown(dir_)), error);
    }
    return fail(QStringLiteral("cannot write in the folder %1").arg(shown(dir_)), EEXIST);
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
    if (fd_ < 0 || committed_) return false;
    if (::fsync(fd_) != 0) return fail(QStringLiteral("cannot write %1").arg(target_), errno);
    // An unnamed file is given its name through its descriptor: closed only once it has one.
    const bool done = placeTarget();
    ::close(fd_);
    fd_ = -1;
    if (!done) return false;
    // The new name itself reaches the disk with the folder.
    ::fsync(dirFd_);
    return true;
}

// Puts the complete file in the target's place. The name is looked at again first: whatever took
// its place since open() is checked as the target was, and a name that is still free is taken only
// if it still is, so a file or a pipe made there meanwhile is never replaced unchecked.
bool AtomicFile::placeTarget() {
    for (int attempt = 0; attempt < 5; ++attempt) {
        struct stat now {};
        bool exists = ::fstatat(dirFd_, name_.constData(), &now, AT_SYMLINK_NOFOLLOW) == 0;
        if (exists && !(existed_ && S_ISREG(now.st_mode) && now.st_dev == dev_ && now.st_ino == ino_)) {
            if (const QString refused = lookAtTarget(dirFd_, name_, keep_, exists, now); !refused.isEmpty())
                return fail(refused, 0);
            if (!exists) continue;  // gone again meanwhile: looked at once more
        }
        if (!exists && tempName_.isEmpty()) {
            // An unnamed file takes the free name directly, and only while it is free.
            if (::linkat(AT_FDCWD, procPath().constData(), dirFd_, name_.constData(), AT_SYMLINK_FOLLOW) == 0)
                return placed();
            if (errno == EEXIST) continue;
            return fail(QStringLiteral("cannot write %1").arg(target_), errno);
        }
        // An unnamed file is given a temporary name first, then renamed over the target.
        if (tempName_.isEmpty() && !nameUnnamed()) return false;
        if (!exists) {
            if (::renameat2(dirFd_, tempName_.constData(), dirFd_, name_.constData(), RENAME_NOREPLACE) == 0)
                return placed();
            if (errno == EEXIST) continue;
            if (errno != EINVAL && errno != ENOSYS)
                return fail(QStringLiteral("cannot replace %1").arg(target_), errno);
            // A file system without the no-replace rename: the plain one, just after the look.
        }
        if (::renameat(dirFd_, tempName_.constData(), dirFd_, name_.constData()) != 0)
            return fail(QStringLiteral("cannot replace %1").arg(target_), errno);
        return placed();
    }
    return fail(QStringLiteral("cannot replace %1: its name keeps changing while it is written").arg(target_), 0);
}

QByteArray AtomicFile::procPath() const { return "/proc/self/fd/" + QByteArray::number(fd_); }

bool AtomicFile::nameUnnamed() {
    for (int n = 0; n < 100; ++n) {
        tempName_ = newTemporaryName();
        slot_ = claimTemporary(dirFd_, tempName_);
        if (slot_ < 0) {
            tempName_.clear();
            return fail(QStringLiteral("cannot replace %1: too many files are being written at once").arg(target_), 0);
        }
        if (::linkat(AT_FDCWD, procPath().constData(), dirFd_, tempName_.constData(), AT_SYMLINK_FOLLOW) == 0)
            return true;
        const int error = errno;
        releaseTemporary(slot_);
        tempName_.clear();
        if (error != EEXIST) return fail(QStringLiteral("cannot write %1").arg(target_), error);
    }
    return fail(QStringLiteral("cannot write %1").arg(target_), EEXIST);
}

bool AtomicFile::placed() {
    committed_ = true;
    releaseTemporary(slot_);
    tempName_.clear();
    return true;
}

}  // namespace pattern
