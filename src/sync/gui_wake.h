#pragma once
// Wakes the GUI thread from a thread that may neither lock nor allocate (an output's real-time
// thread, a MIDI reader): notify() writes to an eventfd, and the GUI thread's event loop runs the
// handler once for however many notifications came since it last ran.
#include <QObject>
#include <QSocketNotifier>
#include <functional>

namespace timesync {

class GuiWake : public QObject {
public:
    // `onWake` runs on the thread of `parent`'s event loop.
    GuiWake(std::function<void()> onWake, QObject* parent);
    ~GuiWake() override;

    // Safe from any thread, real-time ones included: one non-blocking write.
    void notify();

private:
    int fd_ = -1;
    QSocketNotifier* notifier_ = nullptr;
};

}  // namespace timesync
