#pragma once
// The main window: planner bar, plan rows, plan button, latest-result banner, draw history,
// plan table, and the hidden buttons that carry the draw feed.
#include <QMargins>
#include <QTimer>
#include <QWidget>
#include <array>
#include <string_view>
#include <vector>

#include "app/draw_feed.h"
#include "runtime/grid.h"
#include "runtime/services.h"

class QLabel;
class QPlainTextEdit;
class QPushButton;

namespace mainwindow {
class DropDownList;
class GridView;
class PlanCheckBox;
}  // namespace mainwindow

class w_Velmora_main final : public QWidget {
 public:
  // The create event: every control in its design state, nothing more.
  w_Velmora_main();
  ~w_Velmora_main() override;

  // Event handlers, each run at the handler boundary: run from another handler, an error stops
  // that handler too; run by Qt, an error is reported and the window goes on.
  void open();
  void timer();
  void cb_1_clicked();
  void cb_16_clicked();
  void cb_18_clicked();
  void cb_19_clicked();
  void planner_clicked(int button);  // cb_2 .. cb_15
  void cbx_getfocus(int k);          // cbx_1 .. cbx_12
  void cbx_clicked(int k);
  void ddlb_selectionchanged(int k);  // ddlb_1 .. ddlb_24
  void dw_3_doubleclicked(long row);

 protected:
  void moveEvent(QMoveEvent* event) override;

 private:
  void find_controls();
  void connect_handlers();
  // Sized and moved so that the window with its frame has the outer size, centred on the screen.
  void place_on_screen();
  rt::Grid& grid_of(std::string_view name);  // the rows that dw_1 .. dw_4 show
  // Arms the next tick of the clock, then handles the tick with the same reading of the clock.
  void tick();
  void timer_at(const rt::TimeOfDay& time);

  // The draw history, the refresh buffer and the banner's text; dw_1, dw_2 and st_28 show them.
  app::DrawFeed feed_;
  // The rows of the plan table and of the ranking.
  rt::Grid dw_3_grid_;
  rt::Grid dw_4_grid_;
  // Every control in the order it was created.
  std::vector<QWidget*> controls_;
  // Controls by number; element 0 (and cb_17) unused.
  std::array<QPushButton*, 20> cb_{};
  std::array<mainwindow::PlanCheckBox*, 13> cbx_{};
  std::array<mainwindow::DropDownList*, 25> ddlb_{};
  QLabel* st_4 = nullptr;
  QLabel* st_26 = nullptr;
  QLabel* st_28 = nullptr;
  QPlainTextEdit* mle_1 = nullptr;
  mainwindow::GridView* dw_1 = nullptr;
  mainwindow::GridView* dw_2 = nullptr;
  mainwindow::GridView* dw_3 = nullptr;
  mainwindow::GridView* dw_4 = nullptr;

  QMargins frame_;  // the frame around the window when it was last placed
  // One tick a second, each armed for just after the next whole second of the wall clock.
  QTimer timer_{this};
  bool in_timer_ = false;    // a tick is being handled (also while a message box waits in it)
  int handled_second_ = -1;  // the second of the day that the last handled tick showed
};
