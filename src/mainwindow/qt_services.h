#pragma once
// The runtime's services on Qt: message boxes, the clipboard, the end of the program, the clock.
#include <optional>

namespace mainwindow {

void install_qt_services();

// The status the program was asked to end with, once it was asked; also before the event loop
// runs, where asking the loop to exit does nothing.
std::optional<int> requested_exit();

// SIGTERM and SIGINT end the program at any moment. The running event loop ends as when the
// window is closed. A message box that waits for the user is closed, and none is shown any more,
// so that whatever showed it ends the program as after the user's answer (the connection
// failure with its status 1). Before the event loop runs, the caller asks
// termination_requested() where the start may stop.
void end_on_termination_signals();
bool termination_requested();

}  // namespace mainwindow
