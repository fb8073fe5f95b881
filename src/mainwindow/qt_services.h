#pragma once
// The runtime's services on Qt: message boxes, the clipboard, the end of the program, the clock;
// and the face the program's texts are set in.
#include <optional>

namespace mainwindow {

void install_qt_services();

// The status the program was asked to end with, once it was asked; also before the event loop
// runs, where asking the loop to exit does nothing.
std::optional<int> requested_exit();

// Makes a termination request end the program once the window's event loop can act on it: the
// main event loop ends as when the window is closed, and a message box that waits is closed and
// none is shown any more, so whatever showed it ends as after the user's answer. `wake` is the
// descriptor that rt::handle_termination_signals gave; -1, nothing to watch.
void end_on_termination_signals(int wake);

}  // namespace mainwindow
