// Where a thread may not take real-time scheduling itself, the system's real-time kit is asked for
// it over the system bus. Here the bus is a private dbus-daemon (DBUS_SYSTEM_BUS_ADDRESS points at
// it) and the kit a stand-in on it that records what it is asked and, like the real one, sets the
// thread's scheduling from outside, or refuses.
#include <dbus/dbus.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "audio/time/realtime_kit.h"
#include "audio/time/thread_priority.h"
#include "drop_sys_nice.h"
#include "test_support.h"

// Runs audio::askRealtimeKit and audio::raiseThreadPriority against a private bus and checks what
// they report, what reached the kit and which policy the thread ends with. The fixture starts a
// PrivateBus and points the environment at it; a test then puts a StandInKit on that bus, which
// answers from its own thread. Threads whose scheduling may change are short-lived ones made for
// the purpose. The order matters: bus up, address set, kit name claimed, and only then the
// request.
extern char** environ;

namespace {

using namespace std::chrono_literals;

constexpr const char* kKit = "org.freedesktop.RealtimeKit1";

// A dbus-daemon of the test's own, listening in a scratch folder.
class PrivateBus {
public:
    // Any failure on the way leaves up_ false, which the fixture turns into a skipped test.
    PrivateBus() : folder_(false) {
        const auto socket = std::filesystem::path(folder_.path().toStdString()) / "bus";
        address_ = "unix:path=" + socket.string();
        const auto config = std::filesystem::path(folder_.path().toStdString()) / "bus.conf";
        std::ofstream(config) << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                                 " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                                 "<busconfig><type>session</type><listen>"
                              << address_
                              << "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                                 "<allow send_destination=\"*\"/><allow receive_sender=\"*\"/><allow own=\"*\"/>"
                                 "</policy></busconfig>\n";
        // Kept in a named string because argv points into it until the spawn. With --nofork the
        // spawned process is the daemon itself, so pid_ is the one to signal and reap.
        const std::string configArg = "--config-file=" + config.string();
        char* argv[] = {const_cast<char*>("dbus-daemon"),     const_cast<char*>(configArg.c_str()),
                        const_cast<char*>("--nofork"),        const_cast<char*>("--nopidfile"),
                        const_cast<char*>("--print-address"), nullptr};
        // The socket file appears at bind(), a moment before the daemon accepts on it; the address
        // it prints on its stdout comes once it does, so that line is what is waited for.
        int out[2];
        // Close-on-exec leaves the daemon only the copy made as its stdout, so the pipe hangs up
        // when the daemon exits.
        if (pipe2(out, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        // Zero stands for no child throughout; the destructor must not signal it, since kill()
        // with pid 0 reaches the whole process group.
        if (posix_spawnp(&pid_, "dbus-daemon", &actions, nullptr, argv, environ) != 0) pid_ = 0;
        posix_spawn_file_actions_destroy(&actions);
        // While this end stayed open here, a daemon that died early would never show as end of
        // file.
        close(out[1]);
        std::string printed;
        pollfd ready{out[0], POLLIN, 0};
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        // Polls in slices of 100 ms so that the 5 s deadline is checked even when nothing is
        // printed.
        while (pid_ != 0 && printed.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline &&
               poll(&ready, 1, 100) >= 0) {
            // A hang-up is let through to read(), which then returns 0 and ends the wait early.
            if (!(ready.revents & (POLLIN | POLLHUP))) continue;
            char chunk[256];
            const ssize_t n = read(out[0], chunk, sizeof chunk);
            if (n <= 0) break;
            printed.append(chunk, static_cast<size_t>(n));
        }
        close(out[0]);
        up_ = pid_ != 0 && printed.find('\n') != std::string::npos;
    }
    // The daemon is reaped before the members are destroyed, so folder_ outlives it.
    ~PrivateBus() {
        if (pid_ == 0) return;
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }
    bool up() const { return up_; }
    const std::string& address() const { return address_; }

private:
    testsupport::ScratchFolder folder_;
    std::string address_;
    pid_t pid_ = 0;
    bool up_ = false;
};

// The kit's part: its two limits as properties, and MakeThreadRealtime, granted (the thread's
// scheduling set to SCHED_RR at the priority asked) or refused.
class StandInKit {
public:
    struct Call {
        uint64_t tid;
        uint32_t priority;
    };

    // The name is claimed before the thread starts, so once serving() is true a client can find
    // the kit. The connection is private because libdbus forbids closing a shared one.
    StandInKit(const std::string& address, int maxPriority, int64_t rttimeMax, bool grant)
        : maxPriority_(maxPriority), rttimeMax_(rttimeMax), grant_(grant) {
        DBusError error;
        dbus_error_init(&error);
        connection_ = dbus_connection_open_private(address.c_str(), &error);
        // An opened connection must register with the bus before it can request a name. A name
        // owned by someone else is a reply code, not a DBusError, hence the fallback text below.
        if (connection_ && dbus_bus_register(connection_, &error) &&
            dbus_bus_request_name(connection_, kKit, DBUS_NAME_FLAG_DO_NOT_QUEUE, &error) ==
                DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER)
            thread_ = std::thread([this] { serve(); });
        else why_ = dbus_error_is_set(&error) ? error.message : "the kit's name is owned already";
        dbus_error_free(&error);
    }
    // The thread uses the connection, so it is joined before the close; it sees stop_ within about
    // 20 ms when idle.
    ~StandInKit() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        if (connection_) {
            dbus_connection_close(connection_);
            dbus_connection_unref(connection_);
        }
    }
    bool serving() const { return thread_.joinable(); }
    const std::string& why() const { return why_; }
    // Returns a copy, as the serving thread may append while the test reads.
    std::vector<Call> calls() {
        std::lock_guard lock(mutex_);
        return calls_;
    }

private:
    void serve() {
        // Returns false once the connection is lost, which also ends the thread. It writes out
        // replies still queued as well as reading requests.
        while (!stop_ && dbus_connection_read_write(connection_, 20)) {
            while (DBusMessage* message = dbus_connection_pop_message(connection_)) {
                answer(message);
                dbus_message_unref(message);
            }
        }
    }

    // Messages other than the two calls below leave reply null and get no answer.
    void answer(DBusMessage* message) {
        DBusMessage* reply = nullptr;
        if (dbus_message_is_method_call(message, "org.freedesktop.DBus.Properties", "Get")) {
            const char* interface = nullptr;
            const char* name = nullptr;
            dbus_message_get_args(message, nullptr, DBUS_TYPE_STRING, &interface, DBUS_TYPE_STRING, &name,
                                  DBUS_TYPE_INVALID);
            reply = dbus_message_new_method_return(message);
            DBusMessageIter it;
            DBusMessageIter variant;
            dbus_message_iter_init_append(reply, &it);
            // Any other property name is answered with the priority limit. The null check covers
            // arguments that could not be read.
            if (std::string(name ? name : "") == "RTTimeUSecMax") {
                // The variant's signature must match the type appended: "x" is a 64-bit integer,
                // "i" a 32-bit one.
                dbus_message_iter_open_container(&it, DBUS_TYPE_VARIANT, "x", &variant);
                const dbus_int64_t value = rttimeMax_;
                dbus_message_iter_append_basic(&variant, DBUS_TYPE_INT64, &value);
            } else {
                dbus_message_iter_open_container(&it, DBUS_TYPE_VARIANT, "i", &variant);
                const dbus_int32_t value = maxPriority_;
                dbus_message_iter_append_basic(&variant, DBUS_TYPE_INT32, &value);
            }
            dbus_message_iter_close_container(&it, &variant);
        } else if (dbus_message_is_method_call(message, kKit, "MakeThreadRealtime")) {
            dbus_uint64_t tid = 0;
            dbus_uint32_t priority = 0;
            dbus_message_get_args(message, nullptr, DBUS_TYPE_UINT64, &tid, DBUS_TYPE_UINT32, &priority,
                                  DBUS_TYPE_INVALID);
            {
                // Recorded before scheduling is attempted, so refused requests show up in calls()
                // too.
                std::lock_guard lock(mutex_);
                calls_.push_back({tid, priority});
            }
            sched_param param{};
            param.sched_priority = static_cast<int>(priority);
            // On Linux this acts on the single thread named by tid. It takes effect before the
            // reply is built, so the asker is already SCHED_RR when the answer arrives. Without
            // the privilege it fails and becomes a refusal.
            if (grant_ && sched_setscheduler(static_cast<pid_t>(tid), SCHED_RR, &param) == 0)
                reply = dbus_message_new_method_return(message);
            else reply = dbus_message_new_error(message, DBUS_ERROR_ACCESS_DENIED, "Operation not permitted");
        }
        if (reply) {
            dbus_connection_send(connection_, reply, nullptr);
            dbus_message_unref(reply);
        }
    }

    const int maxPriority_;
    const int64_t rttimeMax_;
    const bool grant_;
    DBusConnection* connection_ = nullptr;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    std::mutex mutex_;
    std::vector<Call> calls_;
    std::string why_;
};

// The kernel's id of the calling thread; getpid() would name the main thread instead.
pid_t threadId() { return static_cast<pid_t>(syscall(SYS_gettid)); }

// A tid of 0 means the calling thread. The reset-on-fork flag is masked off so that the result
// compares equal to a plain policy.
int policyOf(pid_t tid) { return sched_getscheduler(tid) & ~SCHED_RESET_ON_FORK; }

// Asks the kit for a thread of its own, so that a grant changes no other test's thread: what the
// kit answered, and the thread's policy afterwards.
std::pair<audio::KitAnswer, int> askFromANewThread(int priority) {
    std::pair<audio::KitAnswer, int> out{{}, -1};
    std::thread([&] {
        out.first = audio::askRealtimeKit(threadId(), priority);
        out.second = policyOf(0);
    }).join();
    return out;
}

// Each test gets a fresh daemon, and a skip in SetUp() keeps the test body from running.
class RealtimeKit : public testing::Test {
protected:
    void SetUp() override {
        if (!bus_.up()) GTEST_SKIP() << "dbus-daemon could not be started";
        setenv("DBUS_SYSTEM_BUS_ADDRESS", bus_.address().c_str(), 1);
    }
    PrivateBus bus_;
};

// Asked for 20 with a limit of 9, the request that reaches the kit must carry 9.
TEST_F(RealtimeKit, GrantsAtMostItsOwnHighestPriorityAndTheRunLimitIsLoweredToItsOwn) {
    StandInKit kit(bus_.address(), 9, 150000, true);
    ASSERT_TRUE(kit.serving()) << kit.why();
    rlimit before{};
    getrlimit(RLIMIT_RTTIME, &before);
    const auto [answer, policy] = askFromANewThread(20);
    const auto calls = kit.calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].priority, 9u);
    rlimit after{};
    // The limit belongs to the process, so it can be read here after the asking thread has ended.
    // It counts microseconds: 150000 is 150 ms.
    getrlimit(RLIMIT_RTTIME, &after);
    EXPECT_LE(after.rlim_max, 150000u);
    EXPECT_LE(after.rlim_cur, after.rlim_max);
    // The checks above need no privilege, because the call is recorded even when scheduling fails.
    if (geteuid() != 0) GTEST_SKIP() << "the stand-in can grant only when the tests run as root";
    EXPECT_TRUE(answer.granted) << answer.why;
    EXPECT_EQ(answer.priority, 9);
    EXPECT_EQ(policy, SCHED_RR);
}

