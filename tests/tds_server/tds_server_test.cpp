// The server is checked with real clients: the FreeTDS ODBC driver through
// unixODBC, and FreeTDS's own tsql. Each test binds its own loopback address
// on port 1568 so that tests can run in parallel.
#include "tds_server.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "child.h"
#include "loopback.h"

namespace {

using velmora::tds::Draw;
using velmora::tds::ServerConfig;
using velmora::tds::TdsServer;
using namespace std::chrono_literals;

// Every test server is configured with these credentials through config_at, and they are also
// Client::connect's defaults, so a connect with no arguments logs in. The password is compared
// exactly, so the all-lower-case variant used in the Login test is refused.
constexpr const char* kLogin = "reader";
constexpr const char* kPassword = "Secr3t!pw";
// The draw SELECT spelled as the program sends it, with its leading, doubled and trailing blanks.
// The server answers this shape with rows, counts it in queries_answered and applies drop_after to
// it. kTop5 is the same statement with TOP 5.
constexpr const char* kTop500 =
    " SELECT TOP 500  *  From tab_bjpk10 order by tab_bjpk10.ls_issue desc ";
constexpr const char* kTop5 =
    " SELECT TOP 5  *  From tab_bjpk10 order by tab_bjpk10.ls_issue desc ";

// Server n's address: a random loopback address, the same for every use within the test.
std::string address(int n) {
  // The map lives for the whole process, and try_emplace inserts an empty entry only for a new n.
  // So random_loopback_address runs once per server number, and later calls (endpoint, the tsql
  // command line) reach the address the server bound. Each test uses its own number.
  static std::map<int, std::string> chosen;
  auto [it, added] = chosen.try_emplace(n);
  if (added) it->second = velmora::tds::random_loopback_address();
  return it->second;
}
// The ODBC driver takes "host,port" with a comma, for example address(201) + ",1568".
std::string endpoint(int n) { return address(n) + ",1568"; }

// The login and password match Client::connect's defaults. The database stays at ServerConfig's
// default, which is also connect's default database. With no draws given, a draw SELECT returns no
// rows.
ServerConfig config_at(int n, std::vector<Draw> draws = {}) {
  ServerConfig c;
  c.address = address(n);
  c.port = 1568;
  c.login = kLogin;
  c.password = kPassword;
  c.draws = std::move(draws);
  return c;
}

std::string driver() {
  const char* path = "/usr/lib/x86_64-linux-gnu/odbc/libtdsodbc.so";
  // Uses the driver library by its path when that file exists; otherwise unixODBC resolves the
  // braced driver name from its own driver list.
  return std::filesystem::exists(path) ? path : "{FreeTDS}";
}

// Only the SQLSTATE and the native error number are kept; the message text is dropped.
struct Diag {
  std::string state;
  SQLINTEGER native = 0;
};

std::vector<Diag> diagnostics(SQLSMALLINT type, SQLHANDLE handle) {
  std::vector<Diag> out;
  // Diagnostic records are numbered from 1. The loop ends at the first call that does not succeed
  // (SQL_NO_DATA after the last record), so a handle with no records gives an empty vector.
  for (SQLSMALLINT i = 1;; ++i) {
    // Five SQLSTATE characters plus the terminator. The buffer is zeroed, so the char* conversion
    // below always finds an end.
    SQLCHAR state[6] = {};
    SQLINTEGER native = 0;
    SQLCHAR text[512];
    SQLSMALLINT len = 0;
    if (!SQL_SUCCEEDED(SQLGetDiagRec(type, handle, i, state, &native, text, sizeof text, &len)))
      break;
    out.push_back({reinterpret_cast<char*>(state), native});
  }
  return out;
}

// Prefix match, so "42" accepts any class-42 state (42000, 42S02, …) and "HYT00" is effectively an
// exact match.
bool has_state(const std::vector<Diag>& d, std::string_view prefix) {
  for (const auto& x : d)
    if (x.state.starts_with(prefix)) return true;
  return false;
}

// Used to find the server's error numbers, 18456 for a refused login and 4060 for a database it
// does not serve.
bool has_native(const std::vector<Diag>& d, SQLINTEGER native) {
  for (const auto& x : d)
    if (x.native == native) return true;
  return false;
}

// Converts the UTF-16 units that SQL_C_WCHAR returns into UTF-8, so fetched rows compare directly
// with Draw literals written in UTF-8.
std::string to_utf8(const std::u16string& s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    char32_t cp = s[i];
    // A high surrogate joins with the next unit into one code point. For example, D83D DE00 gives
    // 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < s.size())
      cp = 0x10000 + ((cp - 0xD800) << 10) + (s[++i] - 0xDC00u);
    // One byte below 0x80, two below 0x800, three below 0x10000, four above that. For example, 中
    // (U+4E2D) becomes E4 B8 AD: 0xE0|4, 0x80|0x38, 0x80|0x2D.
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (cp >> 18));
      out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }
  return out;
}

// ok is false when execution fails or when fetching ends in an error; rows fetched before the
// error are kept.
struct Result {
  bool ok = false;
  std::vector<Draw> rows;
  std::vector<Diag> diags;
};

