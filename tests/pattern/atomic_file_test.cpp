// Safe writes: what they refuse to replace (anything but a regular file, protected files under any
// name), what they do through links, and that nothing they write stays behind once the writer
// ends, however it ends.
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <csignal>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include "pattern/atomic_file.h"

namespace {

using pattern::AtomicFile;
using pattern::ProtectedFiles;

// Drives safe writes against real files in temporary folders and compares what the folders hold
// before and after. A write goes through an AtomicFile, which is opened, written and then
// committed, or dropped to abandon it; writeFileSafely does the same in one call and answers with
// an empty string or the problem. Most tests run their cases twice, with unnamed and with named
// temporaries, through a switch that lives outside the fixture and so is reset around each test.
// The signal tests put the writer in a process of its own, since the signal has to end it.
QByteArray bytes(const QString& path) { return QFile::encodeName(path); }

// A file that cannot be opened reads as a marker text, not as an empty array, so a missing file
// cannot pass for an empty one in a comparison.
QByteArray readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
}

// A failed ASSERT returns from this helper only; the calling test is marked as failed but runs on.
// The file is closed when f goes out of scope, so its contents can be read as soon as this
// returns.
void writeText(const QString& path, const QByteArray& text) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << path.toStdString();
    f.write(text);
}

// What a folder holds: for each name its kind, inode and, for a regular file, its contents.
std::map<QString, QString> snapshot(const QString& folder) {
    std::map<QString, QString> out;
    // The System filter is what lists pipes, device nodes and links that lead nowhere; without it
    // a change to one of those would not show in the map.
    for (const QString& name :
         QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)) {
        const QString path = folder + QLatin1Char('/') + name;
        // lstat describes a link itself, not what it points at, so a link that was replaced by a
        // regular file shows up as a new kind and inode.
        struct stat st {};
        ::lstat(bytes(path).constData(), &st);
        // The mode is written in octal with its type bits, so a plain 0644 file starts with
        // "100644:". The inode tells a replaced file from an untouched one even where both have
        // the same contents.
        QString what = QStringLiteral("%1:%2").arg(st.st_mode, 0, 8).arg(st.st_ino);
        // Only regular files are read: opening a pipe for reading would block until somebody
        // opened it for writing.
        if (S_ISREG(st.st_mode)) what += QLatin1Char(':') + QString::fromLatin1(readAll(path).toHex());
        out[name] = what;
    }
    return out;
}

// The unnamed temporaries are tried first unless a test turns them off; each test starts with
// them on.
struct SafeWrites : ::testing::Test {
    QTemporaryDir root;
    // The switch outlives a single test, so it is set before each one and again afterwards; a test
    // that skips or fails halfway through a named pass then leaves nothing to the next.
    SafeWrites() { pattern::setUnnamedTemporaries(true); }
    ~SafeWrites() override { pattern::setUnnamedTemporaries(true); }
    QString path(const QString& name) const { return root.filePath(name); }
    void makeFolder(const QString& name) const { QDir(root.path()).mkpath(name); }
    // The target is stored as given, so a relative one is resolved from the folder of the link,
    // not from root: "../sounds/kick.wav" under work/ leads to sounds/kick.wav.
    void link(const QString& to, const QString& name) const {
        ASSERT_EQ(::symlink(bytes(to).constData(), bytes(path(name)).constData()), 0) << name.toStdString();
    }
    // Unlike link(), both names are taken relative to root, and the first must exist already.
    // Afterwards the two names share one inode and neither is the original.
    void hardLink(const QString& from, const QString& name) const {
        ASSERT_EQ(::link(bytes(path(from)).constData(), bytes(path(name)).constData()), 0) << name.toStdString();
    }
};