TEST_F(RealtimeKit, ARefusalOrNoKitIsReportedAsNotGranted) {
    struct Case {
        const char* name;
        bool kitThere;
        int maxPriority;
        const char* why;
    };
    for (const Case& c : {Case{"refused", true, 20, "refused"}, Case{"no kit", false, 20, "no real-time kit"},
                          Case{"kit grants nothing", true, 0, "grants no real-time priority"}}) {
        SCOPED_TRACE(c.name);
        // Destroyed at the end of each round, which gives up the name before the next case claims
        // it or expects it absent.
        std::optional<StandInKit> kit;
        if (c.kitThere) {
            kit.emplace(bus_.address(), c.maxPriority, 200000, false);
            ASSERT_TRUE(kit->serving()) << kit->why();
        }
        const auto [answer, policy] = askFromANewThread(5);
        EXPECT_FALSE(answer.granted);
        EXPECT_NE(answer.why.find(c.why), std::string::npos) << answer.why;
        EXPECT_EQ(policy, SCHED_OTHER);
    }
}

// Outside the fixture, so no daemon is started; the address names a socket that does not exist.
TEST(RealtimeKitBus, NoBusAtAllIsReportedAsNotGranted) {
    setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/quillora-test-bus", 1);
    const audio::KitAnswer answer = audio::askRealtimeKit(threadId(), 5);
    EXPECT_FALSE(answer.granted);
    EXPECT_NE(answer.why.find("no system bus"), std::string::npos) << answer.why;
}

