// wakeup_latency: how late this machine wakes a thread that sleeps for a fixed time, the way the
// audio thread waits for its next block. The worst overshoot is about the least a sound server
// buffer must cover here to keep running: a buffer shorter than it runs dry now and then.
//
//   wakeup_latency [SECONDS [PERIOD_US]]     defaults: 10 s, 1333 us (64 frames at 48 kHz)
//
// The thread asks for SCHED_FIFO priority 20 first, as the program's audio thread does, and says
// whether it got it. The report is one key=value pair per line, times in milliseconds.
#include <sched.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

int main(int argc, char** argv) {
    const double seconds = argc > 1 ? std::atof(argv[1]) : 10.0;
    const long periodUs = argc > 2 ? std::atol(argv[2]) : 1333;
    if (seconds <= 0 || periodUs <= 0 || periodUs > 1000000) {
        std::fprintf(stderr, "usage: wakeup_latency [SECONDS [PERIOD_US]]\n");
        return 2;
    }
    sched_param param{};
    param.sched_priority = 20;
    const bool realTime = sched_setscheduler(0, SCHED_FIFO, &param) == 0;

    using Clock = std::chrono::steady_clock;
    const auto period = std::chrono::microseconds(periodUs);
    const auto end = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    std::vector<double> lateMs;
    lateMs.reserve(static_cast<size_t>(seconds * 1e6 / static_cast<double>(periodUs)) + 16);
    while (Clock::now() < end) {
        const auto before = Clock::now();
        std::this_thread::sleep_for(period);
        const auto slept = Clock::now() - before;
        lateMs.push_back(std::chrono::duration<double, std::milli>(slept - period).count());
    }
    std::sort(lateMs.begin(), lateMs.end());
    const auto at = [&](double q) {
        return lateMs[std::min(lateMs.size() - 1, static_cast<size_t>(q * static_cast<double>(lateMs.size())))];
    };
    const auto over = [&](double ms) { return lateMs.end() - std::upper_bound(lateMs.begin(), lateMs.end(), ms); };
    std::printf("real_time=%s\nsleeps=%zu\nperiod_ms=%.3f\n", realTime ? "yes" : "no", lateMs.size(),
                periodUs / 1000.0);
    std::printf("late_median=%.3f\nlate_p99=%.3f\nlate_p999=%.3f\nlate_max=%.3f\n", at(0.5), at(0.99), at(0.999),
                lateMs.back());
    std::printf("late_over_2ms=%td\nlate_over_5ms=%td\nlate_over_10ms=%td\n", over(2), over(5), over(10));
    return 0;
}
