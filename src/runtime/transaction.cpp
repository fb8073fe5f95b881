#include "transaction.h"

#include <sql.h>
#include <sqlext.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <filesystem>
#include <string_view>

#include "termination.h"
#include "text.h"

namespace rt {

namespace {

// Against a server that answers nothing at all, the driver waits the statement time-out, sends a
// cancel and waits as long again for its acknowledgement before it gives the connection up: a
// statement holds its caller up to twice this long, which has to stay within 30 s.
constexpr int kStatementTimeout = 14;
// What the provider waits for a login when the options name no time-out.
constexpr int kDefaultLoginTimeout = 15;

std::atomic<int> test_login_timeout{0};
std::atomic<int> test_statement_timeout{0};

bool same_name(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

// One item of a connection options text: Name=Value items separated by commas, where a value
// may stand in single quotes (and may then hold commas; the last one may lack its closing quote).
std::optional<std::string> dbparm_item(std::string_view dbparm, std::string_view name) {
  std::size_t i = 0;
  while (i < dbparm.size()) {
    const std::size_t eq = dbparm.find_first_of("=,", i);
    if (eq == std::string_view::npos) break;
    const std::string_view key = trim(dbparm.substr(i, eq - i));
    if (dbparm[eq] == ',') {
      i = eq + 1;
      continue;
    }
    std::size_t v = eq + 1;
    while (v < dbparm.size() && dbparm[v] == ' ') ++v;
    std::string_view value;
    std::size_t next;
    if (v < dbparm.size() && dbparm[v] == '\'') {
      const std::size_t close = dbparm.find('\'', v + 1);
      value = dbparm.substr(
          v + 1, close == std::string_view::npos ? std::string_view::npos : close - v - 1);
      next = close == std::string_view::npos ? dbparm.size() : dbparm.find(',', close);
    } else {
      next = dbparm.find(',', v);
      value = trim(
          dbparm.substr(v, next == std::string_view::npos ? std::string_view::npos : next - v));
    }
    if (same_name(key, name)) return std::string(value);
    if (next == std::string_view::npos) break;
    i = next + 1;
  }
  return std::nullopt;
}

// One key of a provider string: key=value pairs separated by semicolons.
std::optional<std::string> provider_item(std::string_view text, std::string_view name) {
  while (!text.empty()) {
    const std::size_t semi = text.find(';');
    const std::string_view pair = text.substr(0, semi);
    const std::size_t eq = pair.find('=');
    if (eq != std::string_view::npos && same_name(trim(pair.substr(0, eq)), name))
      return std::string(trim(pair.substr(eq + 1)));
    if (semi == std::string_view::npos) break;
    text.remove_prefix(semi + 1);
  }
  return std::nullopt;
}

// Where and how a connection goes, as the chosen client interface reads its properties.
struct Target {
  std::string server;  // "host,port"
  std::string database;
  int login_timeout;
};

std::optional<Target> resolve(const Transaction& t) {
  Target target;
  if (t.dbms == "SNC SQL Native Client(OLE DB)") {
    target.server = t.servername;
  } else if (t.dbms == "OLE DB") {
    auto source = dbparm_item(t.dbparm, "DATASOURCE");
    if (!source) return std::nullopt;
    target.server = *source;
  } else {
    return std::nullopt;
  }
  if (!t.database.empty()) {
    target.database = t.database;
  } else if (auto db = dbparm_item(t.dbparm, "Database")) {
    target.database = *db;
  } else if (auto ps = dbparm_item(t.dbparm, "ProviderString")) {
    target.database = provider_item(*ps, "database").value_or("");
  }
  target.login_timeout = kDefaultLoginTimeout;
  if (auto timeout = dbparm_item(t.dbparm, "TimeOut")) {
    const auto seconds = str_to_long(*timeout);
    if (seconds && *seconds > 0) target.login_timeout = *seconds;
  }
  if (const int shortened = test_login_timeout.load(); shortened > 0)
    target.login_timeout = shortened;
  return target;
}

std::string driver_name() {
  static const std::string name = [] {
    SQLHENV env = SQL_NULL_HENV;
    bool registered = false;
    if (SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env))) {
      SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
      SQLCHAR desc[256];
      SQLCHAR attrs[1024];
      SQLSMALLINT desc_len = 0, attrs_len = 0;
      SQLUSMALLINT direction = SQL_FETCH_FIRST;
      while (SQL_SUCCEEDED(SQLDrivers(env, direction, desc, sizeof desc, &desc_len, attrs,
                                      sizeof attrs, &attrs_len))) {
        direction = SQL_FETCH_NEXT;
        if (same_name(reinterpret_cast<const char*>(desc), "FreeTDS")) registered = true;
      }
      SQLFreeHandle(SQL_HANDLE_ENV, env);
    }
    if (registered) return std::string("{FreeTDS}");
    for (const char* path : {"/usr/lib/x86_64-linux-gnu/odbc/libtdsodbc.so",
                             "/usr/lib/aarch64-linux-gnu/odbc/libtdsodbc.so"})
      if (std::filesystem::exists(path)) return std::string("{").append(path).append("}");
    return std::string("{FreeTDS}");
  }();
  return name;
}

SQLWCHAR* as_sqlw(std::u16string& s) { return reinterpret_cast<SQLWCHAR*>(s.data()); }

}  // namespace

