#include "splash.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QScreen>

#include "platform/fonts.h"
#include "ui/pictures.h"
#include "platform/platform.h"
#include "ui/twips.h"

namespace app {

FrmSplash::FrmSplash(QWidget* parent) : QDialog(parent, Qt::Tool | Qt::FramelessWindowHint) {
    // No title bar shows it, but tools that find windows by name (WM_NAME) find the program's.
    setWindowTitle(QString::fromUtf8(platform::AppTitle));
    setModal(true);
    setFixedSize(ui::twips(10560), ui::twips(1755));
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, ui::toQColor(0x8000000Bu));
    setPalette(pal);

    auto* image = new QLabel(this);
    image->setObjectName(QStringLiteral("Image1"));
    image->setPixmap(ui::pictures::banner());
    image->setGeometry(ui::twipsRect(0, 0, 10695, 1335));  // wider than the window: clipped

    auto* label = new QLabel(QStringLiteral("Press the RETURN key to continue"), this);
    label->setObjectName(QStringLiteral("Label1"));
    label->setGeometry(ui::twipsRect(120, 1440, 6255, 285));
    label->setAlignment(Qt::AlignCenter);
    label->setFont(ui::fonts::sans(12, true));
    label->setStyleSheet(QStringLiteral("color: #ffffff; background: transparent;"));

    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        QRect area(QPoint(0, 0), size());
        area.moveCenter(screen->geometry().center());
        move(area.topLeft());
    }
}

void FrmSplash::Form_KeyPress(int16_t) { accept(); }

namespace {
// A key that types a character: Enter, Esc, Tab, Backspace, the space bar, a letter, a digit (with
// Shift or Ctrl too). Delete, the arrows and function keys type nothing; Alt and the logo key make
// shortcuts, not characters.
bool typesACharacter(const QKeyEvent& event) {
    if (event.text().isEmpty()) return false;
    if (event.modifiers() & (Qt::AltModifier | Qt::MetaModifier)) return false;
    if (event.key() == Qt::Key_Delete || event.text().at(0) == QChar(0x7F)) return false;
    return true;
}
}  // namespace

void FrmSplash::keyPressEvent(QKeyEvent* event) {
    // Key preview: every key comes here first. Only keys that produce a character close the splash.
    if (typesACharacter(*event)) Form_KeyPress(static_cast<int16_t>(event->text().at(0).unicode()));
}

bool FrmSplash::event(QEvent* event) {
    // Tab produces a character too; keep the dialog from treating it as focus navigation.
    if (event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab) {
            keyPressEvent(key);
            return true;
        }
    }
    return QDialog::event(event);
}

}  // namespace app
