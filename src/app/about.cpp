#include "about.h"

#include <QLabel>
#include <QPainter>
#include <QPushButton>

#include "ui/pictures.h"
#include "platform/platform.h"
#include "ui/twips.h"

namespace app {
namespace {
QLabel* addLabel(QWidget* parent, const char* name, const QString& caption, QRect geometry, bool black) {
    auto* label = new QLabel(caption, parent);
    label->setObjectName(QString::fromLatin1(name));
    label->setGeometry(geometry);
    if (black) label->setStyleSheet(QStringLiteral("color: #000000;"));
    return label;
}
}  // namespace

// A fixed dialog frame: a title bar with the window menu and a close button, no minimise or maximise
// button (the hints say so explicitly rather than leave it to the window manager's defaults). A
// tool window gets no taskbar button.
constexpr Qt::WindowFlags AboutFlags =
    Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;

// Some window managers (openbox) keep minimise and maximise buttons on every utility or dialog
// window whatever the frame hints say, but draw a close button only on a window typed as a
// toolbar. The toolbar type goes first in the window's type list, ahead of the utility type the
// flags give; window managers that honour the hints (xfwm4) draw the same frame either way.
// Qt writes the type list only to a window that exists, so the native window is made first.
static void typeAsToolbar(QWidget* window) {
    window->winId();
    window->setAttribute(Qt::WA_X11NetWmWindowTypeToolBar);
}

FrmAbout::FrmAbout() : QDialog(nullptr, AboutFlags) {
    setObjectName(QStringLiteral("frmAbout"));
    setWindowTitle(QStringLiteral("About Quillora"));
    setModal(false);
    setAttribute(Qt::WA_DeleteOnClose);
    setAttribute(Qt::WA_QuitOnClose, true);  // an open About window keeps the program running
    setGeometry(ui::twipsRect(2340, 1935, 5460, 3150));
    setFixedSize(size());

    picIcon = new QLabel(this);
    picIcon->setObjectName(QStringLiteral("picIcon"));
    picIcon->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    picIcon->setLineWidth(2);
    const QPixmap banner = ui::pictures::banner();
    picIcon->setPixmap(banner);
    // The box sizes itself to its picture plus its border, and lies partly outside the window.
    picIcon->setGeometry(
        QRect(QPoint(ui::twips(-3720), ui::twips(-360)), banner.deviceIndependentSize().toSize() + QSize(4, 4)));

    lblTitle =
        addLabel(this, "lblTitle", QStringLiteral("Application Title"), ui::twipsRect(960, 1080, 3405, 240), true);
    lblVersion = addLabel(this, "lblVersion", QStringLiteral("Version"), ui::twipsRect(960, 1440, 3885, 225), false);
    lblDisclaimer = addLabel(this, "lblDisclaimer", QStringLiteral("By the Quillora team."),
                             ui::twipsRect(840, 1800, 2550, 225), true);
    lblDescription = addLabel(this, "lblDescription", QStringLiteral("Easily browse and audition audio loops"),
                              ui::twipsRect(840, 2040, 3885, 210), true);

    cmdOK = new QPushButton(QStringLiteral("OK"), this);
    cmdOK->setObjectName(QStringLiteral("cmdOK"));
    cmdOK->setGeometry(ui::twipsRect(1080, 2520, 1260, 345));
    cmdOK->setDefault(true);  // Enter; Esc reaches reject() below
    connect(cmdOK, &QPushButton::clicked, this, &FrmAbout::cmdOK_Click);
    connect(this, &QDialog::rejected, this, &FrmAbout::cmdOK_Click);

    Form_Load();
    typeAsToolbar(this);
}

void FrmAbout::Form_Load() {
    const QString title = QString::fromUtf8(platform::AppTitle);
    setWindowTitle(QStringLiteral("About ") + title);
    lblVersion->setText(QStringLiteral("Version ") + QString::number(int16_t(platform::AppMajor)) +
                        QStringLiteral(".") + QString::number(int16_t(platform::AppMinor)));
    lblTitle->setText(title);
}

void FrmAbout::cmdOK_Click() { close(); }

void FrmAbout::paintEvent(QPaintEvent* event) {
    QDialog::paintEvent(event);
    // The etched separator above the OK button: a grey line with a white one a pixel below it.
    QPainter p(this);
    p.setPen(QPen(ui::toQColor(0x00808080u), 1));
    p.drawLine(ui::twips(90), ui::twips(2445), ui::twips(10920), ui::twips(2445));
    p.setPen(QPen(ui::toQColor(0x00FFFFFFu), 2));
    p.drawLine(ui::twips(105), ui::twips(2460) + 1, ui::twips(5654), ui::twips(2460) + 1);
}

void AboutBox::show() {
    if (!about_) about_ = new FrmAbout();
    // Minimised (a window manager may still allow it) or behind the main window: bring it back.
    about_->setWindowState(about_->windowState() & ~Qt::WindowMinimized);
    about_->show();
    about_->raise();
    about_->activateWindow();
}

}  // namespace app
