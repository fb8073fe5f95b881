// Loopback addresses for test servers. The port is fixed at 1568, so every server takes an
// address of its own from 127.0.0.0/8, at random, so that tests in parallel, two whole test runs
// side by side and other servers on this machine (127.0.0.1 above all) do not meet; when they do
// all the same, another address is tried.
#pragma once

#include <memory>
#include <random>
#include <string>
#include <system_error>

#include "tds_server.h"

namespace velmora::tds {

// A random address of 127.0.0.0/8 whose last byte is none of 0, 1 and 255.
inline std::string random_loopback_address() {
  thread_local std::mt19937 rng{std::random_device{}()};
  std::uniform_int_distribution<int> byte(0, 255);
  std::uniform_int_distribution<int> host(2, 254);
  const int a = byte(rng);
  const int b = byte(rng);
  return "127." + std::to_string(a) + "." + std::to_string(b) + "." + std::to_string(host(rng));
}

// Starts a server on config.address, or, while the address is in use, on random ones instead.
inline std::unique_ptr<TdsServer> start_on_loopback(ServerConfig config) {
  for (int attempt = 1;; ++attempt) {
    try {
      return std::make_unique<TdsServer>(config);
    } catch (const std::system_error& e) {
      if (e.code() != std::errc::address_in_use || attempt == 20) throw;
    }
    config.address = random_loopback_address();
  }
}

}  // namespace velmora::tds
