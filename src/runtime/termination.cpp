#include "termination.h"

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>

namespace rt {

namespace {

// Lock-free atomics: read and written by the signal handler, on whichever thread it runs.
std::atomic<int> requested{0};
std::atomic<int> waits{0};  // InterruptibleWait objects alive
std::atomic<int> status{1};
int wake_fds[2] = {-1, -1};

void on_signal(int) {
  requested.store(1);
  if (waits.load() > 0) ::_exit(status.load());
  const int saved = errno;
  const char byte = 1;
  [[maybe_unused]] const auto written = ::write(wake_fds[1], &byte, 1);
  errno = saved;
}

}  // namespace

int handle_termination_signals() {
  if (wake_fds[0] < 0 &&
      ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, wake_fds) != 0) {
    wake_fds[0] = wake_fds[1] = -1;
    return -1;
  }
  struct sigaction action {};
  action.sa_handler = on_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (const int sig : {SIGTERM, SIGINT, SIGHUP}) {
    struct sigaction old {};
    if (::sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
    ::sigaction(sig, &action, nullptr);
  }
  return wake_fds[0];
}

bool termination_requested() { return requested.load() != 0; }

void set_termination_status(int s) { status.store(s); }
int termination_status() { return status.load(); }

InterruptibleWait::InterruptibleWait() {
  // Counted first, then checked: a request that comes in between is seen by one or the other.
  waits.fetch_add(1);
  if (requested.load()) ::_exit(status.load());
}

InterruptibleWait::~InterruptibleWait() { waits.fetch_sub(1); }

}  // namespace rt