// Each case goes through the three ways in, replaceProblem, writeFileSafely and AtomicFile::open,
// and all must give the same text. The folders are compared once at the end, after both temporary
// modes.
TEST_F(SafeWrites, RefuseAnythingButARegularFileAndEveryNameOfAProtectedOneChangingNothing) {
    // work/ holds the pattern and the names that lead to protected files; sounds/ is the sample
    // folder, one of whose links points at a file elsewhere/.
    for (const char* folder : {"work", "sounds", "elsewhere"}) makeFolder(QLatin1String(folder));
    writeText(path("work/song.quillora"), "the pattern");
    writeText(path("sounds/kick.wav"), "a sample");
    writeText(path("elsewhere/linked.wav"), "a sample through a link");
    link(QStringLiteral("../elsewhere/linked.wav"), QStringLiteral("sounds/linked.wav"));
    link(QStringLiteral("song.quillora"), QStringLiteral("work/song-link"));
    hardLink(QStringLiteral("work/song.quillora"), QStringLiteral("work/song-hard"));
    link(QStringLiteral("../sounds/kick.wav"), QStringLiteral("work/kick-link.wav"));
    hardLink(QStringLiteral("sounds/kick.wav"), QStringLiteral("work/kick-hard.wav"));
    ASSERT_EQ(::mkfifo(bytes(path("work/fifo")).constData(), 0644), 0);
    link(QStringLiteral("fifo"), QStringLiteral("work/fifo-link"));
    // The device: /dev/null itself only where a write that should have been refused could not
    // replace it; as root, a node of the same device made here.
    const bool root = ::geteuid() == 0;
    // This root is the local flag, which hides the fixture's folder of the same name; path() is a
    // member of the fixture and still uses the folder.
    if (root) {
        ASSERT_EQ(::mknod(bytes(path("work/null-node")).constData(), S_IFCHR | 0666, makedev(1, 3)), 0);
    }
    const QString device = root ? path("work/null-node") : QStringLiteral("/dev/null");
    link(device, QStringLiteral("work/null-link"));
    makeFolder(QStringLiteral("work/folder"));
    // The two links point at each other, so following either one ends in an error from the system
    // and not at a file.
    link(QStringLiteral("loop-b"), QStringLiteral("work/loop-a"));
    link(QStringLiteral("loop-a"), QStringLiteral("work/loop-b"));

    // The text given with each rule comes back unchanged as the problem, which is how the cases
    // tell which rule refused a target.
    ProtectedFiles keep;
    keep.file(path("work/song.quillora"), QStringLiteral("it is the pattern"))
        .folder(path("sounds"), QStringLiteral("it is a sample"));

    struct Case {
        const char* target;
        const char* problem;
    };
    // The pattern is reached by its own name, by a path with dot segments, through a symbolic link
    // and by a hard link, so comparing path strings would not be enough. elsewhere/linked.wav lies
    // outside the sample folder but counts as a sample because sounds/linked.wav points at it.
    std::vector<Case> cases = {
        {"work/fifo", "it is a named pipe, not a regular file"},
        {"work/fifo-link", "it is a named pipe, not a regular file"},
        {"work/null-link", "it is a device, not a regular file"},
        {"work/folder", "it is a folder"},
        {"work/folder/", "it is a folder"},
        {"work/loop-a", "it is a loop of symbolic links"},
        {"work/song.quillora", "it is the pattern"},
        {"work/../work/./song.quillora", "it is the pattern"},
        {"work/song-link", "it is the pattern"},
        {"work/song-hard", "it is the pattern"},
        {"sounds/kick.wav", "it is a sample"},
        {"work/kick-link.wav", "it is a sample"},
        {"work/kick-hard.wav", "it is a sample"},
        {"elsewhere/linked.wav", "it is a sample"},
    };
    // The case keeps a bare pointer into this array, so the array must be a named variable that
    // lives as long as the cases do.
    const QByteArray deviceName = device.toLocal8Bit();
    cases.push_back({deviceName.constData(), "it is a device, not a regular file"});

    // Taken after all the setup and before the first attempt, so any difference later comes from a
    // write that was to be refused.
    const auto before = std::make_tuple(snapshot(path("work")), snapshot(path("sounds")), snapshot(path("elsewhere")));
    for (const bool unnamed : {true, false}) {
        pattern::setUnnamedTemporaries(unnamed);
        for (const Case& c : cases) {
            // The device name is absolute and is used as it stands; the other targets are placed
            // under root. The trailing slash of "work/folder/" is kept on the way.
            const QString target = c.target[0] == '/' ? QString::fromLatin1(c.target) : path(QLatin1String(c.target));
            SCOPED_TRACE(std::string(c.target) + (unnamed ? " (unnamed)" : " (named)"));
            EXPECT_EQ(pattern::replaceProblem(target, keep), QLatin1String(c.problem));
            EXPECT_EQ(pattern::writeFileSafely(target, "new contents", keep), QLatin1String(c.problem));
            // The refusal is expected from open(), before anything is written, and a refused file
            // holds no descriptor.
            AtomicFile file(target, keep);
            EXPECT_FALSE(file.open());
            EXPECT_EQ(file.problem(), QLatin1String(c.problem));
            EXPECT_EQ(file.fd(), -1);
        }
    }
    // A temporary left behind by any of the attempts would show here as an extra name, a replaced
    // file as a new inode.
    EXPECT_EQ(std::make_tuple(snapshot(path("work")), snapshot(path("sounds")), snapshot(path("elsewhere"))), before);
    // /dev is not among the folders compared, so the device is looked at on its own; lstat would
    // show a regular file put in its place.
    struct stat node {};
    ASSERT_EQ(::lstat(bytes(device).constData(), &node), 0);
    EXPECT_TRUE(S_ISCHR(node.st_mode));
}

