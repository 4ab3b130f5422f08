// The scroll bar keeps the design's Min and Max in either order, with Min always at the left (top)
// end, and tells value changes apart from thumb drags.
#include <gtest/gtest.h>

#include <QStyle>
#include <QStyleOptionSlider>
#include <QTest>
#include <QWheelEvent>
#include <cmath>
#include <vector>

#include "ui/controls.h"

namespace {

// Exposes where the style places the parts of the bar.
class ProbeBar : public ui::ScrollBar {
public:
    using ui::ScrollBar::ScrollBar;
    QRect part(QStyle::SubControl sc) {
        QStyleOptionSlider option;
        initStyleOption(&option);
        return style()->subControlRect(QStyle::CC_ScrollBar, &option, sc, this);
    }
    // Position of the thumb along the bar, in pixels from the left (top) end.
    int thumb() {
        const QRect r = part(QStyle::SC_ScrollBarSlider);
        return orientation() == Qt::Horizontal ? r.left() : r.top();
    }
};

struct Case {
    const char* name;
    Qt::Orientation orientation;
    int16_t min, max;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class ScrollBarDirections : public ::testing::TestWithParam<Case> {
protected:
    void SetUp() override {
        const Case& c = GetParam();
        bar = std::make_unique<ProbeBar>(c.orientation);
        bar->setMinMax(c.min, c.max);
        bar->setPageStep(10);
        bar->setSingleStep(1);
        bar->resize(c.orientation == Qt::Horizontal ? QSize(120, 16) : QSize(16, 120));
        bar->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(bar.get()));
        towardMax = c.max > c.min ? 1 : -1;
        middle = (c.min + c.max) / 2;
    }
    int moved(int from) const { return (bar->Value() - from) * towardMax; }  // steps taken toward Max

