#pragma once
// The pattern grid: eight rows of 32 step buttons. A cell's state is its button's back colour:
// yellow is active, anything else inactive. Clicking a cell toggles it; "Reset Matrix" clears all.
#include <QObject>
#include <cstdint>

#include "ui/matrix.h"

namespace sequencer {

class PatternGrid : public QObject {
    Q_OBJECT
public:
    explicit PatternGrid(ui::Matrix& window);

    void Command1_Click(int16_t index);
    void Command2_Click(int16_t index);
    void Command3_Click(int16_t index);
    void Command4_Click(int16_t index);
    void Command8_Click(int16_t index);
    void Command9_Click(int16_t index);
    void Command10_Click(int16_t index);
    void Command11_Click(int16_t index);
    void Command15_Click();

    // A cell counts as active only when its colour is exactly yellow.
    static bool isActive(const ui::GraphicButton& cell) { return cell.BackColor() == ui::Yellow; }

private:
    static void toggle(ui::GraphicButton& cell);
    ui::Matrix& m_;
};

}  // namespace sequencer