TEST_F(SafeWrites, ReplaceARegularFileWholeKeepingItsModeAndWriteThroughALinkToTheFileItNames) {
    for (const bool unnamed : {true, false}) {
        SCOPED_TRACE(unnamed ? "unnamed" : "named");
        pattern::setUnnamedTemporaries(unnamed);
        // New folders for each pass: the first write needs a name that does not exist yet, and the
        // listings at the end count what this pass alone made.
        QTemporaryDir dir, elsewhere;
        const QString target = dir.filePath(QStringLiteral("out.wav"));

        // A new name, then the same file again, with the mode it was given meanwhile.
        EXPECT_EQ(pattern::writeFileSafely(target, "first"), QString());
        // A replacement is a new file, so the old mode has to be carried over to it. With the
        // common umask of 022 a new file would tend to get 0644, and 0640 tells the two apart.
        ASSERT_EQ(::chmod(bytes(target).constData(), 0640), 0);
        EXPECT_EQ(pattern::writeFileSafely(target, "second"), QString());
        EXPECT_EQ(readAll(target), QByteArray("second"));
        struct stat st {};
        ASSERT_EQ(::stat(bytes(target).constData(), &st), 0);
        // The mask drops the file type and keeps the permission bits: 0100640 becomes 0640.
        EXPECT_EQ(st.st_mode & 07777, 0640u);

        // A link to a file elsewhere stays a link; the file it points at gets the new contents.
        const QString real = elsewhere.filePath(QStringLiteral("real.wav"));
        writeText(real, "old");
        const QString viaLink = dir.filePath(QStringLiteral("link.wav"));
        ASSERT_EQ(::symlink(bytes(real).constData(), bytes(viaLink).constData()), 0);
        EXPECT_EQ(pattern::writeFileSafely(viaLink, "through the link"), QString());
        // This holds only while link.wav is still a link; had the write replaced the link by a
        // file, the target would be empty.
        EXPECT_EQ(QFileInfo(viaLink).symLinkTarget(), real);
        EXPECT_EQ(readAll(real), QByteArray("through the link"));

        // A link to a name not there yet makes that file.
        const QString dangling = dir.filePath(QStringLiteral("dangling.wav"));
        // The relative target is resolved from the folder of the link, so made.wav appears in dir
        // whatever the working folder of the test is.
        ASSERT_EQ(::symlink("made.wav", bytes(dangling).constData()), 0);
        EXPECT_EQ(pattern::writeFileSafely(dangling, "made"), QString());
        EXPECT_EQ(readAll(dir.filePath(QStringLiteral("made.wav"))), QByteArray("made"));

        // The name of a file that has another one (not protected) is replaced; the other name
        // keeps the old contents, as with any save that replaces the file whole.
        const QString other = dir.filePath(QStringLiteral("other-name.wav"));
        // At this point both names share the inode that holds "second". Replacing target gives
        // that name a new inode, and other-name.wav is left with the old one.
        ASSERT_EQ(::link(bytes(target).constData(), bytes(other).constData()), 0);
        EXPECT_EQ(pattern::writeFileSafely(target, "third"), QString());
        EXPECT_EQ(readAll(target), QByteArray("third"));
        EXPECT_EQ(readAll(other), QByteArray("second"));

        // A new name in the sample folder is no file of it yet.
        ProtectedFiles keep;
        // The folder is protected before new.wav exists. The first write may make the file and the
        // second is refused with the same keep, so what belongs to the folder is decided at the
        // time of the write.
        keep.folder(elsewhere.path(), QStringLiteral("it is a sample"));
        EXPECT_EQ(pattern::writeFileSafely(elsewhere.filePath(QStringLiteral("new.wav")), "new", keep), QString());
        EXPECT_EQ(pattern::writeFileSafely(elsewhere.filePath(QStringLiteral("new.wav")), "again", keep),
                  QStringLiteral("it is a sample"));

        // The exact list, hidden names included, so that a leftover temporary fails the test as
        // well as a missing file.
        const QStringList names =
            QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
        EXPECT_EQ(names, (QStringList{"dangling.wav", "link.wav", "made.wav", "other-name.wav", "out.wav"}));
        EXPECT_EQ(QDir(elsewhere.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                  (QStringList{"new.wav", "real.wav"}));
    }
}

TEST_F(SafeWrites, WhileWritingTheTargetIsUntouchedAndOnlyANamedTemporaryIsSeenBesideIt) {
    const QString target = path("song.quillora");
    writeText(target, "old");
    for (const bool unnamed : {true, false}) {
        SCOPED_TRACE(unnamed ? "unnamed" : "named");
        pattern::setUnnamedTemporaries(unnamed);
        {
            // The inner block is what abandons the write: file goes out of scope without a
            // commit(), and its destructor has to remove any temporary.
            AtomicFile file(target);
            ASSERT_TRUE(file.open()) << file.problem().toStdString();
            ASSERT_TRUE(file.write("new", 3));
            // The bytes written so far are in the temporary; the target keeps its old contents
            // until a commit.
            EXPECT_EQ(readAll(target), QByteArray("old"));
            const QStringList names = QDir(root.path()).entryList(QDir::Files | QDir::Hidden);
            if (unnamed) {
                // In unnamed mode a path here means that a named temporary was used instead.
                // Skipping returns from the whole test, so the named pass does not run on such a
                // file system.
                if (!file.temporaryPath().isEmpty()) GTEST_SKIP() << "this file system has no unnamed temporary files";
                EXPECT_EQ(names, QStringList{"song.quillora"});
            } else {
                ASSERT_EQ(names.size(), 2);
                const QString temporary = QFileInfo(file.temporaryPath()).fileName();
                EXPECT_TRUE(names.contains(temporary));
                // The name has to fit the pattern, because that is how a later write recognises a
                // temporary that was left behind.
                EXPECT_TRUE(pattern::isTemporaryName(QFile::encodeName(temporary)));
            }
        }  // abandoned
        EXPECT_EQ(readAll(target), QByteArray("old"));
        EXPECT_EQ(QDir(root.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"song.quillora"});
    }
}

// Each case opens and writes while the name is still acceptable, changes what the name stands for,
// and then commits. What counts is therefore the second look taken by commit(), not the first one
// taken by open().
TEST_F(SafeWrites, ANameThatChangesWhileTheFileIsWrittenIsLookedAtAgainBeforeItIsReplaced) {
    ProtectedFiles keep;
    keep.file(path("pattern"), QStringLiteral("it is the pattern"));
    writeText(path("pattern"), "the pattern");
    struct Case {
        const char* what;
        // A std::function rather than a plain function pointer, because some of the changes
        // capture the fixture to reach path().
        std::function<void(const QString& target)> change;
        const char* problem;  // empty: the write takes the name
    };
    const Case cases[] = {
        {"a pipe made at a free name", [](const QString& t) { ::mkfifo(bytes(t).constData(), 0644); },
         "it is a named pipe, not a regular file"},
        {"the file replaced by a pipe",
         [](const QString& t) {
             ::unlink(bytes(t).constData());
             ::mkfifo(bytes(t).constData(), 0644);
         },
         "it is a named pipe, not a regular file"},
        {"a link to the pattern",
         [this](const QString& t) {
             ::unlink(bytes(t).constData());
             ::symlink(bytes(path("pattern")).constData(), bytes(t).constData());
         },
         "it became a symbolic link while it was written"},
        {"a hard link of the pattern",
         [this](const QString& t) {
             ::unlink(bytes(t).constData());
             ::link(bytes(path("pattern")).constData(), bytes(t).constData());
         },
         "it is the pattern"},
        {"a regular file made at a free name", [](const QString& t) { writeText(t, "made meanwhile"); }, ""},
    };
    // The counter runs on through both passes, so the five cases use out0.wav to out9.wav and no
    // case meets the leavings of another.
    int n = 0;
    for (const bool unnamed : {true, false}) {
        pattern::setUnnamedTemporaries(unnamed);
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (unnamed ? " (unnamed)" : " (named)"));
            const QString target = path(QStringLiteral("out%1.wav").arg(n++));
            // The wording of a case decides its setup: only a text with "free name" in it starts
            // without a target. A new case has to keep to this.
            if (std::string(c.what).find("free name") == std::string::npos) writeText(target, "old");
            AtomicFile file(target, keep);
            ASSERT_TRUE(file.open()) << file.problem().toStdString();
            ASSERT_TRUE(file.write("new", 3));
            const auto before = snapshot(root.path());
            c.change(target);
            // Taken between the change and the commit. A commit that fails must leave the folder
            // exactly like this, with the named temporary, if there is one, still in place until
            // file is destroyed.
            const auto changed = snapshot(root.path());
            const bool done = file.commit();
            // An empty problem text marks a case in which the commit should succeed.
            EXPECT_EQ(done, *c.problem == 0) << file.problem().toStdString();
            if (*c.problem) {
                EXPECT_EQ(file.problem(), QLatin1String(c.problem));
                EXPECT_EQ(snapshot(root.path()), changed);
            } else {
                EXPECT_EQ(readAll(target), QByteArray("new"));
            }
            // The lambdas do not check their system calls; this shows that the change really took
            // place, without which the case would prove nothing.
            EXPECT_NE(before, changed);
        }
    }
    EXPECT_EQ(readAll(path("pattern")), QByteArray("the pattern"));
    // Every AtomicFile of the loop is gone by now, so the failed commits must have lost their
    // temporaries too.
    for (const QString& name : QDir(root.path()).entryList(QDir::Files | QDir::Hidden | QDir::System))
        EXPECT_FALSE(pattern::isTemporaryName(QFile::encodeName(name))) << name.toStdString();
}

