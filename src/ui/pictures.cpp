#include "pictures.h"

#include "platform/fonts.h"

#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <map>

namespace ui::pictures {

namespace {

// A fixed integer hash: the textures come out the same on every run and every machine.
std::uint32_t hash(std::uint32_t a, std::uint32_t b, std::uint32_t seed) {
    std::uint32_t h = seed * 0x9E3779B1u ^ a * 0x85EBCA77u ^ b * 0xC2B2AE3Du;
    h ^= h >> 15;
    h *= 0x2C1B3C6Du;
    h ^= h >> 12;
    h *= 0x297A2D39u;
    h ^= h >> 15;
    return h;
}

// Noise in [-1, 1] that is smooth along x over `stretch` pixels and changes from row to row: the
// streaks of brushed metal.
double brushed(int x, int y, int stretch, std::uint32_t seed) {
    const int cell = x / stretch;
    const double t = double(x % stretch) / stretch;
    auto at = [&](int c) { return double(hash(std::uint32_t(c), std::uint32_t(y), seed) % 2001) / 1000.0 - 1.0; };
    const double s = t * t * (3 - 2 * t);
    return at(cell) * (1 - s) + at(cell + 1) * s;
}

double fine(int x, int y, std::uint32_t seed) {
    return double(hash(std::uint32_t(x), std::uint32_t(y), seed) % 2001) / 1000.0 - 1.0;
}

int clampByte(double v) { return std::clamp(int(std::lround(v)), 0, 255); }

// An image of `size` device-independent pixels, with `ratio` device pixels to each, so that a
// painter on it draws in device-independent coordinates and the result is sharp on the screen.
QImage canvas(QSize size, qreal ratio, QImage::Format format) {
    QImage img(qRound(size.width() * ratio), qRound(size.height() * ratio), format);
    img.setDevicePixelRatio(ratio);
    return img;
}

// A brushed surface: a vertical gradient from `top` to `bottom` with horizontal streaks of the
// given strength (in grey levels), computed for every device pixel.
QImage brushedSurface(QSize logical, qreal ratio, QColor top, QColor bottom, double streak, double grain,
                      std::uint32_t seed) {
    QImage img = canvas(logical, ratio, QImage::Format_RGB32);
    const QSize size = img.size();
    const int longStreak = std::max(1, int(std::lround(41 * ratio)));
    const int shortStreak = std::max(1, int(std::lround(9 * ratio)));
    for (int y = 0; y < size.height(); ++y) {
        const double f = size.height() > 1 ? double(y) / (size.height() - 1) : 0.0;
        const double r = top.red() + (bottom.red() - top.red()) * f;
        const double g = top.green() + (bottom.green() - top.green()) * f;
        const double b = top.blue() + (bottom.blue() - top.blue()) * f;
        auto* line = reinterpret_cast<QRgb*>(img.scanLine(y));
        for (int x = 0; x < size.width(); ++x) {
            const double d =
                streak * (0.6 * brushed(x, y, longStreak, seed) + 0.4 * brushed(x, y, shortStreak, seed + 1)) +
                grain * fine(x, y, seed + 2);
            line[x] = qRgb(clampByte(r + d), clampByte(g + d), clampByte(b + d * 1.1));
        }
    }
    return img;
}

// An engraved rectangle: a dark line with a light one just below and right of it.
void engrave(QPainter& p, QRectF r, qreal radius) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(QColor(255, 255, 255, 28), 1));
    p.drawRoundedRect(r.translated(1, 1), radius, radius);
    p.setPen(QPen(QColor(0, 0, 0, 150), 1));
    p.drawRoundedRect(r, radius, radius);
    p.restore();
}

