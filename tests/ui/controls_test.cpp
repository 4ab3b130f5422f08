// The graphical buttons, picture panels, list boxes and the clickable label, as a user sees and
// uses them.
#include <gtest/gtest.h>

#include <QPainter>
#include <QSignalSpy>
#include <QTest>

#include "ui/controls.h"
#include "ui/pictures.h"

namespace {

// A 100 x 50 picture, red on its left half and green on its right.
QPixmap halves() {
    // A new QImage starts with undefined pixels; the two 50 x 50 fills meet at column 50 and leave
    // none of the 100 x 50 uncovered.
    QImage img(100, 50, QImage::Format_RGB32);
    QPainter p(&img);
    p.fillRect(0, 0, 50, 50, Qt::red);
    p.fillRect(50, 0, 50, 50, Qt::green);
    return QPixmap::fromImage(img);
}

QPixmap solid(QColor c) {
    QPixmap pm(100, 50);
    pm.fill(c);
    return pm;
}

// grab() renders the widget even when it was never shown. At a device pixel ratio of 1 its pixels
// match widget coordinates, as the fixed positions in the tests assume.
QImage shot(QWidget& w) { return w.grab().toImage(); }

TEST(GraphicButton, BackColorReadsBackAndPaintsTheFace) {
    // Fixed colours hold red in the lowest byte, so 0x00FF0000 is blue. A top byte of 0x80 names a
    // system colour, which must read back as that number and not as the colour it resolves to.
    for (const ui::OleColor value :
         {0x00FF0000u, 0x0000FFFFu, 0x00C0C000u, 0x00123456u, 0x00000000u, 0x8000000Fu, 0x80000012u}) {
        SCOPED_TRACE(testing::Message() << std::hex << value);
        ui::GraphicButton b;
        b.resize(40, 30);
        b.setBackColor(value);
        EXPECT_EQ(b.BackColor(), value);
        EXPECT_EQ(shot(b).pixelColor(20, 15), ui::toQColor(value));
    }
}

TEST(GraphicButton, RepaintsWhenTheColourChanges) {
    ui::GraphicButton b;
    b.resize(16, 22);
    b.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&b));
    b.setBackColor(ui::Blue);
    // A QImage is a value, so this shot keeps the blue face while the button goes on to yellow.
    const QImage blue = shot(b);
    b.setBackColor(ui::Yellow);
    EXPECT_EQ(shot(b).pixelColor(8, 11), QColor(255, 255, 0));
    EXPECT_EQ(blue.pixelColor(8, 11), QColor(0, 0, 255));
}

TEST(GraphicButton, PictureIsCentredAndClipped) {
    ui::GraphicButton b;
    b.resize(20, 20);
    b.setPicture(halves());
    const QImage img = shot(b);
    // The picture's middle (its column 50, where red turns green) falls on the button's middle.
    EXPECT_EQ(img.pixelColor(6, 10), QColor(Qt::red));
    // The offset is (20 - 100) / 2 = -40, so the button shows picture columns 40 to 59: x = 9 is
    // column 49, the last red one, and x = 10 is column 50, the first green one.
    EXPECT_EQ(img.pixelColor(9, 10), QColor(Qt::red));
    EXPECT_EQ(img.pixelColor(10, 10), QColor(Qt::green));
    EXPECT_EQ(img.pixelColor(13, 10), QColor(Qt::green));
}

TEST(GraphicButton, PressedLooksSunkenAndShowsTheCaption) {
    ui::GraphicButton b;
    b.resize(60, 24);
    b.setBackColor(0x00C0C000u);
    const QImage blank = shot(b);
    b.setText(QStringLiteral("Play"));
    const QImage up = shot(b);
    EXPECT_NE(up, blank) << "the caption is drawn";
    b.setDown(true);
    const QImage down = shot(b);
    EXPECT_NE(down, up);
    // Raised: light top-left edge; pressed: dark top-left edge.
    EXPECT_GT(qGray(up.pixel(0, 0)), 200);
    // Pressing swaps the two edges, so the bottom right corner, (59, 23) on a 60 x 24 button, must
    // go from dark to light. The grey bounds leave the exact shades free.
    EXPECT_LT(qGray(down.pixel(0, 0)), 160);
    EXPECT_LT(qGray(up.pixel(59, 23)), 100);
    EXPECT_GT(qGray(down.pixel(59, 23)), 200);
}

