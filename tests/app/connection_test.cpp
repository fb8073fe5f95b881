// gf_co_nn_ect against our TDS server through the real FreeTDS driver.
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <thread>

#include "app/draw_feed.h"
#include "app_fixture.h"
#include "runtime/grid.h"

namespace apptest {
namespace {

using ConnectionTest = AppTest;

const std::string kNativeOptions =
    "Database='ondl_tarvis',ProviderString='database=ondl_tarvis',TimeOut=20,"
    "ConnectOption='SQL_DRIVER_CONNECT,SQL_DRIVER_NOPROMPT";

std::string oledb_options(const std::string& address) {
  return "PROVIDER='SQLOLEDB',DATASOURCE='" + address +
         ",1568',PROVIDERSTRING='database=ondl_tarvis',"
         "ConnectOption='SQL_DRIVER_CONNECT,SQL_DRIVER_NOPROMPT";
}

// md5sum's digest of a text; the OLE DB options text holds the server's address, which is
// chosen afresh for every run.
std::string md5sum(const std::string& text) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned n = 0;
  EXPECT_EQ(EVP_Digest(text.data(), text.size(), md, &n, EVP_md5(), nullptr), 1);
  std::string hex;
  for (unsigned i = 0; i < n; ++i) {
    hex += "0123456789abcdef"[md[i] >> 4];
    hex += "0123456789abcdef"[md[i] & 15];
  }
  return hex;
}

const std::string kTop5 = " SELECT TOP 5  *  From tab_bjpk10 order by tab_bjpk10.ls_issue desc ";

TEST_F(ConnectionTest, EachInterfaceConnectsAndKeepsItsOptionsText) {
  // The digests are md5sum's of the options texts.
  struct Case {
    int n;
    std::string first6;
    bool password_from_env;
  };
  for (const Case& c : {Case{10, "1", false}, Case{11, " 1 ", true}, Case{12, "0", false}}) {
    SCOPED_TRACE("first6 \"" + c.first6 + "\"");
    TdsServer& server = start_server(c.n, make_draws(2024001, 7));
    write_settings(address(c.n), c.first6);
    if (c.password_from_env)
      setenv("VELMORA_DB_PASSWORD", kPassword.c_str(), 1);
    else
      write_password_file(kPassword);
    gf_read_connection_settings();

    ASSERT_TRUE(connect()) << tr_sql->sqlerrtext;
    EXPECT_TRUE(boxes_.empty());
    EXPECT_TRUE(exits_.empty());
    EXPECT_EQ(tr_sql->sqlcode, 0);
    const bool native = c.first6 != "0";
    EXPECT_EQ(tr_sql->dbparm, native ? kNativeOptions : oledb_options(address(c.n)));
    EXPECT_EQ(tr_sql->servername, native ? address(c.n) + ",1568" : "");
    EXPECT_EQ(tr_sql->dbms, "OLE DB@@@@@@@@@@");
    EXPECT_EQ(tr_sql->logpass, "***************");
    EXPECT_EQ(tr_sql->logid, "koubctqvzbcain_jlh");
    EXPECT_FALSE(tr_sql->autocommit);
    EXPECT_EQ(tr_sql->lock, "RC");
    EXPECT_EQ(str_property.dbparm,
              native ? "a8da7bfa54d338ed8410936f1aadc325" : md5sum(oledb_options(address(c.n))));

    const auto rows = tr_sql->select_rows(kTop5);
    ASSERT_TRUE(rows.has_value()) << tr_sql->sqlerrtext;
    ASSERT_EQ(rows->size(), 5u);
    EXPECT_EQ((*rows)[0][0], "2024007");
    EXPECT_EQ(server.counters().logins_accepted, 1u);

    tr_sql.reset();
    server_.reset();
    unsetenv("VELMORA_DB_PASSWORD");
    fs::remove(app_dir() / "password");
  }
}

TEST_F(ConnectionTest, First6WithoutAnInterfaceEndsTheProgram) {
  TdsServer& server = start_server(13, make_draws(1, 5));
  struct Case {
    std::string name;
    std::optional<std::string> first6;
    bool remove_file;
  };
  for (const Case& c :
       {Case{"01", "01", false}, Case{"2", "2", false}, Case{"empty", "", false},
        Case{"missing key", std::nullopt, false}, Case{"missing file", "1", true}}) {
    SCOPED_TRACE(c.name);
    boxes_.clear();
    exits_.clear();
    configure(13, c.first6);
    if (c.remove_file) fs::remove(app_dir() / "system.ini");

    EXPECT_FALSE(connect());
    expect_connection_failure();
  }
  EXPECT_EQ(server.counters().logins_accepted, 0u);
}

// A start without its connection settings names the file and what belongs in it; the failure
// message stays as it is.
TEST_F(ConnectionTest, AStartWithoutReadableSettingsNamesTheFile) {
  const fs::path path = app_dir() / "system.ini";
  for (const bool folder : {false, true}) {
    SCOPED_TRACE(folder ? "a folder in its place" : "missing");
    boxes_.clear();
    exits_.clear();
    write_password_file(kPassword);
    if (folder) fs::create_directory(path);
    testing::internal::CaptureStderr();
    gf_read_connection_settings();
    EXPECT_FALSE(connect());
    const std::string err = testing::internal::GetCapturedStderr();
    expect_connection_failure();
    EXPECT_NE(err.find("velmora: cannot read the connection settings " + path.string() + " (" +
                       (folder ? "not a regular file" : "No such file or directory") + ")"),
              std::string::npos)
        << err;
    EXPECT_NE(err.find("  first6=1\n  [connection]\n  server="), std::string::npos) << err;
    fs::remove(path);
  }
}

TEST_F(ConnectionTest, LoginFailuresEndTheProgramWithoutShowingThePassword) {
  const auto owner = fs::perms::owner_read | fs::perms::owner_write;
  struct Case {
    std::string name;
    int n;
    bool serve;
    std::optional<std::string> password_file;  // nullopt: no password anywhere
    fs::perms mode;
    bool reaches_server;  // a login attempt arrives
    bool names_file;      // a line on standard error names the password file
  };
  for (const Case& c : {
           Case{"wrong password", 14, true, "not" + kPassword, owner, true, false},
           Case{"nothing listening", 15, false, kPassword, owner, true, false},
           Case{"password file readable by others", 16, true, kPassword,
                owner | fs::perms::group_read | fs::perms::others_read, false, true},
           Case{"password file open to the group", 19, true, kPassword,
                owner | fs::perms::group_write, false, true},
           Case{"no password anywhere", 20, true, std::nullopt, owner, false, true},
           // Would end the password item early and add one of its own.
           Case{"password holding };", 21, true, "x};DATABASE={master", owner, false, false},
       }) {
    SCOPED_TRACE(c.name);
    boxes_.clear();
    exits_.clear();
    if (c.serve) start_server(c.n, make_draws(1, 5));
    write_settings(address(c.n));
    if (c.password_file) write_password_file(*c.password_file, c.mode);
    gf_read_connection_settings();

    testing::internal::CaptureStderr();
    const bool connected = connect();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(connected);
    expect_connection_failure();
    if (c.password_file) {
      EXPECT_EQ(err.find(*c.password_file), std::string::npos);
      EXPECT_EQ(tr_sql->sqlerrtext.find(*c.password_file), std::string::npos);
    }
    if (c.names_file) {
      EXPECT_NE(err.find((app_dir() / "password").string()), std::string::npos) << err;
    }
    if (c.serve) {
      const auto seen = server_->counters();
      EXPECT_EQ(seen.logins_accepted, 0u);
      EXPECT_EQ(seen.logins_refused, c.reaches_server ? 1u : 0u);
    }
    tr_sql.reset();
    server_.reset();
    fs::remove(app_dir() / "password");
  }
}

// Under sudo -E root reads the user's configuration folder: a folder or link of the user's must
// not make it send a file that only root may read to the user's server. VELMORA_DB_PASSWORD is
// the way to give root a password there.
TEST_F(ConnectionTest, AsRootThePasswordFileIsReadOnlyWhereRootCouldWriteIt) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root";
  TdsServer& server = start_server(26, make_draws(1, 5));
  write_settings(address(26));
  gf_read_connection_settings();
  const fs::path secret = config_.root() / "secret", link = app_dir() / "password";
  std::ofstream(secret) << kPassword << "\n";
  fs::permissions(secret, fs::perms::owner_read | fs::perms::owner_write);
  struct Case {
    std::string name;
    std::vector<fs::path> users;  // given to nobody
    fs::path refused;             // named; empty where the file is read
  };
  const fs::path settings = app_dir() / "system.ini";
  for (const Case& c : {Case{"the user's folder", {app_dir(), settings, link}, app_dir()},
                        Case{"the user's link in root's folder", {link}, link},
                        Case{"root's link in root's folder", {}, {}}}) {
    SCOPED_TRACE(c.name);
    boxes_.clear();
    exits_.clear();
    fs::create_symlink(secret, link);
    for (const fs::path& path : c.users) ASSERT_EQ(::lchown(path.c_str(), 65534, 65534), 0);
    const auto before = server.counters();

    testing::internal::CaptureStderr();
    const bool connected = connect();
    const std::string err = testing::internal::GetCapturedStderr();
    if (c.refused.empty()) {
      EXPECT_TRUE(connected) << err;
      EXPECT_EQ(server.counters().logins_accepted, before.logins_accepted + 1);
    } else {
      EXPECT_FALSE(connected);
      expect_connection_failure();
      EXPECT_NE(err.find(c.refused.string() + " is not root's alone; VELMORA_DB_PASSWORD still "
                                              "works"),
                std::string::npos)
          << err;
      // Nothing was sent: no login came.
      EXPECT_EQ(server.counters().logins_accepted, before.logins_accepted);
      EXPECT_EQ(server.counters().logins_refused, before.logins_refused);
      setenv("VELMORA_DB_PASSWORD", kPassword.c_str(), 1);
      boxes_.clear();
      exits_.clear();
      EXPECT_TRUE(connect());
      unsetenv("VELMORA_DB_PASSWORD");
    }
    tr_sql.reset();
    str_property = {};
    fs::remove(link);
    for (const fs::path& path : {app_dir(), settings}) ASSERT_EQ(::chown(path.c_str(), 0, 0), 0);
  }
}

