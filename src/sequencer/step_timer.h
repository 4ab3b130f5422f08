#pragma once
// The step clock's timer: it keeps the time of the window's Timer control (its interval and enabled
// flag) on a thread of its own and raises the control's ticks on the GUI thread. The steps are due
// on a grid from the moment Play starts (see StepSchedule): each tick is handed, as an argument,
// the moment its step was due and its place in the run, and the audio service places the step's
// sounds at that moment, however late the GUI thread ran the handler. A GUI thread held up past
// several steps handles each of them when it comes back, in order, each with its own due time; the
// marker then catches up while the sounds keep their frames. Ticks reach the GUI thread up to 20 ms
// (at most half an interval) before they are due, to absorb its delays.
//
// The ticks of one run are steps of a grid: their sounds land exactly one interval of output
// frames apart, and the ticks follow the output's clock through the grid's lag rather than the
// system's.
#include <QObject>
#include <QPointer>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include "audio/audio_service.h"
#include "step_schedule.h"
#include "ui/timer_control.h"

namespace sequencer {

class StepTimer : public QObject {
    Q_OBJECT
public:
    using Clock = StepSchedule::Clock;

    // Follows `control`'s settings from now on, and raises its Timer event after each tick.
    explicit StepTimer(ui::TimerControl& control, QObject* parent = nullptr);
    ~StepTimer() override;

    // How long before its due time a tick of an interval is handed to the GUI thread.
    static Clock::duration leadFor(int intervalMs);

signals:
    // A tick: its step as the sounds are to be placed, due at `step.due`.
    void Tick(const audio::EventTime& step);

protected:
    bool event(QEvent* e) override;

private:
    void run();
    void setEnabled(bool enabled);
    void setInterval(int ms);
    // The next step due by now (GUI thread), with the grid's lag added to its due time.
    std::optional<audio::EventTime> takeDue();

    QPointer<ui::TimerControl> control_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stop_ = false;
    std::uint64_t generation_ = 0;  // a new one with each Play and Stop
    StepSchedule schedule_;         // under mutex_
    std::uint64_t wakeRun_ = 0;     // the timing thread's: the step it waits for next, and its run
    std::int64_t wakeStep_ = 0;
    audio::EventGrid grid_;
    std::atomic<bool> pending_{false};
    std::thread thread_;
};

}  // namespace sequencer
