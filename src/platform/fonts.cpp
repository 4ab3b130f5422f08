#include "fonts.h"

#include <QApplication>

namespace ui::fonts {

QFont sans(double points, bool bold) {
    QFont font(QString::fromLatin1(Sans));
    font.setPointSizeF(points);
    font.setBold(bold);
    // A scalable outline face: hinting at any scale keeps the advances close to the design's.
    font.setStyleStrategy(QFont::PreferOutline);
    return font;
}

QFont dialog() { return sans(8.0); }

QFont bold() { return sans(8.25, true); }

QFont panelLabel() {
    QFont font(QString::fromLatin1(SansNarrow));
    font.setPointSizeF(8.0);
    font.setStyleStrategy(QFont::PreferOutline);
    return font;
}

void install() { QApplication::setFont(dialog()); }

}  // namespace ui::fonts
