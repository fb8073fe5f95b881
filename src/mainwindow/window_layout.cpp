/*
 * Builds the main window's controls from one constant table, kControls, whose rows give each
 * control's kind, text, position and size in layout units, font, colour, tab value, visibility,
 * list items and grid view. create_controls walks the table in order, and create_control turns
 * each row into a Qt widget on the window, converting units to pixels with ux and uy. The stacking
 * is then reversed and the tab order chained by tab value. Grids get their rows from the caller's
 * grid_of callback by name, and the plan and draw grids get a per-cell style function.
 * place_window and frame_of together size the window so that it stands centred with its frame at
 * outer_size.
 */
#include "window_layout.h"

#include <QHeaderView>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QProxyStyle>
#include <QPushButton>
#include <QStyleOptionButton>
#include <algorithm>
#include <cmath>
#include <iterator>
#include <utility>

#include "controls.h"
#include "fonts.h"

namespace mainwindow {

namespace {

// Kind picks the widget class that create_control builds, Items a list's fixed entries, Colour the
// text colour (Banner also gives a black background), and View a grid's column setup and cell
// style.
enum class Kind { Static, Button, CheckBox, List, Grid, Edit, Rect };
enum class Items { None, PlanSize, Period, PickKind };
enum class Colour { Default, Blue, Shadow, Banner };
enum class View { None, Draws, Plan, Ranking };

// One row of kControls. The defaulted members let the builders below give only what differs.
// Positions and sizes are layout units, turned into pixels by ux and uy.
struct ControlDef {
  const char* name;
  Kind kind;
  const char* text = "";
  int x = 0, y = 0, w = 0, h = 0;
  int points = 0;  // 0: no font of its own
  bool bold = false;
  Colour colour = Colour::Default;
  int tab = 0;  // 0: the Tab key never reaches it
  bool visible = true;
  Items items = Items::None;
  View view = View::None;
  bool scroll = false;  // grid: vertical scroll bar
};

// A static label; bold comes last because only a few labels use it.
constexpr ControlDef st(const char* name, const char* text, int x, int y, int w, int h, int points,
                        Colour colour, bool bold = false) {
  return {name, Kind::Static, text, x, y, w, h, points, bold, colour};
}
// The two labels of a plan row: "胆" 105 × 76 and "期" 91 × 92, 12 pt blue.
constexpr ControlDef dan(const char* name, int x, int y) {
  return st(name, "胆", x, y, 105, 76, 12, Colour::Blue);
}
constexpr ControlDef qi(const char* name, int x, int y) {
  return st(name, "期", x, y, 91, 92, 12, Colour::Blue);
}
// A push button; visible false creates it hidden, as for cb_1, cb_16 and cb_19.
constexpr ControlDef cb(const char* name, const char* text, int x, int y, int w, int h, int points,
                        int tab, bool visible = true, bool bold = false) {
  return {name, Kind::Button, text, x, y, w, h, points, bold, Colour::Default, tab, visible};
}
// The planner buttons stand in one row, 352 units apart from x 114: letter 13 (cb_15) is at 114 +
// 352 × 13 = 4690.
constexpr ControlDef planner(const char* name, const char* text, int letter, int tab) {
  return cb(name, text, 114 + 352 * letter, 128, 334, 100, 9, tab);
}
// Every plan checkbox is 279 × 96 units, 12 pt and blue, with tab 0; create_control gives it click
// focus only.
constexpr ControlDef cbx(const char* name, const char* text, int x, int y) {
  return {name, Kind::CheckBox, text, x, y, 279, 96, 12, false, Colour::Blue};
}
// The height 476 is that of the opened list; create_control takes the closed height from the size
// hint instead.
constexpr ControlDef ddlb(const char* name, Items items, int x, int y, int tab) {
  return {name, Kind::List, "", x, y, 183, 476, 8, false, Colour::Default, tab, true, items};
}
// Points stay 0, so the shared font step skips a grid; create_control gives it Tahoma 8 itself.
constexpr ControlDef dw(const char* name, View view, int x, int y, int w, int h, int tab,
                        bool visible, bool scroll) {
  ControlDef d{name, Kind::Grid, "", x, y, w, h};
  d.tab = tab;
  d.visible = visible;
  d.view = view;
  d.scroll = scroll;
  return d;
}

// Every control in the order the window creates it; the first created stands in front.
constexpr ControlDef kControls[] = {
    st("st_39", "双击所在行 可复制出计划号码", 1198, 2680, 2793, 72, 8, Colour::Blue, true),
    {"mle_1", Kind::Edit, "", 4018, 1632, 1358, 1128, 12, true, Colour::Blue, 60},
    cb("cb_19", "none", 2254, 504, 457, 132, 12, 220, false),
    qi("st_36", 4503, 636),
    qi("st_34", 4503, 492),
    st("st_35", "大小", 4192, 640, 114, 76, 9, Colour::Blue),
    ddlb("ddlb_24", Items::Period, 4315, 640, 220),
    ddlb("ddlb_23", Items::PickKind, 4005, 640, 210),
    ddlb("ddlb_22", Items::Period, 4315, 496, 210),
    ddlb("ddlb_21", Items::PickKind, 4005, 496, 240),
    cb("cb_18", "计划出号", 4681, 412, 581, 316, 8, 60, true, true),
    dw("dw_4", View::Ranking, 4279, 2848, 859, 672, 60, false, false),
    cbx("cbx_12", "亚军", 3744, 640),
    st("st_33", "大小", 4192, 496, 160, 76, 9, Colour::Blue),
    cbx("cbx_11", "冠军", 3744, 496),
    dw("dw_3", View::Plan, 1189, 948, 2807, 1812, 80, true, true),
    st("st_28", "", 37, 820, 5339, 112, 18, Colour::Banner, true),
    st("st_27", "当前时间>>>", 1472, 24, 352, 56, 9, Colour::Blue),
    st("st_26", "none", 1829, 28, 229, 56, 9, Colour::Blue),
    cb("cb_16", "自涮新出号", 699, 2884, 343, 100, 9, 70, false),
    dw("dw_2", View::Draws, 0, 2828, 1335, 400, 80, true, false),
    ddlb("ddlb_20", Items::Period, 4315, 368, 190),
    qi("st_25", 4507, 368),
    ddlb("ddlb_19", Items::PlanSize, 4005, 368, 310),
    dan("st_24", 4192, 368),
    cbx("cbx_10", "十位", 3744, 368),
    ddlb("ddlb_18", Items::Period, 3177, 640, 200),
    qi("st_23", 3369, 640),
    ddlb("ddlb_17", Items::PlanSize, 2866, 640, 320),
    dan("st_22", 3049, 640),
    cbx("cbx_9", "九位", 2587, 640),
    ddlb("ddlb_16", Items::Period, 1902, 640, 210),
    qi("st_21", 3369, 496),
    ddlb("ddlb_15", Items::PlanSize, 1586, 640, 330),
    dan("st_20", 3049, 496),
    cbx("cbx_8", "八位", 1321, 640),
    ddlb("ddlb_14", Items::Period, 718, 640, 220),
    qi("st_19", 2094, 640),
    ddlb("ddlb_13", Items::PlanSize, 407, 640, 340),
    dan("st_18", 1769, 640),
    cbx("cbx_7", "七位", 133, 628),
    ddlb("ddlb_12", Items::Period, 3182, 496, 230),
    qi("st_17", 2094, 496),
    ddlb("ddlb_11", Items::PlanSize, 2866, 496, 350),
    dan("st_16", 1769, 496),
    cbx("cbx_6", "六位", 2587, 496),
    ddlb("ddlb_10", Items::Period, 1902, 496, 240),
    qi("st_15", 910, 640),
    ddlb("ddlb_9", Items::PlanSize, 1586, 496, 360),
    dan("st_14", 590, 640),
    cbx("cbx_5", "五位", 1321, 496),
    ddlb("ddlb_8", Items::Period, 718, 496, 250),
    qi("st_13", 910, 496),
    ddlb("ddlb_7", Items::PlanSize, 407, 496, 370),
    dan("st_12", 590, 496),
    cbx("cbx_4", "四位", 133, 496),
    ddlb("ddlb_6", Items::Period, 3177, 368, 260),
    qi("st_11", 3369, 368),
    ddlb("ddlb_5", Items::PlanSize, 2866, 368, 380),
    dan("st_10", 3049, 368),
    cbx("cbx_3", "季军", 2587, 368),
    ddlb("ddlb_4", Items::Period, 1902, 368, 270),
    qi("st_9", 2098, 368),
    ddlb("ddlb_3", Items::PlanSize, 1586, 368, 300),
    dan("st_8", 1774, 368),
    cbx("cbx_2", "亚军", 1321, 368),
    ddlb("ddlb_2", Items::Period, 718, 368, 280),
    qi("st_7", 910, 368),
    ddlb("ddlb_1", Items::PlanSize, 407, 368, 290),
    dan("st_6", 590, 368),
    st("st_5", "[玩法设定]", 64, 296, 343, 72, 10, Colour::Shadow),
    cbx("cbx_1", "冠军", 133, 368),
    st("st_4", "A计划", 1147, 28, 178, 56, 9, Colour::Blue),
    st("st_3", "当前所选计划为>>>", 631, 24, 517, 64, 9, Colour::Blue),
    planner("cb_15", "N计划", 13, 150),
    planner("cb_14", "M计划", 12, 160),
    planner("cb_13", "L计划", 11, 170),
    planner("cb_12", "K计划", 10, 180),
    planner("cb_11", "J计划", 9, 90),
    planner("cb_10", "I计划", 8, 100),
    planner("cb_9", "H计划", 7, 110),
    planner("cb_8", "G计划", 6, 120),
    planner("cb_7", "F计划", 5, 130),
    planner("cb_6", "E计划", 4, 140),
    planner("cb_5", "D计划", 3, 10),
    planner("cb_4", "C计划", 2, 20),
    planner("cb_3", "B计划", 1, 30),
    planner("cb_2", "A计划", 0, 40),
    st("st_2", "(单选)", 370, 16, 192, 76, 9, Colour::Shadow),
    st("st_1", "[计划员]", 96, 16, 270, 76, 10, Colour::Shadow),
    cb("cb_1", "none", 754, 1264, 457, 132, 12, 50, false),
    dw("dw_1", View::Draws, 37, 948, 1152, 1812, 60, true, true),
    {"r_1", Kind::Rect, "", 46, 56, 5335, 224},
    {"r_2", Kind::Rect, "", 37, 332, 5339, 480},
};
// The table has exactly 94 rows; a row added or lost while editing it stops the build here.
static_assert(std::size(kControls) == 94);

// PlanSize and Period give seven digit entries each, PickKind two; None gives an empty list, so
// such a list starts without items.
QStringList items_of(Items items) {
  switch (items) {
    case Items::PlanSize:
      return {"3", "4", "5", "6", "7", "8", "9"};
    case Items::Period:
      return {"2", "3", "4", "5", "6", "7", "8"};
    case Items::PickKind:
      return {"大小", "单双"};
    case Items::None:
      break;
  }
  return {};
}

// The light grey for the even-row shading of both the draw and the plan grids.
const QColor kShade(240, 240, 240);

// Only the background of even rows is set; every other role returns an empty QVariant, so the
// model's default stands.
QVariant draws_style(long row, int, const rt::Text&, int role) {
  if (role == Qt::BackgroundRole && row % 2 == 0) return kShade;
  return {};
}

// Place and mark shaded on even rows; the mark red for a hit, grey otherwise.
QVariant plan_style(long row, int column, const rt::Text& value, int role) {
  // Column 1 holds the place and column 3 the mark. A mark beginning with "中" counts as a hit; an
  // empty value is a miss and shows grey.
  constexpr int place = 1, mark = 3;
  if (role == Qt::BackgroundRole && (column == place || column == mark))
    return row % 2 == 0 ? kShade : QColor(Qt::white);
  if (role == Qt::ForegroundRole && column == mark)
    return value && value->starts_with("中") ? QColor(255, 0, 0) : QColor(128, 128, 128);
  return {};
}

// All three text roles are set, so the colour holds whether the widget draws its text as window
// text (labels, check boxes), as text (edits, lists) or as button text.
void set_text_colour(QWidget* w, const QColor& colour) {
  QPalette p = w->palette();
  for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
    p.setColor(role, colour);
  w->setPalette(p);
}

// The program's own icon: a red tile with a ring and "PK10".
QIcon window_icon() {
  QPixmap pixmap(128, 128);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  QPainterPath tile;
  tile.addRoundedRect(QRectF(4, 4, 120, 120), 24, 24);
  QLinearGradient red(0, 0, 0, 128);
  red.setColorAt(0, QColor(214, 40, 40));
  red.setColorAt(1, QColor(140, 16, 16));
  p.fillPath(tile, red);
  p.setPen(QPen(QColor(255, 204, 51), 6));
  p.drawEllipse(QRectF(20, 20, 88, 88));
  QFont font = tahoma(8, true);
  font.setPixelSize(34);  // in place of the point size: a pixmap is on no screen
  p.setFont(font);
  p.setPen(Qt::white);
  p.drawText(QRectF(20, 26, 88, 40), Qt::AlignCenter, QStringLiteral("PK"));
  p.setPen(QColor(255, 204, 51));
  p.drawText(QRectF(20, 62, 88, 40), Qt::AlignCenter, QStringLiteral("10"));
  // The painter is ended before the pixmap goes into the icon, so all drawing is done on it.
  p.end();
  return QIcon(pixmap);
}

// A dropdown list too narrow for the style's arrow and padding to leave room for its items
// ("大小" in 40 pixels): the arrow gets 12 pixels and the text the rest. A style places its own
// arrow where it likes, so the list is drawn here: the style's button face and arrow.
class NarrowListStyle final : public QProxyStyle {
 public:
  // Only the arrow and the edit field of a combo box are placed here. For a list 40 pixels wide at
  // x 0, the arrow takes x 28 to 39 (39 + 1 − 12) and the field x 2 to 27, 26 pixels inside the
  // 2-pixel border.
  QRect subControlRect(ComplexControl control, const QStyleOptionComplex* option, SubControl sub,
                       const QWidget* widget) const override {
    if (control == CC_ComboBox && (sub == SC_ComboBoxArrow || sub == SC_ComboBoxEditField)) {
      constexpr int arrow = 12, border = 2;
      const QRect r = option->rect;
      return sub == SC_ComboBoxArrow ? QRect(r.right() + 1 - arrow, r.top(), arrow, r.height())
                                     : r.adjusted(border, border, -arrow, -border);
    }
    return QProxyStyle::subControlRect(control, option, sub, widget);
  }