// One ODBC connection, configured the way the program connects: autocommit
// off, a login time-out as a connect attribute.
class Client {
 public:
  // The ODBC 3 version has to be set on the environment before a connection handle can be
  // allocated from it. Return codes are not checked here.
  Client() {
    SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env_);
    SQLSetEnvAttr(env_, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    SQLAllocHandle(SQL_HANDLE_DBC, env_, &dbc_);
  }
  // Disconnects only after a successful connect. The connection handle is freed before the
  // environment that owns it.
  ~Client() {
    if (connected_) SQLDisconnect(dbc_);
    SQLFreeHandle(SQL_HANDLE_DBC, dbc_);
    SQLFreeHandle(SQL_HANDLE_ENV, env_);
  }
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // `server` is "host,port" as the ODBC driver wants it; an empty
  // `database` names none.
  bool connect(const std::string& server, const std::string& user = kLogin,
               const std::string& password = kPassword, int login_timeout = 5,
               const std::string& extra = "", const std::string& database = "ondl_tarvis") {
    // Both attributes are set before SQLDriverConnect because the login time-out governs the
    // connect itself. With autocommit off, transaction ends go to the server (see
    // end_transaction).
    SQLSetConnectAttr(dbc_, SQL_ATTR_LOGIN_TIMEOUT,
                      reinterpret_cast<SQLPOINTER>(static_cast<SQLLEN>(login_timeout)), 0);
    SQLSetConnectAttr(dbc_, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF),
                      0);
    // DATABASE is left out when empty, so the login names no database and the server uses its
    // configured one. PWD is braced so that characters such as ';' in a password are not read as
    // separators. `extra` is appended verbatim and must carry its own trailing ';'.
    std::string cs = "DRIVER=" + driver() + ";SERVER=" + server + ";" +
                     (database.empty() ? "" : "DATABASE=" + database + ";") + "UID=" + user +
                     ";PWD={" + password + "};" + extra;
    SQLCHAR out[1024];
    SQLSMALLINT out_len = 0;
    // With SQL_DRIVER_NOPROMPT and no window, the driver never asks for missing values. The
    // completed connection string written to `out` is not used.
    const SQLRETURN rc = SQLDriverConnect(dbc_, nullptr, reinterpret_cast<SQLCHAR*>(cs.data()),
                                          SQL_NTS, out, sizeof out, &out_len, SQL_DRIVER_NOPROMPT);
    connected_ = SQL_SUCCEEDED(rc);
    // Diagnostics are collected only on failure, so connect_diags stays empty after a successful
    // connect.
    if (!connected_) connect_diags_ = diagnostics(SQL_HANDLE_DBC, dbc_);
    return connected_;
  }
  const std::vector<Diag>& connect_diags() const { return connect_diags_; }

  // Asks the driver whether it has given the connection up. If the call fails, value stays
  // SQL_CD_FALSE and the connection counts as alive.
  bool dead() {
    SQLUINTEGER value = SQL_CD_FALSE;
    SQLGetConnectAttr(dbc_, SQL_ATTR_CONNECTION_DEAD, &value, 0, nullptr);
    return value == SQL_CD_TRUE;
  }

  // Commits or rolls back on the connection handle. Because autocommit is off, FreeTDS sends this
  // to the server rather than treating it as a no-op.
  bool end_transaction(SQLSMALLINT how) {
    return SQL_SUCCEEDED(SQLEndTran(SQL_HANDLE_DBC, dbc_, how));
  }

  // Runs one statement and reads the rows of its two text columns, at most
  // `max_rows` of them before closing the statement. With `prepare`, the
  // statement goes through SQLPrepare/SQLExecute instead.
  Result run(const std::string& sql, int query_timeout = 0, bool prepare = false,
             std::size_t max_rows = SIZE_MAX) {
    Result r;
    SQLHSTMT st = SQL_NULL_HSTMT;
    SQLAllocHandle(SQL_HANDLE_STMT, dbc_, &st);
    // A time-out of 0 leaves the driver's default, which waits without limit. A positive value
    // makes the driver cancel with an attention when it expires.
    if (query_timeout > 0)
      SQLSetStmtAttr(st, SQL_ATTR_QUERY_TIMEOUT,
                     reinterpret_cast<SQLPOINTER>(static_cast<SQLLEN>(query_timeout)), 0);
    // A copy is taken because the ODBC calls take a non-const SQLCHAR*.
    std::string text = sql;
    auto* p = reinterpret_cast<SQLCHAR*>(text.data());
    SQLRETURN rc;
    if (prepare) {
      rc = SQLPrepare(st, p, SQL_NTS);
      // When the prepared text contains '?', parameter 1 is bound to the integer 5. `param` stays
      // alive until SQLExecute in the same block, which is when the driver reads it.
      SQLINTEGER param = 5;
      if (SQL_SUCCEEDED(rc) && text.find('?') != std::string::npos)
        SQLBindParameter(st, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &param, 0,
                         nullptr);
      if (SQL_SUCCEEDED(rc)) rc = SQLExecute(st);
    } else {
      rc = SQLExecDirect(st, p, SQL_NTS);
    }
    // SQL_NO_DATA counts as success because an execution that affects no rows can return it.
    r.ok = SQL_SUCCEEDED(rc) || rc == SQL_NO_DATA;
    if (!r.ok) {
      r.diags = diagnostics(SQL_HANDLE_STMT, st);
      SQLFreeHandle(SQL_HANDLE_STMT, st);
      return r;
    }
    // Rows are read only from a result with exactly two columns. Statements such as SET have no
    // result columns, so their Result has ok set and no rows.
    SQLSMALLINT columns = 0;
    SQLNumResultCols(st, &columns);
    // rc is overwritten by each SQLFetch, so after the loop it holds the outcome of the last
    // fetch. Stopping at max_rows and then freeing the statement leaves rows unread, which makes
    // FreeTDS send a cancel.
    while (columns == 2 && r.rows.size() < max_rows && SQL_SUCCEEDED(rc = SQLFetch(st))) {
      Draw d;
      for (SQLUSMALLINT c = 1; c <= 2; ++c) {
        // The length argument is in bytes (8192 units, 16384 bytes). The indicator is also a byte
        // count, so it is halved to get units; "ascii", for example, gives 10 and so 5 units.
        std::u16string buf(8192, u'\0');
        SQLLEN ind = 0;
        SQLGetData(st, c, SQL_C_WCHAR, buf.data(), static_cast<SQLLEN>(buf.size() * 2), &ind);
        std::optional<std::string> v;
        if (ind != SQL_NULL_DATA) v = to_utf8(buf.substr(0, static_cast<std::size_t>(ind) / 2));
        // Draw::issue cannot be NULL, so a NULL first column is shown as "<NULL>". A NULL text
        // stays nullopt.
        if (c == 1)
          d.issue = v.value_or("<NULL>");
        else
          d.text = v;
      }
      r.rows.push_back(std::move(d));
    }
    // When the loop stopped before max_rows and not at SQL_NO_DATA, a fetch failed (for example,
    // the connection dropped mid-result), so the result is marked failed.
    if (columns == 2 && r.rows.size() < max_rows && rc != SQL_NO_DATA) {
      r.ok = false;
      r.diags = diagnostics(SQL_HANDLE_STMT, st);
    }
    SQLFreeHandle(SQL_HANDLE_STMT, st);
    return r;
  }

 private:
  // Both handles are owned by the Client and freed in its destructor.
  SQLHENV env_ = SQL_NULL_HENV;
  SQLHDBC dbc_ = SQL_NULL_HDBC;
  bool connected_ = false;
  std::vector<Diag> connect_diags_;
};

