#pragma once
// The Tempo window: the tempo slider's value shown as beats per minute, a step being a sixteenth
// note, with the step's and the whole loop's length. Typing a tempo sets the slider to the nearest
// step length it has and shows the tempo that gives; Tap sets it from the beat the user taps. It
// is modeless and follows the slider while open, so it can be used while the loop plays.
#include <QDialog>
#include <QVector>
#include <cstdint>
#include <functional>
#include <optional>

#include "ui/loop_layout.h"
#include "ui/matrix.h"

class QDoubleSpinBox;
class QLabel;
class QPushButton;

namespace sequencer {

// A step is a sixteenth note: four steps to the beat.
inline constexpr int StepsPerBeat = 4;
inline constexpr int LoopSteps = ui::loop::Steps;

// The step length (ms) of a tempo slider value, as the step clock takes it.
inline int stepMsForSlider(int value) { return ui::loop::intervalMs(value); }
// Beats per minute of a step length.
inline double bpmForStepMs(int stepMs) { return 60000.0 / (StepsPerBeat * stepMs); }
// The slider value whose step length comes nearest the tempo asked for, within the slider's range.
int sliderForBpm(double bpm);

// Tap tempo: the beat from the last few intervals between taps. A pause longer than ResetAfterMs
// starts a new count.
class TapTempo {
public:
    static constexpr int IntervalsAveraged = 4;
    static constexpr qint64 ResetAfterMs = 2000;

    // A tap at `ms` (any steady clock); the average interval in ms once there are two taps.
    std::optional<double> tap(qint64 ms);
    void reset() { taps_.clear(); }

private:
    QVector<qint64> taps_;
};

class TempoDialog : public QDialog {
    Q_OBJECT
public:
    // `now` gives the time of a tap in milliseconds; empty: a steady clock.
    explicit TempoDialog(ui::Matrix& window, std::function<qint64()> now = {});

    QDoubleSpinBox* bpm = nullptr;  // the tempo, typed or shown
    QPushButton* tap = nullptr;
    QLabel* lengths = nullptr;  // the step's and the loop's length
    QPushButton* close = nullptr;

    void tapClicked();

private:
    void showSlider();  // the read-outs from the slider's value
    void bpmEntered();  // the slider from the typed tempo

    ui::Matrix& m_;
    std::function<qint64()> now_;
    TapTempo taps_;
};

}  // namespace sequencer
