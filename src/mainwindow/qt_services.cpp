#include "qt_services.h"

#include <unistd.h>

#include <QApplication>
#include <QClipboard>
#include <QMessageBox>
#include <QSocketNotifier>
#include <QTime>
#include <vector>

#include "controls.h"
#include "fonts.h"
#include "runtime/services.h"
#include "runtime/termination.h"

namespace mainwindow {

namespace {

std::optional<int> exit_status;
std::vector<QMessageBox*> open_boxes;  // innermost last

}  // namespace

std::optional<int> requested_exit() { return exit_status; }

void install_qt_services() {
  register_tahoma();  // before the first window, the connecting splash, sets a text in it
  rt::Services& s = rt::services();
  s.message_box = [](const std::string& title, const std::string& text) {
    if (rt::termination_requested()) return;  // nobody is left to answer it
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

void end_on_termination_signals(int wake) {
  if (wake < 0) return;
  auto* notifier = new QSocketNotifier(wake, QSocketNotifier::Read, qApp);
  QObject::connect(notifier, &QSocketNotifier::activated, qApp, [wake] {
    char byte;
    [[maybe_unused]] const auto got = ::read(wake, &byte, 1);
    // A box waits in an event loop of its own, which quit() does not end before the main loop
    // runs; closed, it lets whatever showed it run on to the end.
    for (QMessageBox* box : open_boxes) box->reject();
    QCoreApplication::quit();
  });
}

}  // namespace mainwindow
