// The mixer's checks of which thread calls what, compiled in here whatever the build type: its GUI
// side belongs to the first thread that uses it, and render never runs on two threads at once. A
// broken promise ends the program with the check's message; keeping them ends nothing.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "audio/mix/realtime_mixer.h"

namespace {

using audio::detail::BufferState;
using audio::detail::Command;
using audio::detail::RealtimeMixer;

constexpr int kRate = 48000;
constexpr int kFrames = 256;

class ThreadChecks : public ::testing::Test {
protected:
    static void SetUpTestSuite() { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

struct GuiCall {
    const char* name;
    std::function<void(RealtimeMixer&)> call;
};
void PrintTo(const GuiCall& c, std::ostream* os) { *os << c.name; }

class GuiSideFromASecondThread : public ThreadChecks, public ::testing::WithParamInterface<GuiCall> {};

TEST_P(GuiSideFromASecondThread, EndsTheProgram) {
    RealtimeMixer mixer(kRate);
    mixer.collect();  // this thread is the GUI side from here on
    EXPECT_DEATH(std::thread([&] { GetParam().call(mixer); }).join(), "GUI-side engine call from a second thread");
}

const GuiCall guiCalls[] = {
    {"Post",
     [](RealtimeMixer& m) {
         m.post({Command::Release, new BufferState, 0});
     }},
    {"Withdraw",
     [](RealtimeMixer& m) {
         BufferState state;
         m.withdraw(&state);
     }},
    {"Collect", [](RealtimeMixer& m) { m.collect(); }},
    {"Shutdown", [](RealtimeMixer& m) { m.shutdown(); }},
};

INSTANTIATE_TEST_SUITE_P(Calls, GuiSideFromASecondThread, ::testing::ValuesIn(guiCalls),
                         [](const ::testing::TestParamInfo<GuiCall>& info) { return std::string(info.param.name); });

// Two threads render in a loop until they meet inside render. Without the check they never stop
// each other, and the statement ends on its own after the time limit: the death test then fails.
TEST_F(ThreadChecks, TwoRendersAtOnceEndTheProgram) {
    RealtimeMixer mixer(kRate);
    EXPECT_DEATH(
        {
            std::atomic<bool> stop{false};
            const auto renderUntilStopped = [&] {
                std::vector<float> out(2 * kFrames);
                while (!stop.load(std::memory_order_relaxed)) mixer.render(out.data(), kFrames);
            };
            std::thread other(renderUntilStopped);
            const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            std::vector<float> out(2 * kFrames);
            while (std::chrono::steady_clock::now() < limit) mixer.render(out.data(), kFrames);
            stop = true;
            other.join();
        },
        "audio-side engine call on two threads at once");
}

// What the program does: the GUI thread posts and collects, and render moves from thread to thread
// (a reopened stream, the watchdog), one at a time.
TEST_F(ThreadChecks, RenderMovingBetweenThreadsOneAtATimeAndOneGuiThreadPass) {
    RealtimeMixer mixer(kRate);
    std::vector<float> out(2 * kFrames);
    for (int i = 0; i < 3; ++i) {
        mixer.post({Command::Release, new BufferState, 0});
        std::thread([&] { mixer.render(out.data(), kFrames); }).join();
        mixer.collect();
    }
    mixer.render(out.data(), kFrames);
    mixer.shutdown();
    EXPECT_EQ(mixer.framesRendered(), 4 * kFrames);
    EXPECT_EQ(mixer.pending(), 0u);
}

}  // namespace