// Joins issues with commas: {"1003","1002"} gives "1003,1002", and no rows gives "".
std::string issues_of(const std::vector<Draw>& rows) {
  std::string s;
  for (const auto& d : rows) s += (s.empty() ? "" : ",") + d.issue;
  return s;
}

// A scratch folder removed at the end of the test.
struct TempDir {
  // Holds a copy of the directory name, so it does not depend on `templ` after the constructor
  // returns.
  std::filesystem::path path;
  TempDir() {
    char templ[] = "/tmp/tds_server_test.XXXXXX";
    // mkdtemp replaces the XXXXXX suffix in place with a unique name and creates that directory.
    path = ::mkdtemp(templ);
  }
  // Removes the folder together with everything the test wrote into it.
  ~TempDir() { std::filesystem::remove_all(path); }
};

void append(const std::filesystem::path& file, const std::string& text) {
  // The temporary stream is flushed and closed at the end of the statement, so the text is on disk
  // before the next query reads the file. Binary mode writes "\r\n" exactly as given.
  std::ofstream(file, std::ios::app | std::ios::binary) << text;
}

// ---------------------------------------------------------------- ordering

TEST(IssueOrder, NewestFirstComparesDigitStringsAsNumbers) {
  // `top` is the count passed to newest_first; `expected` is the comma-joined issues of its
  // result.
  struct Case {
    std::vector<std::string> issues;
    std::size_t top;
    std::string expected;
  } cases[] = {
      {{"999", "1000", "998"}, 10, "1000,999,998"},
      {{"0999", "1000"}, 10, "1000,0999"},
      {{"20240101001", "20231231099", "20240101002"}, 2, "20240101002,20240101001"},
      // Far beyond 64 bits still compares by value.
      {{"123456789012345678901234567890", "99999999999999999999999999999"},
       5,
       "123456789012345678901234567890,99999999999999999999999999999"},
      // Texts that are not numbers sort below every number.
      {{"abc", "12x", "", "5"}, 10, "5,abc,12x,"},
      {{"1", "2"}, 0, ""},
  };
  // Every case uses NULL texts, since only the order of issues is checked. "0999" is 999 as a
  // number and sorts below "1000". In "5,abc,12x,", "5" is the only number; the three non-numbers
  // follow in descending plain-text order, ending with the empty issue.
  for (const auto& c : cases) {
    std::vector<Draw> draws;
    for (const auto& i : c.issues) draws.push_back({i, std::nullopt});
    EXPECT_EQ(issues_of(velmora::tds::newest_first(draws, c.top)), c.expected) << c.expected;
  }
}

// ---------------------------------------------------------------- login

