#pragma once
// The About window: title, version, description and our notice under a strip of the banner.
// Modeless, at most one, closed by OK, Enter, Esc or its close button.
#include <QDialog>
#include <QPointer>

class QLabel;
class QPushButton;

namespace app {

class FrmAbout : public QDialog {
    Q_OBJECT
public:
    FrmAbout();

    void Form_Load();
    void cmdOK_Click();

    QLabel* picIcon = nullptr;
    QLabel* lblTitle = nullptr;
    QLabel* lblVersion = nullptr;
    QLabel* lblDisclaimer = nullptr;
    QLabel* lblDescription = nullptr;
    QPushButton* cmdOK = nullptr;

protected:
    void paintEvent(QPaintEvent* event) override;
};

// Shows the one About window: loads it when it is not loaded, otherwise brings it to the front.
class AboutBox {
public:
    void show();
    FrmAbout* window() const { return about_; }

private:
    QPointer<FrmAbout> about_;
};

}  // namespace app
