#pragma once
// Start-up without a usable display. Qt ends such a start with its own advice about reinstalling the
// application; the guard turns that into one clear line on stderr and exit code 1.
#include <QString>
#include <QtGlobal>

namespace app {

// Held while the QApplication is created. Qt's messages of that moment are kept back: a fatal one
// (no display) ends the program with displayProblem()'s line, with Qt's own reason, and exit code 1; otherwise they are
// passed on unchanged when the guard is released.
class DisplayGuard {
public:
    DisplayGuard();
    ~DisplayGuard();
    void release();

    DisplayGuard(const DisplayGuard&) = delete;
    DisplayGuard& operator=(const DisplayGuard&) = delete;

private:
    QtMessageHandler previous_ = nullptr;
    bool held_ = true;
};

// The line printed when no display can be used, e.g. "Quillora needs a graphical display: DISPLAY
// and WAYLAND_DISPLAY are not set", followed by what Qt said about it, when it said something, in
// brackets: "... cannot connect to the X display ":4711" (qt.qpa.xcb: could not connect to display
// :4711)", so that a display that refuses for another cause can be told apart.
QString displayProblem(const QString& qtReason = {});

}  // namespace app