TEST(Login, ChecksNameAndPasswordAndCanRefuseAll) {
  // One server serves every case; each case makes exactly one login attempt.
  TdsServer server(config_at(200));
  struct Case {
    const char* what;
    bool refuse_all;
    std::string user;
    std::string password;
    bool ok;
  } cases[] = {
      {"right login", false, kLogin, kPassword, true},
      {"login name in other case", false, "READER", kPassword, true},
      {"wrong password", false, kLogin, "secr3t!pw", false},
      {"empty password", false, kLogin, "", false},
      {"unknown login", false, "someone", kPassword, false},
      {"refuse-logins fault", true, kLogin, kPassword, false},
  };
  std::uint64_t accepted = 0, refused = 0;
  for (const auto& c : cases) {
    // The fault is switched per case, so only the last case runs with refuse_logins on.
    server.set_refuse_logins(c.refuse_all);
    Client client;
    EXPECT_EQ(client.connect(endpoint(200), c.user, c.password), c.ok) << c.what;
    if (c.ok) {
      ++accepted;
      EXPECT_TRUE(client.run(kTop5).ok) << c.what;
    } else {
      ++refused;
      // Every refusal carries native error 18456. The SQLSTATE class is left to the driver's
      // mapping, so authorization (28), syntax/access (42) and connection (08) classes are all
      // accepted.
      EXPECT_TRUE(has_native(client.connect_diags(), 18456)) << c.what;
      EXPECT_TRUE(has_state(client.connect_diags(), "28") ||
                  has_state(client.connect_diags(), "42") ||
                  has_state(client.connect_diags(), "08"))
          << c.what;
    }
  }
  EXPECT_EQ(server.counters().logins_accepted, accepted);
  EXPECT_EQ(server.counters().logins_refused, refused);
}

TEST(Login, RefusesADatabaseItDoesNotServe) {
  ServerConfig config = config_at(213, {{"1", "a"}});
  // Set explicitly to the same value as the default, so that the cases below read against a
  // visible name.
  config.database = "ondl_tarvis";
  TdsServer server(config);
  struct Case {
    std::string database;  // empty: the login names none
    std::string password;
    bool ok;
    bool unknown_database;  // refused with error 4060
  } cases[] = {
      {"ondl_tarvis", kPassword, true, false},
      {"ONDL_Tarvis", kPassword, true, false},
      {"", kPassword, true, false},
      {"master", kPassword, false, true},
      {"ondl_tarvi", kPassword, false, true},
      // The credentials are checked first: no word about the database.
      {"master", "wrong", false, false},
  };
  // The connect passes the case's database, where empty means none is named.
  for (const auto& c : cases) {
    const std::string what = c.database + " / " + c.password;
    Client client;
    EXPECT_EQ(client.connect(endpoint(213), kLogin, c.password, 5, "", c.database), c.ok) << what;
    if (c.ok) {
      EXPECT_TRUE(client.run(kTop5).ok) << what;
    } else {
      // 4060 appears only when the credentials were right. 18456 appears in every refusal,
      // including those for an unknown database.
      EXPECT_EQ(has_native(client.connect_diags(), 4060), c.unknown_database) << what;
      EXPECT_TRUE(has_native(client.connect_diags(), 18456)) << what;
    }
  }
  // Three cases log in and three are refused, and each case makes one attempt.
  EXPECT_EQ(server.counters().logins_accepted, 3u);
  EXPECT_EQ(server.counters().logins_refused, 3u);
}

// ---------------------------------------------------------------- results

TEST(Select, NewestRowsFirstWithNullsAndChineseIntact) {
  // The draws are deliberately unordered. The expected order is numeric and descending, so "0997"
  // (997) comes last. NULL, the empty text and the Chinese text must come back distinct and
  // unchanged.
  std::vector<Draw> draws = {
      {"999", "01,02,03,04,05,06,07,08,09,10"},
      {"1000", "中文 开奖 ✓"},
      {"1001", std::nullopt},
      {"1002", ""},
      {"998", "10,09,08,07,06,05,04,03,02,01"},
      {"1003", "ascii"},
      {"0997", "lead zero"},
  };
  TdsServer server(config_at(201, draws));
  Client client;
  ASSERT_TRUE(client.connect(endpoint(201)));

  const Result all = client.run(kTop500);
  ASSERT_TRUE(all.ok);
  const std::vector<Draw> expected = {
      {"1003", "ascii"},
      {"1002", ""},
      {"1001", std::nullopt},
      {"1000", "中文 开奖 ✓"},
      {"999", "01,02,03,04,05,06,07,08,09,10"},
      {"998", "10,09,08,07,06,05,04,03,02,01"},
      {"0997", "lead zero"},
  };
  EXPECT_EQ(all.rows, expected);

  const Result top5 = client.run(kTop5);
  ASSERT_TRUE(top5.ok);
  EXPECT_EQ(top5.rows, std::vector<Draw>(expected.begin(), expected.begin() + 5));

  // Any TOP n and any spelling of the blanks and letter case.
  const Result top2 =
      client.run("select\ttop 2 * FROM TAB_BJPK10\n ORDER BY tab_bjpk10.LS_ISSUE DESC");
  ASSERT_TRUE(top2.ok);
  EXPECT_EQ(issues_of(top2.rows), "1003,1002");
  // Each of the three SELECTs is counted once, whatever its TOP value.
  EXPECT_EQ(server.counters().queries_answered, 3u);
}

