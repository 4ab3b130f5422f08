// Telling which server answers the session's PulseAudio socket: the socket is found where a
// PulseAudio client would look for it, and the process listening there is named PipeWire or not.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "sound_server.h"

namespace {

// Sets the variables a test names (nullptr: unset) and puts them back afterwards.
class Environment {
public:
    void set(const char* name, const char* value) {
        const char* old = std::getenv(name);
        saved_.push_back({name, old != nullptr, old ? old : ""});
        if (value) setenv(name, value, 1);
        else unsetenv(name);
    }
    ~Environment() {
        for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
            if (it->had) setenv(it->name.c_str(), it->value.c_str(), 1);
            else unsetenv(it->name.c_str());
        }
    }

private:
    struct Saved {
        std::string name;
        bool had;
        std::string value;
    };
    std::vector<Saved> saved_;
};

TEST(SoundServer, TheSocketIsWhereAPulseAudioClientLooksForIt) {
    struct Case {
        const char* server;
        const char* runtimePath;
        const char* sessionDir;
        const char* expected;
    };
    const Case cases[] = {
        {"unix:/run/a/native", "/r", "/s", "/run/a/native"},
        {"/run/b/native", nullptr, "/s", "/run/b/native"},
        {"tcp:host:4713", nullptr, "/s", ""},                  // another machine's server
        {"/run/a/native /run/b/native", nullptr, "/s", ""},     // a list: whichever answers first
        {nullptr, "/run/pulse", "/s", "/run/pulse/native"},
        {nullptr, nullptr, "/run/user/1000", "/run/user/1000/pulse/native"},
        {nullptr, nullptr, nullptr, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "PULSE_SERVER " << (c.server ? c.server : "(unset)"));
        Environment environment;
        environment.set("PULSE_SERVER", c.server);
        environment.set("PULSE_RUNTIME_PATH", c.runtimePath);
        environment.set("XDG_RUNTIME_DIR", c.sessionDir);
        EXPECT_EQ(audio::pulseSocketPath(), c.expected);
    }
}

// A child process named `name` that listens on a socket at `path` until it is killed.
class Listener {
public:
    Listener(const std::string& path, const char* name) {
        int ready[2];
        if (pipe(ready) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            prctl(PR_SET_NAME, name);
            const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
            const bool ok = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 && listen(fd, 4) == 0;
            const char answer = ok ? 1 : 0;
            (void)!write(ready[1], &answer, 1);
            for (;;) pause();
        }
        char answer = 0;
        close(ready[1]);
        ready_ = read(ready[0], &answer, 1) == 1 && answer == 1;
        close(ready[0]);
    }
    ~Listener() {
        if (pid_ <= 0) return;
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    bool ready() const { return ready_; }

private:
    pid_t pid_ = -1;
    bool ready_ = false;
};

TEST(SoundServer, PipeWireIsToldByTheNameOfTheProcessThatListens) {
    char folder[] = "/tmp/quillora-server-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::string path = std::string(folder) + "/native";
    struct Case {
        const char* name;
        bool pipeWire;
    };
    for (const Case c : {Case{"pipewire-pulse", true}, Case{"pipewire", true}, Case{"pulseaudio", false}}) {
        SCOPED_TRACE(c.name);
        unlink(path.c_str());
        Listener listener(path, c.name);
        ASSERT_TRUE(listener.ready());
        EXPECT_EQ(audio::servedByPipeWire(path), c.pipeWire);

        // The driver is preferred only where the user has named none.
        Environment environment;
        environment.set("PULSE_SERVER", ("unix:" + path).c_str());
        environment.set("SDL_AUDIODRIVER", nullptr);
        EXPECT_EQ(audio::preferredAudioDriver(), c.pipeWire ? "pipewire" : "");
        environment.set("SDL_AUDIODRIVER", "pulseaudio");
        EXPECT_EQ(audio::preferredAudioDriver(), "");
    }
    // Nothing listening: a socket left behind by a server that has gone, or none at all.
    EXPECT_FALSE(audio::servedByPipeWire(path));
    unlink(path.c_str());
    EXPECT_FALSE(audio::servedByPipeWire(path));
    EXPECT_FALSE(audio::servedByPipeWire(""));
    rmdir(folder);
}

}  // namespace
