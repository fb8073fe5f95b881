// Velmora: starts the application object, which connects and then opens the main window.
#include <QApplication>
#include <QSocketNotifier>
#include <csignal>
#include <memory>
#include <sys/socket.h>
#include <unistd.h>

#include "app/velmora.h"
#include "mainwindow/qt_services.h"
#include "mainwindow/w_velmora_main.h"
#include "runtime/error.h"

namespace {

int signal_fds[2] = {-1, -1};

void on_signal(int) {
  const char byte = 1;
  [[maybe_unused]] const auto written = ::write(signal_fds[1], &byte, 1);
}

// SIGTERM and SIGINT end the event loop like closing the window does; the handler itself only
// writes a byte, the loop does the rest.
void quit_on_signals(QApplication& application) {
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signal_fds) != 0) return;
  auto* notifier = new QSocketNotifier(signal_fds[0], QSocketNotifier::Read, &application);
  QObject::connect(notifier, &QSocketNotifier::activated, &application, [] {
    char byte;
    [[maybe_unused]] const auto got = ::read(signal_fds[0], &byte, 1);
    QCoreApplication::quit();
  });
  struct sigaction action {};
  action.sa_handler = on_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGINT, &action, nullptr);
}

}  // namespace

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  mainwindow::install_qt_services();
  quit_on_signals(application);

  std::unique_ptr<w_Velmora_main> window;
  Velmora velmora([&window] {
    window = std::make_unique<w_Velmora_main>();
    window->show();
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
  const int status = QApplication::exec();
  velmora.destroy();
  return status;
}