// The row panels: dark graphite with a faint grid that marks the 32 step columns, the beats (every
// fourth step) a little brighter, and a lighter plate under the channel strip.
QImage makeRow(qreal ratio) {
    QImage img = brushedSurface(QSize(779, 53), ratio, QColor(62, 64, 80), QColor(34, 35, 46), 5.0, 1.5, 11);
    QPainter p(&img);

    // Channel strip plate and its edge.
    p.fillRect(QRect(0, 0, 280, 53), QColor(255, 255, 255, 12));
    p.fillRect(QRect(280, 2, 1, 41), QColor(0, 0, 0, 120));
    p.fillRect(QRect(281, 2, 1, 41), QColor(255, 255, 255, 30));

    // The step columns start 285 pixels in and are 15 pixels apart; each beat of four steps gets
    // a faint band of its own, alternately lighter.
    constexpr int StepLeft = 285, StepPitch = 15;
    for (int beat = 0; beat < 8; ++beat) {
        if (beat % 2 == 0)
            p.fillRect(QRect(StepLeft + beat * 4 * StepPitch, 0, 4 * StepPitch, 53), QColor(255, 255, 255, 9));
    }
    for (int k = 0; k <= 32; ++k) {
        const int x = StepLeft + k * StepPitch;
        p.fillRect(QRect(x, 3, 1, 40), QColor(255, 255, 255, k % 4 == 0 ? 46 : 16));
        if (k < 32 && k % 4 == 0) {
            // A small amber dot under the first step of each beat.
            p.setRenderHint(QPainter::Antialiasing, true);
            p.setPen(Qt::NoPen);
            p.setBrush(QColor(255, 190, 60, 150));
            p.drawEllipse(QPointF(x + 7.5, 40.5), 1.6, 1.6);
            p.setRenderHint(QPainter::Antialiasing, false);
        }
    }
    // Top highlight and a groove along the bottom of the visible band.
    p.fillRect(QRect(0, 0, 779, 1), QColor(255, 255, 255, 40));
    p.fillRect(QRect(0, 44, 779, 1), QColor(0, 0, 0, 90));
    return img;
}

// The control panel: a near-black brushed texture, engraved boxes round the master and transport
// groups, and a brushed aluminium plate behind the logo.
QImage makeControlPanel(qreal ratio) {
    QImage img = brushedSurface(QSize(843, 115), ratio, QColor(32, 33, 38), QColor(16, 17, 20), 3.5, 1.5, 23);
    QPainter p(&img);
    p.fillRect(QRect(0, 0, 843, 1), QColor(255, 255, 255, 30));

    // The logo plate.
    const QRectF plate(432.5, 44.5, 198, 52);
    {
        QImage metal =
            brushedSurface(QSize(199, 53), ratio, QColor(222, 225, 230), QColor(160, 165, 174), 7.0, 2.0, 37);
        QPainterPath path;
        path.addRoundedRect(plate, 6, 6);
        p.save();
        p.setRenderHint(QPainter::Antialiasing, true);
        p.setClipPath(path);
        p.drawImage(QPointF(432, 44), metal);
        p.restore();
        p.save();
        p.setRenderHint(QPainter::Antialiasing, true);
        p.setPen(QPen(QColor(0, 0, 0, 170), 1));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(plate.adjusted(-1, -1, 1, 1), 7, 7);
        p.setPen(QPen(QColor(255, 255, 255, 150), 1));
        p.drawLine(QPointF(plate.left() + 6, plate.top() + 1), QPointF(plate.right() - 6, plate.top() + 1));
        // Two screws at the right end of the plate.
        for (const qreal y : {plate.top() + 9, plate.bottom() - 9}) {
            const QPointF c(plate.right() - 9, y);
            QRadialGradient g(c - QPointF(1, 1), 4);
            g.setColorAt(0, QColor(240, 240, 242));
            g.setColorAt(1, QColor(120, 124, 132));
            p.setPen(QPen(QColor(70, 72, 78), 0.8));
            p.setBrush(g);
            p.drawEllipse(c, 3.2, 3.2);
            p.drawLine(c + QPointF(-2, 1.2), c + QPointF(2, -1.2));
        }
        p.restore();
    }

    // Groups: the master slider, the tempo and transport controls.
    engrave(p, QRectF(627.5, 1.5, 40, 96), 3);
    engrave(p, QRectF(664.5, 1.5, 103, 96), 3);
    return img;
}