TEST(Select, ManyRowsSpanSeveralPackets) {
  // 500 rows of about 120 bytes each need many 4096-byte packets.
  std::vector<Draw> draws;
  // The issues run from 20240001 to 20240600, and draws[i-1] holds 20240000+i.
  for (int i = 1; i <= 600; ++i)
    draws.push_back(
        {std::to_string(20240000 + i), "第" + std::to_string(i) + "期 " + std::string(40, 'x')});
  TdsServer server(config_at(202, draws));
  Client client;
  ASSERT_TRUE(client.connect(endpoint(202)));
  const Result r = client.run(kTop500);
  ASSERT_TRUE(r.ok);
  ASSERT_EQ(r.rows.size(), 500u);
  // The newest 500 run from 20240600 (draws.back()) down to 20240101, which is draws[100] because
  // 600 − 500 + 1 = 101.
  EXPECT_EQ(r.rows.front(), draws.back());
  EXPECT_EQ(r.rows.back(), draws[100]);

  // Closing the statement with rows unread makes FreeTDS cancel with an
  // attention after the whole answer was sent; the acknowledgement must
  // keep the connection in step.
  for (int i = 0; i < 3; ++i) {
    // Stops after 3 rows and frees the statement with 497 rows unread. This is repeated three
    // times so that every cancel must have been acknowledged for the next query to line up.
    const Result part = client.run(kTop500, 0, false, 3);
    ASSERT_TRUE(part.ok);
    EXPECT_EQ(part.rows.size(), 3u);
  }
  // The rows must equal the first five of the full answer, so no leftover of the cancelled results
  // is read as rows.
  const Result after = client.run(kTop5);
  ASSERT_TRUE(after.ok);
  EXPECT_EQ(after.rows, std::vector<Draw>(r.rows.begin(), r.rows.begin() + 5));
}

TEST(Select, DrawsFileIsReadAgainForEveryQuery) {
  TempDir dir;
  const auto file = dir.path / "draws.tsv";
  // A TAB with nothing after it is the empty text, a line without a TAB a
  // NULL one. Malformed lines are served as they are: a text issue, a CRLF
  // line end, a blank line.
  append(file, "100\t1,2,3\n101\t\nno-tab-line\n\nabc\tx\n102\t中文\r\n");
  ServerConfig config = config_at(203);
  config.draws_file = file;
  TdsServer server(config);
  Client client;
  ASSERT_TRUE(client.connect(endpoint(203)));

  // The file gives these rows: 100; 101 with the empty text; no-tab-line with NULL; the blank line
  // skipped; abc; and 102 with its CR dropped. Numbers come first, descending, then the
  // non-numbers descending as text, so "no-tab-line" comes before "abc".
  Result r = client.run(kTop500);
  ASSERT_TRUE(r.ok);
  const std::vector<Draw> expected = {
      {"102", "中文"}, {"101", ""}, {"100", "1,2,3"}, {"no-tab-line", std::nullopt}, {"abc", "x"},
  };
  EXPECT_EQ(r.rows, expected);

  // The new line is served by the next query without a restart. TOP 5 of the six rows leaves "abc"
  // out.
  append(file, "103\tnew\n");
  r = client.run(kTop5);
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(issues_of(r.rows), "103,102,101,100,no-tab-line");

  // Switching to draws in memory at run time.
  server.set_draws({{"7", "mem"}});
  // After set_draws, the file is no longer consulted.
  r = client.run(kTop5);
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.rows, (std::vector<Draw>{{"7", "mem"}}));

  // A missing file is a missing table: an error, and the connection goes on.
  server.set_draws_file(dir.path / "gone.tsv");
  // A missing file fails only this statement, with a class-42 state; the connection keeps working
  // once the file is set again.
  r = client.run(kTop5);
  EXPECT_FALSE(r.ok);
  EXPECT_TRUE(has_state(r.diags, "42"));
  server.set_draws_file(file);
  EXPECT_TRUE(client.run(kTop5).ok);
}

// Each version runs on a fresh connection. The rows and a commit under autocommit off must come
// out the same on every version.
TEST(Select, EveryTdsVersionReadsTheSameRows) {
  const std::vector<Draw> draws = {{"2", std::nullopt}, {"1", "中文"}, {"3", ""}};
  TdsServer server(config_at(204, draws));
  for (const char* version : {"7.0", "7.1", "7.2", "7.3", "7.4"}) {
    Client client;
    ASSERT_TRUE(client.connect(endpoint(204), kLogin, kPassword, 5,
                               std::string("TDS_Version=") + version + ";"))
        << version;
    const Result r = client.run(kTop500);
    ASSERT_TRUE(r.ok) << version;
    EXPECT_EQ(r.rows, (std::vector<Draw>{{"3", ""}, {"2", std::nullopt}, {"1", "中文"}}))
        << version;
    EXPECT_TRUE(client.end_transaction(SQL_COMMIT)) << version;
  }
}

// ---------------------------------------------------------------- other statements

