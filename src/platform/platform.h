#pragma once
// Services of the desktop that the whole program shares: the one message box, the immediate end of
// the program and the application folder. The program owns one Desktop and hands it to the parts
// that report or end; tests build their own, with their own message box and end.
#include <QString>
#include <functional>

namespace platform {

inline constexpr const char* AppTitle = "Quillora";
inline constexpr int AppMajor = 1;
inline constexpr int AppMinor = 0;

class Desktop {
public:
    // What runs in place of the real message box and the real end; an empty one leaves the real one.
    struct Handlers {
        std::function<void(const QString&)> msgBox;  // runs instead of the box
        std::function<void()> end;                   // runs first; it must not return: throw from it
    };
    using MsgBoxFilter = std::function<bool(const QString&)>;

    explicit Desktop(Handlers handlers = {});
    Desktop(const Desktop&) = delete;
    Desktop& operator=(const Desktop&) = delete;

    // Shows a modal message box: no icon, OK only, caption "Quillora". Returns when it is closed.
    void MsgBox(const QString& text);

    // While a message box of this desktop is open (real or replaced), this is true. The step clock
    // keeps ticking meanwhile, but its ticks open no second box.
    bool messageBoxOpen() const { return openBoxes_ > 0; }

    // Sets the filter that MsgBox asks first, returning the one set before; a message it refuses is
    // not shown. The step clock sets one around each trigger of a tick. An empty filter shows all.
    MsgBoxFilter exchangeMsgBoxFilter(MsgBoxFilter filter);

    // Ends the program at once: no handler of the program runs after it, sounds stop with the process.
    [[noreturn]] void End();
    // What End() does last before the process goes (after a test's end handler, which never
    // returns): for what another process would otherwise wait on, such as a client of a JACK server.
    void setBeforeEnd(std::function<void()> leave) { beforeEnd_ = std::move(leave); }

private:
    Handlers handlers_;
    std::function<void()> beforeEnd_;
    MsgBoxFilter filter_;
    int openBoxes_ = 0;
};

// Thrown by a test's end handler so that End() can unwind back to the test.
struct ProgramEnded {};

// The folder of the running executable, without a trailing separator.
QString applicationFolder();

inline constexpr QChar PathSeparator = QChar('/');

}  // namespace platform
