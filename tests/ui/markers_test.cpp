// The playhead markers: 32 lines on the window's own surface, beneath the panels, drawn with the
// merge-not-pen raster operation, so that a marker shows only in the gaps between the row panels.
#include <gtest/gtest.h>

#include <QPaintEvent>
#include <QPainter>
#include <QTest>

#include "ui/matrix.h"

namespace {

// Checks the markers by reading pixels back from a grab of the real window and by recording the
// paint events its widgets receive. The fixture shows a fresh window for each test and turns the
// row panels' geometry into the pixel rows of the gaps, where a marker can be seen. Grabs settle
// what is drawn, while event filters settle what is repainted, so pending paints are drained
// before a filter goes in. The last test needs no window: it paints single markers onto a plain
// image.
const QRgb YellowPixel = qRgb(255, 255, 0);
const QRgb BlackPixel = qRgb(0, 0, 0);

class Markers : public ::testing::Test {
protected:
    void SetUp() override {
        window.show();
        // A fatal failure here keeps the test body from running on a window that was never
        // exposed.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    }
    // grab() renders the child widgets too, so a pixel under a panel shows the panel and not the
    // surface.
    QImage surface() { return window.surface->grab().toImage(); }
    // The pixel rows of the gap below row panel r (0-based), r < 7.
    std::pair<int, int> gapRows(int r) {
        // QRect::bottom() is the last row inside the panel, so both ends of the pair are
        // inclusive, and panels that touch would give first > second.
        return {window.Picture[r]->geometry().bottom() + 1, window.Picture[r + 1]->geometry().top() - 1};
    }
    ui::Matrix window;
};

// Gathers the regions of the paint events of the widgets it filters.
struct PaintSpy : QObject {
    explicit PaintSpy(QRegion& into) : region(into) {}
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::Paint) region += static_cast<QPaintEvent*>(e)->region();
        return false;
    }
    // A reference, so the region has to outlive the spy: declare it first.
    QRegion& region;
};

TEST_F(Markers, DesignedPositionsAndOnlyTheFirstVisible) {
    for (int k = 0; k < 32; ++k) {
        SCOPED_TRACE(k);
        const ui::MarkerLine& line = *window.Line1[k];
        const int x = ui::twips(4500 + 225 * k);
        // Marker 21 has its foot on the grid, 4500 + 225 * 21 = 9225, but its top lies 45 twips
        // further right and 45 higher than the others'.
        const QLine expected = k == 21 ? QLine(ui::twips(9270), ui::twips(180), ui::twips(9225), ui::twips(5985))
                                       : QLine(x, ui::twips(225), x, ui::twips(5985));
        EXPECT_EQ(line.line(), expected);
        EXPECT_EQ(line.color(), ui::Blue);
        EXPECT_EQ(line.width(), 20);
        EXPECT_EQ(line.Visible(), k == 0);
    }
    EXPECT_EQ(window.surface->lines.size(), 32u);
}

TEST_F(Markers, VisibleMarkerShowsYellowInEveryGapAndNowhereElse) {
    const QImage img = surface();
    const int x = window.Line1[0]->line().x1();  // 300
    for (int r = 0; r < 7; ++r) {
        SCOPED_TRACE(r);
        const auto [top, bottom] = gapRows(r);
        ASSERT_LE(top, bottom) << "there is a gap";
        for (int y = top; y <= bottom; ++y) {
            EXPECT_EQ(img.pixel(x, y), YellowPixel);
            // With x = 300 this wants yellow at 291 and 309, black at 288 and 312. The pixels
            // between are left open, as an even width cannot be centred on a pixel.
            EXPECT_EQ(img.pixel(x - 9, y), YellowPixel) << "20 pixels wide";
            EXPECT_EQ(img.pixel(x + 9, y), YellowPixel);
            EXPECT_EQ(img.pixel(x - 12, y), BlackPixel);
            EXPECT_EQ(img.pixel(x + 12, y), BlackPixel);
            EXPECT_EQ(img.pixel(x + 15, y), BlackPixel) << "the next column's marker is hidden";
        }
    }
}

TEST_F(Markers, PanelsAndStepButtonsHideTheMarker) {
    const QRect row1 = window.Picture[0]->geometry(), row5 = window.Picture[4]->geometry();
    const QImage withMarker = surface();
    window.Line1[0]->setVisible(false);
    const QImage without = surface();
    EXPECT_EQ(withMarker.copy(row1), without.copy(row1));
    EXPECT_EQ(withMarker.copy(row5), without.copy(row5));
    const QPoint onStep = window.Command1[0]->mapTo(window.surface, window.Command1[0]->rect().center());
    EXPECT_EQ(withMarker.pixel(onStep), without.pixel(onStep));
    EXPECT_EQ(withMarker.pixel(onStep), qRgb(255, 255, 0)) << "the step's own yellow, not the marker";
    const auto [top, bottom] = gapRows(0);
    // Shows that hiding the marker did change the surface; otherwise the equal crops above would
    // prove nothing.
    EXPECT_EQ(without.pixel(300, top), BlackPixel);
}