TEST(Statements, SessionStatementsSucceedOthersFailAndTheConnectionGoesOn) {
  TdsServer server(config_at(205, {{"1", "a"}}));
  Client client;
  ASSERT_TRUE(client.connect(endpoint(205)));
  struct Case {
    std::string sql;
    bool prepare;
    bool ok;
  };
  // Session statements succeed. Any other SELECT, a DELETE, and a prepared statement with a
  // parameter (which FreeTDS sends as an RPC) fail.
  std::vector<Case> cases = {
      {"SET TEXTSIZE 2147483647", false, true},
      {"set transaction isolation level read committed", false, true},
      {"USE ondl_tarvis", false, true},
      {"BEGIN TRANSACTION", false, true},
      {"COMMIT", false, true},
      {"ROLLBACK TRAN", false, true},
      {"SELECT 1", false, false},
      {"SELECT * FROM tab_bjpk10", false, false},
      {"DELETE FROM tab_bjpk10", false, false},
      {"SELECT TOP 5 * From tab_bjpk10 where ls_issue > ?", true, false},  // sent as RPC
  };
  // A statement longer than one packet arrives in pieces.
  cases.push_back({"SELECT '" + std::string(5000, 'x') + "'", false, false});
  // Both 5000-character statements exceed a 4096-byte packet even before their UTF-16 encoding
  // doubles their size. The SET succeeding shows that the pieces are joined before the statement
  // is judged.
  cases.push_back({"SET ANSI_NULLS ON -- " + std::string(5000, 'y'), false, true});
  for (const auto& c : cases) {
    const Result r = client.run(c.sql, 0, c.prepare);
    const std::string what = c.sql.substr(0, 60);
    EXPECT_EQ(r.ok, c.ok) << what;
    if (!c.ok) {
      EXPECT_TRUE(has_state(r.diags, "42")) << what;
    }
    // The client must stay in step: the next real query still works.
    const Result next = client.run(kTop5);
    EXPECT_TRUE(next.ok) << "after " << what;
    EXPECT_EQ(issues_of(next.rows), "1") << "after " << what;
  }
  // With autocommit off, FreeTDS ends transactions with manager requests.
  EXPECT_TRUE(client.end_transaction(SQL_COMMIT));
  // Both a commit and a rollback must succeed, and the connection must stay alive and usable
  // afterwards.
  EXPECT_TRUE(client.end_transaction(SQL_ROLLBACK));
  EXPECT_TRUE(client.run(kTop5).ok);
  EXPECT_FALSE(client.dead());
}

// ---------------------------------------------------------------- faults

TEST(Faults, DropAfterNClosesTheConnectionOnTheNextSelectOnce) {
  // Two SELECTs are answered, and the third draw SELECT over all connections is dropped.
  ServerConfig config = config_at(206, {{"1", "a"}});
  config.faults.drop_after = 2;
  TdsServer server(config);
  Client a, b;
  ASSERT_TRUE(a.connect(endpoint(206)));
  ASSERT_TRUE(b.connect(endpoint(206)));
  // SELECTs count across connections; other statements do not count.
  EXPECT_TRUE(a.run(kTop5).ok);
  // A non-SELECT on b does not move the count.
  EXPECT_TRUE(b.run("SET NOCOUNT ON").ok);
  EXPECT_TRUE(b.run(kTop5).ok);
  // This is the third SELECT (a's first, b's first, now this one), so its connection is closed
  // without an answer.
  const Result third = a.run(kTop5);
  EXPECT_FALSE(third.ok);
  EXPECT_FALSE(third.diags.empty());
  EXPECT_TRUE(a.dead());

  // The fault fired once; the other connection is served again.
  EXPECT_TRUE(b.run(kTop5).ok);
  // The three answered are a's first, b's first, and b's after the fault disarmed itself.
  EXPECT_EQ(server.counters().queries_answered, 3u);

  // Armed at run time, counting starts then.
  server.set_drop_after(0);
  // With 0, no further SELECT is answered, so b's next one closes b's connection.
  EXPECT_FALSE(b.run(kTop5).ok);
  EXPECT_TRUE(b.dead());
}

TEST(Faults, DropAllConnectionsBreaksIdleConnections) {
  TdsServer server(config_at(207, {{"1", "a"}}));
  Client a, b;
  ASSERT_TRUE(a.connect(endpoint(207)));
  ASSERT_TRUE(b.connect(endpoint(207)));
  EXPECT_EQ(server.counters().connections_open, 2u);

  // Both connections are idle, so each client notices the closed socket only at its next
  // statement.
  server.drop_all_connections();
  for (Client* c : {&a, &b}) {
    EXPECT_FALSE(c->run(kTop5).ok);
    EXPECT_TRUE(c->dead());
  }
  // The listener stays open, so a new connection is served as usual.
  Client fresh;
  ASSERT_TRUE(fresh.connect(endpoint(207)));
  EXPECT_TRUE(fresh.run(kTop5).ok);
}

TEST(Faults, StalledServerMakesTheLoginTimeOut) {
  ServerConfig config = config_at(208);
  config.faults.stall = true;
  TdsServer server(config);
  // With no version given FreeTDS also tries TDS 5.0 after 7.4 timed out.
  for (const char* extra : {"TDS_Version=7.4;", ""}) {
    // The server stalls from the start, so no prelogin or login is ever answered. The login
    // time-out is 2 seconds.
    Client client;
    // Running the connect asynchronously lets a login that hangs fail the wait below instead of
    // blocking the test.
    auto attempt = std::async(std::launch::async, [&] {
      return client.connect(endpoint(208), kLogin, kPassword, 2, extra);
    });
    ASSERT_EQ(attempt.wait_for(15s), std::future_status::ready)
        << "login did not time out: " << extra;
    EXPECT_FALSE(attempt.get());
    // Either a time-out (HYT00) or a connection failure (class 08), depending on where the driver
    // gave up.
    EXPECT_TRUE(has_state(client.connect_diags(), "HYT00") ||
                has_state(client.connect_diags(), "08"))
        << extra;
  }
  // No login got through while the server was stalled.
  EXPECT_EQ(server.counters().logins_accepted, 0u);
}

