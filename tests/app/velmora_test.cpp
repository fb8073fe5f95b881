// The start: application object, connecting splash, then the main window.
#include "mainwindow/velmora.h"

#include <QApplication>
#include <QLabel>
#include <QWindow>

#include "app_fixture.h"

namespace apptest {
namespace {

using VelmoraTest = AppTest;

// The splash is found by its object name among top-level widgets; a hidden one counts as gone, so
// nullptr means it is not on screen.
QWidget* visible_splash() {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w->objectName() == "w_long" && w->isVisible()) return w;
  return nullptr;
}

TEST_F(VelmoraTest, FailedConnectionShowsTheMessageOverTheSplashAndNeverTheMainWindow) {
  configure(50);  // nothing listens there
  bool splash_on_screen = false;
  QString splash_text;
  Qt::WindowFlags splash_flags;
  // The message hook records the splash's state at the moment the message appears: whether its
  // native window is exposed, its label text and its flags.
  rt::services().message_box = [&](const std::string& title, const std::string& text) {
    boxes_.push_back({title, text});
    if (QWidget* splash = visible_splash()) {
      splash_on_screen = splash->windowHandle() && splash->windowHandle()->isExposed();
      splash_text = splash->findChild<QLabel*>("st_1")->text();
      splash_flags = splash->windowFlags();
    }
  };
  int main_windows = 0;
  // The callback counts main-window openings, so zero proves the failed path never reached them.
  Velmora app([&] { ++main_windows; });
  app.create();

  // A failed connection ends open with rt::Halt rather than a return.
  EXPECT_THROW(app.open(""), rt::Halt);
  expect_connection_failure();
  EXPECT_TRUE(splash_on_screen);
  EXPECT_EQ(splash_text, QString::fromUtf8("正在请求连接远程服务器 请稍后...."));
  EXPECT_TRUE(splash_flags.testFlag(Qt::FramelessWindowHint));
  EXPECT_EQ(main_windows, 0);
  // After the halt the splash must no longer be visible.
  EXPECT_EQ(visible_splash(), nullptr);
}

TEST_F(VelmoraTest, SplashIsGoneBeforeTheMainWindowOpens) {
  start_server(51, make_draws(1, 5));
  write_settings(address(51));
  write_password_file(kPassword);
  int main_windows = 0;
  bool splash_gone = false;
  Velmora app([&] {
    ++main_windows;
    // Checked inside the callback, so it proves the splash was hidden before the main window
    // opened, not merely afterwards.
    splash_gone = visible_splash() == nullptr;
    EXPECT_EQ(tr_sql->sqlcode, 0);
  });
  app.create();
  EXPECT_EQ(app.appname, "Velmora");

  app.open("--any --arguments");
  EXPECT_EQ(gs_p, address(51));  // the settings were read at start
  EXPECT_EQ(main_windows, 1);
  EXPECT_TRUE(splash_gone);
  EXPECT_TRUE(boxes_.empty());
  // The app is destroyed before the test ends.
  app.destroy();
}

}  // namespace
}  // namespace apptest
