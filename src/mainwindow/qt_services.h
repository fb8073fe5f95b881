#pragma once
// The runtime's services on Qt: message boxes, the clipboard, the end of the program, the clock;
// and the face the program's texts are set in.
#include <optional>

namespace mainwindow {

void install_qt_services();

// The status the program was asked to end with, once it was asked; also before the event loop
// runs, where asking the loop to exit does nothing.
std::optional<int> requested_exit();

// Makes SIGTERM and SIGINT end the program at any moment: the main event loop ends as when the
// window is closed; a message box that waits is closed and none is shown any more, so whatever
// showed it ends as after the user's answer (the connection failure with its status 1).
void end_on_termination_signals();
// True once SIGTERM or SIGINT has arrived; before the main event loop runs, the start stops where
// it finds this.
bool termination_requested();

}  // namespace mainwindow
