#pragma once
// The runtime's services on Qt: message boxes, the clipboard, the end of the program, the clock;
// and the face the program's texts are set in.
#include <optional>

namespace mainwindow {

void install_qt_services();

// The status the program was asked to end with, once it was asked; also before the event loop
// runs, where asking the loop to exit does nothing.
std::optional<int> requested_exit();

}  // namespace mainwindow
