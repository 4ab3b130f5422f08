/*
 * Wires the step buttons to handlers that flip a cell's colour, and Command15 to one that turns
 * the whole grid blue. No copy of the steps is kept here: the step clock reads the buttons'
 * colours directly, so a click counts from the next time its column plays. The window is the
 * grid's parent and deletes it.
 */
#include "pattern_grid.h"

namespace sequencer {

PatternGrid::PatternGrid(ui::Matrix& window) : QObject(&window), m_(window) {
    using Handler = void (PatternGrid::*)(int16_t);
    // Entry r must be the handler of the array that rows() holds at r, or a click would toggle a
    // cell in another row.
    const std::array<Handler, 8> handlers{&PatternGrid::Command1_Click,  &PatternGrid::Command2_Click,
                                          &PatternGrid::Command3_Click,  &PatternGrid::Command4_Click,
                                          &PatternGrid::Command8_Click,  &PatternGrid::Command9_Click,
                                          &PatternGrid::Command10_Click, &PatternGrid::Command11_Click};
    const auto rows = m_.rows();
    for (std::size_t r = 0; r < rows.size(); ++r) {
        for (int16_t i = 0; i < ui::loop::Steps; ++i) {
            const Handler handler = handlers[r];
            // handler and i are captured by value, since clicks come after the loop has ended.
            connect((*rows[r])[i], &QPushButton::clicked, this, [this, handler, i] { (this->*handler)(i); });
        }
    }
    connect(m_.Command15, &QPushButton::clicked, this, &PatternGrid::Command15_Click);
}

// A colour other than yellow, blue or not, turns yellow.
void PatternGrid::toggle(ui::GraphicButton& cell) { cell.setBackColor(isActive(cell) ? ui::Blue : ui::Yellow); }

void PatternGrid::Command1_Click(int16_t index) { toggle(*m_.Command1[index]); }
void PatternGrid::Command2_Click(int16_t index) { toggle(*m_.Command2[index]); }
void PatternGrid::Command3_Click(int16_t index) { toggle(*m_.Command3[index]); }
void PatternGrid::Command4_Click(int16_t index) { toggle(*m_.Command4[index]); }
void PatternGrid::Command8_Click(int16_t index) { toggle(*m_.Command8[index]); }
void PatternGrid::Command9_Click(int16_t index) { toggle(*m_.Command9[index]); }
void PatternGrid::Command10_Click(int16_t index) { toggle(*m_.Command10[index]); }
void PatternGrid::Command11_Click(int16_t index) { toggle(*m_.Command11[index]); }

void PatternGrid::Command15_Click() {
    // Column by column from the left, top row first within a column; every cell is set.
    for (int16_t i = 0; i < ui::loop::Steps; ++i)
        for (auto* row : m_.rows()) (*row)[i]->setBackColor(ui::Blue);
}

}  // namespace sequencer