TEST(Faults, StallAfterLoginMakesTheQueryTimeOutAndTheConnectionSurvives) {
  TdsServer server(config_at(209, {{"1", "a"}}));
  Client client;
  ASSERT_TRUE(client.connect(endpoint(209)));
  // The stall applies from the next message on, so the established login is unaffected and only
  // the query is left unanswered.
  server.set_stall(true);
  // A 1-second query time-out makes the driver send an attention, which a stalling server still
  // acknowledges.
  auto attempt = std::async(std::launch::async, [&] { return client.run(kTop5, 1); });
  ASSERT_EQ(attempt.wait_for(10s), std::future_status::ready) << "query did not time out";
  const Result r = attempt.get();
  EXPECT_FALSE(r.ok);
  EXPECT_TRUE(has_state(r.diags, "HYT00"));

  // The attention was acknowledged, so the connection is still in step.
  server.set_stall(false);
  // With the stall cleared, the same connection answers within a 5-second time-out, which proves
  // the attention exchange left it in step.
  const Result next = client.run(kTop5, 5);
  EXPECT_TRUE(next.ok);
  EXPECT_EQ(issues_of(next.rows), "1");
}

TEST(Faults, FreezeAnswersNothingNotEvenTheCancel) {
  TdsServer server(config_at(214, {{"1", "a"}}));
  Client client;
  ASSERT_TRUE(client.connect(endpoint(214)));
  ASSERT_TRUE(client.run(kTop5).ok);
  // From now on no message is answered, and nothing is read after the held one, not even the
  // cancel.
  server.set_freeze(true);
  // The 20-second bound leaves room for the driver's wait for a cancel acknowledgement that never
  // comes.
  auto attempt = std::async(std::launch::async, [&] { return client.run(kTop5, 1); });
  ASSERT_EQ(attempt.wait_for(20s), std::future_status::ready) << "query did not time out";
  const Result r = attempt.get();
  EXPECT_FALSE(r.ok);
  EXPECT_TRUE(has_state(r.diags, "HYT00"));
  // No acknowledgement of the cancel came, so the driver gave the connection up.
  EXPECT_TRUE(client.dead());

  // A frozen server lets nobody log in either. (The version is fixed: left
  // to choose, FreeTDS retries with TDS 5.0 and waits for that for ever.)
  Client late;
  // TDS 7.4 is fixed and the login time-out is 1 second, so the attempt ends instead of falling
  // back to TDS 5.0.
  auto login = std::async(std::launch::async, [&] {
    return late.connect(endpoint(214), kLogin, kPassword, 1, "TDS_Version=7.4;");
  });
  ASSERT_EQ(login.wait_for(20s), std::future_status::ready) << "login did not time out";
  EXPECT_FALSE(login.get());

  // Thawed, it serves again.
  server.set_freeze(false);
  // After the thaw, a new connection logs in and reads the row.
  Client fresh;
  ASSERT_TRUE(fresh.connect(endpoint(214)));
  EXPECT_EQ(issues_of(fresh.run(kTop5).rows), "1");
  // The test expects two accepted logins over the whole run.
  EXPECT_EQ(server.counters().logins_accepted, 2u);
}

// ---------------------------------------------------------------- other clients

// Runs a command with `input` on its stdin and returns its stdout.
std::string run_with_input(const std::string& command, const std::string& input, int& status) {
  // The input goes through a file in a scratch folder, which is removed on return after pclose has
  // waited for the command.
  TempDir dir;
  const auto in = dir.path / "in.txt";
  std::ofstream(in) << input;
  std::string out;
  // 2>&1 merges the command's stderr into the captured stdout.
  FILE* pipe = ::popen((command + " < " + in.string() + " 2>&1").c_str(), "r");
  if (!pipe) {
    status = -1;
    return out;
  }
  char buf[4096];
  while (const std::size_t n = std::fread(buf, 1, sizeof buf, pipe)) out.append(buf, n);
  // pclose returns the raw wait status (0 for exit 0), or -1 if popen failed.
  status = ::pclose(pipe);
  return out;
}

bool on_path(const std::string& program) {
  // `command -v` exits 0 only when the shell can find the program.
  return std::system(("command -v " + program + " >/dev/null 2>&1").c_str()) == 0;
}

TEST(OtherClients, TsqlLogsInAndReadsTheTable) {
  // The test is skipped rather than failed on a machine without tsql.
  if (!on_path("tsql")) GTEST_SKIP() << "tsql is not installed";
  TdsServer server(config_at(210, {{"20240001", "05,06"}, {"20240002", std::nullopt}}));
  int status = 0;
  // TDSVER fixes the protocol version, and `timeout 20` stops a hung tsql. "go" sends the batch
  // and "exit" ends the session.
  const std::string out =
      run_with_input(std::string("TDSVER=7.4 timeout 20 tsql -H ") + address(210) + " -p 1568 -U " +
                         kLogin + " -P '" + kPassword + "'",
                     std::string(kTop5) + "\ngo\nexit\n", status);
  EXPECT_EQ(status, 0) << out;
  EXPECT_NE(out.find("ls_issue"), std::string::npos) << out;
  const auto newer = out.find("20240002");
  // tsql separates columns with a tab, so the older row appears as issue, tab, text.
  const auto older = out.find("20240001\t05,06");
  EXPECT_NE(older, std::string::npos) << out;
  // The newest draw must be printed first. If it were missing, find would return npos and this
  // check would fail.
  EXPECT_LT(newer, older) << out;
  EXPECT_EQ(server.counters().logins_accepted, 1u);
}

