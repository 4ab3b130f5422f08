#pragma once
// The step clock and transport: the timer walks the playhead (the one visible marker line) over the
// 32 steps and plays the column it leaves; Play and Stop run and halt it; the tempo slider sets the
// interval and the read-out.
#include <QObject>
#include <cstdint>
#include <functional>

#include "ui/matrix.h"

namespace sequencer {

class StepClock : public QObject {
    Q_OBJECT
public:
    // trigger: the channel trigger that a "T" click runs (called once for each active cell).
    StepClock(ui::Matrix& window, std::function<void(int16_t)> trigger);

    void Timer1_Timer();
    void highlight(int16_t k);
    void Command12_Click();
    void Command13_Click();
    void HScroll1_Change();
    void HScroll1_Scroll();

private:
    void showTempo();
    ui::Matrix& m_;
    std::function<void(int16_t)> cmdBuffer_Click;
};

}  // namespace sequencer