TEST_F(ConnectionTest, PasswordOrSettingsThatAreNoRegularFileFailWithoutBlocking) {
  // A FIFO that blocked would hang the whole run: end it instead.
  ::alarm(60);
  TdsServer& server = start_server(22, make_draws(1, 5));
  struct Case {
    std::string name;
    std::string file;  // in the configuration folder
    bool fifo;         // else a folder
  };
  for (const Case& c : {Case{"password as a FIFO", "password", true},
                        Case{"password as a folder", "password", false},
                        Case{"system.ini as a FIFO", "system.ini", true}}) {
    SCOPED_TRACE(c.name);
    boxes_.clear();
    exits_.clear();
    configure(22);
    const fs::path path = app_dir() / c.file;
    fs::remove(path);
    if (c.fifo) {
      ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    } else {
      fs::create_directory(path);
    }

    testing::internal::CaptureStderr();
    const bool connected = connect();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(connected);
    expect_connection_failure();
    EXPECT_NE(err.find(path.string()), std::string::npos) << err;
    EXPECT_NE(err.find("not a regular file"), std::string::npos) << err;
    fs::remove(path);
  }
  EXPECT_EQ(server.counters().logins_accepted, 0u);
  ::alarm(0);
}

TEST_F(ConnectionTest, StallingServerFailsWithinItsTimeout) {
  rt::Transaction::set_test_timeouts(2, 2);
  start_server(17).set_stall(true);
  configure(17);
  EXPECT_FALSE(connect());
  expect_connection_failure();
}

