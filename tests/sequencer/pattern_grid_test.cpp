// The grid's toggle and reset rules on the window built offscreen.
#include <QTest>
#include <gtest/gtest.h>

#include "sequencer/pattern_grid.h"

namespace {

// The grid is built from the window, so the window must stay declared first: members are
// constructed in declaration order and destroyed in reverse.
struct GridFixture : ::testing::Test {
    ui::Matrix window;
    sequencer::PatternGrid grid{window};

    // Adds each isActive result as 0 or 1, so a cell in a colour other than yellow counts as
    // nothing.
    int activeCount() {
        int n = 0;
        for (auto* row : window.rows())
            for (auto* cell : *row) n += sequencer::PatternGrid::isActive(*cell);
        return n;
    }
};

TEST_F(GridFixture, ClickTogglesYellowAndBlueAndTurnsAnyOtherColourYellow) {
    struct Case {
        ui::OleColor before;
        bool activeBefore;
        ui::OleColor after;
    };
    const Case cases[] = {
        {ui::Blue, false, ui::Yellow},
        {ui::Yellow, true, ui::Blue},
        {0x00123456u, false, ui::Yellow},  // neither yellow nor blue: inactive until clicked
        {0x0000FFFEu, false, ui::Yellow},  // almost yellow is not yellow
    };
    auto* cell = window.Command3[7];
    for (const auto& c : cases) {
        // Activity is read from the colour alone, so setting the colour is enough to put the
        // reused cell into each case's starting state.
        cell->setBackColor(c.before);
        EXPECT_EQ(sequencer::PatternGrid::isActive(*cell), c.activeBefore);
        QTest::mouseClick(cell, Qt::LeftButton);
        EXPECT_EQ(cell->BackColor(), c.after) << std::hex << c.before;
    }
}

TEST_F(GridFixture, EachHandlerChangesOnlyItsOwnRowsButton) {
    const auto rows = window.rows();
    for (std::size_t r = 0; r < rows.size(); ++r) {
        // Clears the starting pattern and the previous round's click; otherwise those yellow cells
        // would fail the all-blue check below.
        window.Command15->click();
        QTest::mouseClick((*rows[r])[5], Qt::LeftButton);
        // With r = 2 only cell 5 of row 2 may be yellow, so a click handled by the wrong row fails
        // at both cells.
        for (std::size_t o = 0; o < rows.size(); ++o)
            for (int16_t k = 0; k < 32; ++k)
                EXPECT_EQ((*rows[o])[k]->BackColor(), (o == r && k == 5) ? ui::Yellow : ui::Blue)
                    << r << " " << o << " " << k;
    }
}

TEST_F(GridFixture, ResetClearsEveryCellAndLeavesClockAndPlayheadAlone) {
    ASSERT_EQ(activeCount(), 9);
    // An odd colour is already inactive, so only the colour comparison below, not activeCount, can
    // show that reset repaints it.
    window.Command11[31]->setBackColor(0x00ABCDEFu);
    window.Timer1->setInterval(41);
    window.Timer1->setEnabled(true);
    // Moves the playhead off its first marker, so a reset that sent it back to the start would be
    // noticed.
    window.Line1[0]->setVisible(false);
    window.Line1[6]->setVisible(true);

    QTest::mouseClick(window.Command15, Qt::LeftButton);

    for (auto* row : window.rows())
        for (auto* cell : *row) EXPECT_EQ(cell->BackColor(), ui::Blue);
    EXPECT_TRUE(window.Timer1->Enabled());
    EXPECT_TRUE(window.Line1[6]->Visible());
    EXPECT_FALSE(window.Line1[0]->Visible());
    window.Timer1->setEnabled(false);

    window.Command15->click();  // an all-blue grid stays all blue
    EXPECT_EQ(activeCount(), 0);
}

}  // namespace
