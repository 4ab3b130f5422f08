#pragma once
// Safe replacement of a file. A write replaces only a regular file, or creates a name that is not
// there yet, and never one of a set of protected files. What is written goes to a temporary file in
// the target's folder that takes the target's place only once it is complete on disk: an unnamed one
// (O_TMPFILE) where the file system allows it, which nothing can leave behind; elsewhere a named one
// that TERM, INT and HUP remove before the program ends, and that a later write in the folder clears
// when its writer is gone. Until commit() succeeds the target is untouched.
//
// A symbolic link is kept: the file it points at is the one checked and replaced.
#include <QByteArray>
#include <QString>
#include <sys/stat.h>
#include <sys/types.h>
#include <vector>

namespace pattern {

// Files a write must never replace: single files (the pattern being exported) and every file of a
// folder (the sample folder). They are compared by device and inode, so another spelling of a
// protected file, a symbolic link to it or a hard link of it is the same file.
class ProtectedFiles {
public:
    // `why` is what a refusal says, e.g. "it is the pattern being exported".
    ProtectedFiles& file(const QString& path, const QString& why);
    // Every file whose name is in the folder, and every file a symbolic link there points at.
    ProtectedFiles& folder(const QString& path, const QString& why);

    // Why the file with this status may not be replaced, or empty. `parentDev`/`parentIno` name the
    // folder the target's name is in.
    QString problemFor(const struct stat& target, dev_t parentDev, ino_t parentIno) const;

private:
    struct Entry {
        QString path;
        QString why;
        bool folder;
    };
    std::vector<Entry> entries_;
};

// Why target may not be replaced, or empty when it may: it must be a regular file, or a name not
// there yet in a folder that is, and none of the protected files.
QString replaceProblem(const QString& target, const ProtectedFiles& keep = {});

// Writes bytes over target as a whole, safely (see AtomicFile). Returns the problem, or an empty
// string on success.
QString writeFileSafely(const QString& target, const QByteArray& bytes, const ProtectedFiles& keep = {});

class AtomicFile {
public:
    explicit AtomicFile(QString target, ProtectedFiles keep = {});
    ~AtomicFile();  // removes the temporary file unless committed
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;

    // Checks the target, clears the folder's abandoned temporary files of this program and creates
    // the temporary file; false (with problem()) when the target may not be replaced or the folder
    // does not allow it. Nothing is changed on a refusal.
    bool open();
    int fd() const { return fd_; }
    // The temporary file's name while it has one (a named temporary), else empty.
    QString temporaryPath() const;
    // Writes all of data; false on a short write (a full disk).
    bool write(const char* data, qint64 size);
    // Starts writing what is written so far to the disk without waiting for it, so that the flush
    // in commit() has less left to wait for. A hint: commit() still flushes everything.
    void startWriteback();
    // Flushes and puts the file in the target's place (the target is checked again first), then
    // flushes the folder.
    bool commit();
    QString problem() const { return problem_; }

private:
    bool fail(const QString& what, int error);
    bool openNamed();
    bool placeTarget();
    bool nameUnnamed();
    bool placed();
    QByteArray procPath() const;
    void dropTemporary();
    QString target_;  // as given, for messages
    ProtectedFiles keep_;
    QByteArray dir_;   // the folder the file is replaced in, links resolved
    QByteArray name_;  // the target's name there
    int dirFd_ = -1;
    int fd_ = -1;
    bool existed_ = false;  // the target was a regular file when opened ...
    dev_t dev_ = 0;         // ... this one
    ino_t ino_ = 0;
    QByteArray tempName_;  // a named temporary's name in dir_, or empty
    int slot_ = -1;        // its entry among the names removed on TERM, INT and HUP
    bool committed_ = false;
    QString problem_;
};

// Whether the unnamed temporary files are tried at all (they are; tests of the named fallback turn
// them off, as a file system without O_TMPFILE would).
void setUnnamedTemporaries(bool allowed);

// The name pattern of this program's named temporary files: ".quillora-PID-XXXXXX.tmp".
bool isTemporaryName(const QByteArray& name, pid_t* pid = nullptr);

// Removes the abandoned temporary files of this program in a folder: only regular files of this
// user with the program's temporary name, whose writer is gone or that nothing has written for
// StaleMinutes. Returns how many were removed.
inline constexpr int StaleMinutes = 15;
int clearStaleTemporaries(int dirFd);

}  // namespace pattern