TEST_F(ConnectionTest, AServerThatDoesNotServeTheDatabaseEndsTheProgram) {
  // Each interface names the database its own way; neither may fall back on another one.
  for (const std::string first6 : {"1", "0"}) {
    SCOPED_TRACE("first6 " + first6);
    boxes_.clear();
    exits_.clear();
    velmora::tds::ServerConfig config;
    config.address = address(24);
    config.login = kLogin;
    config.password = kPassword;
    config.database = "ondl_archive";
    server_ = std::make_unique<TdsServer>(config);
    configure(24, first6);
    EXPECT_FALSE(connect());
    expect_connection_failure();
    EXPECT_EQ(server_->counters().logins_refused, 1u);
    tr_sql.reset();
    server_.reset();
  }
}

TEST_F(ConnectionTest, AFrozenServerFailsTheRefreshAndTheNextInstantConnectsAnew) {
  using namespace std::chrono_literals;
  rt::Transaction::set_test_timeouts(2, 2);
  TdsServer& server = start_server(22, make_draws(1, 5));
  configure(22);
  ASSERT_TRUE(connect());
  app::DrawFeed feed;
  feed.bind();
  rt::Grid& dw_2 = feed.dw_2();
  dw_2.setsqlselect(kTop5);
  ASSERT_EQ(dw_2.retrieve(), 5);

  // Stopped like a process: not even the cancel that follows the time-out is acknowledged.
  server.set_freeze(true);
  auto refresh = std::async(std::launch::async, [&] { return dw_2.retrieve(); });
  const bool returned = refresh.wait_for(30s) == std::future_status::ready;
  server.set_freeze(false);  // lets a retrieve that still waits end, should it come to that
  ASSERT_TRUE(returned) << "the refresh waits for the frozen server";
  EXPECT_EQ(refresh.get(), -1);
  ASSERT_TRUE(tr_sql->sqlcode.has_value());
  EXPECT_NE(*tr_sql->sqlcode, 0);
  // The connection the driver gave up is closed, never used again.
  EXPECT_FALSE(tr_sql->connected());

  // The server answers again; the next refresh instant connects anew and loads.
  long retrieved = 0;
  feed.at_refresh_instant([&] { retrieved = dw_2.retrieve(); });
  EXPECT_EQ(retrieved, 5);
  EXPECT_EQ(tr_sql->sqlcode, 0);
  EXPECT_TRUE(boxes_.empty());

  // Closing a connection asks nothing of the server, so a frozen one cannot hold it up.
  server.set_freeze(true);
  auto closing = std::async(std::launch::async, [&] { tr_sql.reset(); });
  const bool closed = closing.wait_for(30s) == std::future_status::ready;
  server.set_freeze(false);
  EXPECT_TRUE(closed) << "closing waits for the frozen server";
}

