#pragma once
// The main window's design: the scale from layout units to pixels, the window's own properties,
// the table of its controls and the factory that builds them, and where the window goes on the
// screen.
#include <QMargins>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <functional>
#include <string_view>
#include <vector>

#include "runtime/grid.h"

class QWidget;

namespace mainwindow {

// Layout units to pixels: one factor across, one down.
int ux(int units);
int uy(int units);

// The window's outer size in pixels, title bar and frame included.
QSize outer_size();

// The plan table's and the ranking's columns.
rt::DataViewDef dw_yc();
rt::DataViewDef dw_2m();

// Title, icon, frame buttons and background colour of the main window.
void set_up_window(QWidget* window);

// Makes every control of the window in create order, as the window's child named after it, with
// its design text, place, font, colour and visibility. The first control created stands in front;
// Tab follows the tab values (equal values in create order) and the first control of that chain
// has the focus. Each grid control shows the rows that grid_of gives for its name. Returns the
// controls in create order.
using GridOf = std::function<rt::Grid&(std::string_view name)>;
std::vector<QWidget*> create_controls(QWidget* window, const GridOf& grid_of);

// Where a window goes whose frame has the outer size and stands centred in `available`.
struct Placement {
  QSize client;           // the area inside the frame
  QPoint frame_top_left;  // where the frame's top-left corner goes (what QWidget::move takes)
};
Placement place_window(QSize outer, const QMargins& frame, const QRect& available);

// The frame a window manager put around `window`: none before it has been framed.
QMargins frame_of(const QWidget& window);

}  // namespace mainwindow