// The whole way: a thread the system refuses real-time scheduling ends up real-time through the
// kit, without waiting for it.
TEST_F(RealtimeKit, AThreadRefusedRealTimeGetsItFromTheKit) {
    rlimit rtprio{};
    // With such a limit the thread could become real-time by itself even without the capability,
    // and the kit would not be asked.
    if (getrlimit(RLIMIT_RTPRIO, &rtprio) == 0 && rtprio.rlim_cur > 0)
        GTEST_SKIP() << "RLIMIT_RTPRIO grants real-time scheduling here";
    if (geteuid() != 0) GTEST_SKIP() << "the stand-in can grant only when the tests run as root";
    StandInKit kit(bus_.address(), 20, 200000, true);
    ASSERT_TRUE(kit.serving()) << kit.why();
    // The starting values are the failing ones, so a step that did not run cannot pass.
    bool dropped = false;
    bool realTimeOnReturn = true;
    int policy = -1;
    pid_t tid = 0;
    std::thread([&] {
        tid = threadId();
        // Only this thread loses the capability; the kit's thread, started earlier, keeps it and
        // can still grant.
        dropped = dropSysNice();
        realTimeOnReturn = audio::raiseThreadPriority("test", 12, -5, false);
        // The grant comes after the return, so the thread stays alive and looks up to 300 times at
        // 10 ms, about 3 s.
        for (int i = 0; i < 300 && policyOf(0) != SCHED_RR; ++i) std::this_thread::sleep_for(10ms);
        policy = policyOf(0);
    }).join();
    ASSERT_TRUE(dropped);
    EXPECT_FALSE(realTimeOnReturn);
    const auto calls = kit.calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].tid, static_cast<uint64_t>(tid));
    // 12 lies under the kit's limit of 20 and so arrives unchanged.
    EXPECT_EQ(calls[0].priority, 12u);
    EXPECT_EQ(policy, SCHED_RR);
}

}  // namespace
