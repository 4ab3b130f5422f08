#include "step_timer.h"

#include <QCoreApplication>
#include <algorithm>
#include <QEvent>
#include <sys/prctl.h>

#include "audio/time/thread_priority.h"

namespace ui {
namespace {

// A tick crossing from the timing thread to the GUI thread. It carries the moment it was due and
// the arming it belongs to, so that a tick posted just before Stop or a new interval is not run.
class TickEvent : public QEvent {
public:
    static QEvent::Type type() {
        static const auto t = static_cast<QEvent::Type>(QEvent::registerEventType());
        return t;
    }
    TickEvent(const audio::EventTime& step, std::uint64_t generation)
        : QEvent(type()), step(step), generation(generation) {}
    audio::EventTime step;
    std::uint64_t generation;
};

// A tick is handed to the GUI thread a little before it is due, so that a GUI thread held up by a
// busy machine still plays the tick's column at its frame: the sounds are placed at the due time,
// only the marker moves those milliseconds early. On a machine whose cores are all oversubscribed
// the GUI thread can wait close to 20 ms for its turn. Half an interval at most, so ticks keep
// their order and their spacing.
StepTimer::Clock::duration leadFor(int intervalMs) {
    return std::min<StepTimer::Clock::duration>(std::chrono::milliseconds(20),
                                                std::chrono::microseconds(500) * std::max(intervalMs, 1));
}

}  // namespace

StepTimer::StepTimer(QObject* parent) : QObject(parent) {
    thread_ = std::thread([this] { run(); });
}

StepTimer::~StepTimer() {
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

void StepTimer::setInterval(int ms) {
    interval_ = ms;
    if (!enabled_) return;
    // Keep the phase: the next tick comes one new interval after the last one was due (or after
    // now, when no tick has come yet in this run).
    std::lock_guard lock(mutex_);
    const auto last = deadline_ - std::chrono::milliseconds(armedInterval_);
    armedInterval_ = std::max(ms, 1);
    ++run_;  // a new spacing: a new run, anchored where its first tick lands
    step_ = 0;
    deadline_ = std::max(last, Clock::now() - std::chrono::milliseconds(armedInterval_)) +
                std::chrono::milliseconds(armedInterval_);
    wake_.notify_all();
}

void StepTimer::setEnabled(bool enabled) {
    if (enabled == enabled_) return;
    enabled_ = enabled;
    std::lock_guard lock(mutex_);
    ++generation_;
    armed_ = enabled;
    if (enabled) {
        ++run_;
        step_ = 0;
        grid_.restart();
        armedInterval_ = std::max(interval_, 1);
        deadline_ = Clock::now() + std::chrono::milliseconds(armedInterval_);
    }
    wake_.notify_all();
}

audio::EventTime StepTimer::eventTime() const { return inTick_ ? tick_ : audio::EventTime{Clock::now()}; }

StepTimer::Clock::time_point StepTimer::dueTime() const { return eventTime().due; }

void StepTimer::run() {
    // Wake as close to each deadline as the kernel allows.
    prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
    // Ticks are posted from here: above the ordinary threads, a busy machine cannot hold them
    // back. Below the audio thread, which must never wait for this one.
    static std::atomic<bool> told{false};
    audio::raiseThreadPriority("step clock", 15, -10, !told.exchange(true));
    std::unique_lock lock(mutex_);
    while (!stop_) {
        if (!armed_) {
            wake_.wait(lock);
            continue;
        }
        const auto deadline = deadline_;
        if (wake_.wait_until(lock, deadline + grid_.lag() - leadFor(armedInterval_)) != std::cv_status::timeout) continue;
        if (stop_ || !armed_ || deadline != deadline_) continue;  // re-armed meanwhile
        const auto lag = grid_.lag();
        const audio::EventTime step{deadline + lag, &grid_, run_, step_, std::chrono::milliseconds(armedInterval_), lag};
        if (!pending_.exchange(true)) QCoreApplication::postEvent(this, new TickEvent(step, generation_), Qt::HighEventPriority);
        // The next deadline follows the last one, so ticks do not drift, and a tick dropped because
        // the last one is still waiting keeps its step. A deadline already passed is not made up:
        // the clock goes on one interval from now, in a new run.
        const auto now = Clock::now();
        deadline_ += std::chrono::milliseconds(armedInterval_);
        ++step_;
        if (deadline_ + lag <= now) {
            deadline_ = now - lag + std::chrono::milliseconds(armedInterval_);
            ++run_;
            step_ = 0;
        }
    }
}

bool StepTimer::event(QEvent* e) {
    if (e->type() != TickEvent::type()) return QObject::event(e);
    auto* tick = static_cast<TickEvent*>(e);
    pending_.store(false);
    bool current;
    {
        std::lock_guard lock(mutex_);
        current = armed_ && tick->generation == generation_;
    }
    if (!current || !enabled_) return true;
    // A tick may come while an earlier one waits in a message box: when it ends, the earlier one's
    // moment is its own again.
    const bool outerInTick = inTick_;
    const audio::EventTime outerTick = tick_;
    inTick_ = true;
    tick_ = tick->step;
    emit Timer();
    inTick_ = outerInTick;
    tick_ = outerTick;
    return true;
}

}  // namespace ui
