#pragma once
// The program's fonts. They name concrete families that the install script (and the package)
// installs, so the layout gets the same metrics on every machine instead of whatever fontconfig
// picks for a family it does not have.
#include <QFont>

namespace ui::fonts {

// Arial's metrics: the splash label, the logo and the banner's lettering.
inline constexpr const char* Sans = "Liberation Sans";
// The compact labels of the main window's panels: their boxes were sized for a narrow bitmap face
// ("Master" gets 32 pixels).
inline constexpr const char* SansNarrow = "Liberation Sans Narrow";

QFont dialog();                                // the default for windows, menus, lists: 8 pt
QFont bold();                                  // the buttons' bold font: 8.25 pt bold
QFont panelLabel();                            // labels of the main window's panels: 8 pt narrow
QFont sans(double points, bool bold = false);  // Arial-metric text at a given size

// Makes dialog() the application's font, so menus, tooltips and message boxes use it too.
void install();

}  // namespace ui::fonts
