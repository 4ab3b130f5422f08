/*
 * Keeps Qt's messages back between a DisplayGuard's construction and its release. The handler is a
 * plain function, so it shares a file-level list with the guard. A fatal message prints
 * displayProblem() and ends the process; the others wait in the list until release() replays them
 * in order.
 */
#include "display.h"

#include <QByteArray>
#include <QList>
#include <cstdio>
#include <cstdlib>
#include <utility>

namespace app {
namespace {

struct Held {
    QtMsgType type;
    QString text;
    QByteArray file, function, category;  // the context points into these
};

// Null whenever no guard is holding messages.
QList<Held>* held = nullptr;

void holdMessage(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    if (type == QtFatalMsg) {
        // Qt could not open any display (its next step is abort()).
        std::fprintf(stderr, "%s\n", displayProblem().toLocal8Bit().constData());
        // _Exit() runs no destructors or exit handlers, so the line is flushed first.
        std::fflush(stderr);
        std::_Exit(1);
    }
    if (!held) return;
    Held h{type, text, context.file, context.function, context.category};
    held->append(std::move(h));
}

}  // namespace

QString displayProblem() {
    const QByteArray x = qgetenv("DISPLAY");
    const QByteArray wayland = qgetenv("WAYLAND_DISPLAY");
    QString why;
    if (x.isEmpty() && wayland.isEmpty())
        why = QStringLiteral("DISPLAY and WAYLAND_DISPLAY are not set");
    else if (!x.isEmpty())
        why = QStringLiteral("cannot connect to the X display \"%1\"").arg(QString::fromLocal8Bit(x));
    else
        why = QStringLiteral("cannot connect to the Wayland display \"%1\"").arg(QString::fromLocal8Bit(wayland));
    return QStringLiteral("Quillora needs a graphical display: ") + why;
}

DisplayGuard::DisplayGuard() {
    held = new QList<Held>;
    previous_ = qInstallMessageHandler(holdMessage);
}

DisplayGuard::~DisplayGuard() { release(); }

// Runs its work once: after an explicit call, the destructor's call returns at held_.
void DisplayGuard::release() {
    if (!held_) return;
    held_ = false;
    // The old handler must be back before the replay, or the messages would come to holdMessage()
    // again.
    qInstallMessageHandler(previous_);
    QList<Held>* messages = std::exchange(held, nullptr);
    for (Held& h : *messages) {
        // Empty texts become null pointers again; the source line was not kept, so 0 is passed.
        QMessageLogContext context(h.file.isEmpty() ? nullptr : h.file.constData(), 0,
                                   h.function.isEmpty() ? nullptr : h.function.constData(),
                                   h.category.isEmpty() ? nullptr : h.category.constData());
        qt_message_output(h.type, context, h.text);
    }
    delete messages;
}

}  // namespace app
