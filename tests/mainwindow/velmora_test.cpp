// The start: application object, connecting splash, then the main window.
#include "mainwindow/velmora.h"

#include <QLabel>
#include <QWindow>

#include "runtime/error.h"
#include "window_fixture.h"

namespace {

// The first visible top-level widget named w_long, or null when none is shown.
QWidget* visible_splash() {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w->objectName() == "w_long" && w->isVisible()) return w;
  return nullptr;
}

}  // namespace

using VelmoraTest = WindowTest;

TEST_F(VelmoraTest, FailedConnectionShowsTheMessageOverTheSplashAndNeverTheMainWindow) {
  // Nothing listens at this address, so connecting fails.
  write_system_ini(velmora::tds::random_loopback_address());  // nothing listens there
  // Cleared so the later check can show that the failed connection left dbparm empty.
  str_property = {};
  bool splash_on_screen = false;
  QString splash_text;
  Qt::WindowFlags splash_flags;
  // Runs while the message box waits, so it records the splash as it is at that moment.
  on_box = [&] {
    if (QWidget* splash = visible_splash()) {
      splash_on_screen = splash->windowHandle() && splash->windowHandle()->isExposed();
      splash_text = splash->findChild<QLabel*>("st_1")->text();
      splash_flags = splash->windowFlags();
    }
  };
  int main_windows = 0;
  // Counts how often the main window is opened.
  Velmora app([&] { ++main_windows; });
  app.create();

  // open throws rt::Halt after asking for exit, so the main window callback is never reached.
  EXPECT_THROW(app.open(""), rt::Halt);
  EXPECT_EQ(boxes, std::vector<std::string>{"提示！|远程数据库连接失败，请稍后再试！"});
  EXPECT_EQ(exits, std::vector<int>{1});
  ASSERT_TRUE(tr_sql);
  ASSERT_TRUE(tr_sql->sqlcode.has_value());
  EXPECT_NE(*tr_sql->sqlcode, 0);
  EXPECT_EQ(str_property.dbparm, "");  // no digest of a failed connection
  EXPECT_TRUE(splash_on_screen);
  EXPECT_EQ(splash_text, QString::fromUtf8("正在请求连接远程服务器 请稍后...."));
  EXPECT_TRUE(splash_flags.testFlag(Qt::FramelessWindowHint));
  EXPECT_EQ(main_windows, 0);
  EXPECT_EQ(visible_splash(), nullptr);
}

TEST_F(VelmoraTest, SplashIsGoneBeforeTheMainWindowOpens) {
  start_server(5);
  // Cleared so the check after open proves that open read system.ini itself.
  gs_p.clear();  // the start reads the settings itself
  int main_windows = 0;
  bool splash_gone = false;
  Velmora app([&] {
    ++main_windows;
    // Checked inside the callback: the splash is already hidden and the connection has succeeded
    // before the main window opens.
    splash_gone = visible_splash() == nullptr;
    EXPECT_EQ(tr_sql->sqlcode, 0);
  });
  app.create();
  EXPECT_EQ(app.appname, "Velmora");

  app.open("--any --arguments");
  EXPECT_EQ(gs_p, server->address());
  EXPECT_EQ(main_windows, 1);
  EXPECT_TRUE(splash_gone);
  EXPECT_TRUE(boxes.empty());
  app.destroy();
}
