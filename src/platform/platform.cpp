/*
 * Passes each message through the filter, then to the replacement handler or the real box, and
 * ends the process once its end hooks have run.
 */
#include "platform.h"

#include <QCoreApplication>
#include <QMessageBox>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "file_names.h"

namespace platform {

Desktop::Desktop(Handlers handlers) : handlers_(std::move(handlers)) {}

void Desktop::MsgBox(const QString& text) {
    // The filter runs before the count rises, so one that asks messageBoxOpen() learns of other
    // boxes, not this one.
    if (filter_ && !filter_(text)) return;
    struct OpenBox {
        int& count;
        explicit OpenBox(int& c) : count(c) { ++count; }
        ~OpenBox() { --count; }
    } open(openBoxes_);
    if (handlers_.msgBox) {
        handlers_.msgBox(text);
        return;
    }
    QMessageBox box(QMessageBox::NoIcon, QString::fromUtf8(AppTitle), displayFileName(text), QMessageBox::Ok);
    // Texts carry file names, which may look like markup: they are shown as they are.
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

Desktop::MsgBoxFilter Desktop::exchangeMsgBoxFilter(MsgBoxFilter filter) {
    return std::exchange(filter_, std::move(filter));
}

void Desktop::End() {
    if (handlers_.end) handlers_.end();
    if (beforeEnd_) beforeEnd_();
    // _Exit runs no destructors and need not flush stdio, so pending output is written first.
    std::fflush(nullptr);
    std::_Exit(0);
}

QString applicationFolder() { return QCoreApplication::applicationDirPath(); }

}  // namespace platform
