#pragma once
// Termination requests (SIGTERM, SIGINT). The window's thread can be held for many seconds by a
// call that waits for the database; a request must still end the program within a second. So
// while such a call runs, the signal handler ends the process itself: the database is only read,
// so nothing is lost. At any other moment the handler only notes the request and wakes the event
// loop, which ends the program in order; a settings write under way completes first.
namespace rt {

// Installs the handler for SIGTERM and SIGINT. Returns a descriptor that becomes readable at
// each request, for the event loop to watch; -1 when none could be made.
int handle_termination_signals();

// True once SIGTERM or SIGINT has arrived.
bool termination_requested();

// The status the process ends with when a request meets a blocking call. 1 until the main
// window is open, as for a start that did not get that far.
void set_termination_status(int status);
int termination_status();

// While one lives, a termination request ends the process at once. For calls that wait on the
// network and change nothing; one made after a request ends the process at once too.
class InterruptibleWait {
 public:
  InterruptibleWait();
  ~InterruptibleWait();
  InterruptibleWait(const InterruptibleWait&) = delete;
  InterruptibleWait& operator=(const InterruptibleWait&) = delete;
};

}  // namespace rt
