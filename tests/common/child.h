#pragma once
// A process that a test starts and owns. It is signalled only while it is a child of ours that
// has not been reaped, so never pid 0 or -1, which would reach the test's own process group or
// every process it may signal. It is ended and reaped when its owner goes, also when an
// assertion returns early, and it ends with the test process when a time limit kills that. A
// fork that fails fails the test: there is no child, and nothing reads as its status.
#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <optional>
#include <string>
#include <thread>

namespace velmora::test {

// In a child: ends it when the test process that started it ends. A change of user clears this,
// so a child that changes user calls it again.
inline void end_with_parent(pid_t parent) {
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (::getppid() != parent) ::_exit(126);  // the parent ended before the call
}

class Child {
 public:
  // Runs body (returning the exit status, or not returning at all, as execve) in a new process.
  template <class Body>
  explicit Child(Body&& body) {
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid < 0) {
      ADD_FAILURE() << "fork: " << std::strerror(errno);
      return;
    }
    if (pid == 0) {
      end_with_parent(parent);
      int status = 125;
      try {
        status = body();
      } catch (...) {
      }
      ::_exit(status);  // never back into the test runner's code
    }
    pid_ = pid;
  }

  ~Child() {
    if (!running()) return;
    ::kill(pid_, SIGKILL);
    while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
  }

  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }
  // Started and not yet reaped: its pid is still its own.
  bool running() const { return started() && !status_; }

  // Sends signal to the child; a child that is gone or never came is a failure of the test.
  bool signal(int signal) {
    if (!running()) {
      ADD_FAILURE() << "no running child to send " << strsignal(signal) << " to";
      return false;
    }
    return ::kill(pid_, signal) == 0;
  }

  // Waits for the end no longer than limit (0: only looks); the wait status once it has ended.
  std::optional<int> wait(std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    const auto give_up = std::chrono::steady_clock::now() + limit;
    while (running()) {
      int status = 0;
      const pid_t got = ::waitpid(pid_, &status, WNOHANG);
      if (got == pid_) {
        status_ = status;
      } else if (got < 0 && errno != EINTR) {
        ADD_FAILURE() << "waitpid: " << std::strerror(errno);
        break;
      } else if (std::chrono::steady_clock::now() >= give_up) {
        break;
      } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    }
    return status_;
  }

  // How it ended, in words: "exit status N", "killed by S", "still running" or "not started".
  std::string ended() const {
    if (!started()) return "not started";
    if (!status_) return "still running";
    if (WIFEXITED(*status_)) return "exit status " + std::to_string(WEXITSTATUS(*status_));
    return std::string("killed by ") + strsignal(WTERMSIG(*status_));
  }

  // Waits as wait() does and says how it ended.
  std::string ended(std::chrono::milliseconds limit) {
    wait(limit);
    return ended();
  }

  // Its exit status, when it exited.
  std::optional<int> exit_status() const {
    if (!status_ || !WIFEXITED(*status_)) return std::nullopt;
    return WEXITSTATUS(*status_);
  }

 private:
  pid_t pid_ = 0;
  std::optional<int> status_;
};

}  // namespace velmora::test
