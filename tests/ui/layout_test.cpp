// The main window's design-time state: every control's container, place, size, caption, colours,
// tooltip and range, checked against one table of expected values.
#include <gtest/gtest.h>

#include <QMenuBar>
#include <QSet>
#include <QTest>
#include <functional>
#include <optional>
#include <set>
#include <string>

#include "platform/fonts.h"
#include "ui/matrix.h"

using ui::Matrix;
using ui::OleColor;
using ui::twipsRect;

namespace {

constexpr int OnWindow = -1;  // container: the window's client area rather than a panel

// One control's expected state; places and sizes are in twips, measured from the container's inner
// corner. Entries are filled by position, so {} stands for a field left open. What that means
// differs: a missing tooltip must be empty and a missing back colour on a label means transparent,
// while a missing caption, text colour or range is not checked.
struct Expected {
    std::string name;
    // A lookup and not a pointer, because the table is built without a window and each test has a
    // Matrix of its own.
    std::function<QWidget*(Matrix&)> widget;
    int container;  // OnWindow, or the index of the panel Picture0..Picture8
    int x, y, w, h;
    std::optional<QString> caption = {};
    std::optional<OleColor> backColor = {};
    std::optional<OleColor> foreColor = {};
    std::optional<QString> toolTip = {};
    // min may be larger than max: HScroll1 runs from 180 to 60 and VScroll1 from 100 to 0, and the
    // test compares both ends as they stand.
    struct Range {
        int min, max, largeChange, value;
    };
    std::optional<Range> range = {};
};

// The channel rows as designed, one line each, so that every difference between the rows shows.
struct RowDesign {
    int panelX, panelY;
    // Two numberings for one row: channel picks the list, the trigger and both scroll bars,
    // labelIndex picks the Volume and Pan labels. Row 1 is channel 0 but label 10.
    int16_t channel, labelIndex;
    int listX, listWidth;
    bool whiteList;
    int bufferX, bufferY, bufferHeight;
    int panLabelY, volumeY, panY;
    int volume, pan;
};
// In screen order from the top. Channels jump from 3 to 8 after the fourth row; List1(4) sits in
// the bottom panel. The panels step by 765 twips: 735 of height and a gap of 30, two pixels. The
// trigger buttons end at 615 in each row, whether they start at 315 or 270. The last row alone
// starts with volume 50 and pan 75.
const RowDesign Rows[8] = {
    // x   y     c   k  listX listW white bufX  bufY bufH panLblY volY panY vol pan
    {45, 45, 0, 10, 45, 1470, false, 1575, 315, 300, 405, 90, 405, 75, 50},
    {90, 810, 1, 1, 45, 1440, true, 1530, 315, 300, 405, 45, 360, 75, 50},
    {90, 1575, 2, 4, 0, 1485, false, 1530, 315, 300, 405, 90, 405, 75, 50},
    {90, 2340, 3, 8, 0, 1485, false, 1530, 315, 300, 360, 90, 405, 75, 50},
    {90, 3105, 8, 3, 0, 1485, false, 1530, 315, 300, 405, 90, 405, 75, 50},
    {90, 3870, 9, 7, 45, 1440, false, 1530, 270, 345, 405, 90, 405, 75, 50},
    {90, 4635, 10, 6, 45, 1440, false, 1530, 270, 345, 360, 90, 405, 75, 50},
    {90, 5400, 11, 5, 45, 1440, false, 1530, 315, 300, 360, 90, 405, 50, 75},
};

// From the high end the bytes are blue, green and red, so 0x0000FFFF is yellow. The two values
// with 0x80 on top are system colours.
constexpr OleColor Yellow = 0x0000FFFF, Blue = 0x00FF0000, Black = 0x00000000, White = 0x00FFFFFF;
constexpr OleColor Teal = 0x00C0C000, Purple = 0x00C000C0, SysWindowText = 0x80000008, SysButtonText = 0x80000012;

// Builds 7 entries for each of the 8 rows and 13 for the bottom panel and the window, 69 in all.
// The 256 step buttons are not among them; StepGridHasNineYellowCellsAndTheDesignedSizes works out
// their places by formula.
std::vector<Expected> expectedControls() {
    std::vector<Expected> e;
    const QString listTip = QStringLiteral("Window for selecting Loaded Samples.");
    for (int r = 0; r < 8; ++r) {
        const RowDesign& d = Rows[r];
        // The lambdas below outlive this pass of the loop, so they capture these numbers by value;
        // a reference would dangle by the time the test calls them.
        const int16_t c = d.channel, k = d.labelIndex;
        const std::string row = " row " + std::to_string(r + 1);
        e.push_back({"Picture" + std::to_string(r),
                     [r](Matrix& m) { return m.Picture[r]; },
                     OnWindow,
                     d.panelX,
                     d.panelY,
                     11580,
                     735,
                     {},
                     Purple});
        // A row without the white list gives nullopt, and its background is then not compared: the
        // layout test looks at a missing back colour just for labels.
        e.push_back({"List1" + row,
                     [c](Matrix& m) { return m.List1[c]; },
                     r,
                     d.listX,
                     0,
                     d.listWidth,
                     615,
                     {},
                     d.whiteList ? std::optional<OleColor>(White) : std::nullopt,
                     Black,
                     listTip});
        e.push_back({"cmdBuffer" + row,
                     [c](Matrix& m) { return m.cmdBuffer[c]; },
                     r,
                     d.bufferX,
                     d.bufferY,
                     240,
                     d.bufferHeight,
                     QStringLiteral("T"),
                     {},
                     {},
                     QStringLiteral("Listen to Sample in the buffer")});
        e.push_back({"lblVolume" + row,
                     [k](Matrix& m) { return m.lblVolume[k]; },
                     r,
                     1845,
                     90,
                     615,
                     195,
                     QStringLiteral("Volume"),
                     {},
                     Yellow});
        e.push_back({"Label1" + row,
                     [k](Matrix& m) { return m.Label1[k]; },
                     r,
                     1845,
                     d.panLabelY,
                     375,
                     195,
                     QStringLiteral("Pan"),
                     {},
                     Yellow});
        e.push_back({"hsbVolume" + row,
                     [c](Matrix& m) { return m.hsbVolume[c]; },
                     r,
                     2430,
                     d.volumeY,
                     1740,
                     195,
                     {},
                     {},
                     {},
                     {},
                     Expected::Range{0, 100, 5, d.volume}});
        e.push_back({"hsbPan" + row,
                     [c](Matrix& m) { return m.hsbPan[c]; },
                     r,
                     2430,
                     d.panY,
                     1740,
                     195,
                     {},
                     {},
                     {},
                     {},
                     Expected::Range{0, 100, 5, d.pan}});
    }
    e.push_back({"Picture8", [](Matrix& m) { return m.Picture[8]; }, OnWindow, 90, 6165, 11580, 1545, {}, Black});
    e.push_back({"List1(4)",
                 [](Matrix& m) { return m.List1[4]; },
                 8,
                 45,
                 45,
                 3795,
                 1425,
                 {},
                 {},
                 Black,
                 QStringLiteral("Applications directory")});
    // The label reaches below its panel: 600 + 1215 = 1815 twips against a panel height of 1545.
    // Qt clips a child at its parent but still reports its full geometry and visibility, so both
    // checks hold.
    e.push_back({"Label3",
                 [](Matrix& m) { return m.Label3; },
                 8,
                 6600,
                 600,
                 2655,
                 1215,
                 QStringLiteral("tavro"),
                 {},
                 SysButtonText});
    e.push_back({"lblVolume(0)",
                 [](Matrix& m) { return m.lblVolume[0]; },
                 8,
                 9495,
                 1260,
                 480,
                 240,
                 QStringLiteral("Master"),
                 {},
                 Yellow});
    // The one label here with a back colour, so the test asks it to fill its background where it
    // asks the others to be transparent.
    e.push_back({"Label1(0)", [](Matrix& m) { return m.Label1[0]; }, 8, 10080, 45, 1365, 285, QStringLiteral("Tempo"),
                 SysWindowText, Yellow, QStringLiteral("Loop Tempo")});
    // Min is 180 and Max is 60, so the starting value of 60 is the Max end of the bar.
    e.push_back({"HScroll1",
                 [](Matrix& m) { return m.HScroll1; },
                 8,
                 10080,
                 405,
                 1365,
                 240,
                 {},
                 {},
                 {},
                 {},
                 Expected::Range{180, 60, 10, 60}});
    e.push_back({"Command12",
                 [](Matrix& m) { return m.Command12; },
                 8,
                 10035,
                 720,
                 690,
                 330,
                 QStringLiteral("Play"),
                 Teal,
                 {},
                 QStringLiteral("Plays the Matrix")});
    e.push_back({"Command13",
                 [](Matrix& m) { return m.Command13; },
                 8,
                 10755,
                 720,
                 690,
                 330,
                 QStringLiteral("Stop"),
                 Teal,
                 {},
                 QStringLiteral("Stops the Matrix")});
    e.push_back({"Command15",
                 [](Matrix& m) { return m.Command15; },
                 8,
                 10035,
                 1080,
                 1410,
                 330,
                 QStringLiteral("Reset Matrix"),
                 Teal,
                 {},
                 QStringLiteral("Resets the Matrix")});
    // Lies over panel 8 on the screen but is a child of the window's surface, so it is placed from
    // there; the same goes for the two options and VScroll1.
    // WindowLevelControlsLieInFrontOfTheControlPanel checks that the panel does not cover them.
    e.push_back({"File1",
                 [](Matrix& m) { return m.File1; },
                 OnWindow,
                 4005,
                 6120,
                 2580,
                 1455,
                 {},
                 {},
                 Black,
                 QStringLiteral("Loaded Samples.")});
    e.push_back({"Option1",
                 [](Matrix& m) { return m.Option1; },
                 OnWindow,
                 6660,
                 6210,
                 1410,
                 285,
                 QStringLiteral("Random Pan"),
                 {},
                 {},
                 QStringLiteral("Random panning for Channel strips with samples assighned.")});
    e.push_back({"Option2",
                 [](Matrix& m) { return m.Option2; },
                 OnWindow,
                 6660,
                 6525,
                 1410,
                 285,
                 QStringLiteral("Normal Pan"),
                 {},
                 {},
                 QStringLiteral("Sets all pan levels to 50%.")});
    e.push_back({"VScroll1",
                 [](Matrix& m) { return m.VScroll1; },
                 OnWindow,
                 9765,
                 6255,
                 240,
                 1185,
                 {},
                 {},
                 {},
                 {},
                 Expected::Range{100, 0, 10, 0}});
    return e;
}

// qobject_cast gives null for another kind of widget, so the casts can be tried in turn. A widget
// that is neither label nor button yields an empty string, which fails against a non-empty caption
// in the table.
QString captionOf(QWidget* w) {
    if (auto* label = qobject_cast<QLabel*>(w)) return label->text();
    if (auto* button = qobject_cast<QAbstractButton*>(w)) return button->text();
    return QString();
}

std::optional<OleColor> backColorOf(QWidget* w) {
    if (auto* b = qobject_cast<ui::GraphicButton*>(w)) return b->BackColor();
    if (auto* p = qobject_cast<ui::PicturePanel*>(w)) return p->BackColor();
    return std::nullopt;
}

class MatrixLayout : public ::testing::Test {
protected:
    void SetUp() override {
        // Shown first, because isVisible() is false for a child as long as its window is hidden.
        // gtest makes a new fixture, and so a new Matrix, for each test, so clicks and added items
        // do not carry over. A failed ASSERT here skips the test body.
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    }
    // Controls in a panel are children of its inner area and not of the panel itself, so their
    // positions start inside the border.
    QWidget* container(int index) { return index == OnWindow ? window.surface : window.Picture[index]->area(); }
    Matrix window;
};

TEST_F(MatrixLayout, EveryControlMatchesTheDesignTable) {
    for (const Expected& e : expectedControls()) {
        SCOPED_TRACE(e.name);
        QWidget* w = e.widget(window);
        ASSERT_NE(w, nullptr);
        EXPECT_EQ(w->parentWidget(), container(e.container));
        EXPECT_EQ(w->geometry(), twipsRect(e.x, e.y, e.w, e.h));
        EXPECT_TRUE(w->isVisible());
        if (e.caption) {
            EXPECT_EQ(captionOf(w), *e.caption);
        }
        EXPECT_EQ(w->toolTip(), e.toolTip.value_or(QString()));
        if (e.backColor) {
            // Widgets with a BackColor() are asked for the OleColor itself, which tells a system
            // colour from a fixed one of the same shade. Lists paint their items on the Base
            // colour, and what remains uses the Window colour, which needs autoFillBackground to
            // be painted.
            if (auto own = backColorOf(w)) {
                EXPECT_EQ(*own, *e.backColor);
            } else if (qobject_cast<QListWidget*>(w)) {
                EXPECT_EQ(w->palette().color(QPalette::Base), ui::toQColor(*e.backColor));
            } else {
                EXPECT_TRUE(w->autoFillBackground());
                EXPECT_EQ(w->palette().color(QPalette::Window), ui::toQColor(*e.backColor));
            }
        } else if (qobject_cast<QLabel*>(w)) {
            EXPECT_FALSE(w->autoFillBackground()) << "labels are transparent";
        }
        if (e.foreColor) {
            const auto role = qobject_cast<QListWidget*>(w) ? QPalette::Text : QPalette::WindowText;
            EXPECT_EQ(w->palette().color(role), ui::toQColor(*e.foreColor));
        }
        if (e.range) {
            auto* bar = qobject_cast<ui::ScrollBar*>(w);
            ASSERT_NE(bar, nullptr);
            EXPECT_EQ(bar->Min(), e.range->min);
            EXPECT_EQ(bar->Max(), e.range->max);
            EXPECT_EQ(bar->pageStep(), e.range->largeChange);
            EXPECT_EQ(bar->singleStep(), 1);
            EXPECT_EQ(bar->Value(), e.range->value);
        }
    }
}

TEST_F(MatrixLayout, ControlArraysHaveTheirIndexSets) {
    using V = std::vector<int16_t>;
    // The indices are expected in ascending order, and vectors compare element by element, so
    // order counts as well as membership. List1 has 4 on top of the channels; the labels have 0
    // for the bottom panel and eight row indices, without 2 and 9.
    const V channels{0, 1, 2, 3, 8, 9, 10, 11};
    const V labels{0, 1, 3, 4, 5, 6, 7, 8, 10};
    EXPECT_EQ(window.cmdBuffer.indices(), channels);
    EXPECT_EQ(window.hsbVolume.indices(), channels);
    EXPECT_EQ(window.hsbPan.indices(), channels);
    EXPECT_EQ(window.List1.indices(), (V{0, 1, 2, 3, 4, 8, 9, 10, 11}));
    EXPECT_EQ(window.lblVolume.indices(), labels);
    EXPECT_EQ(window.Label1.indices(), labels);
}

TEST_F(MatrixLayout, StepGridHasNineYellowCellsAndTheDesignedSizes) {
    // Pairs of row and step, both from 0: the first row at 0, 8, 16 and 24, the second half-way
    // between at 4, 12, 20 and 28, the fourth at 0.
    const std::set<std::pair<int, int>> yellow{{0, 0},  {0, 8},  {0, 16}, {0, 24}, {1, 4},
                                               {1, 12}, {1, 20}, {1, 28}, {3, 0}};
    int yellowCount = 0, blueCount = 0;
    const auto rows = window.rows();
    for (int r = 0; r < 8; ++r) {
        for (int k = 0; k < 32; ++k) {
            SCOPED_TRACE(testing::Message() << "row " << r + 1 << " step " << k);
            ui::GraphicButton* b = (*rows[r])[k];
            ASSERT_NE(b, nullptr);
            int width = r < 4 ? 230 : 240;
            // The first step of each group of four is taller. The exceptions below override these
            // two values, so they must come after: step 0 of the fifth row, r == 4, goes from 375
            // to 465.
            int height = k % 4 == 0 ? 375 : 330;
            if (r == 3 && (k == 0 || k == 16)) width = 225;
            if (r == 4 && k == 0) height = 465;
            if (r >= 5 && k == 0) height = 420;
            EXPECT_EQ(b->parentWidget(), window.Picture[r]->area());
            // The pitch is 225 twips, 15 pixels, for widths of 225 to 240. The last step starts at
            // 4275 + 225 * 31 = 11250, pixel 750 of an inner width of 768.
            EXPECT_EQ(b->geometry(), twipsRect(4275 + 225 * k, 135, width, height));
            EXPECT_TRUE(b->text().isEmpty());
            EXPECT_TRUE(b->picture().isNull());
            EXPECT_TRUE(b->toolTip().isEmpty());
            EXPECT_EQ(b->accessibleName(), QStringLiteral("Row %1 step %2").arg(r + 1).arg(k + 1));
            const OleColor want = yellow.count({r, k}) ? Yellow : Blue;
            EXPECT_EQ(b->BackColor(), want);
            (b->BackColor() == Yellow ? yellowCount : blueCount)++;
        }
    }
    EXPECT_EQ(yellowCount, 9);
    EXPECT_EQ(blueCount, 247);
}

// The row-5 buttons are 240 twips wide on a 225-twip pitch, so neighbours share a pixel column; the
// later one lies on top there.
TEST_F(MatrixLayout, OverlappingStepsShowTheLaterIndexOnTop) {
    QWidget* area = window.Picture[4]->area();
    for (int k = 0; k < 31; ++k) {
        const QRect left = window.Command8[k]->geometry(), right = window.Command8[k + 1]->geometry();
        const QRect shared = left.intersected(right);
        // Step 0 covers pixel columns 285 to 300 and step 1 starts at 300, so they share one
        // column. Pairs without an overlap have nothing to compare; the check after the loop makes
        // sure that at least the first pair does.
        if (shared.isEmpty()) continue;
        SCOPED_TRACE(k);
        EXPECT_EQ(area->childAt(shared.center()), window.Command8[k + 1]);
    }
    EXPECT_FALSE(window.Command8[0]->geometry().intersected(window.Command8[1]->geometry()).isEmpty());
}

TEST_F(MatrixLayout, WindowLevelControlsLieInFrontOfTheControlPanel) {
    // Qt stacks siblings in the order of children(), later ones in front, so a higher index than
    // the panel's means in front of it.
    const QObjectList& order = window.surface->children();
    const auto panel = order.indexOf(window.Picture[8]);
    for (QWidget* w : {static_cast<QWidget*>(window.File1), static_cast<QWidget*>(window.Option1),
                       static_cast<QWidget*>(window.Option2), static_cast<QWidget*>(window.VScroll1)}) {
        SCOPED_TRACE(w->objectName().toStdString());
        EXPECT_GT(order.indexOf(w), panel);
        EXPECT_TRUE(w->geometry().intersects(window.Picture[8]->geometry()));
        // The centre may belong to a part inside the control, such as a list's viewport, so a
        // descendant counts as a hit too.
        QWidget* hit = window.surface->childAt(w->geometry().center());
        EXPECT_TRUE(hit == w || w->isAncestorOf(hit)) << "nothing covers it";
    }
}

TEST_F(MatrixLayout, WindowFrameMenusAndTimer) {
    EXPECT_EQ(window.windowTitle(), QStringLiteral("Quillora"));
    EXPECT_EQ(window.surface->size(), QSize(780, 521));
    EXPECT_EQ(window.centralWidget(), window.surface);
    EXPECT_FALSE(window.windowIcon().isNull());
    EXPECT_TRUE(window.windowIcon().availableSizes().contains(QSize(32, 32)));

    const QList<QAction*> top = window.menuBar()->actions();
    ASSERT_EQ(top.size(), 3);
    EXPECT_EQ(top[0]->menu(), window.m);
    EXPECT_EQ(top[1]->menu(), window.mnuEdit);
    EXPECT_EQ(top[2]->menu(), window.mnuh);
    EXPECT_EQ(window.m->title(), QStringLiteral("&File"));
    EXPECT_EQ(window.mnuh->title(), QStringLiteral("&Help"));
    // The pattern items, a separator, the sample folder, tempo, Link and clock items, a separator,
    // and Quit last.
    const QList<QAction*> file = window.m->actions();
    // Six pattern items, a separator, five more, a separator and Quit make 14. The slices and
    // indices below depend on these positions, so a new item shifts them.
    ASSERT_EQ(file.size(), 14);
    EXPECT_EQ(file.mid(0, 6), (QList<QAction*>{window.mnuOpen, window.mnuRecent->menuAction(), window.mnuRecover,
                                               window.mnuSave, window.mnuSaveAs, window.mnuExport}));
    EXPECT_TRUE(file[6]->isSeparator());
    EXPECT_EQ(file.mid(7, 5), (QList<QAction*>{window.mnuSampleFolder, window.mnuReloadSamples, window.mnuTempo,
                                               window.mnuLink, window.mnuFollowClock}));
    EXPECT_TRUE(window.mnuLink->isCheckable());
    EXPECT_FALSE(window.mnuLink->isChecked()) << "the loop starts on its own";
    EXPECT_EQ(window.mnuLink->text(), QStringLiteral("Ableton Lin&k"));
    EXPECT_TRUE(window.mnuFollowClock->isCheckable());
    EXPECT_FALSE(window.mnuFollowClock->isChecked()) << "the loop starts on its own clock";
    EXPECT_EQ(window.mnuFollowClock->text(), QStringLiteral("Follow &MIDI Clock"));
    EXPECT_TRUE(file[12]->isSeparator());
    EXPECT_EQ(file[13], window.m11);
    EXPECT_EQ(window.mnuh->actions(), QList<QAction*>{window.mloo});
    EXPECT_EQ(window.m11->text(), QStringLiteral("&Quit"));
    EXPECT_EQ(window.mloo->text(), QStringLiteral("&About Quillora"));
    for (QAction* a : {window.m11, window.mloo}) {
        EXPECT_TRUE(a->shortcut().isEmpty());
        EXPECT_FALSE(a->isCheckable());
    }

    ASSERT_NE(window.Timer1, nullptr);
    // The interval is set although the timer is off; opening the window must not start it.
    EXPECT_EQ(window.Timer1->Interval(), 500);
    EXPECT_FALSE(window.Timer1->Enabled());
}

TEST_F(MatrixLayout, FontsOfTheLogoAndTheBoldButtons) {
    // Arial's part is played by the installed family with its metrics; the design's bold
    // "MS Sans Serif" by the same installed family.
    const QFont logo = window.Label3->font();
    // QFontInfo reports the font that was found, QFont just the one asked for, so this fails if
    // the family is not installed.
    EXPECT_EQ(QFontInfo(logo).family(), QString::fromLatin1(ui::fonts::Sans));
    EXPECT_EQ(logo.pointSize(), 36);
    EXPECT_FALSE(logo.bold());
    for (QWidget* w : {static_cast<QWidget*>(window.Command12), static_cast<QWidget*>(window.Command13),
                       static_cast<QWidget*>(window.Command15), static_cast<QWidget*>(window.Option1),
                       static_cast<QWidget*>(window.Option2)}) {
        SCOPED_TRACE(w->objectName().toStdString());
        EXPECT_EQ(QFontInfo(w->font()).family(), QString::fromLatin1(ui::fonts::Sans));
        // pointSize() is a whole number and could not show the quarter point.
        EXPECT_DOUBLE_EQ(w->font().pointSizeF(), 8.25);
        EXPECT_TRUE(w->font().bold());
    }
    // Buttons that show the button picture.
    for (ui::GraphicButton* b :
         {window.Command12, window.Command13, window.Command15, static_cast<ui::GraphicButton*>(window.Option1),
          static_cast<ui::GraphicButton*>(window.Option2), window.cmdBuffer[0], window.cmdBuffer[11]}) {
        EXPECT_EQ(b->picture().deviceIndependentSize().toSize(), QSize(100, 50)) << b->objectName().toStdString();
    }
}

TEST_F(MatrixLayout, ListsHoldTheDesignItemsWithNoSelection) {
    const QStringList items{"Beat1.wav", "Beat2.wav", "nowoman.wav", "stab.wav"};
    for (int16_t i : Matrix::ListOrder) {
        SCOPED_TRACE(i);
        ui::ListBox* list = window.List1[i];
        QStringList got;
        for (int n = 0; n < list->count(); ++n) got << list->item(n)->text();
        EXPECT_EQ(got, items);
        EXPECT_EQ(list->ListIndex(), -1);
        EXPECT_EQ(list->Text(), QString());
        EXPECT_EQ(list->selectionMode(), QAbstractItemView::SingleSelection);
        EXPECT_FALSE(list->isSortingEnabled());
        EXPECT_EQ(list->columns(), i == 4 ? 2 : 1);
    }
}

// The two-column list runs down its first column and continues at the top of the second, half-way
// across; a channel list keeps every item in its one column however many there are.
TEST_F(MatrixLayout, TwoColumnListWrapsIntoItsSecondColumn) {
    for (int16_t i : {int16_t(4), int16_t(0)}) {
        ui::ListBox* list = window.List1[i];
        for (int n = 0; n < 16; ++n) list->AddItem(QStringLiteral("extra%1.wav").arg(n));
        // Lets the view finish a delayed layout before positions are read.
        QCoreApplication::processEvents();
        const int half = list->viewport()->width() / 2;
        int secondColumnStart = -1;
        for (int n = 1; n < list->count(); ++n) {
            const QRect prev = list->visualItemRect(list->item(n - 1)), cur = list->visualItemRect(list->item(n));
            // Items run downwards, so one that sits higher than the one before it has started a
            // new column. The search ends at the first wrap; until then the left edges must be
            // equal.
            if (cur.top() < prev.top()) {
                secondColumnStart = n;
                EXPECT_EQ(cur.left(), prev.left() + half) << "list " << i;
                break;
            }
            EXPECT_EQ(cur.left(), prev.left()) << "list " << i << " item " << n;
        }
        if (i == 4) {
            // Items 0 to 3 must stand in the first column, so the second starts at 4 at the
            // earliest. For list 0 the -1 must survive all 19 comparisons of its 20 items.
            EXPECT_GT(secondColumnStart, 3) << "the four design items fit the first column";
        } else {
            EXPECT_EQ(secondColumnStart, -1);
        }
    }
}

TEST_F(MatrixLayout, OptionButtonsStartClearAndExcludeEachOther) {
    EXPECT_FALSE(window.Option1->Value());
    EXPECT_FALSE(window.Option2->Value());
    EXPECT_TRUE(window.optionGroup->exclusive());
    EXPECT_EQ(window.optionGroup->buttons().size(), 2);
    // Kept to compare against at the end: after being selected and then released by the other
    // option, Option1 must match it pixel for pixel.
    const QImage clear = window.Option1->grab().toImage();

    QTest::mouseClick(window.Option1, Qt::LeftButton);
    EXPECT_TRUE(window.Option1->Value());
    EXPECT_FALSE(window.Option2->Value());
    EXPECT_NE(window.Option1->grab().toImage(), clear) << "a selected option looks pressed";

    QTest::mouseClick(window.Option2, Qt::LeftButton);
    EXPECT_FALSE(window.Option1->Value());
    EXPECT_TRUE(window.Option2->Value());
    // An exclusive group does not let a click uncheck its checked button, so the mouse cannot
    // bring back the state with neither selected.
    QTest::mouseClick(window.Option2, Qt::LeftButton);
    EXPECT_TRUE(window.Option2->Value()) << "clicking the selected one keeps it selected";
    EXPECT_EQ(window.Option1->grab().toImage(), clear);
}

TEST_F(MatrixLayout, ResizingTheWindowMovesAndSizesNothing) {
    QHash<QWidget*, QRect> before;
    // findChildren() searches the whole tree, so the panels' contents and the inner parts of the
    // lists are included. The pointers are kept across the resizes, so the window must not
    // recreate its controls on the way.
    const QList<QWidget*> all = window.surface->findChildren<QWidget*>();
    for (QWidget* w : all) before.insert(w, w->geometry());
    // The 256 step buttons make up most of this number; with an empty or short list the loops
    // below would pass without proving much.
    ASSERT_GT(before.size(), 300);

    // Smaller than the design size as well: the window takes the size asked for, and the controls
    // beyond its edges are cut off where they stand.
    for (const QSize size : {QSize(1400, 1000), QSize(300, 200), QSize(900, 700), QSize(120, 80)}) {
        SCOPED_TRACE(testing::Message() << size.width() << "x" << size.height());
        window.resize(size);
        QCoreApplication::processEvents();
        // Fails if a minimum size, from a layout for example, stops the window from shrinking to
        // 120 x 80.
        EXPECT_EQ(window.size(), size);
        EXPECT_EQ(window.surface->width(), size.width());
        int moved = 0;
        for (QWidget* w : all) moved += w->geometry() != before.value(w);
        EXPECT_EQ(moved, 0);
    }
    // A larger client area paints the window's background beyond the design area.
    window.resize(1000, 800);
    QCoreApplication::processEvents();
    const QImage img = window.surface->grab().toImage();
    // Five pixels in from the far corner is well outside the 780 x 521 design area, so no control
    // can hide the background there.
    EXPECT_EQ(img.pixelColor(img.width() - 5, img.height() - 5), ui::toQColor(SysButtonText));
}

TEST_F(MatrixLayout, ChannelControlsHaveAccessibleNames) {
    for (int r = 0; r < 8; ++r) {
        // The names count screen rows while the arrays go by channel, so row 5 is found under
        // index 8.
        const int16_t c = Matrix::Channels[r];
        const QString row = QStringLiteral("Row %1 ").arg(r + 1);
        EXPECT_EQ(window.List1[c]->accessibleName(), row + "samples");
        EXPECT_EQ(window.cmdBuffer[c]->accessibleName(), row + "trigger");
        EXPECT_EQ(window.hsbVolume[c]->accessibleName(), row + "volume");
        EXPECT_EQ(window.hsbPan[c]->accessibleName(), row + "pan");
    }
    EXPECT_FALSE(window.VScroll1->accessibleName().isEmpty());
    EXPECT_FALSE(window.HScroll1->accessibleName().isEmpty());
}

}  // namespace
