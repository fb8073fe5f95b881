#pragma once
// The application object and the connecting splash shown while the database connection opens.
#include <QWidget>
#include <functional>
#include <string>

class QLabel;

// The connecting splash: a small window without a title bar, centred on the screen.
class w_long : public QWidget {
 public:
  w_long();
  // Shows the splash, opens the database connection (gf_co_nn_ect) and closes the splash when
  // that returns. A failed connection ends the program from inside.
  void open();

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QLabel* p_1;
  QLabel* st_1;
};

class Velmora {
 public:
  // open_main_window opens the main window; the caller provides it so this layer needs none.
  explicit Velmora(std::function<void()> open_main_window);

  void create();
  // Reads the connection settings, shows the splash while connecting, then opens the main
  // window. The command line is not read.
  void open(const std::string& commandline);
  void destroy();

  std::string appname;

 private:
  std::function<void()> open_main_window_;
};