TEST_F(Markers, MovingTheMarkerRepaintsBothColumns) {
    QRegion painted;
    PaintSpy spy(painted);
    // Paints still pending from showing the window must not count as part of the move.
    QCoreApplication::processEvents();
    window.surface->installEventFilter(&spy);

    window.Line1[0]->setVisible(false);
    window.Line1[5]->setVisible(true);
    // Polls for up to 50 * 10 ms, ending as soon as a paint reaches the new column.
    for (int i = 0; i < 50 && !painted.intersects(window.Line1[5]->bounds()); ++i) QTest::qWait(10);
    window.surface->removeEventFilter(&spy);
    // Qt leaves out what opaque children cover; what counts is every gap the line crosses.
    for (int k : {0, 5}) {
        const QRect b = window.Line1[k]->bounds();
        for (int r = 0; r < 7; ++r) {
            SCOPED_TRACE(testing::Message() << "line " << k << " gap " << r);
            const auto [top, bottom] = gapRows(r);
            const QRect gap(b.left(), top, b.width(), bottom - top + 1);
            // Equal to the whole gap, not merely touching it: a single unpainted pixel column or
            // row fails.
            EXPECT_TRUE(painted.intersected(gap) == QRegion(gap));
        }
    }

    const QImage img = surface();
    const int y = gapRows(3).first;
    EXPECT_EQ(img.pixel(300, y), BlackPixel);
    EXPECT_EQ(img.pixel(375, y), YellowPixel);
}

// The move repaints the marker's own pixels: neither the row panels it passes under nor their
// controls are drawn again.
TEST_F(Markers, MovingTheMarkerRepaintsNoPanelAndNoControl) {
    int panelPaints = 0;
    struct Counter : QObject {
        int* count;
        bool eventFilter(QObject*, QEvent* e) override {
            if (e->type() == QEvent::Paint) ++*count;
            return false;
        }
    } counter;
    counter.count = &panelPaints;
    QRegion painted;
    PaintSpy spy(painted);
    QCoreApplication::processEvents();
    for (int r = 0; r < 9; ++r) {
        window.Picture[r]->installEventFilter(&counter);
        // findChildren() searches recursively, so controls nested deeper inside a panel are
        // counted as well.
        for (QWidget* w : window.Picture[r]->findChildren<QWidget*>()) w->installEventFilter(&counter);
    }
    window.surface->installEventFilter(&spy);
    for (int k = 0; k < 31; ++k) {
        window.Line1[k]->setVisible(false);
        window.Line1[k + 1]->setVisible(true);
        // Handling events after each step keeps the 31 moves from merging into one repaint at the
        // end.
        QCoreApplication::processEvents();
    }
    for (int i = 0; i < 200 && !painted.intersects(window.Line1[31]->bounds()); ++i) QTest::qWait(10);
    window.surface->removeEventFilter(&spy);
    EXPECT_TRUE(painted.intersects(window.Line1[31]->bounds()));
    EXPECT_EQ(panelPaints, 0);
    for (int r = 0; r < 9; ++r) EXPECT_FALSE(painted.intersects(window.Picture[r]->geometry())) << r;
    // Grabbing sends paint events to the panels, whose counter is still installed, so the count
    // has to be checked before this.
    const QImage img = surface();
    const int y = gapRows(3).first;
    EXPECT_EQ(img.pixel(window.Line1[31]->line().x1(), y), YellowPixel);
    // Neighbouring markers are 15 pixels apart and reach about 10 to each side, so the old centre
    // must be black again.
    EXPECT_EQ(img.pixel(window.Line1[30]->line().x1(), y), BlackPixel);
}

// Line1(21) leans: 45 twips (3 pixels) from top to bottom, so the gaps high up see it further right.
TEST_F(Markers, LeaningMarkerMovesAcrossTheGaps) {
    window.Line1[0]->setVisible(false);
    window.Line1[21]->setVisible(true);
    const QImage img = surface();
    auto leftEdge = [&img](int y) {
        for (int x = 590; x < 640; ++x)
            if (img.pixel(x, y) == YellowPixel) return x;
        return -1;
    };
    const int top = leftEdge(gapRows(0).first), bottom = leftEdge(gapRows(6).first);
    ASSERT_NE(top, -1);
    ASSERT_NE(bottom, -1);
    EXPECT_GT(top, bottom);
    // The full lean runs from x = 618 down to 615, and the gaps see only part of it.
    EXPECT_LE(top - bottom, 3);
}

// Merge-not-pen: whatever lies beneath, OR the inverse of the line colour.
TEST(MarkerLine, MergesTheInverseOfItsColourIntoWhatLiesBeneath) {
    struct Case {
        ui::OleColor colour;
        QRgb beneath, expected;
    };
    // Blue inverts to (255, 255, 0), so over (0x12, 0x34, 0x56) red and green fill up and blue
    // stays 0x56. White inverts to nothing and changes no pixel; black turns everything white.
    for (const Case c : {Case{ui::Blue, qRgb(0, 0, 0), qRgb(255, 255, 0)},
                         Case{ui::Blue, qRgb(0x12, 0x34, 0x56), qRgb(255, 255, 0x56)},
                         Case{ui::Blue, qRgb(0, 0, 255), qRgb(255, 255, 255)},
                         Case{0x00FFFFFFu, qRgb(0x40, 0x50, 0x60), qRgb(0x40, 0x50, 0x60)},
                         Case{0x00000000u, qRgb(0x40, 0x50, 0x60), qRgb(255, 255, 255)}}) {
        SCOPED_TRACE(testing::Message() << std::hex << c.colour << " over " << c.beneath);
        // This format has no alpha, so pixel() returns opaque values that compare equal to qRgb().
        QImage img(60, 60, QImage::Format_RGB32);
        img.fill(c.beneath);
        // 450 twips are 30 pixels, so the line runs down the middle: column 21 is inside its
        // width, column 5 outside.
        ui::MarkerLine line(nullptr, 450, 0, 450, 900, c.colour, 20);
        QPainter p(&img);
        line.paint(p);
        p.end();
        EXPECT_EQ(img.pixel(30, 30), c.expected);
        EXPECT_EQ(img.pixel(21, 30), c.expected);
        EXPECT_EQ(img.pixel(5, 30), c.beneath);
    }
}

}  // namespace
