#include "runtime/termination.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <functional>
#include <string>

#include "child.h"

namespace {

// Runs body in a child process and says how it ended: "exit status N" or the signal that
// killed it.
std::string ended(const std::function<int()>& body) {
  velmora::test::Child child(body);
  return child.ended(std::chrono::seconds(30));
}

bool disposition_is(int signal, void (*handler)(int)) {
  struct sigaction now {};
  return ::sigaction(signal, nullptr, &now) == 0 && now.sa_handler == handler;
}

}  // namespace

// SIGTERM, SIGINT and SIGHUP each end a wait for the database at once, with the status of the
// phase, and never lengthen it.
TEST(Termination, EachSignalEndsAWaitAtOnceWithThePhasesStatus) {
  for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(strsignal(signal));
    EXPECT_EQ(ended([signal] {
                if (rt::handle_termination_signals() < 0) return 10;
                rt::set_termination_status(3);
                const rt::InterruptibleWait wait;
                ::raise(signal);
                return 11;  // not reached: the handler ends the process
              }),
              "exit status 3");
  }
}

// A request that came just before the wait began ends it as it begins: the login or the
// statement would otherwise be waited out.
TEST(Termination, ARequestBeforeAWaitEndsTheWaitAsItBegins) {
  EXPECT_EQ(ended([] {
              if (rt::handle_termination_signals() < 0) return 10;
              ::raise(SIGTERM);  // noted: no wait is running
              if (!rt::termination_requested()) return 11;
              const rt::InterruptibleWait wait;
              return 12;
            }),
            "exit status 1");
}

// A signal that was ignored when the program started (nohup, a background job) stays ignored;
// the others are handled.
TEST(Termination, ASignalIgnoredAtTheStartStaysIgnored) {
  for (const int ignored : {SIGINT, SIGHUP}) {
    SCOPED_TRACE(strsignal(ignored));
    EXPECT_EQ(ended([ignored] {
                ::signal(ignored, SIG_IGN);
                if (rt::handle_termination_signals() < 0) return 10;
                for (const int signal : {SIGTERM, SIGINT, SIGHUP})
                  if (disposition_is(signal, SIG_IGN) != (signal == ignored)) return 11;
                ::raise(ignored);
                return rt::termination_requested() ? 12 : 0;
              }),
              "exit status 0");
  }
}

// Without the means to wake the event loop, a handler could only note a request that nothing
// acts on: the default action stays.
TEST(Termination, WithoutAWakeUpTheDefaultActionStays) {
  EXPECT_EQ(ended([] {
              // No descriptor left for the wake-up's socket pair.
              const rlimit none{3, 3};
              for (int fd = 3; fd < 1024; ++fd) ::close(fd);
              if (::setrlimit(RLIMIT_NOFILE, &none) != 0) return 10;
              if (rt::handle_termination_signals() != -1) return 11;
              for (const int signal : {SIGTERM, SIGINT, SIGHUP})
                if (!disposition_is(signal, SIG_DFL)) return 12;
              ::raise(SIGTERM);
              return 13;
            }),
            "killed by Terminated");
}
