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
//
// While an outside timeline is set (setTimeline), the enabled flag still runs and halts the ticks,
// but the timeline says when each step is due and which column it plays; its steps are placed by
// their due times alone, or on the mix frames the timeline gives, not on a grid of output frames,
// since they are to sound on the timeline's moments rather than the output's clock.
#include <QObject>
#include <QPointer>
#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "audio/audio_service.h"
#include "step_schedule.h"
#include "step_timeline.h"
#include "ui/timer_control.h"

namespace sequencer {

class StepTimer : public QObject {
    Q_OBJECT
public:
    using Clock = StepSchedule::Clock;

    // Follows `control`'s settings from now on, and raises its Timer event after each tick.
    explicit StepTimer(ui::TimerControl& control, QObject* parent = nullptr);
    ~StepTimer() override;

    // How long before its due time a tick of an interval is handed to the GUI thread: half the
    // interval, at most kLongestLead, about as long as a busy machine may hold the GUI thread back.
    static constexpr Clock::duration kLongestLead = std::chrono::milliseconds(20);
    static Clock::duration leadFor(int intervalMs);
    static Clock::duration leadFor(Clock::duration spacing);

    // Follows `timeline` from now on (GUI thread); nullptr: the Timer control's interval again. The
    // timeline must outlive the timer or be cleared first. Ticks already on their way are dropped.
    void setTimeline(StepTimeline* timeline);
    // The timeline has changed (its tempo, its phase, whether it plays): the timer looks at it again
    // at once rather than at its next step. Any thread, a real-time one included: it neither locks
    // nor allocates.
    void timelineChanged();

    // GUI thread: hands out at once every step due by now, as a tick from the timer's thread
    // would, for a run that began on the GUI thread with its first step already due (an outside
    // clock's Start that came with its first clock).
    void tickNow();

signals:
    // A tick: its step as the sounds are to be placed, due at `step.due`, and the column it plays;
    // -1 on the control's own interval: the column after the last one played.
    void Tick(const audio::EventTime& step, int column);

protected:
    bool event(QEvent* e) override;

private:
    // Wakes the timing thread from any thread, a real-time one included: a count that the timing
    // thread sleeps on (a futex) and every notify() moves on, with no lock on either side. The
    // timing thread takes a ticket under the timer's lock before it looks at what it waits for; a
    // notify() after that ends the sleep at once.
    class Wake {
    public:
        std::uint32_t ticket() const { return count_.load(std::memory_order_acquire); }
        void notify();
        // Sleeps with `lock` released until a notify() after `ticket` or until `deadline` (none:
        // no end), or less: the caller looks again either way.
        void wait(std::unique_lock<std::mutex>& lock, std::uint32_t ticket,
                  std::optional<Clock::time_point> deadline = std::nullopt);

    private:
        std::atomic<std::uint32_t> count_{0};
    };

    void run();
    void setEnabled(bool enabled);
    void setInterval(int ms);
    // The next step due by now (GUI thread), with the grid's lag added to its due time, and its
    // column (-1 on the control's interval).
    std::optional<std::pair<audio::EventTime, int>> takeDue();
    // The timing thread's wait for the timeline's next step; false when there is none to wait for.
    bool waitForTimeline(std::unique_lock<std::mutex>& lock, std::uint32_t ticket);
    Clock::duration timelineLead() const;

    QPointer<ui::TimerControl> control_;
    std::mutex mutex_;
    Wake wake_;
    bool stop_ = false;
    std::uint64_t generation_ = 0;  // a new one with each Play and Stop
    StepSchedule schedule_;         // under mutex_
    std::uint64_t wakeRun_ = 0;     // the timing thread's: the step it waits for next, and its run
    std::int64_t wakeStep_ = 0;
    audio::EventGrid grid_;
    StepTimeline* timeline_ = nullptr;  // under mutex_, as are the cursor and the step woken for
    TimelineCursor cursor_;
    std::optional<int64_t> wokenFor_;
    std::atomic<bool> pending_{false};
    std::thread thread_;
};

}  // namespace sequencer