TEST(Executable, ServesAFileWithThePasswordFromTheEnvironmentAndStopsOnSigterm) {
  TempDir dir;
  const auto draws = dir.path / "draws.tsv";
  append(draws, "1\tone\n2\ttwo\n");
  const auto out_file = dir.path / "out.txt";

  // The password travels in the environment only.
  const std::string secret = std::string("TDS_TEST_SECRET=") + kPassword;
  // Port 0 asks for any free port, and the password reaches the server only by naming the
  // environment variable.
  const char* argv[] = {TDS_SERVER_EXE, "--address", "127.0.0.211",    "--port",          "0",
                        "--login",      kLogin,      "--password-env", "TDS_TEST_SECRET", "--draws",
                        draws.c_str(),  nullptr};
  // execve with this envp replaces the whole environment, so the secret is the only variable the
  // server sees.
  const char* envp[] = {secret.c_str(), nullptr};
  velmora::test::Child server([&] {
    // O_CLOEXEC closes the original descriptor at exec, while the dup2 copy on stdout stays open.
    // If either call fails, the child returns 127.
    const int out = ::open(out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (out < 0 || ::dup2(out, STDOUT_FILENO) < 0) return 127;
    ::execve(TDS_SERVER_EXE, const_cast<char* const*>(argv), const_cast<char* const*>(envp));
    return 127;
  });
  ASSERT_TRUE(server.started());

  // The chosen port is announced on the first line.
  std::string line;
  // Polls for up to 200 × 50 ms, which is 10 seconds.
  for (int i = 0; i < 200; ++i) {
    std::this_thread::sleep_for(50ms);
    std::ifstream in(out_file);
    // getline sets eof when no newline followed, so a line still being written is thrown away and
    // read again later.
    if (std::getline(in, line) && !in.eof()) break;  // a whole line
    line.clear();
  }
  const std::string prefix = "listening on 127.0.0.211:";
  ASSERT_TRUE(line.starts_with(prefix)) << line;
  const std::string port = line.substr(prefix.size());
  // The announced port is the one actually bound, never the requested 0.
  EXPECT_NE(port, "0");

  Client client;
  ASSERT_TRUE(client.connect("127.0.0.211," + port));
  const Result r = client.run(kTop5);
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(issues_of(r.rows), "2,1");

  // SIGTERM must end the server with exit status 0 within 10 seconds.
  server.signal(SIGTERM);
  EXPECT_EQ(server.ended(10s), "exit status 0");
}

TEST(Executable, RejectsAPasswordOnTheCommandLineAndBadSettings) {
  ::unsetenv("TDS_TEST_UNSET_VARIABLE");
  // `timeout 10` ends a server that started by mistake; timeout's own exit status would then fail
  // the case.
  const std::string start =
      std::string("timeout 10 ") + TDS_SERVER_EXE + " --address 127.0.0.212 --login reader ";
  // `status` is the expected exit code: 2 for bad settings, 1 for a draws file that cannot be
  // read.
  struct Case {
    std::string args;
    int status;
  } cases[] = {
      {"--password Secr3t", 2},
      {"--password-env TDS_TEST_UNSET_VARIABLE", 2},
      {"--password-file /nonexistent/password", 2},
      {"--password-env HOME --drop-after many", 2},
      {"--password-env HOME --draws /nonexistent/draws.tsv", 1},
  };
  for (const auto& c : cases) {
    // HOME is used only as a variable that is set, and its value serves as the password. That gets
    // past the password check, so the later setting decides the exit code.
    const int status = std::system((start + c.args + " >/dev/null 2>&1").c_str());
    // A killed or signalled process fails here before its exit code is compared.
    ASSERT_TRUE(WIFEXITED(status)) << c.args;
    EXPECT_EQ(WEXITSTATUS(status), c.status) << c.args;
  }
}

TEST(Executable, HelpPrintsTheUsageOnStandardOutputAndSucceeds) {
  // Includes -h after another option, which must still print the usage.
  for (const std::string args : {"--help", "-h", "--address 127.0.0.213 -h"}) {
    const std::string run = std::string("timeout 10 ") + TDS_SERVER_EXE + " " + args;
    int status = -1;
    // stderr is discarded inside the parentheses, so `out` is stdout only. rfind with position 0
    // tests that the output begins with the usage line.
    const std::string out = run_with_input("(" + run + " 2>/dev/null)", "", status);
    EXPECT_EQ(out.rfind("usage: tds_server --address ADDR", 0), 0u) << args << ": " << out;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << args << ": " << status;
    // Here stdout is discarded and the outer 2>&1 captures stderr, which must be empty.
    EXPECT_EQ(run_with_input("(" + run + " >/dev/null)", "", status), "") << args;
  }
}

}  // namespace
