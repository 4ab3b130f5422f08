#pragma once
// Raising the calling thread above the ordinary ones, for the threads that keep time (the audio
// callback, the step clock's timer). A busy machine then delays them far less than the GUI.

#include <sys/types.h>

namespace audio {

// What a thread runs with: real-time scheduling at `value`, or a nice value (0: as it was).
struct ThreadPriority {
    bool realTime = false;
    int value = 0;
    bool already = false;  // it had real-time scheduling before it was asked
};

// Only system calls, which never wait: a thread that runs with real-time scheduling already keeps
// it. Otherwise asks for real-time scheduling (SCHED_FIFO at `realTimePriority`, or the highest
// that RLIMIT_RTPRIO allows); where the system refuses it, a lower nice value (down to `nice`, or
// what RLIMIT_NICE allows); where it refuses that too, the thread stays as it is.
ThreadPriority raiseOwnThread(int realTimePriority, int nice);

// For thread `tid` of this process, which took `own` itself: asks the system's real-time kit (see
// realtime_kit.h) to make it real-time, on a thread of its own, so that the caller never waits for
// the round trip. With `report`, says on stderr what the `what` thread ends up with.
void askRealtimeKitLater(const char* what, pid_t tid, int realTimePriority, ThreadPriority own, bool report);

// Says on stderr what the `what` thread runs with; `refusal`, when given, is why it has no
// real-time scheduling.
void reportPriority(const char* what, ThreadPriority priority, const char* refusal = nullptr);

// raiseOwnThread for the calling thread; where that gives no real-time scheduling,
// askRealtimeKitLater for it. With `report`, says on stderr which one the `what` thread got (from the
// kit's thread when the kit is asked). Returns true when it has real-time scheduling on return.
bool raiseThreadPriority(const char* what, int realTimePriority, int nice, bool report = true);

// The calling thread's id, as the kernel and the kit know it.
pid_t currentThreadId();

}  // namespace audio
