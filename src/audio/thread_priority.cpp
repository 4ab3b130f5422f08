#include "thread_priority.h"

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

namespace audio {

bool raiseThreadPriority(const char* what, int realTimePriority, int nice, bool report) {
    // A thread that a sound server's client library has made real-time already (PipeWire's does
    // for the thread it calls back on) keeps the priority that library chose.
    int policy = SCHED_OTHER;
    sched_param current{};
    if (pthread_getschedparam(pthread_self(), &policy, &current) == 0 && (policy == SCHED_FIFO || policy == SCHED_RR)) {
        if (report)
            std::fprintf(stderr, "quillora: the %s thread runs with real-time priority %d already\n", what,
                         current.sched_priority);
        return true;
    }
    rlimit limit{};
    // Without CAP_SYS_NICE a thread may take real-time priorities up to RLIMIT_RTPRIO.
    int priority = realTimePriority;
    if (getrlimit(RLIMIT_RTPRIO, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur > 0)
        priority = std::min<int>(priority, static_cast<int>(limit.rlim_cur));
    priority = std::clamp(priority, sched_get_priority_min(SCHED_FIFO), sched_get_priority_max(SCHED_FIFO));
    sched_param param{};
    param.sched_priority = priority;
    if (pthread_setschedparam(pthread_self(), SCHED_FIFO, &param) == 0) {
        if (report) std::fprintf(stderr, "quillora: the %s thread runs with real-time priority %d\n", what, priority);
        return true;
    }
    // A nice value on Linux belongs to the thread (its tid), not the whole process. RLIMIT_NICE
    // lets an ordinary user go down to 20 - limit.
    const pid_t tid = static_cast<pid_t>(syscall(SYS_gettid));
    int wanted = nice;
    if (getrlimit(RLIMIT_NICE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur > 0)
        wanted = std::max(wanted, 20 - static_cast<int>(limit.rlim_cur));
    for (int value = std::min(wanted, -1); value < 0; ++value) {
        if (setpriority(PRIO_PROCESS, static_cast<id_t>(tid), value) == 0) {
            if (report)
                std::fprintf(stderr,
                             "quillora: the %s thread runs at nice %d (real-time scheduling not granted)\n",
                             what, value);
            return false;
        }
        if (errno != EACCES && errno != EPERM) break;
    }
    if (report)
        std::fprintf(stderr,
                 "quillora: the %s thread runs at normal priority (the system grants neither real-time "
                 "scheduling nor a higher priority)\n",
                 what);
    return false;
}

}  // namespace audio
