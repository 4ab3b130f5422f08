#include "step_timer.h"

#include <QCoreApplication>
#include <QEvent>
#include <linux/futex.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <ctime>

#include "audio/time/thread_priority.h"
#include "ui/loop_layout.h"

namespace sequencer {
namespace {

// A tick crossing from the timing thread to the GUI thread. It carries the Play it belongs to, so
// that a tick posted just before Stop is not run.
class TickEvent : public QEvent {
public:
    static QEvent::Type type() {
        static const auto t = static_cast<QEvent::Type>(QEvent::registerEventType());
        return t;
    }
    explicit TickEvent(std::uint64_t generation) : QEvent(type()), generation(generation) {}
    std::uint64_t generation;
};

// A timeline is looked at again at least this often while the timer waits on it, for the changes
// it tells nobody of.
constexpr auto kTimelineLook = std::chrono::milliseconds(50);
// The spacing taken for the lead before a timeline has given one.
constexpr auto kTimelineFirstSpacing = std::chrono::milliseconds(40);

}  // namespace

// A tick is handed to the GUI thread a little before it is due, so that a GUI thread held up by a
// busy machine still plays the tick's column at its frame: the sounds are placed at the due time,
// only the marker moves those milliseconds early. On a machine whose cores are all oversubscribed
// the GUI thread can wait close to 20 ms for its turn. Half an interval at most, so that the marker
// stays nearer its own step than the next.
StepTimer::Clock::duration StepTimer::leadFor(int intervalMs) {
    return leadFor(std::chrono::milliseconds(std::max(intervalMs, 1)));
}

StepTimer::Clock::duration StepTimer::leadFor(Clock::duration spacing) {
    return std::min<Clock::duration>(kLongestLead, std::max(spacing, Clock::duration{}) / 2);
}

StepTimer::StepTimer(ui::TimerControl& control, QObject* parent) : QObject(parent), control_(&control) {
    connect(&control, &ui::TimerControl::enabledChanged, this, &StepTimer::setEnabled);
    connect(&control, &ui::TimerControl::intervalSet, this, &StepTimer::setInterval);
    thread_ = std::thread([this] { run(); });
    setEnabled(control.Enabled());
}

StepTimer::~StepTimer() {
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    wake_.notify();
    thread_.join();
}

void StepTimer::setEnabled(bool enabled) {
    std::lock_guard lock(mutex_);
    ++generation_;
    if (enabled) {
        grid_.restart();
        schedule_.start(Clock::now(), control_ ? control_->Interval() : schedule_.intervalMs());
        cursor_.start();
        wokenFor_.reset();
        if (timeline_) timeline_->begin();
    } else {
        schedule_.stop();
    }
    wake_.notify();
}

void StepTimer::setInterval(int ms) {
    // Keeps the phase: the next tick comes one new interval after the last one was due.
    std::lock_guard lock(mutex_);
    schedule_.setInterval(Clock::now(), ms);
    wake_.notify();
}

void StepTimer::setTimeline(StepTimeline* timeline) {
    std::lock_guard lock(mutex_);
    if (timeline == timeline_) return;
    ++generation_;
    timeline_ = timeline;
    cursor_.start();
    wokenFor_.reset();
    if (schedule_.running()) {
        // A loop under way goes on at once: on the timeline's steps, or on a new run of the
        // control's interval from now.
        if (timeline_) {
            timeline_->begin();
        } else {
            grid_.restart();
            schedule_.start(Clock::now(), control_ ? control_->Interval() : schedule_.intervalMs());
        }
    }
    wake_.notify();
}

void StepTimer::timelineChanged() {
    // No lock: a timeline may tell this from a thread of its own while holding its own lock, which
    // the timer's thread takes under the timer's, and the MIDI clock tells it from the output's
    // real-time thread.
    wake_.notify();
}

static_assert(sizeof(std::atomic<std::uint32_t>) == sizeof(std::uint32_t) &&
              std::atomic<std::uint32_t>::is_always_lock_free);

void StepTimer::Wake::notify() {
    count_.fetch_add(1, std::memory_order_release);
    syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&count_), FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0);
}

void StepTimer::Wake::wait(std::unique_lock<std::mutex>& lock, std::uint32_t ticket,
                           std::optional<Clock::time_point> deadline) {
    // The deadline on CLOCK_MONOTONIC, which steady_clock reads on Linux.
    timespec until{};
    if (deadline) {
        const auto ns = std::max<int64_t>(
            0, std::chrono::duration_cast<std::chrono::nanoseconds>(deadline->time_since_epoch()).count());
        until.tv_sec = static_cast<time_t>(ns / 1000000000);
        until.tv_nsec = static_cast<long>(ns % 1000000000);
    }
    lock.unlock();
    syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&count_), FUTEX_WAIT_BITSET_PRIVATE, ticket,
            deadline ? &until : nullptr, nullptr, FUTEX_BITSET_MATCH_ANY);
    lock.lock();
}

