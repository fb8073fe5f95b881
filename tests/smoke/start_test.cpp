// The program itself, started as a user starts it, against our TDS server: its arguments change
// nothing, and SIGTERM, SIGINT or SIGHUP end it at every moment of the start.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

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

#include "accounts.h"
#include "child.h"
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

  static std::unique_ptr<TdsServer> start_server(velmora::tds::Faults faults = {}) {
    velmora::tds::ServerConfig config;
    config.address = velmora::tds::random_loopback_address();
    config.login = kLogin;
    config.password = kPassword;
    for (int i = 1; i <= 20; ++i) config.draws.push_back({std::to_string(i), "01,02,03"});
    config.faults = faults;
    return velmora::tds::start_on_loopback(config);
  }

  // Starts the program with these arguments, set up to connect to `address`, with the signals
  // `ignored` ignored as nohup or a shell's background job leave them. prepare, where given,
  // runs in the new process first (false: it ends there).
  void start(const std::string& address, std::vector<std::string> args = {},
             std::vector<int> ignored = {}, const std::function<bool()>& prepare = {}) {
    std::ofstream(config_.dir() / "system.ini")
        << "[start]\nfirst6=1\n[connection]\nserver=" << address << "\nlogin=" << kLogin << "\n";
    std::vector<char*> argv{const_cast<char*>(VELMORA_EXE)};
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    program_.reset();  // one program at a time: a previous one still running is ended here
    const pid_t parent = ::getpid();
    program_.emplace([&] {
      // Held before prepare, which may make this process a user who cannot reach the build folder.
      const int program = ::open(VELMORA_EXE, O_PATH | O_CLOEXEC);
      if (prepare && !prepare()) return 126;
      velmora::test::end_with_parent(parent);  // a change of user clears it
      for (const int signal : ignored) ::signal(signal, SIG_IGN);
      ::fexecve(program, argv.data(), environ);
      return 127;
    });
    ASSERT_TRUE(program_->started());
  }

  // Until the main window has loaded the draws.
  bool running_until_loaded(const TdsServer& server) {
    return running_until([&] { return server.counters().queries_answered >= 1; });
  }

  // Waits until `done` holds; false when the program ended first, or did not get there in 30 s.
  bool running_until(const std::function<bool()>& done) {
    const auto give_up = std::chrono::steady_clock::now() + 30s;
    while (!done()) {
      program_->wait(0ms);
      if (!program_->running() || std::chrono::steady_clock::now() >= give_up) return false;
      std::this_thread::sleep_for(10ms);
    }
    return true;
  }

  void send(int signal) { program_->signal(signal); }

  // Waits for the program's end no longer than `limit`: "still running" after it.
  std::string wait_for_end(std::chrono::seconds limit = 20s) { return program_->ended(limit); }

  std::string ended() const { return program_->ended(); }

  velmora::test::TempConfig config_{"start"};
  std::optional<velmora::test::Child> program_;  // ended before its configuration folder goes
};

TEST_F(Start, ArgumentsChangeNothing) {
  auto server = start_server();
  // Qt would take "-platform" to load a plugin that does not exist, which ends the program, and
  // "-reverse" to mirror the window.
  start(server->address(), {"-platform", "nosuchplatform", "-reverse", "--any", "argument"});
  ASSERT_TRUE(running_until_loaded(*server)) << ended();
  send(SIGTERM);
  EXPECT_EQ(wait_for_end(), "exit status 0");
}

// With the window open, SIGTERM, SIGINT and SIGHUP (the terminal that started it closed) end the
// program as closing the window does; one that was ignored when it started stays ignored.
TEST_F(Start, EachTerminationSignalEndsTheOpenWindowUnlessItWasIgnored) {
  for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(strsignal(signal));
    auto server = start_server();
    start(server->address());
    ASSERT_TRUE(running_until_loaded(*server)) << ended();
    send(signal);
    EXPECT_EQ(wait_for_end(5s), "exit status 0");
  }
  for (const int signal : {SIGINT, SIGHUP}) {
    SCOPED_TRACE(std::string("ignored: ") + strsignal(signal));
    auto server = start_server();
    start(server->address(), {}, {signal});
    ASSERT_TRUE(running_until_loaded(*server)) << ended();
    send(signal);
    EXPECT_EQ(wait_for_end(1s), "still running");
    send(SIGTERM);
    EXPECT_EQ(wait_for_end(5s), "exit status 0");
  }
}