// A small bevelled face with a glassy highlight. Mostly translucent, so the button's own colour
// shows through it.
QImage makeButton(qreal ratio) {
    QImage img = canvas(QSize(100, 50), ratio, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing, true);
    const QRectF face(0.5, 0.5, 99, 49);

    QLinearGradient gloss(0, 0, 0, 50);
    gloss.setColorAt(0.0, QColor(255, 255, 255, 130));
    gloss.setColorAt(0.49, QColor(255, 255, 255, 40));
    gloss.setColorAt(0.51, QColor(0, 0, 0, 0));
    gloss.setColorAt(1.0, QColor(0, 0, 0, 60));
    p.setPen(Qt::NoPen);
    p.setBrush(gloss);
    p.drawRoundedRect(face, 5, 5);

    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(QColor(255, 255, 255, 160), 1));
    p.drawLine(QPointF(4, 1.5), QPointF(96, 1.5));
    p.drawLine(QPointF(1.5, 4), QPointF(1.5, 46));
    p.setPen(QPen(QColor(0, 0, 0, 120), 1));
    p.drawLine(QPointF(4, 48.5), QPointF(96, 48.5));
    p.drawLine(QPointF(98.5, 4), QPointF(98.5, 46));
    return img;
}

// The 16 colours of the classic palette.
constexpr std::array<QRgb, 16> Palette16{
    0xFF000000, 0xFF800000, 0xFF008000, 0xFF808000, 0xFF000080, 0xFF800080, 0xFF008080, 0xFFC0C0C0,
    0xFF808080, 0xFFFF0000, 0xFF00FF00, 0xFFFFFF00, 0xFF0000FF, 0xFFFF00FF, 0xFF00FFFF, 0xFFFFFFFF,
};
enum Pal : uint8_t { Black = 0, Purple = 5, Silver = 7, Grey = 8, Yellow = 11, Blue = 12, Fuchsia = 13, White = 15 };

// The icon: a four by four step grid in the window's colours, a purple frame, and the playhead
// column lit.
QImage makeIcon(qreal) {
    QImage img(32, 32, QImage::Format_Indexed8);
    QList<QRgb> table(Palette16.begin(), Palette16.end());
    img.setColorTable(table);
    img.fill(Black);
    auto rect = [&img](int x, int y, int w, int h, uint8_t c) {
        for (int j = y; j < y + h; ++j)
            for (int i = x; i < x + w; ++i) img.setPixel(i, j, c);
    };
    // Frame.
    rect(0, 0, 32, 2, Fuchsia);
    rect(0, 30, 32, 2, Purple);
    rect(0, 0, 2, 32, Fuchsia);
    rect(30, 0, 2, 32, Purple);
    // Pattern: which cells of the 4 x 4 grid are active.
    constexpr bool active[4][4] = {{1, 0, 1, 0}, {0, 1, 0, 1}, {1, 0, 0, 0}, {0, 0, 1, 1}};
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 4; ++c) {
            const int x = 4 + c * 6, y = 4 + r * 6;
            rect(x, y, 5, 5, active[r][c] ? Yellow : Blue);
            rect(x, y, 5, 1, active[r][c] ? White : Grey);  // a highlight along the top
        }
    }
    // Playhead between the second and third columns, showing in the gaps like the window's markers.
    for (int y = 3; y < 28; ++y) {
        if ((y - 4) % 6 == 5) rect(15, y, 2, 1, Yellow);
    }
    rect(28, 4, 1, 23, Silver);
    return img;
}

