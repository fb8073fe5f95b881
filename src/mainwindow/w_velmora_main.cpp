#include "w_velmora_main.h"

#include <QGuiApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScopedValueRollback>
#include <QScreen>
#include <QTextDocumentFragment>
#include <string>

#include "app/refresh_schedule.h"
#include "controls.h"
#include "main_ini.h"
#include "plan_adapter.h"
#include "planning/plan_request.h"
#include "runtime/error.h"
#include "runtime/services.h"
#include "runtime/text.h"
#include "window_layout.h"

using namespace mainwindow;

namespace {

std::string key(const char* prefix, int k) { return prefix + std::to_string(k); }

}  // namespace

w_Velmora_main::w_Velmora_main() : dw_3_grid_(dw_yc()), dw_4_grid_(dw_2m()) {
  set_up_window(this);
  controls_ =
      create_controls(this, [this](std::string_view name) -> rt::Grid& { return grid_of(name); });
  find_controls();
  connect_handlers();
  place_on_screen();
}

w_Velmora_main::~w_Velmora_main() {
  // First created, first destroyed; raising them for the stacking reversed Qt's own order.
  for (QWidget* control : controls_) delete control;
}

void w_Velmora_main::find_controls() {
  const auto control = [this]<typename T>(T*& member, const std::string& name) {
    member = findChild<T*>(qs(name), Qt::FindDirectChildrenOnly);
  };
  for (int k = 1; k <= 19; ++k) control(cb_[k], key("cb_", k));  // no cb_17
  for (int k = 1; k <= 12; ++k) control(cbx_[k], key("cbx_", k));
  for (int k = 1; k <= 24; ++k) control(ddlb_[k], key("ddlb_", k));
  control(st_4, "st_4");
  control(st_26, "st_26");
  control(st_28, "st_28");
  control(mle_1, "mle_1");
  control(dw_1, "dw_1");
  control(dw_2, "dw_2");
  control(dw_3, "dw_3");
  control(dw_4, "dw_4");
}

void w_Velmora_main::connect_handlers() {
  feed_.on_banner = [this](const std::string& text) { st_28->setText(qs(text)); };
  connect(cb_[1], &QPushButton::clicked, this, [this] { cb_1_clicked(); });
  connect(cb_[16], &QPushButton::clicked, this, [this] { cb_16_clicked(); });
  connect(cb_[18], &QPushButton::clicked, this, [this] { cb_18_clicked(); });
  connect(cb_[19], &QPushButton::clicked, this, [this] { cb_19_clicked(); });
  for (int button = 2; button <= 15; ++button)
    connect(cb_[button], &QPushButton::clicked, this, [this, button] { planner_clicked(button); });
  for (int k = 1; k <= 12; ++k) {
    cbx_[k]->on_getfocus = [this, k] { cbx_getfocus(k); };
    connect(cbx_[k], &QCheckBox::clicked, this, [this, k] { cbx_clicked(k); });
  }
  for (int k = 1; k <= 24; ++k)
    ddlb_[k]->on_selectionchanged = [this, k] { ddlb_selectionchanged(k); };
  dw_3->on_doubleclicked = [this](long row) { dw_3_doubleclicked(row); };
  timer_.setObjectName("timer");
  timer_.setSingleShot(true);
  timer_.setTimerType(Qt::PreciseTimer);
  connect(&timer_, &QTimer::timeout, this, [this] { tick(); });
}

void w_Velmora_main::place_on_screen() {
  const QScreen* screen = QGuiApplication::primaryScreen();
  const Placement at =
      place_window(outer_size(), frame_, screen ? screen->availableGeometry() : QRect());
  setFixedSize(at.client);
  if (screen) move(at.frame_top_left);
}

void w_Velmora_main::moveEvent(QMoveEvent* event) {
  QWidget::moveEvent(event);
  // The frame is known once the window manager has framed the window, which it announces with a
  // move; then the window shrinks by it and moves, so that the frame has the outer size and
  // stands centred. Without a window manager there is no frame.
  const QMargins frame = frame_of(*this);
  if (frame == frame_) return;
  frame_ = frame;
  place_on_screen();
}

rt::Grid& w_Velmora_main::grid_of(std::string_view name) {
  if (name == "dw_1") return feed_.dw_1();
  if (name == "dw_2") return feed_.dw_2();
  return name == "dw_3" ? dw_3_grid_ : dw_4_grid_;
}

void w_Velmora_main::open() {
  run_action("w_Velmora_main.open", [this] {
    feed_.bind();
    cb_1_clicked();
    // Restoring sets the controls directly: no handler runs and nothing is written.
    const StoredChoices stored;
    for (int k = 1; k <= 12; ++k) {
      const std::string ls_ps = stored[key("cbx_", k)];
      if (ls_ps == "1") cbx_[k]->setChecked(true);
    }
    for (int k = 1; k <= 24; ++k) {
      const std::string ls_ps = stored[key("ddlb_", k)];
      if (!ls_ps.empty()) ddlb_[k]->setText(qs(ls_ps));
    }
    st_4->setText(qs(stored["st_4"]));
    timer_.start(rt::ms_until_next_tick(rt::now().millisecond));
  });
}

