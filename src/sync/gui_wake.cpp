/*
 * Lets notify() run a callback in the Qt event loop of this object's thread, by way of an eventfd.
 */
#include "gui_wake.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

namespace timesync {

GuiWake::GuiWake(std::function<void()> onWake, QObject* parent) : QObject(parent) {
    fd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (fd_ < 0) return;
    notifier_ = new QSocketNotifier(fd_, QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, [this, onWake = std::move(onWake)] {
        // Reading resets the counter; otherwise the notifier would keep firing. Several notify()
        // calls before this read become one onWake().
        uint64_t count = 0;
        (void)!read(fd_, &count, sizeof count);
        onWake();
    });
}

GuiWake::~GuiWake() {
    delete notifier_;
    if (fd_ >= 0) close(fd_);
}

void GuiWake::notify() {
    if (fd_ < 0) return;
    const uint64_t one = 1;
    (void)!write(fd_, &one, sizeof one);  // non-blocking; a full counter is woken anyway
}

}  // namespace timesync
