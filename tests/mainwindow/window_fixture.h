#pragma once
// A main window on the offscreen platform, with main.ini and system.ini in a temporary folder.
// Tests of the draw feed connect it through the real FreeTDS driver to a TDS test server of its
// own; the others give its history draws kept in memory.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "app/connection.h"
#include "loopback.h"
#include "mainwindow/controls.h"
#include "mainwindow/main_ini.h"
#include "mainwindow/qt_services.h"
#include "mainwindow/w_velmora_main.h"
#include "runtime/services.h"
#include "tds_server.h"
#include "temp_config.h"

namespace fs = std::filesystem;

// n draws from issue 20240001 on, each a rotation of 01..10.
inline std::vector<velmora::tds::Draw> make_draws(int n, int first = 1) {
  std::vector<velmora::tds::Draw> draws;
  for (int i = first; i < first + n; ++i) {
    std::string text;
    for (int place = 0; place < 10; ++place) {
      const int number = (i * 3 + place) % 10 + 1;
      if (place > 0) text += ",";
      if (number < 10) text += '0';
      text += std::to_string(number);
    }
    draws.push_back({std::to_string(20240000 + i), text});
  }
  return draws;
}

// Answers every SELECT with all its rows.
struct DrawTable : rt::RowSource {
  rt::Rows rows;
  std::optional<rt::Rows> select_rows(const std::string&) override { return rows; }
};

class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("VELMORA_DB_PASSWORD", "window-secret", 1);

    mainwindow::install_qt_services();
    rt::Services& s = rt::services();
    real_clock = s.now;
    s.message_box = [this](const std::string& title, const std::string& text) {
      boxes.push_back(title + "|" + text);
      if (on_box) on_box();
    };
    s.request_exit = [this](int status) { exits.push_back(status); };
    s.now = [this] {
      if (times.empty()) return now;
      now = times.front();
      times.pop_front();
      return now;
    };
    mainwindow::told_of_unsaved_choice() = false;
    real_writer_ = mainwindow::main_ini_writer();
    mainwindow::main_ini_writer() = [this](const std::string& key, const std::string& value) {
      writes.push_back(key + "=" + value);
      real_writer_(key, value);
    };
  }

  void TearDown() override {
    close_all();
    mainwindow::main_ini_writer() = real_writer_;
    rt::services() = rt::Services{};
  }

  // Window, connection and server gone, as at the end of a run.
  void close_all() {
    window.reset();
    tr_sql.reset();
    server.reset();
  }

  fs::path ini() const { return home_ / "velmora" / "main.ini"; }

  void write_ini(const std::string& body) const { std::ofstream(ini(), std::ios::binary) << body; }

  std::optional<std::string> read_ini() const {
    std::ifstream in(ini(), std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }

  // system.ini: the native client, the server at `address`, our login name.
  void write_system_ini(const std::string& address) const {
    std::ofstream(home_ / "velmora" / "system.ini")
        << "[start]\nfirst6=1\n[connection]\nserver=" << address << "\nlogin=velmora\n";
  }

  // A server on a loopback address of its own, and system.ini pointing at it.
  void start_server(int draws) {
    velmora::tds::ServerConfig config;
    config.address = velmora::tds::random_loopback_address();
    config.login = "velmora";
    config.password = "window-secret";
    config.draws = make_draws(draws);
    server = velmora::tds::start_on_loopback(config);
    write_system_ini(server->address());
    gf_read_connection_settings();
  }

  void create_window() {
    window = std::make_unique<w_Velmora_main>();
    window->show();
    QApplication::setActiveWindow(window.get());
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
  }

  // What the program does at start: connect, create, show and open the window.
  void open_window_on_server(int draws = 20) {
    start_server(draws);
    ASSERT_EQ(gf_co_nn_ect(), 0);
    create_window();
    window->open();
    writes.clear();
  }

  // The same without a server: the window opens without a connection, and then its history is
  // loaded as at start, from draws in memory.
  void open_window(int draws = 20) {
    create_window();
    window->open();
    offline_draws->rows.clear();
    for (const velmora::tds::Draw& d : make_draws(draws))
      offline_draws->rows.push_back({d.issue, d.text});
    grid("dw_1").settransobject(offline_draws);
    window->cb_1_clicked();
    writes.clear();
  }

  template <typename T>
  T* find(const char* name) const {
    T* w = window->findChild<T*>(QString::fromUtf8(name));
    EXPECT_NE(w, nullptr) << name;
    return w;
  }
  QCheckBox* cbx(int k) const { return find<QCheckBox>(("cbx_" + std::to_string(k)).c_str()); }
  mainwindow::DropDownList* ddlb(int k) const {
    return find<mainwindow::DropDownList>(("ddlb_" + std::to_string(k)).c_str());
  }
  rt::Grid& grid(const char* name) const { return find<mainwindow::GridView>(name)->grid(); }
  QString text_of(const char* name) const { return find<QLabel>(name)->text(); }

  // A real click at the box of a checkbox.
  void click(QCheckBox* box) const {
    QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(8, box->height() / 2));
  }
  void click(const char* button) const {
    QTest::mouseClick(find<QPushButton>(button), Qt::LeftButton);
  }

  velmora::test::TempConfig config_{"window"};
  const fs::path home_ = config_.root();
  std::unique_ptr<velmora::tds::TdsServer> server;
  // The draws of a window opened without a server.
  std::shared_ptr<DrawTable> offline_draws = std::make_shared<DrawTable>();
  std::unique_ptr<w_Velmora_main> window;
  std::vector<std::string> boxes;             // "title|text" of every message box
  std::vector<int> exits;                     // statuses the program was asked to end with
  std::vector<std::string> writes;            // "key=value" of every main.ini write, in order
  std::function<void()> on_box;               // runs inside a message box, while it waits
  rt::TimeOfDay now{12, 0, 0};                // the clock when no reading is queued
  std::deque<rt::TimeOfDay> times;            // readings the clock hands out first, one each
  std::function<rt::TimeOfDay()> real_clock;  // the window's own clock service

 private:
  mainwindow::MainIniWriter real_writer_;
};
