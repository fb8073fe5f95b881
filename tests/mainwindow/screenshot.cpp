// Takes the README's picture of the main window: a test server with 600 draws, a planner and two
// plan rows chosen, one plan computed and its first row copied. Usage: window_screenshot OUT.png
#include <QApplication>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "app/connection.h"
#include "mainwindow/qt_services.h"
#include "mainwindow/w_velmora_main.h"
#include "tds_server.h"

int main(int argc, char** argv) {
  // Exactly one argument, the output path, is required; anything else ends the program with status
  // 2 before Qt starts.
  if (argc != 2) {
    std::fprintf(stderr, "usage: window_screenshot OUT.png\n");
    return 2;
  }
  QApplication application(argc, argv);
  mainwindow::install_qt_services();

  // mkdtemp replaces the trailing XXXXXX in place, so the pattern must be a writable array; the
  // folder it makes becomes the config home, and its velmora subfolder holds both ini files.
  char pattern[] = "/tmp/velmora-screenshot-XXXXXX";
  const std::filesystem::path home = mkdtemp(pattern);
  std::filesystem::create_directories(home / "velmora");
  // Set before the connection settings are read below, so the run sees only the files written
  // here.
  setenv("XDG_CONFIG_HOME", home.c_str(), 1);
  setenv("VELMORA_DB_PASSWORD", "screenshot", 1);

  velmora::tds::ServerConfig config;
  config.address = "127.0.0.149";
  config.password = "screenshot";
  // A fixed seed deals the same 600 draws on every run with the same C library, so the picture
  // repeats.
  std::srand(7);
  for (int i = 1; i <= 600; ++i) {
    int numbers[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    // Fisher–Yates shuffle from the last place down: place j swaps with a random place 0..j, so
    // each draw is a permutation of 1..10.
    for (int j = 9; j > 0; --j) std::swap(numbers[j], numbers[std::rand() % (j + 1)]);
    std::string text;
    for (int n : numbers) {
      if (!text.empty()) text += ',';
      // Numbers are zero-padded to two digits, so 7 becomes "07" and 10 stays "10", giving text
      // such as "07,10,03,...".
      if (n < 10) text += '0';
      text += std::to_string(n);
    }
    // Issues run from "1034201" to "1034800".
    config.draws.push_back({std::to_string(1034200 + i), text});
  }
  velmora::tds::TdsServer server(config);
  // Written after the server is built, since its address is only known then.
  std::ofstream(home / "velmora" / "system.ini")
      << "[start]\nfirst6=1\n[connection]\nserver=" << server.address() << "\nlogin=velmora\n";
  std::ofstream(home / "velmora" / "main.ini")
      << "[main]\ncbx_1=0\ncbx_2=0\ncbx_3=0\ncbx_4=0\ncbx_5=1\ncbx_6=0\ncbx_7=0\ncbx_8=0\n"
         "cbx_9=0\ncbx_10=0\ncbx_11=1\ncbx_12=0\nddlb_9=5\nddlb_10=3\nddlb_21=大小\nddlb_22=3\n"
         "st_4=F计划\n";
  gf_read_connection_settings();
  // Connects before the window is created, as the test fixture does at start.
  gf_co_nn_ect();

  // Stays 1 unless the grab is saved.
  int status = 1;
  {
    w_Velmora_main window;
    window.show();
    window.open();
    // The plan has to exist before its first row can be double-clicked.
    window.cb_18_clicked();
    window.dw_3_doubleclicked(1);
    // After the first tick, so the clock shows the time.
    QTimer::singleShot(1500, [&] {
      // The image format follows the extension of the given path.
      status = window.grab().save(QString::fromLocal8Bit(argv[1])) ? 0 : 1;
      QCoreApplication::quit();
    });
    QApplication::exec();
  }
  // Runs after the window's block has ended, so the window is gone before its connection is
  // released.
  tr_sql.reset();
  std::filesystem::remove_all(home);
  return status;
}