StepTimer::Clock::duration StepTimer::timelineLead() const {
    return leadFor(cursor_.spacing() > Clock::duration{} ? cursor_.spacing() : kTimelineFirstSpacing);
}

bool StepTimer::waitForTimeline(std::unique_lock<std::mutex>& lock, std::uint32_t ticket) {
    auto step = cursor_.peek(*timeline_, Clock::now() + timelineLead());
    if (step && wokenFor_ && *wokenFor_ >= step->index) step = timeline_->step(*wokenFor_ + 1);
    const auto now = Clock::now();
    if (!step) {
        wake_.wait(lock, ticket, now + kTimelineLook);
        return false;
    }
    const auto at = step->due - leadFor(step->spacing);
    if (now < at) {
        wake_.wait(lock, ticket, std::min(at, now + kTimelineLook));
        return false;
    }
    wokenFor_ = step->index;
    return true;
}

void StepTimer::run() {
    // Wake as close to each deadline as the kernel allows.
    prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
    // Ticks are posted from here: above the ordinary threads, a busy machine cannot hold them
    // back. Below the audio thread, which must never wait for this one.
    static std::atomic<bool> told{false};
    audio::raiseThreadPriority("step clock", 15, -10, !told.exchange(true));
    std::unique_lock lock(mutex_);
    while (!stop_) {
        // Taken before anything is looked at: a change made after it wakes the waits below at once.
        const std::uint32_t ticket = wake_.ticket();
        if (!schedule_.running()) {
            wake_.wait(lock, ticket);
            continue;
        }
        if (timeline_) {
            if (waitForTimeline(lock, ticket) && !pending_.exchange(true))
                QCoreApplication::postEvent(this, new TickEvent(generation_), Qt::HighEventPriority);
            continue;
        }
        // The step to wake for: the next one after those woken for already, in the run under way.
        if (wakeRun_ != schedule_.run() || wakeStep_ < schedule_.nextStep()) {
            wakeRun_ = schedule_.run();
            wakeStep_ = schedule_.nextStep();
        }
        // The grid's lag is read afresh at each wake, so that a tick never reaches the GUI thread
        // before the moment takeDue() hands its step out.
        const auto at = schedule_.dueOf(wakeStep_) + grid_.lag() - leadFor(schedule_.intervalMs());
        if (Clock::now() < at) {
            wake_.wait(lock, ticket, at);
            continue;  // a timeout, a new setting or a stop: looked at again from the top
        }
        if (!pending_.exchange(true))
            QCoreApplication::postEvent(this, new TickEvent(generation_), Qt::HighEventPriority);
        ++wakeStep_;
    }
}

std::optional<std::pair<audio::EventTime, int>> StepTimer::takeDue() {
    std::lock_guard lock(mutex_);
    if (timeline_) {
        if (!schedule_.running()) return std::nullopt;
        const auto step = cursor_.take(*timeline_, Clock::now() + timelineLead());
        if (!step) return std::nullopt;
        const int column = static_cast<int>(step->index % ui::loop::Steps);
        return std::pair{
            audio::EventTime{step->due - step->wait, nullptr, 0, step->index, step->spacing, {}, step->frame}, column};
    }
    const auto lag = grid_.lag();
    const auto step = schedule_.take(Clock::now() - lag + leadFor(schedule_.intervalMs()));
    if (!step) return std::nullopt;
    return std::pair{audio::EventTime{step->due + lag, &grid_, step->run, step->step, step->spacing, lag}, -1};
}

bool StepTimer::event(QEvent* e) {
    if (e->type() != TickEvent::type()) return QObject::event(e);
    pending_.store(false);
    {
        std::lock_guard lock(mutex_);
        if (static_cast<TickEvent*>(e)->generation != generation_) return true;
    }
    tickNow();
    return true;
}

void StepTimer::tickNow() {
    // Every step due by now, one at a time: a tick may open a message box, under which later ticks
    // take the steps after it, and this loop goes on with those still left when the box ends.
    while (const auto step = takeDue()) {
        emit Tick(step->first, step->second);
        if (control_) emit control_->Timer();
    }
}

}  // namespace sequencer
