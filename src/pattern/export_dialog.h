#pragma once
// The first question of File > Export Loop as WAV: how many loops. It shows what that makes: one
// loop's length and the whole file's, the sounds still ringing after the last loop included.
#include <QDialog>

#include "export_length.h"
#include "pattern.h"

class QLabel;
class QSpinBox;

namespace pattern {

class ExportLoopsDialog : public QDialog {
    Q_OBJECT
public:
    ExportLoopsDialog(const Pattern& p, const QString& sampleFolder, QWidget* parent = nullptr);

    int loops() const;

    QSpinBox* count = nullptr;
    QLabel* lengths = nullptr;

private:
    void showLengths();
    ExportLength one_;  // the lengths of a one-loop export; more loops only add loops
};

// What the lengths line says for `loops` loops.
QString exportLengthText(const ExportLength& oneLoop, int loops);

}  // namespace pattern
