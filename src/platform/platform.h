#pragma once
// Services of the desktop that the whole program shares: the one message box, the immediate end of
// the program and the application folder. Tests replace the message box and the end with their own.
#include <QString>
#include <functional>

namespace platform {

inline constexpr const char* AppTitle = "Quillora";
inline constexpr int AppMajor = 1;
inline constexpr int AppMinor = 0;

// Shows a modal message box: no icon, OK only, caption "Quillora". Returns when it is closed.
void MsgBox(const QString& text);

// While a message box of the program is open (real or replaced), this is true. The step clock keeps
// ticking meanwhile, but its ticks open no second box.
bool messageBoxOpen();

// Sets the filter that MsgBox asks first, returning the one set before; a message it refuses is not
// shown. The step clock sets one around each trigger of a tick. An empty filter shows everything.
std::function<bool(const QString&)> exchangeMsgBoxFilter(std::function<bool(const QString&)> filter);

// Replaces the message box; nullptr restores the real one. The handler runs instead of the box.
void setMsgBoxHandler(std::function<void(const QString&)> handler);

// Ends the program at once: no handler of the program runs after it, sounds stop with the process.
[[noreturn]] void End();

// Replaces the end of the program (tests). The replacement must not return: throw from it.
void setEndHandler(std::function<void()> handler);

// Thrown by a test's end handler so that End() can unwind back to the test.
struct ProgramEnded {};

// The folder of the running executable, without a trailing separator.
QString applicationFolder();

inline constexpr QChar PathSeparator = QChar('/');

}  // namespace platform
