// Writes the program's icon as desktop themes want it: PNGs at the usual sizes and a scalable SVG,
// all from the same picture the window uses, so the menu entry and the window show one design.
//
//   make_icons OUTDIR SIZE...   writes OUTDIR/<SIZE>x<SIZE>/quillora.png and OUTDIR/quillora.svg
#include <QColor>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QString>
#include <algorithm>
#include <cstdio>
#include <numeric>
#include <vector>

#include "ui/pictures.h"

namespace {

// A rectangle of same-coloured pixels of the source picture.
struct Block {
    int x, y, width, height;
    QRgb colour;
};

// Covers the picture's opaque pixels with rectangles: runs along each row, each run merged with an
// identical run just above it.
std::vector<Block> blocksOf(const QImage& image) {
    std::vector<Block> blocks;
    std::vector<std::size_t> open;  // blocks that end on the previous row
    for (int y = 0; y < image.height(); ++y) {
        std::vector<std::size_t> next;
        int x = 0;
        while (x < image.width()) {
            const QRgb c = image.pixel(x, y);
            int end = x + 1;
            while (end < image.width() && image.pixel(end, y) == c) ++end;
            if (qAlpha(c) != 0) {
                auto above = std::find_if(open.begin(), open.end(), [&](std::size_t i) {
                    const Block& b = blocks[i];
                    return b.x == x && b.width == end - x && b.colour == c;
                });
                if (above != open.end()) {
                    ++blocks[*above].height;
                    next.push_back(*above);
                } else {
                    blocks.push_back({x, y, end - x, 1, c});
                    next.push_back(blocks.size() - 1);
                }
            }
            x = end;
        }
        open = std::move(next);
    }
    return blocks;
}

// The picture at size x size. Sizes that are a multiple of the source keep its pixels sharp; other
// sizes average each output pixel over the source area it covers: the picture is first enlarged
// without blending to a common multiple of both sizes, then reduced by a whole factor.
QImage render(const QImage& source, int size) {
    const int side = source.width();
    if (size % side == 0) return source.scaled(size, size, Qt::IgnoreAspectRatio, Qt::FastTransformation);
    const int common = std::lcm(side, size);
    return source.scaled(common, common, Qt::IgnoreAspectRatio, Qt::FastTransformation)
        .scaled(size, size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

QString svgOf(const QImage& source, const std::vector<Block>& blocks) {
    QString svg = QStringLiteral(
                      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                      "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%1\" height=\"%2\" viewBox=\"0 0 %1 %2\" "
                      "shape-rendering=\"crispEdges\">\n")
                      .arg(source.width())
                      .arg(source.height());
    for (const Block& b : blocks) {
        svg += QStringLiteral("<rect x=\"%1\" y=\"%2\" width=\"%3\" height=\"%4\" fill=\"%5\"/>\n")
                   .arg(b.x)
                   .arg(b.y)
                   .arg(b.width)
                   .arg(b.height)
                   .arg(QColor::fromRgba(b.colour).name(QColor::HexRgb));
    }
    svg += QStringLiteral("</svg>\n");
    return svg;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: make_icons OUTDIR SIZE...\n");
        return 2;
    }
    // Pictures are drawn without a screen.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const QString outDir = QString::fromLocal8Bit(argv[1]);
    const QImage source = ui::pictures::icon().toImage().convertToFormat(QImage::Format_ARGB32);

    for (int i = 2; i < argc; ++i) {
        bool ok = false;
        const int size = QString::fromLocal8Bit(argv[i]).toInt(&ok);
        if (!ok || size <= 0) {
            std::fprintf(stderr, "make_icons: not a size: %s\n", argv[i]);
            return 2;
        }
        const QString dir = QStringLiteral("%1/%2x%2").arg(outDir).arg(size);
        if (!QDir().mkpath(dir) || !render(source, size).save(dir + QStringLiteral("/quillora.png"))) {
            std::fprintf(stderr, "make_icons: cannot write %s/quillora.png\n", qPrintable(dir));
            return 1;
        }
    }
    QFile svg(outDir + QStringLiteral("/quillora.svg"));
    if (!svg.open(QIODevice::WriteOnly | QIODevice::Truncate) || svg.write(svgOf(source, blocksOf(source)).toUtf8()) < 0) {
        std::fprintf(stderr, "make_icons: cannot write %s\n", qPrintable(svg.fileName()));
        return 1;
    }
    return 0;
}
