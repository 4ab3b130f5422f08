// The output buffer a machine needed last time: where it is kept, what is read back, and that a
// store is whole or nothing.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>
#include <string>

#include "audio/output/buffer_memory.h"

namespace {

// A private folder, removed with what is in it.
struct Folder {
    Folder() {
        char name[] = "/tmp/quillora-memory-XXXXXX";
        path = mkdtemp(name);
    }
    ~Folder() { (void)!std::system(("rm -rf '" + path + "'").c_str()); }
    std::string path;
};

void write(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

// Sets a variable for the test's span (nullptr: unset), and puts it back.
struct Variable {
    Variable(const char* name, const char* value) : name(name) {
        const char* old = std::getenv(name);
        had = old != nullptr;
        if (had) saved = old;
        if (value) setenv(name, value, 1);
        else unsetenv(name);
    }
    ~Variable() {
        if (had) setenv(name.c_str(), saved.c_str(), 1);
        else unsetenv(name.c_str());
    }
    std::string name, saved;
    bool had = false;
};

TEST(BufferMemory, KeptInTheUsersStateFolder) {
    {
        Variable state("XDG_STATE_HOME", "/srv/state");
        Variable home("HOME", "/home/u");
        EXPECT_EQ(audio::bufferMemoryPath(), "/srv/state/quillora/output-buffer-ms");
    }
    {
        Variable state("XDG_STATE_HOME", "relative/state");  // not absolute: ignored
        Variable home("HOME", "/home/u");
        EXPECT_EQ(audio::bufferMemoryPath(), "/home/u/.local/state/quillora/output-buffer-ms");
    }
    Variable state("XDG_STATE_HOME", nullptr);
    Variable home("HOME", nullptr);
    EXPECT_EQ(audio::bufferMemoryPath(), "");
}

TEST(BufferMemory, StoredAndReadBackWithItsFolders) {
    Folder folder;
    const std::string path = folder.path + "/state/quillora/output-buffer-ms";
    EXPECT_FALSE(audio::rememberedBufferMs(path, 5, 80));  // nothing kept yet
    ASSERT_TRUE(audio::rememberBufferMs(path, 16));
    EXPECT_EQ(audio::rememberedBufferMs(path, 5, 80), 16);
    ASSERT_TRUE(audio::rememberBufferMs(path, 32));  // over the old one
    EXPECT_EQ(audio::rememberedBufferMs(path, 5, 80), 32);
    EXPECT_NE(access((path + ".new").c_str(), F_OK), 0);  // nothing left beside it
    struct stat info {};
    ASSERT_EQ(stat((folder.path + "/state/quillora").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
}

TEST(BufferMemory, AnythingButAWholeNumberInRangeIsNone) {
    Folder folder;
    const std::string path = folder.path + "/output-buffer-ms";
    struct Case {
        const char* text;
        bool read;
    };
    for (const Case c :
         {Case{"16\n", true}, Case{"80", true}, Case{"4\n", false}, Case{"81\n", false}, Case{"-16\n", false},
          Case{"16 ms\n", false}, Case{"\n", false}, Case{"99999999999\n", false}, Case{"abc", false}}) {
        SCOPED_TRACE(c.text);
        write(path, c.text);
        EXPECT_EQ(audio::rememberedBufferMs(path, 5, 80).has_value(), c.read);
    }
    EXPECT_FALSE(audio::rememberedBufferMs("", 5, 80));
}

TEST(BufferMemory, AStoreThatCannotBeMadeSaysSoAndLeavesTheOldValue) {
    Folder folder;
    const std::string blocked = folder.path + "/file";
    write(blocked, "not a folder");
    EXPECT_FALSE(audio::rememberBufferMs(blocked + "/quillora/output-buffer-ms", 16));
    EXPECT_FALSE(audio::rememberBufferMs("", 16));
    if (geteuid() == 0) GTEST_SKIP() << "root writes into a read-only folder all the same";
    const std::string path = folder.path + "/kept/output-buffer-ms";
    ASSERT_TRUE(audio::rememberBufferMs(path, 16));
    chmod((folder.path + "/kept").c_str(), 0500);
    EXPECT_FALSE(audio::rememberBufferMs(path, 32));
    EXPECT_EQ(audio::rememberedBufferMs(path, 5, 80), 16);
    chmod((folder.path + "/kept").c_str(), 0700);
}

// What `work` gives, run on a thread of its own so that a call that waits for ever ends the test
// program with a failure instead of hanging it (the limit is far beyond what a call takes).
template <class Work>
auto comesBack(Work work, const char* what) {
    auto pending = std::async(std::launch::async, work);
    if (pending.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
        ADD_FAILURE() << what << " waits on the FIFO";
        std::_Exit(1);  // the thread cannot be stopped
    }
    return pending.get();
}

// A FIFO or a link to /dev/zero at the place of the state file is no buffer: the start neither waits
// on it nor reads without end. A FIFO left at the name of the new file does not hold up a store.
TEST(BufferMemory, ASpecialFileInItsPlaceIsIgnoredAndDoesNotHoldUpAStore) {
    Folder folder;
    const std::string path = folder.path + "/output-buffer-ms";
    ASSERT_EQ(mkfifo((path + ".new").c_str(), 0600), 0);
    EXPECT_TRUE(comesBack([&] { return audio::rememberBufferMs(path, 24); }, "the store"));
    EXPECT_EQ(audio::rememberedBufferMs(path, 5, 80), 24);

    ASSERT_EQ(unlink(path.c_str()), 0);
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(comesBack([&] { return audio::rememberedBufferMs(path, 5, 80); }, "the read"));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "quillora: ignoring " + path + ": a FIFO, not a regular file\n");

    ASSERT_EQ(unlink(path.c_str()), 0);
    ASSERT_EQ(symlink("/dev/zero", path.c_str()), 0);
    EXPECT_FALSE(audio::rememberedBufferMs(path, 5, 80));
}

}  // namespace