TEST(OptionButton, SelectedShowsItsDownPictureAndStaysPressed) {
    ui::OptionButton b;
    b.resize(40, 20);
    b.setPicture(solid(Qt::red));
    b.setDownPicture(solid(Qt::green));
    EXPECT_FALSE(b.Value());
    EXPECT_EQ(shot(b).pixelColor(20, 10), QColor(Qt::red));
    QTest::mouseClick(&b, Qt::LeftButton);
    EXPECT_TRUE(b.Value());
    const QImage selected = shot(b);
    const QColor middle = selected.pixelColor(20, 10);
    // Red at zero rules out the up picture. Green is held to a lower bound, because the selected
    // look may darken the picture, as the next test demands.
    EXPECT_EQ(middle.red(), 0);
    EXPECT_GT(middle.green(), 80) << "the down picture shows";
    EXPECT_LT(qGray(selected.pixel(0, 0)), 160) << "pressed look";
}

// Selected or not, the difference must be plain to see: the whole face, not an edge, changes.
TEST(OptionButton, SelectedIsVisiblyDown) {
    ui::OptionButton b;
    b.resize(94, 19);
    b.setFont(QFont());
    b.setText(QStringLiteral("Random Pan"));
    b.setPicture(ui::pictures::button());
    b.setDownPicture(ui::pictures::button());
    auto meanGrey = [](const QImage& img) {
        double sum = 0;
        int n = 0;
        // Three pixels are left out on each side to keep the edges out of the mean: a 94 x 19
        // button gives 88 x 13 = 1144 pixels. A width or height of 6 or less would leave n at 0
        // and the mean undefined.
        for (int y = 3; y < img.height() - 3; ++y)
            for (int x = 3; x < img.width() - 3; ++x, ++n) sum += qGray(img.pixel(x, y));
        return sum / n;
    };
    const double up = meanGrey(shot(b));
    b.setChecked(true);
    const double down = meanGrey(shot(b));
    EXPECT_GT(up - down, 25.0) << "up " << up << ", down " << down;
}

TEST(PicturePanel, PictureFromTheInnerCornerOverTheBackColourInsideABorder) {
    ui::PicturePanel panel;
    panel.resize(120, 70);  // inner 116 x 66: larger than the picture, so the back colour shows beyond it
    panel.setBackColor(0x00C000C0u);
    QImage pic(100, 50, QImage::Format_RGB32);
    pic.fill(QColor(10, 20, 30));
    pic.setPixelColor(0, 0, QColor(200, 100, 50));
    panel.setPicture(QPixmap::fromImage(pic));
    const QImage img = shot(panel);
    EXPECT_EQ(panel.area()->geometry(), QRect(2, 2, 116, 66));
    EXPECT_EQ(img.pixelColor(2, 2), QColor(200, 100, 50));
    // The picture starts at (2, 2), so its last pixel (99, 49) lands on (101, 51); (110, 60) lies
    // beyond it and shows the back colour.
    EXPECT_EQ(img.pixelColor(101, 51), QColor(10, 20, 30));
    EXPECT_EQ(img.pixelColor(110, 60), QColor(192, 0, 192));
    // Sunken: dark above and left, light below and right.
    EXPECT_LT(qGray(img.pixel(0, 30)), 140);
    EXPECT_LT(qGray(img.pixel(1, 30)), 140);
    EXPECT_GT(qGray(img.pixel(119, 30)), 200);

    // A picture larger than the panel is clipped at the inner edge, not drawn over the border.
    QImage big(300, 200, QImage::Format_RGB32);
    big.fill(Qt::white);
    // With black behind a white picture, white at (117, 67), the last inner pixel (2 + 116 - 1, 2
    // + 66 - 1), can come from the picture alone.
    panel.setBackColor(0);
    panel.setPicture(QPixmap::fromImage(big));
    const QImage clipped = shot(panel);
    EXPECT_EQ(clipped.pixelColor(117, 67), QColor(Qt::white));
    EXPECT_NE(clipped.pixelColor(118, 68), QColor(Qt::white));
}

TEST(ListBox, TextAndListIndexFollowTheSelection) {
    ui::ListBox list;
    for (const char* s : {"Beat1.wav", "Beat2.wav", "nowoman.wav", "stab.wav"}) list.AddItem(QString::fromUtf8(s));
    EXPECT_EQ(list.ListIndex(), -1);
    EXPECT_EQ(list.Text(), QString());
    list.setListIndex(2);
    EXPECT_EQ(list.ListIndex(), 2);
    EXPECT_EQ(list.Text(), QStringLiteral("nowoman.wav"));
    list.setListIndex(0);
    EXPECT_EQ(list.Text(), QStringLiteral("Beat1.wav"));
    EXPECT_EQ(list.selectedItems().size(), 1);
    list.setListIndex(-1);
    EXPECT_EQ(list.ListIndex(), -1);
    EXPECT_EQ(list.Text(), QString());

    // New items go to the end, unsorted, and leave the selection alone.
    list.setListIndex(3);
    // Sorting would bring this name to row 0, and dropping duplicates would lose the next one;
    // rows 4 and 5 and a count of 6 exclude both.
    list.AddItem(QStringLiteral("Aaa.wav"));
    list.AddItem(QStringLiteral("Beat1.wav"));
    EXPECT_EQ(list.count(), 6);
    EXPECT_EQ(list.item(4)->text(), QStringLiteral("Aaa.wav"));
    EXPECT_EQ(list.item(5)->text(), QStringLiteral("Beat1.wav"));
    EXPECT_EQ(list.Text(), QStringLiteral("stab.wav"));
}

