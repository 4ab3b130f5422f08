#pragma once
// The splash window shown while the program starts: the banner and "Press the RETURN key to
// continue". Any key that produces a character closes it; other keys and clicks do nothing.
#include <QDialog>

namespace app {

class FrmSplash : public QDialog {
    Q_OBJECT
public:
    explicit FrmSplash(QWidget* parent = nullptr);

    void Form_KeyPress(int16_t keyAscii);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    bool event(QEvent* event) override;
};

}  // namespace app