  // Other controls go to the base style. The combo box's state and rectangle are copied through
  // the QStyleOption base into a button option, so the face is drawn as a command button; the
  // current text is not drawn here.
  void drawComplexControl(ComplexControl control, const QStyleOptionComplex* option,
                          QPainter* painter, const QWidget* widget) const override {
    if (control != CC_ComboBox) {
      QProxyStyle::drawComplexControl(control, option, painter, widget);
      return;
    }
    QStyleOptionButton face;
    static_cast<QStyleOption&>(face) = *option;
    drawPrimitive(PE_PanelButtonCommand, &face, painter, widget);
    QStyleOption arrow(*option);
    arrow.rect = subControlRect(control, option, SC_ComboBoxArrow, widget);
    drawPrimitive(PE_IndicatorArrowDown, &arrow, painter, widget);
  }
};

// The issue column of a draw grid `width` wide: the room that the widest draw text, ten numbers
// in the font's widest digit, leaves beside the vertical scroll bar. Wide enough for any issue
// that can show whole beside a draw (twelve digits in Tahoma 8).
int issue_width(const QTableView& grid, int width) {
  // The widest of the ten digits in the grid's font stands for every digit, so the measured draw
  // text is never narrower than a real one.
  const QFontMetrics metrics(grid.font());
  QChar widest = u'0';
  for (char16_t digit = u'1'; digit <= u'9'; ++digit)
    if (metrics.horizontalAdvance(QChar(digit)) > metrics.horizontalAdvance(widest))
      widest = QChar(digit);
  // Ten two-digit numbers joined by nine commas: 29 characters.
  QString draw = QString(2, widest);
  for (int place = 2; place <= 10; ++place) draw += u',' + QString(2, widest);
  const QStyle* style = grid.style();
  // A cell shows its text between a margin on either side, and the grid line takes a pixel.
  const int cell = 2 * (style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, &grid) + 1) + 1;
  const int scroll_bar = style->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, &grid);
  // What is left after the frame on both sides, the scroll bar and the draw column is the issue
  // column's width.
  return width - 2 * grid.frameWidth() - scroll_bar - (metrics.horizontalAdvance(draw) + cell);
}

