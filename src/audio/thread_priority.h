#pragma once
// Raising the calling thread above the ordinary ones, for the threads that keep time (the audio
// callback, the step clock's timer). A busy machine then delays them far less than the GUI.

namespace audio {

// A thread that runs with real-time scheduling already keeps it. Otherwise asks for real-time
// scheduling (SCHED_FIFO at `realTimePriority`, or the highest that RLIMIT_RTPRIO allows); where
// the system refuses it, a lower nice value (down to `nice`, or what RLIMIT_NICE allows); where it
// refuses that too, the thread stays as it is. With `report`,
// says on stderr which one the `what` thread got. Returns true when it got real-time scheduling.
bool raiseThreadPriority(const char* what, int realTimePriority, int nice, bool report = true);

}  // namespace audio