struct Transaction::Impl {
  SQLHENV env = SQL_NULL_HENV;
  SQLHDBC dbc = SQL_NULL_HDBC;
  bool connected = false;

  ~Impl() { close(); }

  // Whether the driver has given the connection up (a broken link, a cancel never acknowledged).
  bool dead() const {
    SQLUINTEGER value = SQL_CD_FALSE;
    return SQL_SUCCEEDED(SQLGetConnectAttr(dbc, SQL_ATTR_CONNECTION_DEAD, &value, 0, nullptr)) &&
           value == SQL_CD_TRUE;
  }

  void close() {
    if (connected) {
      // No rollback first: it would wait, without any time-out, for a server that may have
      // stopped answering, while the disconnect sends nothing. Nothing here writes, and the
      // server ends the open read transaction with the connection.
      SQLDisconnect(dbc);
      connected = false;
    }
    if (dbc != SQL_NULL_HDBC) SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    if (env != SQL_NULL_HENV) SQLFreeHandle(SQL_HANDLE_ENV, env);
    dbc = SQL_NULL_HDBC;
    env = SQL_NULL_HENV;
  }
};

namespace {

// The diagnostics of a handle as "SQLSTATE (native) message; ...", and the first native code.
std::string diagnostics(SQLSMALLINT type, SQLHANDLE handle, std::optional<std::int32_t>& native) {
  std::string text;
  for (SQLSMALLINT rec = 1;; ++rec) {
    SQLCHAR state[6] = {};
    SQLINTEGER code = 0;
    SQLCHAR message[1024] = {};
    SQLSMALLINT len = 0;
    if (!SQL_SUCCEEDED(
            SQLGetDiagRec(type, handle, rec, state, &code, message, sizeof message, &len)))
      break;
    if (!native) native = code;
    if (!text.empty()) text += "; ";
    text += reinterpret_cast<const char*>(state);
    text += " (" + std::to_string(code) + ") ";
    text += reinterpret_cast<const char*>(message);
  }
  return text;
}

// One column of the current row as text; SQL NULL stays apart from "".
std::optional<Text> read_column(SQLHSTMT stmt, SQLUSMALLINT column) {
  std::u16string value;
  SQLWCHAR buf[512];
  for (;;) {
    SQLLEN indicator = 0;
    const SQLRETURN rc = SQLGetData(stmt, column, SQL_C_WCHAR, buf, sizeof buf, &indicator);
    if (rc == SQL_NO_DATA) break;
    if (!SQL_SUCCEEDED(rc)) return std::nullopt;
    if (indicator == SQL_NULL_DATA) return Text{};
    const std::size_t room = sizeof buf / sizeof buf[0] - 1;
    std::size_t count = room;  // truncated: the buffer is full
    if (rc == SQL_SUCCESS && indicator != SQL_NO_TOTAL)
      count = std::min(room, static_cast<std::size_t>(indicator) / sizeof(SQLWCHAR));
    value.append(reinterpret_cast<const char16_t*>(buf), count);
    if (rc == SQL_SUCCESS) break;
  }
  return Text{to_utf8(value)};
}

}  // namespace

Transaction::Transaction() : impl_(std::make_unique<Impl>()) {}

Transaction::~Transaction() = default;

void Transaction::set_test_timeouts(int login_seconds, int statement_seconds) {
  test_login_timeout = login_seconds;
  test_statement_timeout = statement_seconds;
}

