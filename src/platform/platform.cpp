#include "platform.h"

#include <QCoreApplication>
#include <QMessageBox>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "file_names.h"

namespace platform {
namespace {
std::function<void(const QString&)> msgBoxHandler;
std::function<void()> endHandler;
std::function<bool(const QString&)> msgBoxFilter;
int openBoxes = 0;

struct OpenBoxGuard {
    OpenBoxGuard() { ++openBoxes; }
    ~OpenBoxGuard() { --openBoxes; }
};
}  // namespace

void MsgBox(const QString& text) {
    if (msgBoxFilter && !msgBoxFilter(text)) return;
    OpenBoxGuard guard;
    if (msgBoxHandler) {
        msgBoxHandler(text);
        return;
    }
    QMessageBox box(QMessageBox::NoIcon, QString::fromUtf8(AppTitle), displayFileName(text), QMessageBox::Ok);
    // Texts carry file names, which may look like markup: they are shown as they are.
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

bool messageBoxOpen() { return openBoxes > 0; }

std::function<bool(const QString&)> exchangeMsgBoxFilter(std::function<bool(const QString&)> filter) {
    return std::exchange(msgBoxFilter, std::move(filter));
}

void setMsgBoxHandler(std::function<void(const QString&)> handler) { msgBoxHandler = std::move(handler); }

void End() {
    if (endHandler) endHandler();
    std::fflush(nullptr);
    std::_Exit(0);
}

void setEndHandler(std::function<void()> handler) { endHandler = std::move(handler); }

QString applicationFolder() { return QCoreApplication::applicationDirPath(); }

}  // namespace platform
