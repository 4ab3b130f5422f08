#pragma once
// The program's pictures, drawn by our own code at the sizes the window's design gives (in
// device-independent pixels). They are drawn for the screens' device pixel ratio, so that they are
// as sharp at 2x as at 1x; a ratio may also be asked for.
#include <QPixmap>

namespace ui::pictures {

qreal screenRatio();  // the highest device pixel ratio of the screens (1 before there is a screen)

QPixmap icon();          // window icon, 32 x 32, 16 colours
QPixmap row();           // row panel background, 779 x 53
QPixmap controlPanel();  // control panel background, 843 x 115
QPixmap button();        // graphical button face picture, 100 x 50
QPixmap banner();        // splash and About banner, 713 x 89
QPixmap row(qreal ratio);
QPixmap controlPanel(qreal ratio);
QPixmap button(qreal ratio);
QPixmap banner(qreal ratio);

}  // namespace ui::pictures
