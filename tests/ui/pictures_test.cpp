// The program's own pictures: the sizes the window's design gives, the same on every run.
#include <gtest/gtest.h>

#include <QSet>
#include <string>

#include "ui/pictures.h"

namespace {

TEST(Pictures, SizesAndSameOnEveryCall) {
    struct Case {
        const char* name;
        QPixmap (*make)();
        QSize size;
    };
    for (const Case c :
         {Case{"icon", ui::pictures::icon, {32, 32}}, Case{"row", ui::pictures::row, {779, 53}},
          Case{"controlPanel", ui::pictures::controlPanel, {843, 115}}, Case{"button", ui::pictures::button, {100, 50}},
          Case{"banner", ui::pictures::banner, {713, 89}}}) {
        SCOPED_TRACE(c.name);
        const QImage a = c.make().toImage();
        EXPECT_EQ(a.size(), c.size);
        EXPECT_EQ(a.convertToFormat(QImage::Format_ARGB32), c.make().toImage().convertToFormat(QImage::Format_ARGB32));
        // Not a flat fill.
        QSet<QRgb> colours;
        for (int y = 0; y < a.height(); ++y)
            for (int x = 0; x < a.width(); ++x) colours.insert(a.pixel(x, y));
        EXPECT_GT(colours.size(), 3);
    }
}

TEST(Pictures, IconUsesAtMostSixteenColours) {
    const QImage icon = ui::pictures::icon().toImage();
    QSet<QRgb> colours;
    for (int y = 0; y < icon.height(); ++y)
        for (int x = 0; x < icon.width(); ++x) colours.insert(icon.pixel(x, y));
    EXPECT_LE(colours.size(), 16);
}

// The button face lets the button's own colour through: teal buttons stay teal.
TEST(Pictures, ButtonFaceIsTranslucent) {
    const QImage face = ui::pictures::button().toImage().convertToFormat(QImage::Format_ARGB32);
    for (const QPoint p : {QPoint(50, 10), QPoint(50, 25), QPoint(50, 40)}) {
        EXPECT_LT(qAlpha(face.pixel(p)), 160) << p.x() << "," << p.y();
    }
}

// On a 2x (or 1.5x) screen the pictures are drawn at that density: the same size in
// device-independent pixels, with detail in every device pixel rather than each pixel doubled.
TEST(Pictures, DrawnAtTheDevicePixelRatio) {
    struct Case {
        const char* name;
        QPixmap (*make)(qreal);
        QSize size;
    };
    for (const qreal ratio : {1.5, 2.0}) {
        for (const Case c :
             {Case{"row", ui::pictures::row, {779, 53}}, Case{"controlPanel", ui::pictures::controlPanel, {843, 115}},
              Case{"button", ui::pictures::button, {100, 50}}, Case{"banner", ui::pictures::banner, {713, 89}}}) {
            SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(ratio));
            const QPixmap pm = c.make(ratio);
            EXPECT_EQ(pm.deviceIndependentSize().toSize(), c.size);
            EXPECT_DOUBLE_EQ(pm.devicePixelRatio(), ratio);
            const QImage img = pm.toImage().convertToFormat(QImage::Format_ARGB32);
            ASSERT_EQ(img.size(), QSize(qRound(c.size.width() * ratio), qRound(c.size.height() * ratio)));
            if (ratio != 2.0) continue;
            // An upscaled 1x picture would have every 2 x 2 block of one colour.
            int blocks = 0, detailed = 0;
            for (int y = 0; y + 1 < img.height(); y += 2) {
                for (int x = 0; x + 1 < img.width(); x += 2, ++blocks) {
                    const QRgb a = img.pixel(x, y);
                    detailed += a != img.pixel(x + 1, y) || a != img.pixel(x, y + 1) || a != img.pixel(x + 1, y + 1);
                }
            }
            EXPECT_GT(detailed, blocks / 20) << detailed << " of " << blocks << " blocks show detail";
        }
    }
}

}  // namespace