void w_Velmora_main::tick() {
  // Armed before the handler runs: after a handler that held the thread past the next second,
  // the next tick comes at once and handles the second then current.
  const rt::TimeOfDay time = rt::now();
  timer_.start(rt::ms_until_next_tick(time.millisecond));
  timer_at(time);
}

void w_Velmora_main::timer() { timer_at(rt::now()); }

void w_Velmora_main::timer_at(const rt::TimeOfDay& time) {
  // A tick that comes while one is handled (the connection-failure message waits in its own
  // event loop) is dropped, not kept for later.
  if (in_timer_) return;
  const QScopedValueRollback<bool> busy(in_timer_, true);
  run_action("w_Velmora_main.timer", [this, &time] {
    // Each second is handled once: a tick still in the second handled last (early, or after the
    // wall clock was set back a little) handles nothing.
    const int second_of_day = (time.hour * 60 + time.minute) * 60 + time.second;
    if (second_of_day == handled_second_) return;
    handled_second_ = second_of_day;
    // The clock and the schedule see one reading: a second shown is the second tested.
    const rt::Text ls_time = rt::format_hhmmss(time);
    st_26->setText(qs(*ls_time));
    const int hour = rt::str_to_int(rt::str_mid(ls_time, 1, 2)).value_or(0);
    const int minute = rt::str_to_int(rt::str_mid(ls_time, 3, 2)).value_or(0);
    const int second = rt::str_to_int(rt::str_mid(ls_time, 5, 2)).value_or(0);
    const bool refresh_instant = app::is_refresh_instant(hour, minute, second);
    if (!refresh_instant) return;
    feed_.at_refresh_instant([this] { cb_16_clicked(); });
  });
}

void w_Velmora_main::cb_1_clicked() {
  run_action("cb_1.clicked", [this] { feed_.initial_load(); });
}

void w_Velmora_main::cb_16_clicked() {
  run_action("cb_16.clicked", [this] { feed_.refresh(); });
}

void w_Velmora_main::cb_18_clicked() {
  run_action("cb_18.clicked", [this] {
    const rt::Grid& history = dw_1->grid();
    if (history.rowcount() <= 300) return;
    const planning::PlanResult result =
        planning::plan_request(request_from(history, *st_4, cbx_, ddlb_));
    write_result(result, dw_3->grid(), dw_4->grid());
    // The rows written before the fault stay, as far as the request got.
    if (result.error) throw rt::RuntimeError(*result.error);
  });
}

void w_Velmora_main::cb_19_clicked() {
  run_action("cb_19.clicked", [this] {
    for (int k = 1; k <= 12; ++k) cbx_[k]->setChecked(false);
    for (int k = 1; k <= 12; ++k) write_main_ini(key("cbx_", k), "0");
  });
}

void w_Velmora_main::planner_clicked(int button) {
  run_action(key("cb_", button) + ".clicked", [this, button] {
    const QString planner = QChar(u'A' + (button - 2)) + QStringLiteral("计划");
    write_main_ini("st_4", ss(planner));
    st_4->setText(planner);
  });
}

void w_Velmora_main::cbx_getfocus(int k) {
  run_action(key("cbx_", k) + ".getfocus", [this] { cb_19_clicked(); });
}

void w_Velmora_main::cbx_clicked(int k) {
  run_action(key("cbx_", k) + ".clicked", [this, k] {
    if (cbx_[k]->isChecked()) {
      write_main_ini(key("cbx_", k), "1");
      for (int other = 1; other <= 12; ++other)
        if (other != k) cbx_[other]->setChecked(false);
    } else {
      write_main_ini(key("cbx_", k), "0");
      write_main_ini(key("ddlb_", 2 * k - 1), "");
      write_main_ini(key("ddlb_", 2 * k), "");
    }
  });
}

void w_Velmora_main::ddlb_selectionchanged(int k) {
  run_action(key("ddlb_", k) + ".selectionchanged",
             [this, k] { write_main_ini(key("ddlb_", k), ss(ddlb_[k]->text())); });
}

void w_Velmora_main::dw_3_doubleclicked(long row) {
  run_action("dw_3.doubleclicked", [this, row] {
    if (row < 1) return;
    const rt::Text plan = dw_3->grid().getitem(row, "ls_a2");
    mle_1->setPlainText(qs(plan.value_or("")));
    QTextCursor whole = mle_1->textCursor();
    whole.setPosition(0);
    whole.setPosition(static_cast<int>(mle_1->toPlainText().size()), QTextCursor::KeepAnchor);
    mle_1->setTextCursor(whole);
    // Copying an empty selection leaves the clipboard as it was.
    const QString selected = whole.selection().toPlainText();
    if (!selected.isEmpty()) rt::set_clipboard(ss(selected));
  });
}
