// Velmora: starts the application object, which connects and then opens the main window.
#include <QApplication>
#include <memory>
#include <optional>

#include "mainwindow/qt_services.h"
#include "mainwindow/velmora.h"
#include "mainwindow/w_velmora_main.h"
#include "runtime/error.h"
#include "runtime/termination.h"

int main(int argc, char** argv) {
  // A request to end is met from the first moment on. Until the main window is shown nothing of
  // the user's can be lost, so until then it ends the process at once, with 1, wherever the start
  // waits: for the display, for the database, or in the connection-failure message.
  const int wake = rt::handle_termination_signals();
  std::optional<rt::InterruptibleWait> starting(std::in_place);

  // Qt gets the program's name alone: the start is the same whatever the command line holds
  // ("-reverse" or "-platform" among it). Qt's environment variables still apply.
  char fallback_name[] = "velmora";
  int qt_argc = 1;
  char* qt_argv[] = {argc > 0 ? argv[0] : fallback_name, nullptr};
  QApplication application(qt_argc, qt_argv);
  mainwindow::install_qt_services();
  mainwindow::end_on_termination_signals(wake);

  std::unique_ptr<w_Velmora_main> window;
  Velmora velmora([&window, &starting] {
    window = std::make_unique<w_Velmora_main>();
    window->show();
    // From here on an end that is asked for is the same as closing the window.
    rt::set_termination_status(0);
    starting.reset();
    window->open();
  });
  velmora.create();
  try {
    velmora.open("");
  } catch (const rt::Halt& halt) {
    return halt.status;
  }
  // The end may have been asked for before the event loop ran, where it cannot take effect.
  if (const auto status = mainwindow::requested_exit()) return *status;
  if (rt::termination_requested()) return rt::termination_status();
  const int status = QApplication::exec();
  velmora.destroy();
  return status;
}
