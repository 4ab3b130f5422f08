/*
 * Asks how many loops to export and shows how long the file will be. The constructor measures a
 * one-loop export once, which reads the sample headers; later changes of the count only redo
 * arithmetic on that stored result, so the text follows the spin box without touching the samples
 * again.
 */
#include "export_dialog.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include "loop_export.h"

namespace pattern {

QString exportLengthText(const ExportLength& oneLoop, int loops) {
    // The tail is added once, whatever the count, since only sounds of the last loop can lengthen
    // the file. With a loop of 96000 frames and a tail of 24000, 3 loops make 312000 frames, shown
    // as 6.500 s.
    const int64_t loopsFrames = oneLoop.loopFrames * loops;
    QString text = QStringLiteral("One loop lasts %1; the file will last %2")
                       .arg(secondsText(oneLoop.loopFrames), secondsText(loopsFrames + oneLoop.tailFrames));
    if (oneLoop.tailFrames > 0)
        text += QStringLiteral(": %1 %2 and %3 of sounds ringing on")
                    .arg(loops)
                    .arg(loops == 1 ? QStringLiteral("loop") : QStringLiteral("loops"))
                    .arg(secondsText(oneLoop.tailFrames));
    return text + QLatin1Char('.');
}

ExportLoopsDialog::ExportLoopsDialog(const Pattern& p, const QString& sampleFolder, QWidget* parent)
    : QDialog(parent), one_(exportLength(p, sampleFolder, 1)) {
    setObjectName(QStringLiteral("exportLoopsDialog"));
    setWindowTitle(QStringLiteral("Export Loop as WAV"));
    count = new QSpinBox(this);
    count->setObjectName(QStringLiteral("loops"));
    // LoopRender::run() refuses a count outside this same range.
    count->setRange(1, MaxExportLoops);
    count->setValue(1);
    lengths = new QLabel(this);
    lengths->setObjectName(QStringLiteral("lengths"));
    lengths->setTextFormat(Qt::PlainText);

    auto* form = new QFormLayout;
    form->addRow(QStringLiteral("&Loops to export:"), count);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(lengths);
    layout->addWidget(buttons);

    connect(count, &QSpinBox::valueChanged, this, &ExportLoopsDialog::showLengths);
    // The value was set before the signal was connected, so the first text needs a call of its
    // own.
    showLengths();
    count->selectAll();
}

int ExportLoopsDialog::loops() const { return count->value(); }

void ExportLoopsDialog::showLengths() { lengths->setText(exportLengthText(one_, count->value())); }

}  // namespace pattern
