/*
 * Converts a typed or tapped tempo into a position of the window's tempo slider and shows that
 * position back as a tempo and lengths. The slider holds the tempo itself: both inputs pass
 * through sliderForBpm() and move it, and its valueChanged signal refreshes the read-outs. Slider
 * positions stand for whole milliseconds per step, so the tempo shown can differ from the one
 * entered.
 */
#include "tempo_dialog.h"

#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QElapsedTimer>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <memory>

namespace sequencer {
namespace {

// The tempo slider's fastest and slowest values: steps of 1 and 121 ms.
constexpr int FastestSlider = ui::loop::TempoFastest, SlowestSlider = ui::loop::TempoSlowest;

}  // namespace

int sliderForBpm(double bpm) {
    if (!(bpm > 0)) return SlowestSlider;  // nothing, or nonsense: the slowest tempo
    const double stepMs = 60000.0 / (StepsPerBeat * bpm);
    // 140 BPM gives 107.14 ms, rounded to 107, which reads back as 140.2 BPM. Adding the value for
    // 0 ms relies on one slider unit being one millisecond.
    const double value = std::nearbyint(stepMs) + ui::loop::tempoValueForInterval(0);
    // Clamped while still a double, so an infinite or huge value never reaches the cast to int.
    return static_cast<int>(std::clamp(value, double(FastestSlider), double(SlowestSlider)));
}

std::optional<double> TapTempo::tap(qint64 ms) {
    // A gap of exactly ResetAfterMs still counts; a time earlier than the last tap also starts
    // afresh.
    if (!taps_.isEmpty() && (ms - taps_.last() > ResetAfterMs || ms < taps_.last())) taps_.clear();
    taps_.append(ms);
    if (taps_.size() > IntervalsAveraged + 1) taps_.remove(0, taps_.size() - (IntervalsAveraged + 1));
    if (taps_.size() < 2) return std::nullopt;
    // The inner taps cancel out: taps at 0, 490, 1010 and 1500 give 1500 / 3 = 500 ms.
    return double(taps_.last() - taps_.first()) / double(taps_.size() - 1);
}

TempoDialog::TempoDialog(ui::Matrix& window, std::function<qint64()> now)
    : QDialog(&window), m_(window), now_(std::move(now)) {
    setObjectName(QStringLiteral("tempoDialog"));
    setWindowTitle(QStringLiteral("Tempo"));
    if (!now_) {
        auto clock = std::make_shared<QElapsedTimer>();
        clock->start();
        now_ = [clock] { return clock->elapsed(); };
    }
    bpm = new QDoubleSpinBox(this);
    bpm->setObjectName(QStringLiteral("bpm"));
    bpm->setDecimals(1);
    // Any tempo may be typed; the nearest one the clock has is taken and shown.
    bpm->setRange(1.0, 99999.0);
    bpm->setSuffix(QStringLiteral(" BPM"));
    bpm->setKeyboardTracking(false);  // taken when Return is pressed or the field is left
    bpm->setAccessibleName(QStringLiteral("Tempo in beats per minute"));
    bpm->setToolTip(QStringLiteral("Beats per minute, a step being a sixteenth note: from %1 to %2")
                        .arg(bpmForStepMs(stepMsForSlider(SlowestSlider)), 0, 'f', 1)
                        .arg(bpmForStepMs(stepMsForSlider(FastestSlider)), 0, 'f', 1));

    tap = new QPushButton(QStringLiteral("T&ap"), this);
    tap->setObjectName(QStringLiteral("tap"));
    // Otherwise Return in the tempo field could also click this button and count as a tap.
    tap->setAutoDefault(false);
    tap->setToolTip(QStringLiteral("Click on every beat: the tempo follows the last few"));

    lengths = new QLabel(this);
    lengths->setObjectName(QStringLiteral("lengths"));
    lengths->setTextFormat(Qt::PlainText);

    auto* row = new QHBoxLayout;
    row->addWidget(bpm, 1);
    row->addWidget(tap);
    auto* form = new QFormLayout;
    auto* label = new QLabel(QStringLiteral("&Tempo:"), this);
    label->setBuddy(bpm);
    form->addRow(label, row);
    form->addRow(QString(), lengths);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    close = buttons->button(QDialogButtonBox::Close);
    close->setAutoDefault(false);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(buttons);

    // Connected after setRange(), which lifts the field from 0 to 1 and would otherwise move the
    // slider to its slowest tempo.
    connect(bpm, &QDoubleSpinBox::valueChanged, this, &TempoDialog::bpmEntered);
    connect(tap, &QPushButton::clicked, this, &TempoDialog::tapClicked);
    // The slider moves by the user, a pattern or this window: the read-outs follow.
    connect(m_.HScroll1, &QAbstractSlider::valueChanged, this, &TempoDialog::showSlider);
    showSlider();
}

void TempoDialog::showSlider() {
    const int stepMs = stepMsForSlider(m_.HScroll1->Value());
    {
        // Without this, showing a tempo would run bpmEntered() as if the user had typed it.
        const QSignalBlocker quiet(bpm);
        bpm->setValue(bpmForStepMs(stepMs));
    }
    lengths->setText(QStringLiteral("A step (a sixteenth note) lasts %1 ms, the loop of %2 steps %3 s.")
                         .arg(stepMs)
                         .arg(LoopSteps)
                         .arg(LoopSteps * stepMs / 1000.0, 0, 'f', 3));
}

void TempoDialog::bpmEntered() {
    const int value = sliderForBpm(bpm->value());
    if (value != m_.HScroll1->Value()) m_.HScroll1->setValue(value);
    // Shows the tempo the step length gives, also when the slider was already there.
    showSlider();
}

void TempoDialog::tapClicked() {
    const std::optional<double> beatMs = taps_.tap(now_());
    if (!beatMs) return;
    // Two taps in the same millisecond average 0; the division then gives infinity, which ends at
    // the fastest tempo.
    const int value = sliderForBpm(60000.0 / *beatMs);
    if (value != m_.HScroll1->Value()) m_.HScroll1->setValue(value);
}

}  // namespace sequencer