// From the first line on: a request that comes while Qt still waits for a display that never
// answers ends the start with its status.
TEST_F(Start, TerminationBeforeTheWindowSystemAnswersEndsTheStart) {
  // An X server's port that takes connections and never answers them.
  const int silent = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(silent, 0);
  std::string address;
  for (int attempt = 0; attempt < 20 && address.empty(); ++attempt) {
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(6000);
    const std::string candidate = velmora::tds::random_loopback_address();
    ASSERT_EQ(::inet_pton(AF_INET, candidate.c_str(), &at.sin_addr), 1);
    if (::bind(silent, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0) address = candidate;
  }
  ASSERT_FALSE(address.empty());
  ASSERT_EQ(::listen(silent, 4), 0);
  setenv("QT_QPA_PLATFORM", "xcb", 1);
  setenv("DISPLAY", (address + ":0").c_str(), 1);
  auto server = start_server();
  start(server->address());
  // The program's connection waits, unaccepted, for an answer that never comes.
  pollfd waiting{silent, POLLIN, 0};
  ASSERT_TRUE(running_until([&] { return ::poll(&waiting, 1, 0) == 1; })) << ended();
  send(SIGTERM);
  EXPECT_EQ(wait_for_end(10s), "exit status 1");
  EXPECT_EQ(server->counters().logins_accepted, 0u);
  ::close(silent);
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
    send(signal);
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
      send(i % 2 ? SIGINT : SIGTERM);
    }
    EXPECT_EQ(wait_for_end(10s), c.end);
    EXPECT_EQ(server->counters().queries_answered, 0u);
  }
}

}  // namespace

// system.ini decides where the password goes: it counts only where no one but the user and root
// can change it, also when root reads the user's (sudo -E). In a folder that the user's team may
// write, another member could name his own server; in one of the user's private group (umask
// 002), no one can.
TEST_F(Start, ConnectionSettingsThatAnotherUserMayChangeAreRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to be another user";
  using namespace velmora::test;
  const std::filesystem::path accounts = config_.root() / "accounts";
  std::filesystem::create_directory(accounts);
  write_team_accounts(accounts);
  ASSERT_EQ(::chmod(config_.root().c_str(), 0711), 0);
  const std::string settings = (config_.dir() / "system.ini").string();
  for (const bool as_root : {false, true}) {
    for (const gid_t group : {kTeam, kUserGroup}) {
      const bool refused = group == kTeam;
      SCOPED_TRACE(std::string(as_root ? "as root, " : "") +
                   (refused ? "a folder the team may write" : "a folder of the user's own group"));
      ASSERT_EQ(::chown(config_.dir().c_str(), kUser, group), 0);
      ASSERT_EQ(::chmod(config_.dir().c_str(), 02775), 0);
      auto server = start_server();
      int said[2];
      ASSERT_EQ(::pipe2(said, O_CLOEXEC), 0);
      start(server->address(), {}, {}, [&] {
        // The user's own file, written by start() just before.
        return ::chown(settings.c_str(), kUser, kUserGroup) == 0 &&
               ::dup2(said[1], STDERR_FILENO) == STDERR_FILENO &&
               (as_root ? use_accounts(accounts / "passwd", accounts / "group")
                        : become_in_team(kUser, accounts));
      });
      ::close(said[1]);
      if (refused) {
        // Said, naming the folder, and no login, the password in it, reaches any server.
        const std::string line = "velmora: refusing " + settings + ": " + config_.dir().string() +
                                 " may be changed by another user; make it yours alone (chown, "
                                 "chmod go-w)\n";
        std::string err;
        const auto give_up = std::chrono::steady_clock::now() + 30s;
        pollfd more{said[0], POLLIN, 0};
        while (err.find(line) == std::string::npos && std::chrono::steady_clock::now() < give_up) {
          if (::poll(&more, 1, 100) != 1) continue;
          char buf[4096];
          const ssize_t n = ::read(said[0], buf, sizeof buf);
          if (n <= 0) break;
          err.append(buf, static_cast<std::size_t>(n));
        }
        EXPECT_NE(err.find(line), std::string::npos) << err;
        send(SIGTERM);
        EXPECT_EQ(wait_for_end(), "exit status 1");
        const auto seen = server->counters();
        EXPECT_EQ(seen.logins_accepted + seen.logins_refused, 0u);
      } else {
        ASSERT_TRUE(running_until_loaded(*server)) << ended();
        send(SIGTERM);
        EXPECT_EQ(wait_for_end(), "exit status 0");
      }
      ::close(said[0]);
    }
  }
}
