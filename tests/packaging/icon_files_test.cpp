// The icon files a desktop shows in its menus are the window's own icon: the SVG covers exactly the
// icon's pixels, and each PNG is the icon at its size, sharp at whole multiples and area-averaged
// at the others.
#include <gtest/gtest.h>

#include <QByteArray>
#include <QColor>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QString>
#include <QStringList>
#include <QLatin1String>
#include <QXmlStreamReader>
#include <cmath>

#include "ui/pictures.h"

namespace {

QImage sourceIcon() { return ui::pictures::icon().toImage().convertToFormat(QImage::Format_ARGB32); }

// Paints the SVG's rectangles into an image of its view box, which must be the icon's size.
QImage paintSvg(const QString& path, QSize expected) {
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
    QXmlStreamReader xml(&file);
    QImage out;
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement) continue;
        const auto a = xml.attributes();
        if (xml.name() == u"svg") {
            EXPECT_EQ(a.value(QLatin1String("viewBox")).toString(),
                      QStringLiteral("0 0 %1 %2").arg(expected.width()).arg(expected.height()));
            out = QImage(expected, QImage::Format_ARGB32);
            out.fill(Qt::transparent);
        } else if (xml.name() == u"rect") {
            const int x = a.value(QLatin1String("x")).toInt(), y = a.value(QLatin1String("y")).toInt();
            const int w = a.value(QLatin1String("width")).toInt(), h = a.value(QLatin1String("height")).toInt();
            const QRgb c = QColor(a.value(QLatin1String("fill")).toString()).rgba();
            for (int j = y; j < y + h; ++j)
                for (int i = x; i < x + w; ++i) {
                    EXPECT_TRUE(out.valid(i, j)) << "rect outside the view box at " << i << "," << j;
                    if (out.valid(i, j)) {
                        EXPECT_EQ(out.pixel(i, j), qRgba(0, 0, 0, 0)) << "overlapping rects at " << i << "," << j;
                        out.setPixel(i, j, c);
                    }
                }
        }
    }
    EXPECT_FALSE(xml.hasError()) << xml.errorString().toStdString();
    return out;
}

// One channel of the source averaged over the area that output pixel (x, y) covers at `size`.
double areaAverage(const QImage& src, int size, int x, int y, int shift) {
    const double scale = double(src.width()) / size;
    const double x0 = x * scale, x1 = (x + 1) * scale, y0 = y * scale, y1 = (y + 1) * scale;
    double sum = 0;
    for (int j = int(y0); j < std::ceil(y1); ++j)
        for (int i = int(x0); i < std::ceil(x1); ++i) {
            const double cover =
                (std::min(x1, i + 1.0) - std::max(x0, double(i))) * (std::min(y1, j + 1.0) - std::max(y0, double(j)));
            sum += cover * ((src.pixel(i, j) >> shift) & 0xFF);
        }
    return sum / (scale * scale);
}

TEST(IconFiles, SvgCoversTheWindowIconExactly) {
    const QImage source = sourceIcon();
    const QImage svg = paintSvg(QStringLiteral(QUILLORA_ICON_DIR "/quillora.svg"), source.size());
    ASSERT_EQ(svg.size(), source.size());
    for (int y = 0; y < source.height(); ++y)
        for (int x = 0; x < source.width(); ++x)
            ASSERT_EQ(svg.pixel(x, y), source.pixel(x, y)) << "at " << x << "," << y;
}

TEST(IconFiles, EachPngIsTheWindowIconAtItsSize) {
    const QImage source = sourceIcon();
    const QStringList sizes = QStringLiteral(QUILLORA_ICON_SIZES).split(QLatin1Char(','));
    ASSERT_GE(sizes.size(), 4);
    for (const QString& s : sizes) {
        const int size = s.toInt();
        SCOPED_TRACE("size " + s.toStdString());
        const QImage png(QStringLiteral(QUILLORA_ICON_DIR "/%1x%1/quillora.png").arg(size));
        ASSERT_EQ(png.size(), QSize(size, size));
        const QImage img = png.convertToFormat(QImage::Format_ARGB32);
        int worst = 0;
        for (int y = 0; y < size; ++y)
            for (int x = 0; x < size; ++x)
                for (int shift : {0, 8, 16, 24}) {
                    const double want = areaAverage(source, size, x, y, shift);
                    worst = std::max(worst, int(std::lround(std::abs(want - ((img.pixel(x, y) >> shift) & 0xFF)))));
                }
        // Whole multiples repeat the icon's pixels exactly; other sizes allow the rounding of the
        // two-step reduction.
        EXPECT_LE(worst, size % source.width() == 0 ? 0 : 2);
    }
}

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
