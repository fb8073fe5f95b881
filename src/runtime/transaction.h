#pragma once
// The connection object: the properties a caller sets before connect(), and the SQL code of
// the last operation. Talks to SQL Server through unixODBC and the FreeTDS driver.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "grid.h"

namespace rt {

class Transaction : public RowSource {
 public:
  Transaction();
  ~Transaction() override;  // closes the connection
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;

  std::string dbms;
  std::string database;
  std::string logid;
  std::string logpass;
  std::string servername;
  std::string lock;
  bool autocommit = true;
  std::string dbparm;
  std::optional<std::int32_t> sqlcode;  // 0 success, other values failure; may hold no value
  std::optional<std::int32_t> sqldbcode;
  std::string sqlerrtext;

  // Opens the connection described by the properties and sets sqlcode.
  int connect();
  int disconnect();
  bool connected() const;

  // Runs a SELECT and returns its rows, columns by position, NULL kept apart from "".
  // Sets sqlcode; nullopt on failure.
  std::optional<Rows> select_rows(const std::string& sql) override;

  // Shortens the login and statement time-outs of the connections made from now on (seconds;
  // 0 restores the standard ones), so tests of an unanswering server end soon.
  static void set_test_timeouts(int login_seconds, int statement_seconds);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace rt
