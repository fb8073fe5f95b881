// tds_server: serves a draws file over TDS until SIGINT or SIGTERM.
// The password comes from a file or an environment variable, never from the
// command line, where every user could read it in the process list.
#include <pthread.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>

#include "tds_server.h"

namespace {

void print_usage(std::ostream& out) {
  out << "usage: tds_server --address ADDR [--port N] --login NAME\n"
      << "                  (--password-file PATH | --password-env VAR)\n"
      << "                  [--draws FILE] [--database NAME]\n"
      << "                  [--refuse-logins] [--drop-after N] [--stall] [--freeze]\n";
}

[[noreturn]] void usage(const std::string& problem) {
  std::cerr << "tds_server: " << problem << "\n";
  print_usage(std::cerr);
  std::exit(2);
}

// Reads the whole file as bytes, then strips at most one trailing LF and after that one CR:
// "pw\r\n" gives "pw", while "pw\n\n" keeps one LF.
std::string read_secret_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) usage("cannot read the password file " + path);
  std::string s{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  // Editors and `echo` add a line end; it is not part of the password.
  if (!s.empty() && s.back() == '\n') s.pop_back();
  if (!s.empty() && s.back() == '\r') s.pop_back();
  return s;
}

// Accepts only a number that stoull consumes whole, is not written with a minus, and is not above
// max; "80x", "-1" or an empty value all end in usage with exit status 2.
std::uint64_t parse_number(const std::string& flag, const std::string& text, std::uint64_t max) {
  std::size_t used = 0;
  unsigned long long v = 0;
  try {
    v = std::stoull(text, &used);
  } catch (const std::exception&) {
    used = 0;
  }
  if (used != text.size() || text.empty() || text[0] == '-' || v > max)
    usage("bad number for " + flag + ": " + text);
  return v;
}

}  // namespace

int main(int argc, char** argv) {
  velmora::tds::ServerConfig config;
  bool have_address = false;
  bool have_login = false;
  bool have_password = false;

  for (int i = 1; i < argc; ++i) {
    const std::string flag = argv[i];
    // Takes the next argument as this flag's value and advances i past it; a flag that is last in
    // argv exits through usage.
    const auto value = [&]() -> std::string {
      if (i + 1 >= argc) usage(flag + " needs a value");
      return argv[++i];
    };
    if (flag == "--help" || flag == "-h") {
      print_usage(std::cout);
      return 0;
    } else if (flag == "--address") {
      config.address = value();
      have_address = true;
    } else if (flag == "--port") {
      // The cap of 65535 keeps the cast to 16 bits lossless.
      config.port = static_cast<std::uint16_t>(parse_number(flag, value(), 65535));
    } else if (flag == "--login") {
      config.login = value();
      have_login = true;
    } else if (flag == "--password-file") {
      config.password = read_secret_file(value());
      have_password = true;
    } else if (flag == "--password-env") {
      const std::string var = value();
      const char* secret = std::getenv(var.c_str());
      if (!secret) usage("environment variable " + var + " is not set");
      config.password = secret;
      have_password = true;
    } else if (flag == "--draws") {
      config.draws_file = value();
    } else if (flag == "--database") {
      config.database = value();
    } else if (flag == "--refuse-logins") {
      config.faults.refuse_logins = true;
    } else if (flag == "--drop-after") {
      config.faults.drop_after = parse_number(flag, value(), UINT64_MAX);
    } else if (flag == "--stall") {
      config.faults.stall = true;
    } else if (flag == "--freeze") {
      config.faults.freeze = true;
    } else if (flag == "--password") {
      usage("--password is not accepted; use --password-file or --password-env");
    } else {
      usage("unknown argument " + flag);
    }
  }
  // Required flags are checked only after the loop, so they may come in any order; --help returns
  // 0 before these checks run.
  if (!have_address) usage("--address is required");
  if (!have_login) usage("--login is required");
  if (!have_password) usage("--password-file or --password-env is required");
  // The file is parsed once here only so that a bad file fails at start with status 1; the result
  // is discarded, and the server reads the file again for each SELECT.
  if (!config.draws_file.empty()) {
    try {
      velmora::tds::read_draws_file(config.draws_file);
    } catch (const std::exception& e) {
      std::cerr << "tds_server: " << e.what() << "\n";
      return 1;
    }
  }

  // Block the signals before any thread starts so that only sigwait sees them.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  // The server's threads start inside this block and inherit the blocked mask, so SIGINT or
  // SIGTERM is taken by sigwait here rather than ending the process.
  try {
    velmora::tds::TdsServer server(std::move(config));
    // std::endl flushes, so a process reading stdout sees the address as soon as the server
    // listens.
    std::cout << "listening on " << server.address() << ":" << server.port() << std::endl;
    int received = 0;
    sigwait(&signals, &received);
    // Stopping here joins every thread before the destructor runs; its own call to stop then
    // returns at once.
    server.stop();
  } catch (const std::exception& e) {
    std::cerr << "tds_server: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