TEST(ListBox, UserSelectsOneItemAtATime) {
    ui::ListBox list;
    list.resize(120, 100);
    for (const char* s : {"a", "b", "c"}) list.AddItem(QString::fromUtf8(s));
    list.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&list));
    QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, list.visualItemRect(list.item(0)).center());
    // In a list with extended selection, Shift would take rows 0 to 2; here the click replaces row
    // 0 with row 2.
    QTest::mouseClick(list.viewport(), Qt::LeftButton, Qt::ShiftModifier, list.visualItemRect(list.item(2)).center());
    EXPECT_EQ(list.selectedItems().size(), 1);
    EXPECT_EQ(list.Text(), QStringLiteral("c"));
}

TEST(ClickLabel, ClickOnlyWhenReleasedOverTheLabel) {
    ui::ClickLabel label(QStringLiteral("tavro"));
    label.resize(100, 40);
    label.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&label));
    QSignalSpy clicks(&label, &ui::ClickLabel::Click);
    QTest::mouseClick(&label, Qt::LeftButton, {}, QPoint(50, 20));
    EXPECT_EQ(clicks.count(), 1);
    QTest::mousePress(&label, Qt::LeftButton, {}, QPoint(50, 20));
    // The label is 100 wide, so x = 150 is outside. The spy adds up over the whole test, so an
    // unchanged 1 means no new signal.
    QTest::mouseRelease(&label, Qt::LeftButton, {}, QPoint(150, 20));
    EXPECT_EQ(clicks.count(), 1) << "released outside: no click";
    QTest::mouseClick(&label, Qt::RightButton, {}, QPoint(50, 20));
    EXPECT_EQ(clicks.count(), 1);
}

TEST(MakeLabel, TransparentWithItsTextColour) {
    QWidget parent;
    QLabel* label = ui::makeLabel(&parent, QStringLiteral("Volume"), ui::Yellow, QRect(3, 4, 41, 13));
    EXPECT_EQ(label->parentWidget(), &parent);
    EXPECT_EQ(label->text(), QStringLiteral("Volume"));
    EXPECT_EQ(label->geometry(), QRect(3, 4, 41, 13));
    EXPECT_EQ(label->palette().color(QPalette::WindowText), QColor(255, 255, 0));
    EXPECT_FALSE(label->autoFillBackground());
}

TEST(Twips, OneConversionKeepsNeighboursApart) {
    EXPECT_EQ(ui::twips(11700), 780);
    EXPECT_EQ(ui::twips(7815), 521);
    // At 15 twips to the pixel, 11580 x 735 is 772 x 49. This row covers y = 3 to 51 and the next
    // starts at 810 / 15 = 54, which leaves 52 and 53 free. QRect::bottom() is the last line
    // inside the rectangle, hence the - 1 below.
    EXPECT_EQ(ui::twipsRect(45, 45, 11580, 735), QRect(3, 3, 772, 49));
    // Rows 1 and 2 leave a 30-twip gap, two pixels, between them.
    EXPECT_EQ(ui::twipsRect(90, 810, 11580, 735).top() - ui::twipsRect(45, 45, 11580, 735).bottom() - 1, 2);
}

TEST(Colours, SystemAndFixedValues) {
    EXPECT_EQ(ui::toQColor(0x00FF0000u), QColor(0, 0, 255));
    EXPECT_EQ(ui::toQColor(0x0000FFFFu), QColor(255, 255, 0));
    // Read from the high end as blue, green, red: C0, C0, 00 gives red 0, green 192, blue 192.
    EXPECT_EQ(ui::toQColor(0x00C0C000u), QColor(0, 192, 192));
    EXPECT_EQ(ui::toQColor(0x00C000C0u), QColor(192, 0, 192));
    EXPECT_EQ(ui::toQColor(0x80000012u), QColor(0, 0, 0));
    EXPECT_EQ(ui::toQColor(0x80000008u), QColor(0, 0, 0));
}

}  // namespace