// Builds one widget for a table row; the window is its parent. The narrow style goes only to
// PickKind lists, and grid_of supplies the rows that a grid shows.
QWidget* create_control(const ControlDef& d, QWidget* window, QStyle* narrow_list,
                        const GridOf& grid_of) {
  QWidget* w = nullptr;
  switch (d.kind) {
    case Kind::Static: {
      auto* label = new QLabel(QString::fromUtf8(d.text), window);
      // A text from main.ini or the database is shown as it stands, never as markup.
      label->setTextFormat(Qt::PlainText);
      label->setAutoFillBackground(true);
      // The banner gets a black background here; its red text comes from the colour step below.
      if (d.colour == Colour::Banner) {
        QPalette p = label->palette();
        p.setColor(QPalette::Window, Qt::black);
        label->setPalette(p);
      }
      w = label;
      break;
    }
    case Kind::Button: {
      auto* button = new QPushButton(QString::fromUtf8(d.text), window);
      button->setAutoDefault(false);
      w = button;
      break;
    }
    case Kind::CheckBox: {
      auto* box = new PlanCheckBox(QString::fromUtf8(d.text), window);
      box->setFocusPolicy(Qt::ClickFocus);  // the Tab key never lands on a plan checkbox
      box->setAutoFillBackground(true);
      w = box;
      break;
    }
    case Kind::List: {
      auto* list = new DropDownList(window);
      list->addItems(items_of(d.items));
      // Lists start with nothing chosen; the window's open sets the stored choice afterwards.
      list->setCurrentIndex(-1);
      if (d.items == Items::PickKind) list->setStyle(narrow_list);
      w = list;
      break;
    }
    case Kind::Grid: {
      // The view shows the rows that grid_of returns for its name; the window holds those rows, so
      // they must live as long as the view.
      auto* grid = new GridView(grid_of(d.name), window);
      // A grid without a scroll bar gets a sunken frame of its own.
      if (!d.scroll) {
        grid->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        grid->setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
      }
      const QFont font = tahoma(8);
      grid->setFont(font);
      // Rows are the font's line height plus 4 pixels.
      grid->verticalHeader()->setDefaultSectionSize(QFontMetrics(font).height() + 4);
      if (d.view == View::Plan) {
        int column = 0;
        // The plan table's five column widths, in layout units.
        for (int width : {416, 261, 1403, 297, 402}) grid->setColumnWidth(column++, ux(width));
        grid->gridModel().style = plan_style;
      } else if (d.view == View::Draws) {
        // Sized once, not fitted to the issues: measuring every row at every change made a
        // refresh ten times dearer. The draw text keeps the rest, at least what it needs.
        grid->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Fixed);
        grid->horizontalHeader()->resizeSection(0, issue_width(*grid, ux(d.w)));
        grid->gridModel().style = draws_style;
      }
      w = grid;
      break;
    }
    case Kind::Edit: {
      auto* edit = new QPlainTextEdit(window);
      edit->setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
      edit->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
      edit->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
      edit->setTabChangesFocus(true);
      w = edit;
      break;
    }
    case Kind::Rect:
      w = new Rectangle(window);
      break;
  }
  // Every control gets its table name, which is how the window finds it again with findChild.
  w->setObjectName(QString::fromUtf8(d.name));
  if (d.points > 0) w->setFont(tahoma(d.points, d.bold));
  switch (d.colour) {
    case Colour::Blue:
      set_text_colour(w, QColor(0, 0, 255));
      break;
    case Colour::Shadow:
      set_text_colour(w, window->palette().color(QPalette::Shadow));
      break;
    case Colour::Banner:
      set_text_colour(w, QColor(255, 0, 0));
      break;
    case Colour::Default:
      break;
  }
  // A dropdown list's height is that of its opened list; closed it is as high as its text.
  const int height = d.kind == Kind::List ? w->sizeHint().height() : uy(d.h);
  // Position and width come from the table in pixels; only lists take their height from the
  // widget.
  w->setGeometry(ux(d.x), uy(d.y), ux(d.w), height);
  // Hidden controls are still created, so the window still finds them by name and can call their
  // handlers.
  if (!d.visible) w->hide();
  return w;
}

}  // namespace