TEST(TemporaryNames, OnlyTheProgramsOwnPatternIsTakenForOne) {
    struct Case {
        const char* name;
        bool ours;
        pid_t pid;
    };
    // A name is accepted with a process number above zero that fits pid_t, then exactly six
    // letters or digits, then ".tmp" and nothing more. 99999999999 is all digits but too large for
    // a 32-bit number.
    const Case cases[] = {
        {".quillora-4242-Ab12Cd.tmp", true, 4242},
        {".quillora-1-zzzzzz.tmp", true, 1},
        {".quillora-4242-Ab12C.tmp", false, 0},    // five letters
        {".quillora-4242-Ab12Cde.tmp", false, 0},  // seven
        {".quillora-42x2-Ab12Cd.tmp", false, 0},
        {".quillora--Ab12Cd.tmp", false, 0},
        {".quillora-0-Ab12Cd.tmp", false, 0},
        {".quillora-99999999999-Ab12Cd.tmp", false, 0},
        {".quillora-4242-Ab_2Cd.tmp", false, 0},
        {"quillora-4242-Ab12Cd.tmp", false, 0},
        {".quillora-4242-Ab12Cd.tmp~", false, 0},
        {".song.quillora.Ab12Cd", false, 0},  // what an earlier version left: it cannot be told from a user's file
    };
    for (const Case& c : cases) {
        // Set back for each case, so that a number left over from the case before cannot satisfy
        // the check.
        pid_t pid = 0;
        EXPECT_EQ(pattern::isTemporaryName(c.name, &pid), c.ours) << c.name;
        if (c.ours) {
            EXPECT_EQ(pid, c.pid) << c.name;
        }
    }
}

