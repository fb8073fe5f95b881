#pragma once
// The face every text of the window is set in: "Tahoma".
#include <QFont>

namespace mainwindow {

// Where the system knows no face by that name but has one made to Tahoma's metrics (Debian's
// fonts-wine), registers that one under the name, so that texts take the width the layout was
// made for instead of a wider fallback's. Once per run; later calls do nothing.
void register_tahoma();

// Tahoma in `points` (registered first if need be).
QFont tahoma(int points, bool bold = false);

}  // namespace mainwindow
