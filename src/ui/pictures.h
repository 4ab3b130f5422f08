#pragma once
// The program's pictures, drawn by our own code at the sizes the window's design gives.
#include <QPixmap>

namespace ui::pictures {

QPixmap icon();          // window icon, 32 x 32, 16 colours
QPixmap row();           // row panel background, 779 x 53
QPixmap controlPanel();  // control panel background, 843 x 115
QPixmap button();        // graphical button face picture, 100 x 50
QPixmap banner();        // splash and About banner, 713 x 89

}  // namespace ui::pictures
