#pragma once
// Termination requests (SIGTERM, SIGINT, SIGHUP). The window's thread can be held for many seconds
// by a call that waits for the database; a request must still end the program within a second.
// So while such a call runs, the signal handler ends the process itself: the database is only
// read, so nothing is lost. At any other moment the handler only notes the request and wakes the
// event loop, which ends the program in order; a settings write under way completes first.
namespace rt {

// Installs the handler for SIGTERM, SIGINT and SIGHUP; one that was ignored when the program
// started (nohup, a background job) stays ignored. Returns a descriptor that becomes readable at
// each request, for the event loop to watch. When none can be made, -1, and no handler is
// installed: a request that nothing could act on would be lost, so the default action stays.
int handle_termination_signals();

// True once one of those signals has arrived.
bool termination_requested();

// The status the process ends with when a request meets a blocking call. 1 until the main
// window is open, as for a start that did not get that far.
void set_termination_status(int status);
int termination_status();

// While one lives, a termination request ends the process at once. For calls that wait on the
// network and change nothing, and for the start, before anything of the user's can be lost; one
// made after a request ends the process at once too.
class InterruptibleWait {
 public:
  InterruptibleWait();
  ~InterruptibleWait();
  InterruptibleWait(const InterruptibleWait&) = delete;
  InterruptibleWait& operator=(const InterruptibleWait&) = delete;
};

}  // namespace rt