    std::unique_ptr<ProbeBar> bar;
    int towardMax = 1;
    int middle = 0;
};

TEST_P(ScrollBarDirections, MinSitsAtTheLeftOrTopEnd) {
    const Case& c = GetParam();
    EXPECT_EQ(bar->Min(), c.min);
    EXPECT_EQ(bar->Max(), c.max);
    bar->setValue(c.min);
    const int atMin = bar->thumb();
    bar->setValue(c.max);
    const int atMax = bar->thumb();
    EXPECT_LT(atMin, atMax);
    EXPECT_EQ(atMin, bar->orientation() == Qt::Horizontal ? bar->part(QStyle::SC_ScrollBarGroove).left()
                                                          : bar->part(QStyle::SC_ScrollBarGroove).top());
    EXPECT_EQ(bar->Value(), c.max) << "value() is the design's own value";
}

TEST_P(ScrollBarDirections, ArrowAndTroughClicksMoveTheWayTheyPoint) {
    struct Click {
        QStyle::SubControl part;
        int steps;  // toward Max
    };
    for (const Click click : {Click{QStyle::SC_ScrollBarAddLine, 1}, Click{QStyle::SC_ScrollBarSubLine, -1},
                              Click{QStyle::SC_ScrollBarAddPage, 10}, Click{QStyle::SC_ScrollBarSubPage, -10}}) {
        SCOPED_TRACE(int(click.part));
        bar->setValue(middle);
        const int thumbBefore = bar->thumb();
        QTest::mouseClick(bar.get(), Qt::LeftButton, {}, bar->part(click.part).center());
        EXPECT_EQ(moved(middle), click.steps);
        EXPECT_EQ(bar->thumb() > thumbBefore, click.steps > 0) << "the thumb follows the click";
    }
}

// At the Min end a click on the far arrow still steps toward Max, even though a plain ordered range
// would already be at its end there.
TEST_P(ScrollBarDirections, ArrowClickAtEitherEndStepsInward) {
    const Case& c = GetParam();
    bar->setValue(c.min);
    QTest::mouseClick(bar.get(), Qt::LeftButton, {}, bar->part(QStyle::SC_ScrollBarAddLine).center());
    EXPECT_EQ(moved(c.min), 1);
    bar->setValue(c.max);
    QTest::mouseClick(bar.get(), Qt::LeftButton, {}, bar->part(QStyle::SC_ScrollBarSubLine).center());
    EXPECT_EQ(moved(c.max), -1);
    bar->setValue(c.max);
    QTest::mouseClick(bar.get(), Qt::LeftButton, {}, bar->part(QStyle::SC_ScrollBarAddLine).center());
    EXPECT_EQ(bar->Value(), c.max);
}

TEST_P(ScrollBarDirections, KeysAndWheelMoveTheWayTheyPoint) {
    struct Key {
        Qt::Key key;
        int steps;
    };
    const bool horizontal = GetParam().orientation == Qt::Horizontal;
    bar->setFocus();
    for (const Key k :
         {Key{horizontal ? Qt::Key_Right : Qt::Key_Down, 1}, Key{horizontal ? Qt::Key_Left : Qt::Key_Up, -1},
          Key{Qt::Key_PageDown, 10}, Key{Qt::Key_PageUp, -10}}) {
        SCOPED_TRACE(int(k.key));
        bar->setValue(middle);
        QTest::keyClick(bar.get(), k.key);
        EXPECT_EQ(moved(middle), k.steps);
    }
    bar->setValue(middle);
    QTest::keyClick(bar.get(), Qt::Key_Home);
    EXPECT_EQ(bar->Value(), GetParam().min);
    QTest::keyClick(bar.get(), Qt::Key_End);
    EXPECT_EQ(bar->Value(), GetParam().max);

    // Turning the wheel up (away from the user) moves the thumb toward the left or top end.
    bar->setValue(middle);
    const int thumbBefore = bar->thumb();
    const QPointF at(bar->width() / 2.0, bar->height() / 2.0);
    QWheelEvent wheel(at, bar->mapToGlobal(at), QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(bar.get(), &wheel);
    EXPECT_LT(moved(middle), 0);
    EXPECT_LT(bar->thumb(), thumbBefore);
}

INSTANTIATE_TEST_SUITE_P(Orders, ScrollBarDirections,
                         ::testing::Values(Case{"HorizontalAscending", Qt::Horizontal, 0, 100},
                                           Case{"HorizontalTempo", Qt::Horizontal, 180, 60},
                                           Case{"VerticalAscending", Qt::Vertical, 0, 100},
                                           Case{"VerticalMaster", Qt::Vertical, 100, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

// Records the bar's events with the value each one saw.
struct Recorder {
    explicit Recorder(ui::ScrollBar& bar) {
        QObject::connect(&bar, &ui::ScrollBar::Change, [this, &bar] { events.push_back({'C', bar.Value()}); });
        QObject::connect(&bar, &ui::ScrollBar::Scroll, [this, &bar] { events.push_back({'S', bar.Value()}); });
    }
    std::vector<std::pair<char, int>> events;
};

using Events = std::vector<std::pair<char, int>>;

TEST(ScrollBarEvents, SettingTheValueRaisesChangeBeforeReturning) {
    ui::ScrollBar bar(Qt::Horizontal);
    bar.setMinMax(180, 60);
    bar.setValue(60);
    Recorder rec(bar);
    bar.setValue(100);
    EXPECT_EQ(rec.events, (Events{{'C', 100}})) << "the handler already sees the new value";
    bar.setValue(100);
    EXPECT_EQ(rec.events.size(), 1u) << "the same value again is no change";
}

TEST(ScrollBarEvents, DragRaisesScrollWhileMovingAndOneChangeOnRelease) {
    ui::ScrollBar bar(Qt::Vertical);
    bar.setMinMax(100, 0);
    bar.setValue(0);
    Recorder rec(bar);

    bar.setSliderDown(true);
    bar.setSliderPosition(10);
    bar.setSliderPosition(25);
    bar.setSliderPosition(40);
    EXPECT_EQ(rec.events, (Events{{'S', 10}, {'S', 25}, {'S', 40}}));
    bar.setSliderDown(false);
    EXPECT_EQ(rec.events, (Events{{'S', 10}, {'S', 25}, {'S', 40}, {'C', 40}}));

    // A press and release of the thumb that moves nothing raises nothing.
    rec.events.clear();
    bar.setSliderDown(true);
    bar.setSliderDown(false);
    EXPECT_TRUE(rec.events.empty());

    // A drag that comes back to where it started has still moved, and reports it.
    bar.setSliderDown(true);
    bar.setSliderPosition(41);
    bar.setSliderPosition(40);
    bar.setSliderDown(false);
    EXPECT_EQ(rec.events, (Events{{'S', 41}, {'S', 40}, {'C', 40}}));
}

TEST(ScrollBarEvents, ArrowClicksRaiseChangeNotScroll) {
    ui::ScrollBar bar(Qt::Horizontal);
    bar.setMinMax(0, 100);
    bar.resize(120, 16);
    bar.setValue(50);
    Recorder rec(bar);
    QTest::mouseClick(&bar, Qt::LeftButton, {}, QPoint(bar.width() - 4, 8));
    EXPECT_EQ(rec.events, (Events{{'C', 51}}));
}

double luminance(QColor c) {
    auto lin = [](double v) {
        v /= 255.0;
        return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * lin(c.red()) + 0.7152 * lin(c.green()) + 0.0722 * lin(c.blue());
}
double contrast(QColor a, QColor b) {
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The thumb of a channel-sized slider is plain to see: a raised box whose edge stands out from
// the trough by at least 3:1 on every side, and the keyboard focus marks it.
TEST(ScrollBarLook, RaisedThumbOnALighterTroughWithAFocusMark) {
    for (const Qt::Orientation o : {Qt::Horizontal, Qt::Vertical}) {
        SCOPED_TRACE(o == Qt::Horizontal ? "horizontal" : "vertical");
        ProbeBar bar(o);
        bar.setMinMax(0, 100);
        bar.setPageStep(5);
        bar.setValue(50);
        bar.resize(o == Qt::Horizontal ? QSize(116, 13) : QSize(16, 79));
        bar.show();
        bar.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&bar));
        bar.clearFocus();
        const QImage img = bar.grab().toImage();
        const QRect thumb = bar.part(QStyle::SC_ScrollBarSlider);
        ASSERT_GT(thumb.width(), 4);
        ASSERT_GT(thumb.height(), 4);
        const QPoint mid = thumb.center();
        // Just outside the thumb along the bar, and the thumb's outermost pixels there.
        const QPoint before =
            o == Qt::Horizontal ? QPoint(thumb.left() - 2, mid.y()) : QPoint(mid.x(), thumb.top() - 2);
        const QPoint after =
            o == Qt::Horizontal ? QPoint(thumb.right() + 2, mid.y()) : QPoint(mid.x(), thumb.bottom() + 2);
        const QPoint edge1 = o == Qt::Horizontal ? QPoint(thumb.left(), mid.y()) : QPoint(mid.x(), thumb.top());
        const QPoint edge2 = o == Qt::Horizontal ? QPoint(thumb.right(), mid.y()) : QPoint(mid.x(), thumb.bottom());
        EXPECT_GE(contrast(img.pixelColor(before), img.pixelColor(edge1)), 3.0);
        EXPECT_GE(contrast(img.pixelColor(after), img.pixelColor(edge2)), 3.0);
        // The trough is lighter than the thumb's face, and the face is lit from the top left.
        const QColor face = img.pixelColor(mid);
        EXPECT_GT(qGray(img.pixelColor(before).rgb()), qGray(face.rgb()));
        EXPECT_GT(qGray(img.pixelColor(thumb.topLeft() + QPoint(1, 1)).rgb()),
                  qGray(img.pixelColor(thumb.bottomRight() - QPoint(1, 1)).rgb()));

        bar.setFocus();
        ASSERT_TRUE(bar.hasFocus());
        const QImage focused = bar.grab().toImage();
        int changed = 0;
        for (int y = thumb.top(); y <= thumb.bottom(); ++y)
            for (int x = thumb.left(); x <= thumb.right(); ++x) changed += focused.pixel(x, y) != img.pixel(x, y);
        EXPECT_GE(changed, 6) << "no focus mark on the thumb";
    }
}

}  // namespace
