// The threads that keep time ask for real-time scheduling; what they are told must be what they
// got, and a refusal leaves them as they were.
#include <gtest/gtest.h>

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdlib>
#include <thread>

#include "audio/time/thread_priority.h"
#include "drop_sys_nice.h"

namespace {

struct Outcome {
    bool granted = false;
    int policy = -1;
    int priority = -1;
    int nice = 99;
};

Outcome readBack(bool granted) {
    Outcome out;
    out.granted = granted;
    sched_param param{};
    pthread_getschedparam(pthread_self(), &out.policy, &param);
    out.priority = param.sched_priority;
    out.nice = getpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)));
    return out;
}

bool rtLimitAllows() {
    rlimit limit{};
    return getrlimit(RLIMIT_RTPRIO, &limit) == 0 && limit.rlim_cur > 0;
}

}  // namespace

TEST(ThreadPriority, WhatTheThreadIsToldIsWhatItGot) {
    Outcome out;
    std::thread([&] { out = readBack(audio::raiseThreadPriority("test", 12, -5, false)); }).join();
    if (out.granted) {
        EXPECT_EQ(out.policy, SCHED_FIFO);
        EXPECT_GE(out.priority, 1);
        EXPECT_LE(out.priority, 12);
    } else {
        EXPECT_EQ(out.policy, SCHED_OTHER);
        EXPECT_LE(out.nice, 0);
        EXPECT_GE(out.nice, -5);
    }
}

TEST(ThreadPriority, ARefusalLeavesTheThreadAsItWas) {
    if (rtLimitAllows()) GTEST_SKIP() << "RLIMIT_RTPRIO grants real-time scheduling here";
    Outcome out;
    bool dropped = false;
    int before = 99;
    // No real-time kit either: the bus it would be on is not there.
    setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/quillora-test-bus", 1);
    std::thread([&] {
        dropped = dropSysNice();
        before = getpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)));
        out = readBack(audio::raiseThreadPriority("test", 12, -5, false));
    }).join();
    ASSERT_TRUE(dropped);
    EXPECT_FALSE(out.granted);
    EXPECT_EQ(out.policy, SCHED_OTHER);
    rlimit nice{};
    getrlimit(RLIMIT_NICE, &nice);
    // Without CAP_SYS_NICE only RLIMIT_NICE lets a thread lower its nice value.
    if (nice.rlim_cur == 0) {
        EXPECT_EQ(out.nice, before);
    }
}

TEST(ThreadPriority, AThreadAlreadyRealTimeKeepsItsPriority) {
    Outcome out;
    bool set = false;
    std::thread([&] {
        sched_param param{};
        param.sched_priority = 3;
        set = pthread_setschedparam(pthread_self(), SCHED_FIFO, &param) == 0;
        if (set) out = readBack(audio::raiseThreadPriority("test", 12, -5, false));
    }).join();
    if (!set) GTEST_SKIP() << "real-time scheduling is not granted here";
    EXPECT_TRUE(out.granted);
    EXPECT_EQ(out.policy, SCHED_FIFO);
    EXPECT_EQ(out.priority, 3);
}
