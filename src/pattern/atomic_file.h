#pragma once
// A file that replaces its target only when it is complete: it is written as a temporary file in
// the target's folder, flushed to disk, and renamed over the target. Until commit() succeeds the
// target is untouched, and a file that is abandoned (destroyed uncommitted) leaves nothing behind.
#include <QString>

namespace pattern {

class AtomicFile {
public:
    explicit AtomicFile(QString target);
    ~AtomicFile();  // removes the temporary file unless committed
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;

    // Creates the temporary file; false (with problem()) when the folder does not allow it.
    bool open();
    int fd() const { return fd_; }
    QString temporaryPath() const { return temp_; }
    // Writes all of data; false on a short write (a full disk).
    bool write(const char* data, qint64 size);
    // Starts writing what is written so far to the disk without waiting for it, so that the flush
    // in commit() has less left to wait for. A hint: commit() still flushes everything.
    void startWriteback();
    // Flushes, closes and renames over the target, then flushes the folder.
    bool commit();
    QString problem() const { return problem_; }

private:
    bool fail(const QString& what, int error);
    QString target_;
    QString temp_;
    int fd_ = -1;
    bool committed_ = false;
    QString problem_;
};

}  // namespace pattern
