// The program itself, started as a user starts it, against our TDS server: its arguments change
// nothing, and SIGTERM or SIGINT end it at every moment of the start.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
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

// A listener on a loopback address of its own that accepts nobody by itself: a client's connect
// completes in the kernel, and its login then waits unanswered until pass_to() relays it.
class Gate {
 public:
  Gate() {
    for (int attempt = 0; attempt < 20 && listener_ < 0; ++attempt) {
      address_ = velmora::tds::random_loopback_address();
      sockaddr_in a = socket_address(address_);
      listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      if (::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
          ::listen(listener_, 1) == 0)
        break;
      ::close(listener_);
      listener_ = -1;
    }
  }

  ~Gate() {
    for (int fd : {client_, server_}) ::shutdown(fd, SHUT_RDWR);  // ends the relay
    if (relay_.joinable()) relay_.join();
    for (int fd : {client_, server_, listener_}) ::close(fd);
  }

  bool listening() const { return listener_ >= 0; }
  const std::string& address() const { return address_; }

  // A client has connected and waits.
  bool waiting() const {
    pollfd p{listener_, POLLIN, 0};
    return ::poll(&p, 1, 0) == 1;
  }

  // From now on the waiting client talks to the server at `address`.
  void pass_to(const std::string& address) {
    client_ = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    server_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = socket_address(address);
    ASSERT_EQ(::connect(server_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0)
        << std::strerror(errno);
    relay_ = std::thread([this] {
      relay();
      // One side's end is the other's.
      for (int fd : {client_, server_}) ::shutdown(fd, SHUT_RDWR);
    });
  }

 private:
  void relay() {
    pollfd p[2] = {{client_, POLLIN, 0}, {server_, POLLIN, 0}};
    char buf[4096];
    while (::poll(p, 2, -1) > 0) {
      for (int i = 0; i < 2; ++i) {
        if (!p[i].revents) continue;
        const ssize_t n = ::read(p[i].fd, buf, sizeof buf);
        if (n <= 0 || ::write(p[1 - i].fd, buf, static_cast<size_t>(n)) != n) return;
      }
    }
  }

  static sockaddr_in socket_address(const std::string& address) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(1568);
    ::inet_pton(AF_INET, address.c_str(), &a.sin_addr);
    return a;
  }

  std::string address_;
  int listener_ = -1;
  int client_ = -1;
  int server_ = -1;
  std::thread relay_;
};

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

  static std::unique_ptr<TdsServer> start_server(bool refuse_logins) {
    velmora::tds::ServerConfig config;
    config.address = velmora::tds::random_loopback_address();
    config.login = kLogin;
    config.password = kPassword;
    for (int i = 1; i <= 20; ++i) config.draws.push_back({std::to_string(i), "01,02,03"});
    config.faults.refuse_logins = refuse_logins;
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
  auto server = start_server(false);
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
    auto server = start_server(true);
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

TEST_F(Start, TerminationDuringTheConnectEndsTheStartWhenTheConnectReturns) {
  struct Case {
    const char* name;
    bool refuse_login;
    const char* end;
  };
  for (const Case& c : {Case{"the login is refused", true, "exit status 1"},
                        Case{"the login succeeds", false, "exit status 0"}}) {
    SCOPED_TRACE(c.name);
    auto server = start_server(c.refuse_login);
    Gate gate;
    ASSERT_TRUE(gate.listening());
    start(gate.address());
    ASSERT_TRUE(running_until([&] { return gate.waiting(); })) << ended();
    ::kill(pid_, SIGTERM);
    gate.pass_to(server->address());
    EXPECT_EQ(wait_for_end(), c.end);
    const auto seen = server->counters();
    EXPECT_EQ(c.refuse_login ? seen.logins_refused : seen.logins_accepted, 1u);
    EXPECT_EQ(seen.queries_answered, 0u);  // the main window never opened
  }
}

}  // namespace
