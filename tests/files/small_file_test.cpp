// The program's own small files are read only when they are regular files, never past a bound, and
// without waiting on whatever else stands at their place.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>
#include <string>

#include "files/small_file.h"

namespace {

struct Folder {
    Folder() {
        char name[] = "/tmp/quillora-small-XXXXXX";
        path = mkdtemp(name);
    }
    ~Folder() { (void)!std::system(("rm -rf '" + path + "'").c_str()); }
    std::string path;
};

void write(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

struct Outcome {
    std::optional<std::string> text;
    std::string err;
};

// Reads `path` on a thread of its own, so that a read that waits for ever fails the test instead of
// hanging it: the limit is far beyond what a read of a few bytes takes on any machine.
Outcome readWithin(const std::string& path, std::size_t limit = files::SmallFileLimit) {
    testing::internal::CaptureStderr();
    auto pending = std::async(std::launch::async, [&] { return files::readSmallFile(path, limit); });
    if (pending.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
        testing::internal::GetCapturedStderr();
        ADD_FAILURE() << "the read of " << path << " did not come back";
        std::_Exit(1);  // the thread cannot be stopped
    }
    Outcome o;
    o.text = pending.get();
    o.err = testing::internal::GetCapturedStderr();
    return o;
}

TEST(SmallFile, ARegularFileIsReadWholeUpToTheBound) {
    Folder folder;
    const std::string limit8(8, 'x');
    struct Case {
        const char* name;
        std::string content;
    };
    for (const Case& c : {Case{"number", "16\n"}, Case{"empty", ""}, Case{"binary", std::string("a\0b\xff", 4)},
                          Case{"just fits", limit8}}) {
        SCOPED_TRACE(c.name);
        const std::string path = folder.path + "/" + c.name;
        write(path, c.content);
        const Outcome o = readWithin(path, 8);
        ASSERT_TRUE(o.text.has_value()) << o.err;
        EXPECT_EQ(*o.text, c.content);
        EXPECT_EQ(o.err, "");
    }
    // Through a link to it, too.
    ASSERT_EQ(symlink((folder.path + "/number").c_str(), (folder.path + "/link").c_str()), 0);
    EXPECT_EQ(readWithin(folder.path + "/link").text, "16\n");
}

TEST(SmallFile, NoFileIsNoneWithoutAWord) {
    Folder folder;
    ASSERT_EQ(symlink((folder.path + "/gone").c_str(), (folder.path + "/dangling").c_str()), 0);
    for (const std::string name : {"/missing", "/dangling", "/no/such/folder/file"}) {
        SCOPED_TRACE(name);
        const Outcome o = readWithin(folder.path + name);
        EXPECT_FALSE(o.text.has_value());
        EXPECT_EQ(o.err, "");
    }
    EXPECT_FALSE(readWithin("").text.has_value());
}

// A FIFO with no writer would block an ordinary open for ever; /dev/zero would feed a reader without
// end; a folder or a larger file is no state. Each is ignored with one line naming it.
TEST(SmallFile, AnythingElseIsIgnoredWithOneLineOnStderr) {
    Folder folder;
    ASSERT_EQ(mkfifo((folder.path + "/fifo").c_str(), 0600), 0);
    ASSERT_EQ(symlink("/dev/zero", (folder.path + "/zero").c_str()), 0);
    ASSERT_EQ(symlink((folder.path + "/fifo").c_str(), (folder.path + "/to-fifo").c_str()), 0);
    ASSERT_EQ(mkdir((folder.path + "/folder").c_str(), 0700), 0);
    write(folder.path + "/large", std::string(files::SmallFileLimit + 1, '7'));
    struct Case {
        std::string path;
        const char* why;
    };
    for (const Case& c : {Case{folder.path + "/fifo", "a FIFO, not a regular file"},
                          Case{folder.path + "/to-fifo", "a FIFO, not a regular file"},
                          Case{folder.path + "/zero", "a device, not a regular file"},
                          Case{"/dev/null", "a device, not a regular file"},
                          Case{folder.path + "/folder", "a folder, not a regular file"},
                          Case{folder.path + "/large", "larger than 65536 bytes"}}) {
        SCOPED_TRACE(c.path);
        const Outcome o = readWithin(c.path);
        EXPECT_FALSE(o.text.has_value());
        EXPECT_EQ(o.err, "quillora: ignoring " + c.path + ": " + c.why + "\n");
    }
}

TEST(SmallFile, AFileThatCannotBeReadIsIgnoredWithItsReason) {
    if (geteuid() == 0) GTEST_SKIP() << "root reads a file whatever its mode";
    Folder folder;
    const std::string path = folder.path + "/locked";
    write(path, "16\n");
    ASSERT_EQ(chmod(path.c_str(), 0), 0);
    const Outcome o = readWithin(path);
    EXPECT_FALSE(o.text.has_value());
    EXPECT_EQ(o.err, "quillora: ignoring " + path + ": Permission denied\n");
}

}  // namespace
