#pragma once
// The runtime's services on Qt: message boxes, the clipboard, the end of the program, the clock;
// and the face the program's texts are set in.
#include <optional>

namespace mainwindow {

void install_qt_services();

// The status the program was asked to end with, once it was asked; also before the event loop
// runs, where asking the loop to exit does nothing.
std::optional<int> requested_exit();

// Makes SIGTERM and SIGINT end the program at any moment: during a call that waits for the
// database at once (rt::InterruptibleWait); otherwise the main event loop ends as when the window
// is closed, and a message box that waits is closed and none is shown any more, so whatever
// showed it ends as after the user's answer (the connection failure with its status 1). Before
// the main event loop runs, the start stops where it finds rt::termination_requested().
void end_on_termination_signals();

}  // namespace mainwindow
