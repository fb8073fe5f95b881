#include "qt_services.h"

#include <sys/socket.h>
#include <unistd.h>

#include <QApplication>
#include <QClipboard>
#include <QMessageBox>
#include <QSocketNotifier>
#include <QTime>
#include <csignal>
#include <vector>

#include "controls.h"
#include "fonts.h"
#include "runtime/services.h"

namespace mainwindow {

namespace {

std::optional<int> exit_status;

volatile std::sig_atomic_t terminating = 0;
int signal_fds[2] = {-1, -1};
std::vector<QMessageBox*> open_boxes;  // innermost last

// Only notes the request and wakes the event loop; the loop does the rest.
void on_signal(int) {
  terminating = 1;
  const char byte = 1;
  [[maybe_unused]] const auto written = ::write(signal_fds[1], &byte, 1);
}

}  // namespace

std::optional<int> requested_exit() { return exit_status; }

void install_qt_services() {
  register_tahoma();  // before the first window, the connecting splash, sets a text in it
  rt::Services& s = rt::services();
  s.message_box = [](const std::string& title, const std::string& text) {
    if (terminating) return;  // nobody is left to answer it
    QMessageBox box(QMessageBox::Information, qs(title), qs(text), QMessageBox::Ok,
                    QApplication::activeWindow());
    open_boxes.push_back(&box);
    box.exec();
    open_boxes.pop_back();
  };
  s.set_clipboard = [](const std::string& text) {
    QGuiApplication::clipboard()->setText(qs(text));
  };
  s.clipboard = [] { return ss(QGuiApplication::clipboard()->text()); };
  s.request_exit = [](int status) {
    exit_status = status;
    // Closing the last window would ask for status 0 afterwards; ours must stand.
    QGuiApplication::setQuitOnLastWindowClosed(false);
    QApplication::closeAllWindows();
    QCoreApplication::exit(status);
  };
  s.now = [] {
    const QTime t = QTime::currentTime();
    return rt::TimeOfDay{t.hour(), t.minute(), t.second(), t.msec()};
  };
}

bool termination_requested() { return terminating != 0; }

void end_on_termination_signals() {
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signal_fds) != 0) return;
  auto* notifier = new QSocketNotifier(signal_fds[0], QSocketNotifier::Read, qApp);
  QObject::connect(notifier, &QSocketNotifier::activated, qApp, [] {
    char byte;
    [[maybe_unused]] const auto got = ::read(signal_fds[0], &byte, 1);
    // A box waits in an event loop of its own, which quit() does not end before the main loop
    // runs; closed, it lets whatever showed it run on to the end.
    for (QMessageBox* box : open_boxes) box->reject();
    QCoreApplication::quit();
  });
  struct sigaction action {};
  action.sa_handler = on_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGINT, &action, nullptr);
}

}  // namespace mainwindow