TEST_F(ConnectionTest, ACellLongerThanOneReadComesWhole) {
  // The client reads a cell 511 UTF-16 units at a time; a character outside the BMP stands
  // across the first border.
  std::string text;
  for (int i = 0; i < 1500; ++i)
    text += i == 510 ? "𠀀" : i % 3 == 0 ? "号" : std::string(1, static_cast<char>('0' + i % 10));
  start_server(23, {{"1", text}, {"2", ""}, {"3", std::nullopt}});
  configure(23);
  ASSERT_TRUE(connect());
  const auto rows = tr_sql->select_rows(kTop5);
  ASSERT_TRUE(rows.has_value()) << tr_sql->sqlerrtext;
  ASSERT_EQ(rows->size(), 3u);
  EXPECT_EQ((*rows)[2][1], text);
  EXPECT_EQ((*rows)[1][1], "");
  EXPECT_EQ((*rows)[0][1], std::nullopt);
}

TEST_F(ConnectionTest, ReconnectionMovesTheFeedsGridsToTheNewConnection) {
  TdsServer& server = start_server(18, make_draws(1, 5));
  configure(18, "0");
  ASSERT_TRUE(connect());
  app::DrawFeed feed;
  feed.bind();
  rt::Grid& dw_1 = feed.dw_1();
  dw_1.setsqlselect(kTop5);

  // The connection breaks under the grid.
  server.drop_all_connections();
  EXPECT_EQ(dw_1.retrieve(), -1);
  EXPECT_NE(tr_sql->sqlcode, 0);

  const std::weak_ptr<rt::Transaction> first = tr_sql;
  str_property.dbparm.clear();
  long retrieved = 0;
  feed.at_refresh_instant([&] { retrieved = dw_1.retrieve(); });
  // The replaced connection is gone, not kept alive by the grids that were bound to it.
  EXPECT_TRUE(first.expired());
  // The same address as before, ",1568" once, and its digest written anew.
  EXPECT_EQ(tr_sql->dbparm, oledb_options(address(18)));
  EXPECT_EQ(str_property.dbparm, md5sum(oledb_options(address(18))));
  EXPECT_EQ(dw_1.transobject(), tr_sql);
  EXPECT_EQ(feed.dw_2().transobject(), tr_sql);
  EXPECT_EQ(retrieved, 5);
  EXPECT_EQ(tr_sql->sqlcode, 0);
  EXPECT_EQ(server.counters().logins_accepted, 2u);
  EXPECT_TRUE(boxes_.empty());

  // A reconnection while the old connection still works closes the old one.
  ASSERT_TRUE(connect());
  for (int i = 0; i < 500 && server.counters().connections_open > 1; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(server.counters().connections_open, 1u);
}

TEST_F(ConnectionTest, AGridLeftOnAReplacedOrClosedConnectionRetrievesAsUnbound) {
  // Nobody binds the grid again: it must neither reach the closed connection nor the new one.
  TdsServer& server = start_server(25, make_draws(1, 5));
  configure(25);
  for (const bool replaced : {true, false}) {
    SCOPED_TRACE(replaced ? "replaced by a reconnection" : "closed");
    ASSERT_TRUE(connect());
    rt::Grid dw_1(app::dw_data());
    dw_1.settransobject(tr_sql);
    dw_1.setsqlselect(kTop5);
    ASSERT_EQ(dw_1.retrieve(), 5);

    const std::weak_ptr<rt::Transaction> old = tr_sql;
    if (replaced)
      ASSERT_TRUE(connect());
    else
      tr_sql.reset();
    ASSERT_TRUE(old.expired());
    const auto answered = server.counters().queries_answered;
    EXPECT_EQ(dw_1.transobject(), nullptr);
    EXPECT_EQ(dw_1.retrieve(), -1);
    EXPECT_EQ(dw_1.rowcount(), 0);
    EXPECT_EQ(server.counters().queries_answered, answered);
  }
  for (int i = 0; i < 500 && server.counters().connections_open > 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(server.counters().connections_open, 0u);
  EXPECT_TRUE(boxes_.empty());
}

}  // namespace
}  // namespace apptest
