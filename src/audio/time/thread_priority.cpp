#include "audio/time/thread_priority.h"

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <string>
#include <thread>

#include "audio/time/realtime_kit.h"

namespace audio {

pid_t currentThreadId() { return static_cast<pid_t>(syscall(SYS_gettid)); }

ThreadPriority raiseOwnThread(int realTimePriority, int nice) {
    // A thread that a sound server's client library has made real-time already (PipeWire's does
    // for the thread it calls back on) keeps the priority that library chose.
    // Asked of the kernel, for this thread (tid 0): glibc's pthread_getschedparam answers from what
    // it last set itself, and misses what the kit or a library set from outside.
    const int policy = sched_getscheduler(0) & ~SCHED_RESET_ON_FORK;
    sched_param current{};
    if ((policy == SCHED_FIFO || policy == SCHED_RR) && sched_getparam(0, &current) == 0)
        return {true, current.sched_priority, true};
    rlimit limit{};
    // Without CAP_SYS_NICE a thread may take real-time priorities up to RLIMIT_RTPRIO.
    int priority = realTimePriority;
    if (getrlimit(RLIMIT_RTPRIO, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur > 0)
        priority = std::min<int>(priority, static_cast<int>(limit.rlim_cur));
    priority = std::clamp(priority, sched_get_priority_min(SCHED_FIFO), sched_get_priority_max(SCHED_FIFO));
    sched_param param{};
    param.sched_priority = priority;
    if (pthread_setschedparam(pthread_self(), SCHED_FIFO, &param) == 0) return {true, priority};
    // A nice value on Linux belongs to the thread (its tid), not the whole process. RLIMIT_NICE
    // lets an ordinary user go down to 20 - limit.
    const pid_t tid = currentThreadId();
    int wanted = nice;
    if (getrlimit(RLIMIT_NICE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur > 0)
        wanted = std::max(wanted, 20 - static_cast<int>(limit.rlim_cur));
    for (int value = std::min(wanted, -1); value < 0; ++value) {
        if (setpriority(PRIO_PROCESS, static_cast<id_t>(tid), value) == 0) return {false, value};
        if (errno != EACCES && errno != EPERM) break;
    }
    return {false, 0};
}

void reportPriority(const char* what, ThreadPriority priority, const char* refusal) {
    const std::string why = refusal && *refusal ? std::string(": ") + refusal : std::string();
    if (priority.realTime)
        std::fprintf(stderr, "quillora: the %s thread runs with real-time priority %d%s\n", what, priority.value,
                     priority.already ? " already" : "");
    else if (priority.value < 0)
        std::fprintf(stderr, "quillora: the %s thread runs at nice %d (real-time scheduling not granted%s)\n", what,
                     priority.value, why.c_str());
    else
        std::fprintf(stderr,
                     "quillora: the %s thread runs at normal priority (the system grants neither real-time "
                     "scheduling nor a higher priority%s)\n",
                     what, why.c_str());
}

void askRealtimeKitLater(const char* what, pid_t tid, int realTimePriority, ThreadPriority own, bool report) {
    std::thread([name = std::string(what), tid, realTimePriority, own, report] {
        const KitAnswer answer = askRealtimeKit(tid, realTimePriority);
        if (!report) return;
        if (answer.granted)
            std::fprintf(stderr,
                         "quillora: the %s thread runs with real-time priority %d (granted by the real-time kit)\n",
                         name.c_str(), answer.priority);
        else reportPriority(name.c_str(), own, answer.why.c_str());
    }).detach();
}

bool raiseThreadPriority(const char* what, int realTimePriority, int nice, bool report) {
    const ThreadPriority own = raiseOwnThread(realTimePriority, nice);
    if (own.realTime) {
        if (report) reportPriority(what, own);
        return true;
    }
    askRealtimeKitLater(what, currentThreadId(), realTimePriority, own, report);
    return false;
}

}  // namespace audio