// The banner: the program's name in large letters on a deep violet sweep, flanked by two fading
// step grids.
QImage makeBanner(qreal ratio) {
    QImage img = canvas(QSize(713, 89), ratio, QImage::Format_RGB32);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setRenderHint(QPainter::TextAntialiasing, true);

    QLinearGradient sweep(0, 0, 713, 89);
    sweep.setColorAt(0.0, QColor(14, 12, 34));
    sweep.setColorAt(0.45, QColor(60, 22, 84));
    sweep.setColorAt(1.0, QColor(12, 46, 70));
    p.fillRect(img.rect(), sweep);

    // Step grids, brighter toward the name.
    auto grid = [&p](int left, int columns, bool fadeRight, std::uint32_t seed) {
        for (int c = 0; c < columns; ++c) {
            const double f = fadeRight ? 1.0 - double(c) / columns : double(c + 1) / columns;
            for (int r = 0; r < 4; ++r) {
                const bool on = hash(std::uint32_t(c), std::uint32_t(r), seed) % 5 == 0;
                QColor col = on ? QColor(255, 222, 60) : QColor(40, 70, 200);
                col.setAlpha(int(40 + 170 * f));
                p.setPen(Qt::NoPen);
                p.setBrush(col);
                p.drawRoundedRect(QRectF(left + c * 15, 14 + r * 16, 12, 12), 2, 2);
            }
        }
    };
    grid(14, 14, false, 5);
    grid(560, 9, true, 9);

    QFont font(QString::fromLatin1(fonts::Sans));
    font.setPixelSize(58);
    font.setBold(true);
    font.setLetterSpacing(QFont::PercentageSpacing, 104);
    p.setFont(font);
    const QRect textBox(230, 8, 320, 74);
    p.setPen(QColor(0, 0, 0, 150));
    p.drawText(textBox.translated(3, 3), Qt::AlignCenter, QStringLiteral("Quillora"));
    QLinearGradient ink(0, 14, 0, 66);
    ink.setColorAt(0, QColor(255, 248, 214));
    ink.setColorAt(1, QColor(255, 196, 64));
    p.setPen(QPen(QBrush(ink), 1));
    p.drawText(textBox, Qt::AlignCenter, QStringLiteral("Quillora"));

    QFont small(QString::fromLatin1(fonts::Sans));
    small.setPixelSize(11);
    small.setLetterSpacing(QFont::AbsoluteSpacing, 3);
    p.setFont(small);
    p.setPen(QColor(210, 200, 235, 200));
    p.drawText(QRect(230, 71, 320, 16), Qt::AlignCenter, QStringLiteral("LOOP SEQUENCER"));

    p.fillRect(QRect(0, 88, 713, 1), QColor(255, 196, 64, 120));
    return img;
}

// Each picture is made once for each device pixel ratio asked for.
template <QImage (*Make)(qreal)>
QPixmap cached(qreal ratio) {
    static std::map<int, QImage> images;
    const int key = int(std::lround(ratio * 100));
    auto it = images.find(key);
    if (it == images.end()) it = images.emplace(key, Make(key / 100.0)).first;
    return QPixmap::fromImage(it->second);
}

}  // namespace

qreal screenRatio() { return qGuiApp ? qGuiApp->devicePixelRatio() : 1.0; }

// The window icon keeps its 16-colour 32 x 32 design; the window system scales it.
QPixmap icon() { return cached<makeIcon>(1.0); }
QPixmap row(qreal ratio) { return cached<makeRow>(ratio); }
QPixmap controlPanel(qreal ratio) { return cached<makeControlPanel>(ratio); }
QPixmap button(qreal ratio) { return cached<makeButton>(ratio); }
QPixmap banner(qreal ratio) { return cached<makeBanner>(ratio); }
QPixmap row() { return row(screenRatio()); }
QPixmap controlPanel() { return controlPanel(screenRatio()); }
QPixmap button() { return button(screenRatio()); }
QPixmap banner() { return banner(screenRatio()); }

}  // namespace ui::pictures
