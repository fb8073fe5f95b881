// A small TDS 7.x server that stands in for the draws database in tests and
// the demo. It answers what the program sends through FreeTDS and nothing
// more, and it can be told to misbehave (refuse logins, drop, stall, freeze).
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace velmora::tds {

// One row of tab_bjpk10. Texts are UTF-8; an empty optional is SQL NULL.
struct Draw {
  std::string issue;
  std::optional<std::string> text;

  friend bool operator==(const Draw&, const Draw&) = default;
};

// Parses a draws file: one draw per line, "issue<TAB>text". A line without a
// TAB gives a NULL text, a TAB with nothing after it the empty text; blank
// lines are skipped, a trailing CR is dropped. Throws std::runtime_error when
// the file cannot be read.
std::vector<Draw> read_draws_file(const std::filesystem::path& path);

// Orders issue numbers: digit strings compare as numbers of any length,
// anything else sorts below every number (then by plain text).
// Returns <0, 0 or >0 like strcmp.
int compare_issues(const std::string& a, const std::string& b);

// The newest `count` draws, newest first (stable for equal issues).
std::vector<Draw> newest_first(std::vector<Draw> draws, std::size_t count);

struct Faults {
  // Every login gets error 18456.
  bool refuse_logins = false;
  // After this many draw SELECTs (counted over all connections), the next
  // one closes its connection without an answer; then the fault disarms.
  std::optional<std::uint64_t> drop_after;
  // Read everything, answer nothing (prelogin, login, queries); only an
  // attention is still acknowledged, so a query time-out leaves the
  // connection usable.
  bool stall = false;
  // Like a server process that was stopped: every message read from now on,
  // on any connection, is held unanswered, and nothing after it is read,
  // not even an attention, until the freeze ends. A client has to fix its
  // TDS version: left to choose, FreeTDS retries a timed-out login with
  // TDS 5.0 and waits for that one for ever.
  bool freeze = false;
  // Logins are answered; every draw SELECT is read and never answered (an
  // attention is still acknowledged), so a client waits inside the statement.
  bool hold_selects = false;
};

struct ServerConfig {
  std::string address = "127.0.0.1";  // IPv4 address to bind
  std::uint16_t port = 1568;          // 0 = any free port, see port()
  std::string login = "velmora";      // compared case-insensitively
  std::string password;               // compared exactly
  // The one database served: a login naming another is refused with
  // error 4060 (compared case-insensitively); one naming none gets this.
  std::string database = "ondl_tarvis";
  std::filesystem::path draws_file;  // when set, read anew for every query
  std::vector<Draw> draws;           // served when draws_file is empty
  Faults faults;
};

struct Counters {
  std::uint64_t logins_accepted = 0;
  std::uint64_t logins_refused = 0;
  std::uint64_t queries_answered = 0;  // draw SELECTs answered with rows
  std::uint64_t selects_held = 0;      // draw SELECTs left unanswered (hold_selects)
  std::uint64_t connections_open = 0;
};

class TdsServer {
 public:
  // Binds and starts accepting before returning; throws std::system_error
  // when the address cannot be bound.
  explicit TdsServer(ServerConfig config);
  ~TdsServer();

  TdsServer(const TdsServer&) = delete;
  TdsServer& operator=(const TdsServer&) = delete;

  const std::string& address() const { return address_; }
  std::uint16_t port() const { return port_; }

  // Closes the listener and every client socket and joins all threads.
  // Idempotent; the destructor calls it.
  void stop();

  // Switch the table to draws held in memory, or to a file read per query.
  void set_draws(std::vector<Draw> draws);
  void set_draws_file(std::filesystem::path path);

  void set_refuse_logins(bool on);
  // Counting starts now: `n` more SELECTs are answered, the next one drops
  // its connection, then the fault disarms itself. nullopt disarms it.
  void set_drop_after(std::optional<std::uint64_t> n);
  // Applies to every message read from now on, on all connections.
  void set_stall(bool on);
  // Freezes every connection from its next message on; ending the freeze
  // answers the held messages.
  void set_freeze(bool on);

  // Closes every open client connection now (the listener stays open).
  void drop_all_connections();

  Counters counters() const;

 private:
  struct Connection;
  struct Shared;

  void accept_loop();
  void serve(const std::shared_ptr<Connection>& connection);
  void reap_finished();

  std::string address_;
  std::uint16_t port_ = 0;
  int listen_fd_ = -1;
  std::atomic<bool> stopping_{false};
  std::thread acceptor_;
  std::mutex stop_mutex_;
  std::unique_ptr<Shared> shared_;
};

}  // namespace velmora::tds
