#include "twips.h"

namespace ui {

QColor toQColor(OleColor value) {
    if (value & 0x80000000u) {
        // System colours in the standard colour scheme, so the window looks the same on every desktop.
        switch (value & 0xFFu) {
            case 8: return QColor(0, 0, 0);         // window text
            case 11: return QColor(212, 208, 200);  // inactive window border
            case 18: return QColor(0, 0, 0);        // button text
            default: return QColor(212, 208, 200);  // button face, for anything else
        }
    }
    return QColor(int(value & 0xFFu), int((value >> 8) & 0xFFu), int((value >> 16) & 0xFFu));
}

}  // namespace ui
