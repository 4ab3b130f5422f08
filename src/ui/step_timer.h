#pragma once
// The step clock's timer: an interval in milliseconds and an enabled flag, ticking on the GUI thread.
// Its ticks come from absolute deadlines (due += interval), so they do not drift, and each tick knows
// the moment it was due: the audio service places the tick's sounds at that moment, however late the
// GUI thread ran the handler. A late tick runs once; nothing is made up. A tick that falls due while
// the previous one has not been handled yet is dropped, so ticks never pile up. Ticks are handed to
// the GUI thread up to 20 ms (at most half an interval) before they are due, to absorb its delays.
//
// The ticks of one run (from Play, or from a new interval, until the next) are steps of a grid:
// their sounds land exactly one interval of output frames apart, and the ticks follow the output's
// clock through the grid's lag rather than the system's.
#include <QObject>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "audio/audio_service.h"

namespace ui {

class StepTimer : public QObject {
    Q_OBJECT
public:
    using Clock = std::chrono::steady_clock;

    explicit StepTimer(QObject* parent = nullptr);
    ~StepTimer() override;

    int Interval() const { return interval_; }
    void setInterval(int ms);
    bool Enabled() const { return enabled_; }
    void setEnabled(bool enabled);

    // While a tick's handler runs: the moment the tick was due. Otherwise: now.
    Clock::time_point dueTime() const;
    // While a tick's handler runs: the tick as a step of its run, for placing its sounds. Otherwise:
    // now, on no grid.
    audio::EventTime eventTime() const;

signals:
    void Timer();

protected:
    bool event(QEvent* e) override;

private:
    void run();

    int interval_ = 500;
    bool enabled_ = false;

    std::mutex mutex_;
    std::condition_variable wake_;
    bool stop_ = false;
    bool armed_ = false;
    std::uint64_t generation_ = 0;
    Clock::time_point deadline_{};  // the next tick's, before the grid's lag is added
    int armedInterval_ = 500;
    std::uint64_t run_ = 0;   // the run the next tick belongs to ...
    std::int64_t step_ = 0;   // ... and its step in it
    audio::EventGrid grid_;
    std::atomic<bool> pending_{false};
    bool inTick_ = false;
    audio::EventTime tick_{};
    std::thread thread_;
};

}  // namespace ui
