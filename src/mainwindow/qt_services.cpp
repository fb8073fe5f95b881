#include "qt_services.h"

#include <QApplication>
#include <QClipboard>
#include <QMessageBox>
#include <QTime>

#include "controls.h"
#include "fonts.h"
#include "runtime/services.h"

namespace mainwindow {

namespace {
std::optional<int> exit_status;
}

std::optional<int> requested_exit() { return exit_status; }

void install_qt_services() {
  register_tahoma();  // before the first window, the connecting splash, sets a text in it
  rt::Services& s = rt::services();
  s.message_box = [](const std::string& title, const std::string& text) {
    QMessageBox box(QMessageBox::Information, qs(title), qs(text), QMessageBox::Ok,
                    QApplication::activeWindow());
    box.exec();
  };
  s.set_clipboard = [](const std::string& text) { QGuiApplication::clipboard()->setText(qs(text)); };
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
    return rt::TimeOfDay{t.hour(), t.minute(), t.second()};
  };
}

}  // namespace mainwindow