// The plan table.
rt::DataViewDef dw_yc() {
  // The plan table's columns, each key with its header; ls_a2 holds the plan numbers that a double
  // click copies.
  return {"dw_yc",
          {{"ls_issue", "期号"},
           {"ls_a1", "位置"},
           {"ls_a2", "计划号码"},
           {"ls_a3", "中出"},
           {"ls_a4", "Ls A4"}},
          "",
          ""};
}

// The ranking: numbers and their counts, most frequent first.
rt::DataViewDef dw_2m() { return {"dw_2m", {{"a1", "A1"}, {"a2", "A2", true}}, "", "A2 D"}; }

// Layout units to pixels, rounded half away from zero: x 1152 units → 1152 × 7 / 32 = 252 pixels,
// and y 2884 units → 721 pixels.
int ux(int units) { return static_cast<int>(std::lround(units * 7.0 / 32.0)); }
int uy(int units) { return static_cast<int>(std::lround(units / 4.0)); }

// The size of the window with its frame: 5422 × 7 / 32 = 1186.06, so 1186 × 721 pixels.
QSize outer_size() { return {ux(5422), uy(2884)}; }

void set_up_window(QWidget* window) {
  window->setObjectName("w_Velmora_main");
  window->setWindowTitle("CorvanePK10计划软件...");
  window->setWindowIcon(window_icon());
  // A title bar with system menu, minimise and close buttons, and no maximise button.
  window->setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                         Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                         Qt::WindowCloseButtonHint);
  // The window's background takes the palette's button colour.
  QPalette face = window->palette();
  face.setColor(QPalette::Window, face.color(QPalette::Button));
  window->setPalette(face);
  window->setAutoFillBackground(true);
}

