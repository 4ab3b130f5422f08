#pragma once
// Geometry and colours as the window's design gives them: positions in twips, colours as
// &H00BBGGRR& values (or &H800000nn& for system colour nn).
#include <QColor>
#include <QRect>
#include <cmath>
#include <cstdint>

namespace ui {

inline constexpr int TwipsPerPixel = 15;

// One conversion for all geometry: a coordinate in twips to device-independent pixels.
constexpr int twips(int t) { return static_cast<int>(std::lround(static_cast<double>(t) / TwipsPerPixel)); }

// A rectangle given in twips. Both edges are converted, so neighbouring controls keep their
// relative placement (gaps and overlaps) exactly.
inline QRect twipsRect(int x, int y, int w, int h) {
    const int left = twips(x), top = twips(y);
    return QRect(left, top, twips(x + w) - left, twips(y + h) - top);
}

using OleColor = std::uint32_t;

inline constexpr OleColor Yellow = 0x0000FFFFu;
inline constexpr OleColor Blue = 0x00FF0000u;

// The colour that a value names: a fixed &H00BBGGRR& colour, or a system colour &H800000nn&.
QColor toQColor(OleColor value);

}  // namespace ui