// A number no process has: above the highest the kernel hands out.
pid_t numberOfNoProcess() {
    QFile f(QStringLiteral("/proc/sys/kernel/pid_max"));
    // Used when the file under /proc cannot be read; the result is then 4194305.
    long max = 4194304;
    if (f.open(QIODevice::ReadOnly)) max = f.readAll().trimmed().toLong();
    return static_cast<pid_t>(max + 1);
}

TEST_F(SafeWrites, AWriteClearsOnlyTheAbandonedTemporariesOfItsFolder) {
    // Three kinds of writer for the names below: one that does not exist, one that is running
    // because it started this test, and this process itself.
    const QString gone = QString::number(numberOfNoProcess());
    const QString alive = QString::number(::getppid());
    const QString self = QString::number(::getpid());
    // A temporary this process is writing right now, in the same folder.
    pattern::setUnnamedTemporaries(false);
    // Opened while unnamed temporaries are off, so it has a name that the clearing could find. The
    // switch goes back on afterwards and does not affect a file that is already open.
    AtomicFile writing(path("busy.wav"));
    ASSERT_TRUE(writing.open());
    const QString writingName = QFileInfo(writing.temporaryPath()).fileName();
    pattern::setUnnamedTemporaries(true);

    struct Case {
        QString name;
        enum Kind { File, OldFile, Folder, Link } kind;
        bool removed;
    };
    // "Folder" and "Linked" have six letters on purpose: those names fit the pattern, and only the
    // kind of the entry spares them. "Ab12C" is one letter short and stays although its writer is
    // gone.
    std::vector<Case> cases = {
        {".quillora-" + gone + "-Ab12Cd.tmp", Case::File, true},      // its writer is gone
        {".quillora-" + alive + "-Ab12Cd.tmp", Case::File, false},    // its writer may still write
        {".quillora-" + alive + "-Old123.tmp", Case::OldFile, true},  // nothing wrote it for long
        {".quillora-" + self + "-Ab12Cd.tmp", Case::File, true},      // this process's number, not its file
        {".quillora-" + gone + "-Folder.tmp", Case::Folder, false},
        {".quillora-" + gone + "-Linked.tmp", Case::Link, false},
        {".quillora-" + gone + "-Ab12C.tmp", Case::File, false},
        {".out.wav.Ab12Cd", Case::OldFile, false},
        {"kick.wav", Case::OldFile, false},
    };
    writeText(path("linked-to.wav"), "kept");
    for (const Case& c : cases) {
        const QString p = path(c.name);
        if (c.kind == Case::Folder) makeFolder(c.name);
        else if (c.kind == Case::Link) link(QStringLiteral("linked-to.wav"), c.name);
        else writeText(p, "left");
        if (c.kind == Case::OldFile) {
            // Only the time of the last change is moved, to one minute past the limit of
            // StaleMinutes; UTIME_OMIT leaves the time of access alone.
            const struct timespec times[2] = {{0, UTIME_OMIT}, {::time(nullptr) - (pattern::StaleMinutes + 1) * 60, 0}};
            ASSERT_EQ(::utimensat(AT_FDCWD, bytes(p).constData(), times, 0), 0);
        }
    }
    // The clearing is a side effect of writing some other file in the same folder; nothing here
    // asks for it directly.
    EXPECT_EQ(pattern::writeFileSafely(path("out.wav"), "new"), QString());
    // exists() follows links and answers false for one that leads nowhere, so a link that is still
    // there is counted by isSymLink() too.
    for (const Case& c : cases)
        EXPECT_EQ(QFileInfo::exists(path(c.name)) || QFileInfo(path(c.name)).isSymLink(), !c.removed)
            << c.name.toStdString();
    EXPECT_TRUE(QFileInfo::exists(writing.temporaryPath())) << writingName.toStdString();
    EXPECT_TRUE(QFileInfo::exists(path("linked-to.wav")));
    // Nothing was written to this file, so the commit makes an empty one; it also shows that the
    // clearing did not disturb a write in progress.
    EXPECT_TRUE(writing.commit());
    EXPECT_EQ(readAll(path("busy.wav")), QByteArray(""));

    // Another user's temporary is left to them.
    if (::geteuid() == 0) {
        // The name fits the pattern and its writer is gone, so the owner is the only ground for
        // keeping the file. Giving a file away takes root, hence the condition.
        const QString theirs = path(".quillora-" + gone + "-Theirs.tmp");
        writeText(theirs, "theirs");
        ASSERT_EQ(::chown(bytes(theirs).constData(), 65534, 65534), 0);
        EXPECT_EQ(pattern::writeFileSafely(path("out.wav"), "newer"), QString());
        EXPECT_TRUE(QFileInfo::exists(theirs));
    }
}

