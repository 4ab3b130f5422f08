#pragma once
// Capabilities belong to each thread: dropSysNice() gives up CAP_SYS_NICE for the calling thread
// only, so that it cannot take real-time scheduling or a lower nice value by privilege, even when
// the tests run as root. RLIMIT_RTPRIO and RLIMIT_NICE still apply.

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

inline bool dropSysNice() {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2]{};
    if (syscall(SYS_capget, &header, data) != 0) return false;
    data[CAP_SYS_NICE / 32].effective &= ~(1u << (CAP_SYS_NICE % 32));
    return syscall(SYS_capset, &header, data) == 0;
}
