#pragma once
// The window's Timer control: an interval in milliseconds and an enabled flag, as the handlers set
// them, and the Timer event its handlers connect to. It keeps no time itself: the step timer of
// the sequencer follows its settings and raises its event at each tick.
#include <QObject>

namespace ui {

class TimerControl : public QObject {
    Q_OBJECT
public:
    explicit TimerControl(QObject* parent = nullptr) : QObject(parent) {}

    int Interval() const { return interval_; }
    void setInterval(int ms) {
        interval_ = ms;
        emit intervalSet(ms);  // also when unchanged: a running clock takes it up as a new run
    }
    bool Enabled() const { return enabled_; }
    void setEnabled(bool enabled) {
        if (enabled == enabled_) return;
        enabled_ = enabled;
        emit enabledChanged(enabled);
    }

signals:
    void Timer();  // a tick, after the step clock has handled it
    void intervalSet(int ms);
    void enabledChanged(bool enabled);

private:
    int interval_ = 500;
    bool enabled_ = false;
};

}  // namespace ui