struct Holder {
    // The destructor of QProcess kills a process that still runs, so a failed assertion does not
    // leave a holder behind.
    QProcess process;
    QString temporary;  // what it printed
};

// Starts the write holder on target and waits until it holds its write open.
bool startHolder(Holder& h, const QString& target, bool named) {
    h.process.start(QStringLiteral(WRITE_HOLDER),
                    {target, named ? QStringLiteral("named") : QStringLiteral("unnamed")});
    if (!h.process.waitForStarted(30000)) return false;
    // The printed line is the signal that the write is open; a kill sent earlier could hit the
    // holder before it had a temporary. Output may arrive in pieces, so this waits for a whole
    // line, and gives up after 30 seconds without any or when the process ends.
    while (!h.process.canReadLine())
        if (!h.process.waitForReadyRead(30000)) return false;
    h.temporary = QString::fromLocal8Bit(h.process.readLine()).trimmed();
    return true;
}

TEST_F(SafeWrites, EndingTheWriterBySignalLeavesNoTemporaryBehindOrOneTheNextWriteClears) {
    struct Case {
        int signal;
        bool named;
        bool leftUntilNextWrite;
    };
    // SIGKILL cannot be caught, so a named temporary outlives it and waits for the next write. An
    // unnamed one has no name to leave and disappears with the process even then.
    const Case cases[] = {
        {SIGTERM, true, false}, {SIGINT, true, false},   {SIGHUP, true, false},
        {SIGKILL, true, true},  {SIGTERM, false, false}, {SIGKILL, false, false},
    };
    const QString target = path("out.wav");
    writeText(target, "old");
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(::strsignal(c.signal)) + (c.named ? " (named)" : " (unnamed)"));
        Holder h;
        ASSERT_TRUE(startHolder(h, target, c.named)) << h.process.readAllStandardError().toStdString();
        if (c.named) {
            ASSERT_TRUE(QFileInfo::exists(h.temporary)) << h.temporary.toStdString();
        } else if (h.temporary != QLatin1String("unnamed")) {
            GTEST_SKIP() << "this file system has no unnamed temporary files";
        }
        ::kill(static_cast<pid_t>(h.process.processId()), c.signal);
        ASSERT_TRUE(h.process.waitForFinished(30000));
        // Qt reports CrashExit for a process ended by a signal; a handler that cleaned up and then
        // called exit() would give NormalExit.
        EXPECT_EQ(h.process.exitStatus(), QProcess::CrashExit);  // ended by the signal itself
        EXPECT_EQ(readAll(target), QByteArray("old"));
        const QStringList left = QDir(root.path()).entryList(QDir::Files | QDir::Hidden);
        // One file is the target alone; two are the target and the abandoned temporary.
        EXPECT_EQ(left.size(), c.leftUntilNextWrite ? 2 : 1) << left.join(' ').toStdString();
        // The next write in the folder clears what a writer that is gone left.
        EXPECT_EQ(pattern::writeFileSafely(path("other.wav"), "x"), QString());
        EXPECT_EQ(QDir(root.path()).entryList(QDir::Files | QDir::Hidden), (QStringList{"other.wav", "out.wav"}));
        // Without this the next case would start with one file more and its count would be off.
        QFile::remove(path("other.wav"));
    }
}

TEST_F(SafeWrites, ASignalTheProcessIgnoresStaysIgnored) {
    // The holder is started with HUP ignored (as nohup does): it goes on, temporary and all.
    const QString target = path("out.wav");
    Holder h;
    // The modifier runs in the child between fork and exec, and an ignored signal stays ignored
    // across exec, whereas a handler would be reset. It must be set before the process is started.
    h.process.setChildProcessModifier([] { ::signal(SIGHUP, SIG_IGN); });
    ASSERT_TRUE(startHolder(h, target, true));
    ::kill(static_cast<pid_t>(h.process.processId()), SIGHUP);
    // False means that half a second passed and the holder was still running.
    EXPECT_FALSE(h.process.waitForFinished(500));
    EXPECT_TRUE(QFileInfo::exists(h.temporary));
    ::kill(static_cast<pid_t>(h.process.processId()), SIGTERM);
    ASSERT_TRUE(h.process.waitForFinished(30000));
    // Ignoring HUP does not turn off the clearing for other signals: TERM still ends the holder
    // and takes the temporary with it.
    EXPECT_FALSE(QFileInfo::exists(h.temporary));
}

}  // namespace
