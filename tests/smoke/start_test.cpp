// The program itself, started as a user starts it, against our TDS server: its arguments change
// nothing, and SIGTERM or SIGINT end it at every moment of the start.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "loopback.h"
#include "tds_server.h"
#include "temp_config.h"

extern char** environ;

namespace {

using namespace std::chrono_literals;
using velmora::tds::TdsServer;

constexpr const char* kLogin = "starter";
constexpr const char* kPassword = "start-secret";

class Start : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("VELMORA_DB_PASSWORD", kPassword, 1);
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
  }

  void TearDown() override {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }

  static std::unique_ptr<TdsServer> start_server(velmora::tds::Faults faults = {}) {
    velmora::tds::ServerConfig config;
    config.address = velmora::tds::random_loopback_address();
    config.login = kLogin;
    config.password = kPassword;
    for (int i = 1; i <= 20; ++i) config.draws.push_back({std::to_string(i), "01,02,03"});
    config.faults = faults;
    return velmora::tds::start_on_loopback(config);
  }

  // Starts the program with these arguments, set up to connect to `address`.
  void start(const std::string& address, std::vector<std::string> args = {}) {
    std::ofstream(config_.dir() / "system.ini")
        << "[start]\nfirst6=1\n[connection]\nserver=" << address << "\nlogin=" << kLogin << "\n";
    std::vector<char*> argv{const_cast<char*>(VELMORA_EXE)};
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    ASSERT_EQ(::posix_spawn(&pid_, VELMORA_EXE, nullptr, nullptr, argv.data(), environ), 0);
  }

  // Waits until `done` holds; false when the program ended first.
  bool running_until(const std::function<bool()>& done) {
    while (!done()) {
      if (int status; ::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = 0;
        status_ = status;
        return false;
      }
      std::this_thread::sleep_for(10ms);
    }
    return true;
  }

  // Waits for the program's end (the test's time limit guards a program that never ends).
  std::string wait_for_end() {
    if (int status; pid_ > 0 && ::waitpid(pid_, &status, 0) == pid_) {
      pid_ = 0;
      status_ = status;
    }
    return ended();
  }

  // Waits for the program's end no longer than `limit`: "still running" after it.
  std::string wait_for_end(std::chrono::seconds limit) {
    const auto give_up = std::chrono::steady_clock::now() + limit;
    running_until([&] { return std::chrono::steady_clock::now() >= give_up; });
    return ended();
  }

  std::string ended() const {
    if (!status_) return "still running";
    if (WIFEXITED(*status_)) return "exit status " + std::to_string(WEXITSTATUS(*status_));
    return std::string("killed by ") + strsignal(WTERMSIG(*status_));
  }

  velmora::test::TempConfig config_{"start"};
  pid_t pid_ = 0;
  std::optional<int> status_;  // once the program has ended
};

TEST_F(Start, ArgumentsChangeNothing) {
  auto server = start_server();
  // Qt would take "-platform" to load a plugin that does not exist, which ends the program, and
  // "-reverse" to mirror the window.
  start(server->address(), {"-platform", "nosuchplatform", "-reverse", "--any", "argument"});
  // The main window has loaded the draws.
  ASSERT_TRUE(running_until([&] { return server->counters().queries_answered >= 1; })) << ended();
  ::kill(pid_, SIGTERM);
  EXPECT_EQ(wait_for_end(), "exit status 0");
}

TEST_F(Start, TerminationWhileTheConnectionFailureIsShownEndsWithItsStatus) {
  for (int signal : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(strsignal(signal));
    velmora::tds::Faults refuse;
    refuse.refuse_logins = true;
    auto server = start_server(refuse);
    start(server->address());
    // The refused login has closed its connection, so the failure message comes up. The short
    // pause lets it; a signal that comes before it must end the program just the same.
    ASSERT_TRUE(running_until([&] {
      const auto c = server->counters();
      return c.logins_refused == 1 && c.connections_open == 0;
    })) << ended();
    std::this_thread::sleep_for(300ms);
    ::kill(pid_, signal);
    EXPECT_EQ(wait_for_end(), "exit status 1");
  }
}

// A request to end does not wait for the database: neither for a login that the server never
// answers (its time-out is 20 s) nor for a statement (28 s), however often it comes. The status
// is the one of the phase: 1 before the main window is open, 0 once it is.
TEST_F(Start, TerminationDuringAWaitForTheDatabaseEndsAtOnce) {
  struct Case {
    const char* name;
    velmora::tds::Faults faults;
    int signals;
    const char* end;
  };
  const auto stall = [] {
    velmora::tds::Faults f;
    f.stall = true;
    return f;
  }();
  const auto freeze = [] {
    velmora::tds::Faults f;
    f.freeze = true;
    return f;
  }();
  const auto hold_selects = [] {
    velmora::tds::Faults f;
    f.hold_selects = true;
    return f;
  }();
  const Case cases[] = {
      {"login, server stalled", stall, 1, "exit status 1"},
      {"login, server frozen, two requests", freeze, 2, "exit status 1"},
      {"statement unanswered", hold_selects, 1, "exit status 0"},
      {"statement unanswered, two requests", hold_selects, 2, "exit status 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto server = start_server(c.faults);
    start(server->address());
    // The program waits inside the login, or inside the main window's first SELECT.
    ASSERT_TRUE(running_until([&] {
      const auto seen = server->counters();
      return c.faults.hold_selects ? seen.selects_held == 1 : seen.connections_open == 1;
    })) << ended();
    for (int i = 0; i < c.signals; ++i) {
      if (i > 0) std::this_thread::sleep_for(200ms);
      ::kill(pid_, i % 2 ? SIGINT : SIGTERM);
    }
    EXPECT_EQ(wait_for_end(10s), c.end);
    EXPECT_EQ(server->counters().queries_answered, 0u);
  }
}

}  // namespace
