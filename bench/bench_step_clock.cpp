// How well the step clock keeps time: the whole program runs with all 256 cells active (eight
// triggers in every tick) and records when each tick was handled on the GUI thread. Reports the median and
// 99th percentile of |delivered period - interval| at 1, 41 and 121 ms.
#include <QApplication>
#include <QElapsedTimer>
#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>
#include <vector>

#include "app/program.h"
#include "sound/dx7sound.h"
#include "test_support.h"

namespace {

using Clock = std::chrono::steady_clock;

// Stamps each tick as the window's Timer control raises it, right after the step clock's handler.
struct ArrivalStamp {
    std::vector<Clock::time_point> arrivals;
};

double percentile(std::vector<double> v, double p) {
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<std::size_t>(p * (v.size() - 1) + 0.5))];
}

void BM_StepClockPeriod(benchmark::State& state) {
    const int interval = static_cast<int>(state.range(0));
    const int ticks = std::max(200, 2000 / interval);
    constexpr std::size_t warmUp = 5;  // the first periods include the device's start
    testsupport::RecordingMessages messages;
    app::Program program(app::Program::Options{[] {}, testsupport::kitFolder(), {}, {}, messages.handlers()});
    program.Form_Load();
    auto& w = program.window();
    for (auto* row : w.rows())
        for (auto* cell : *row) cell->setBackColor(ui::Yellow);
    ArrivalStamp stamp;
    QObject::connect(w.Timer1, &ui::TimerControl::Timer, [&stamp] { stamp.arrivals.push_back(Clock::now()); });
    std::vector<double> deviation;
    for (auto _ : state) {
        stamp.arrivals.clear();
        w.Timer1->setInterval(interval);
        w.Timer1->setEnabled(true);
        while (static_cast<int>(stamp.arrivals.size()) < ticks + 1 + static_cast<int>(warmUp))
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        w.Timer1->setEnabled(false);
        for (std::size_t i = warmUp + 1; i < stamp.arrivals.size(); ++i) {
            const double period =
                std::chrono::duration<double, std::milli>(stamp.arrivals[i] - stamp.arrivals[i - 1]).count();
            deviation.push_back(std::abs(period - interval));
        }
    }
    state.counters["median_dev_ms"] = percentile(deviation, 0.5);
    state.counters["p99_dev_ms"] = percentile(deviation, 0.99);
    state.counters["max_dev_ms"] = percentile(deviation, 1.0);
    state.counters["ticks"] = static_cast<double>(deviation.size());
    state.counters["messages"] = static_cast<double>(messages.texts.size());
    state.counters["underruns"] =
        static_cast<double>(program.sound().SoundDevice ? program.sound().SoundDevice->underruns() : 0);
}
BENCHMARK(BM_StepClockPeriod)->Arg(1)->Arg(41)->Arg(121)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