int Transaction::connect() {
  // The login may wait many seconds for the server; a termination request must not.
  const InterruptibleWait wait;
  impl_->close();
  sqldbcode.reset();
  sqlerrtext.clear();
  auto fail = [this](const std::string& why) {
    sqlcode = -1;
    sqlerrtext = why;
    impl_->close();
    return -1;
  };

  const auto target = resolve(*this);
  if (!target) return fail("no database interface for dbms \"" + dbms + "\"");

  Impl& c = *impl_;
  if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &c.env)) ||
      !SQL_SUCCEEDED(SQLSetEnvAttr(c.env, SQL_ATTR_ODBC_VERSION,
                                   reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0)) ||
      !SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_DBC, c.env, &c.dbc)))
    return fail("cannot set up the ODBC driver manager");

  // Only the login time-out bounds a server that accepts and never answers.
  SQLSetConnectAttr(c.dbc, SQL_ATTR_LOGIN_TIMEOUT,
                    reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(target->login_timeout)), 0);
  SQLSetConnectAttr(
      c.dbc, SQL_ATTR_AUTOCOMMIT,
      reinterpret_cast<SQLPOINTER>(autocommit ? SQL_AUTOCOMMIT_ON : SQL_AUTOCOMMIT_OFF), 0);

  // Every value in braces, so a ';' or '=' in it cannot end its item or add one. The driver
  // ends a braced value at the first "};" and knows no doubled braces, so a value holding "};"
  // cannot be carried at all and is refused.
  std::string text = "DRIVER=" + driver_name() + ";";
  const std::pair<const char*, const std::string*> items[] = {{"SERVER", &target->server},
                                                              {"DATABASE", &target->database},
                                                              {"UID", &logid},
                                                              {"PWD", &logpass}};
  for (const auto& [key, value] : items) {
    if (value->find("};") != std::string::npos)
      return fail(std::string("the connection's ") + key +
                  " holds \"};\", which the driver cannot take");
    text += std::string(key) + "={" + *value + "};";
  }
  // A fixed protocol version: left to choose, the driver retries an unanswered login with an
  // older protocol, and that retry ignores the login time-out.
  text += "TDS_Version=7.4;ClientCharset=UTF-8;";
  std::u16string in = to_utf16(text);
  const SQLRETURN rc =
      SQLDriverConnectW(c.dbc, nullptr, as_sqlw(in), static_cast<SQLSMALLINT>(in.size()), nullptr,
                        0, nullptr, SQL_DRIVER_NOPROMPT);
  if (!SQL_SUCCEEDED(rc)) return fail(diagnostics(SQL_HANDLE_DBC, c.dbc, sqldbcode));
  c.connected = true;

  if (lock == "RC") {
    if (!SQL_SUCCEEDED(SQLSetConnectAttr(
            c.dbc, SQL_ATTR_TXN_ISOLATION,
            reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(SQL_TXN_READ_COMMITTED)), 0)))
      return fail(diagnostics(SQL_HANDLE_DBC, c.dbc, sqldbcode));
  }
  sqlcode = 0;
  return 0;
}

int Transaction::disconnect() {
  impl_->close();
  sqlcode = 0;
  return 0;
}

bool Transaction::connected() const { return impl_->connected; }

std::optional<Rows> Transaction::select_rows(const std::string& sql) {
  const InterruptibleWait wait;
  sqldbcode.reset();
  sqlerrtext.clear();
  if (!impl_->connected) {
    sqlcode = -1;
    sqlerrtext = "not connected";
    return std::nullopt;
  }
  SQLHSTMT stmt = SQL_NULL_HSTMT;
  if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, impl_->dbc, &stmt))) {
    sqlcode = -1;
    sqlerrtext = diagnostics(SQL_HANDLE_DBC, impl_->dbc, sqldbcode);
    if (sqlerrtext.empty()) sqlerrtext = "cannot allocate a statement";
    return std::nullopt;
  }
  auto fail = [&]() -> std::optional<Rows> {
    sqlcode = -1;
    sqlerrtext = diagnostics(SQL_HANDLE_STMT, stmt, sqldbcode);
    SQLFreeHandle(SQL_HANDLE_STMT, stmt);
    // Nothing goes through a connection the driver has given up; the caller connects anew.
    if (impl_->dead()) impl_->close();
    return std::nullopt;
  };

  // A server that stops answering fails the statement instead of freezing the caller.
  const int shortened = test_statement_timeout.load();
  const SQLULEN timeout = static_cast<SQLULEN>(shortened > 0 ? shortened : kStatementTimeout);
  SQLSetStmtAttr(stmt, SQL_ATTR_QUERY_TIMEOUT, reinterpret_cast<SQLPOINTER>(timeout), 0);

  std::u16string text = to_utf16(sql);
  const SQLRETURN rc = SQLExecDirectW(stmt, as_sqlw(text), static_cast<SQLINTEGER>(text.size()));
  Rows rows;
  if (rc != SQL_NO_DATA) {
    if (!SQL_SUCCEEDED(rc)) return fail();
    SQLSMALLINT columns = 0;
    if (!SQL_SUCCEEDED(SQLNumResultCols(stmt, &columns))) return fail();
    SQLRETURN f;
    while (SQL_SUCCEEDED(f = SQLFetch(stmt))) {
      Row row;
      row.reserve(static_cast<std::size_t>(columns));
      for (SQLUSMALLINT col = 1; col <= columns; ++col) {
        auto value = read_column(stmt, col);
        if (!value) return fail();
        row.push_back(std::move(*value));
      }
      rows.push_back(std::move(row));
    }
    if (f != SQL_NO_DATA) return fail();
  }
  SQLFreeHandle(SQL_HANDLE_STMT, stmt);
  sqlcode = 0;
  return rows;
}

}  // namespace rt