std::vector<QWidget*> create_controls(QWidget* window, const GridOf& grid_of) {
  auto* narrow_list = new NarrowListStyle;
  narrow_list->setParent(window);  // outlives the lists: the window deletes its controls first

  std::vector<QWidget*> controls;
  std::vector<std::pair<int, QWidget*>> tabbed;
  // Only visible controls with a tab value above 0 join the tab chain; every control keeps the
  // table's order in the returned vector.
  for (const ControlDef& d : kControls) {
    QWidget* w = create_control(d, window, narrow_list, grid_of);
    if (d.tab > 0 && d.visible) tabbed.emplace_back(d.tab, w);
    controls.push_back(w);
  }
  // Raising in reverse leaves the first row on top: r_2 is raised first and st_39 last, so st_39
  // stands in front.
  for (auto it = controls.rbegin(); it != controls.rend(); ++it) (*it)->raise();

  // Tab order by tab value; equal values keep the create order.
  std::stable_sort(tabbed.begin(), tabbed.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  // Each control is chained to the next, so Tab follows the sorted order.
  for (std::size_t i = 1; i < tabbed.size(); ++i)
    QWidget::setTabOrder(tabbed[i - 1].second, tabbed[i].second);
  // Focus starts on the lowest tab value, cb_5 at 10.
  tabbed.front().second->setFocus();
  return controls;
}

// The client area is the outer size less the frame, and the top-left centres the outer rectangle.
// With 1920 × 1040 available at the origin and outer 1186 × 721: (959, 519) − (592, 360) = (367,
// 159), and a frame of 8, 31, 8, 8 leaves 1170 × 682.
Placement place_window(QSize outer, const QMargins& frame, const QRect& available) {
  return {outer.shrunkBy(frame), available.center() - QRect(QPoint(), outer).center()};
}

// The margins between the frame geometry and the client geometry; all zero while the window has no
// frame.
QMargins frame_of(const QWidget& window) {
  const QRect inside = window.geometry(), outside = window.frameGeometry();
  return {inside.left() - outside.left(), inside.top() - outside.top(),
          outside.right() - inside.right(), outside.bottom() - inside.bottom()};
}

}  // namespace mainwindow
