#pragma once
// Shared set-up of the app tests: a temporary configuration folder, our TDS server on a
// loopback address of the test's own, and message-box and exit services that record instead
// of acting.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <numeric>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "app/connection.h"
#include "loopback.h"
#include "runtime/error.h"
#include "runtime/services.h"
#include "runtime/transaction.h"
#include "tds_server.h"
#include "temp_config.h"

namespace apptest {

namespace fs = std::filesystem;
using velmora::tds::Draw;
using velmora::tds::TdsServer;

inline const std::string kLogin = "planner";
// Holds characters that would end or extend an unescaped connection-string item.
inline const std::string kPassword = "se;cr}e{t=p;w'}";

// A draw text: the ten numbers 01..10 in a shuffled order, fields three characters apart.
inline std::string draw_text(std::mt19937& rng) {
  std::vector<int> numbers(10);
  std::iota(numbers.begin(), numbers.end(), 1);
  std::shuffle(numbers.begin(), numbers.end(), rng);
  std::string text;
  for (int n : numbers) {
    if (!text.empty()) text += ',';
    if (n < 10) text += '0';
    text += std::to_string(n);
  }
  return text;
}

// `count` draws with consecutive issue numbers from `first`.
inline std::vector<Draw> make_draws(long long first, int count) {
  std::mt19937 rng(static_cast<unsigned>(first));
  std::vector<Draw> draws;
  for (int i = 0; i < count; ++i) draws.push_back({std::to_string(first + i), draw_text(rng)});
  return draws;
}

struct Shown {
  std::string title, text;
  friend bool operator==(const Shown&, const Shown&) = default;
};

inline const Shown kConnectionFailure{"提示！", "远程数据库连接失败，请稍后再试！"};

class AppTest : public ::testing::Test {
 protected:
  void SetUp() override {
    unsetenv("VELMORA_DB_PASSWORD");
    rt::services().message_box = [this](const std::string& title, const std::string& text) {
      boxes_.push_back({title, text});
    };
    rt::services().request_exit = [this](int status) { exits_.push_back(status); };
    tr_sql.reset();
    gs_p.clear();
    gs_login.clear();
    str_property = {};
  }

  void TearDown() override {
    tr_sql.reset();  // closes while the server still listens
    server_.reset();
    rt::Transaction::set_test_timeouts(0, 0);
    rt::services() = {};
    unsetenv("VELMORA_DB_PASSWORD");
  }

  // The address of this test's server n: a random loopback address, where nothing listens
  // unless start_server(n) was called.
  std::string address(int n) {
    auto [it, added] = addresses_.try_emplace(n);
    if (added) it->second = velmora::tds::random_loopback_address();
    return it->second;
  }

  TdsServer& start_server(int n, std::vector<Draw> draws = {}) {
    velmora::tds::ServerConfig config;
    config.address = address(n);
    config.login = kLogin;
    config.password = kPassword;
    config.draws = std::move(draws);
    server_ = velmora::tds::start_on_loopback(config);
    addresses_[n] = server_->address();
    return *server_;
  }

  fs::path app_dir() const { return config_.dir(); }

  // system.ini with the server address, the login name and (unless nullopt) first6.
  void write_settings(const std::string& server, const std::optional<std::string>& first6 = "1") {
    std::ofstream ini(app_dir() / "system.ini");
    if (first6) ini << "[start]\nfirst6=" << *first6 << "\n";
    ini << "[connection]\nserver=" << server << "\nlogin=" << kLogin << "\n";
  }

  void write_password_file(const std::string& password,
                           fs::perms mode = fs::perms::owner_read | fs::perms::owner_write) {
    const fs::path file = app_dir() / "password";
    std::ofstream(file) << password << "\n";
    fs::permissions(file, mode);
  }

  // Settings and password file for server n, read as the program reads them at start.
  void configure(int n, const std::optional<std::string>& first6 = "1") {
    write_settings(address(n), first6);
    write_password_file(kPassword);
    gf_read_connection_settings();
  }

  // Runs gf_co_nn_ect and tells whether it returned (true) or ended the program (false).
  bool connect() {
    try {
      EXPECT_EQ(gf_co_nn_ect(), 0);
      return true;
    } catch (const rt::Halt& halt) {
      EXPECT_EQ(halt.status, 1);
      return false;
    }
  }

  // After a failed connection: the one message shown and the end of the program with status 1.
  void expect_connection_failure() {
    EXPECT_EQ(boxes_, std::vector<Shown>{kConnectionFailure});
    EXPECT_EQ(exits_, std::vector<int>{1});
    ASSERT_TRUE(tr_sql);
    ASSERT_TRUE(tr_sql->sqlcode.has_value());
    EXPECT_NE(*tr_sql->sqlcode, 0);
    EXPECT_EQ(str_property.dbparm, "");  // no digest of a failed connection
  }

  velmora::test::TempConfig config_{"app"};
  std::unique_ptr<TdsServer> server_;
  std::vector<Shown> boxes_;
  std::vector<int> exits_;
  std::map<int, std::string> addresses_;
};

}  // namespace apptest
