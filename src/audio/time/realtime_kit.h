#pragma once
// The system's real-time kit (RealtimeKit, on the system bus). An ordinary user's threads may not
// take real-time scheduling themselves (RLIMIT_RTPRIO is 0 unless the user is in an audio group);
// on a desktop the kit grants it, within its own limits, to the threads of the programs in the
// user's session, as it does to their sound servers.

#include <sys/types.h>

#include <string>

namespace audio {

struct KitAnswer {
    bool granted = false;
    int priority = 0;  // the SCHED_RR priority granted
    std::string why;   // when not granted: the bus's or the kit's reason
};

// Asks the kit to run thread `tid` of this process at real-time priority `priority`, or at the
// kit's highest if that is lower. The kit grants only to a process whose RLIMIT_RTTIME is within
// its own limit: the limit is lowered to that first, should it be higher. The bus is the one
// DBUS_SYSTEM_BUS_ADDRESS names, else the system's. Blocks for the round trips (up to about a
// second when the kit does not answer): not for a thread that keeps time. Several threads may ask
// at once, each on a private connection of its own.
KitAnswer askRealtimeKit(pid_t tid, int priority);

}  // namespace audio
