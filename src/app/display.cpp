#include "display.h"

#include <QByteArray>
#include <QList>
#include <QStringList>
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

// What Qt itself said about the display before it gave up: the first line of each warning it gave
// (with its category, as Qt prints them), and the first line of its last word unless that is only
// its advice to reinstall the program.
QString qtReason(const QList<Held>& messages, const QString& fatal) {
    QStringList said;
    auto firstLine = [](const QString& text) { return text.section(QLatin1Char('\n'), 0, 0).trimmed(); };
    for (const Held& h : messages) {
        if (h.type == QtDebugMsg || h.type == QtInfoMsg) continue;
        const QString line = firstLine(h.text);
        if (line.isEmpty()) continue;
        const QString category = QString::fromLatin1(h.category);
        said << (category.isEmpty() || category == QLatin1String("default") ? line
                                                                            : category + QStringLiteral(": ") + line);
    }
    if (!fatal.contains(QLatin1String("Reinstalling")) && !firstLine(fatal).isEmpty()) said << firstLine(fatal);
    said.removeDuplicates();
    return said.join(QStringLiteral("; "));
}

void holdMessage(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    if (type == QtFatalMsg) {
        // Qt could not open any display (its next step is abort()).
        const QString reason = held ? qtReason(*held, text) : QString();
        std::fprintf(stderr, "%s\n", displayProblem(reason).toLocal8Bit().constData());
        std::fflush(stderr);
        std::_Exit(1);
    }
    if (!held) return;
    Held h{type, text, context.file, context.function, context.category};
    held->append(std::move(h));
}

}  // namespace

QString displayProblem(const QString& qtReason) {
    const QByteArray x = qgetenv("DISPLAY");
    const QByteArray wayland = qgetenv("WAYLAND_DISPLAY");
    QString why;
    if (x.isEmpty() && wayland.isEmpty()) why = QStringLiteral("DISPLAY and WAYLAND_DISPLAY are not set");
    else if (!x.isEmpty())
        why = QStringLiteral("cannot connect to the X display \"%1\"").arg(QString::fromLocal8Bit(x));
    else why = QStringLiteral("cannot connect to the Wayland display \"%1\"").arg(QString::fromLocal8Bit(wayland));
    if (!qtReason.isEmpty()) why += QStringLiteral(" (") + qtReason + QLatin1Char(')');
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
