// Threads the system refuses real-time scheduling ask the real-time kit each from a thread of its
// own: several asking at once share libdbus without a race (the ThreadSanitizer run checks that),
// and each gets its own answer. No bus is there, so each answer is the same refusal.
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "audio/time/realtime_kit.h"

namespace {

// Points the kit's bus somewhere for one test and puts the old address back.
class SystemBusAddress {
public:
    explicit SystemBusAddress(const char* address) {
        if (const char* old = std::getenv("DBUS_SYSTEM_BUS_ADDRESS")) old_ = old;
        setenv("DBUS_SYSTEM_BUS_ADDRESS", address, 1);
    }
    ~SystemBusAddress() {
        if (old_) setenv("DBUS_SYSTEM_BUS_ADDRESS", old_->c_str(), 1);
        else unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
    }
    SystemBusAddress(const SystemBusAddress&) = delete;
    SystemBusAddress& operator=(const SystemBusAddress&) = delete;

private:
    std::optional<std::string> old_;
};

TEST(RealtimeKitThreads, SeveralThreadsAskingAtOnceEachGetTheirOwnAnswer) {
    const SystemBusAddress bus("unix:path=/nonexistent/quillora-test-bus");
    constexpr int kThreads = 4;
    std::vector<audio::KitAnswer> answers(kThreads);
    std::vector<std::thread> askers;
    for (int i = 0; i < kThreads; ++i)
        askers.emplace_back([&answers, i] {
            answers[static_cast<std::size_t>(i)] = audio::askRealtimeKit(static_cast<pid_t>(syscall(SYS_gettid)), 5);
        });
    for (auto& asker : askers) asker.join();
    for (const auto& answer : answers) {
        EXPECT_FALSE(answer.granted);
        EXPECT_NE(answer.why.find("no system bus"), std::string::npos) << answer.why;
    }
}

}  // namespace
