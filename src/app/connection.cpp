#include "app/connection.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <optional>

#include "app/nvo_md5.h"
#include "runtime/profile.h"
#include "runtime/services.h"
#include "runtime/text.h"

str_db_property str_property;
std::string gs_p;
std::string gs_login;
std::shared_ptr<rt::Transaction> tr_sql;

void gf_read_connection_settings() {
  // Without its settings the start can only fail to connect: say where they belong, and what.
  const auto path = rt::profile_path("system.ini");
  struct stat st {};
  const char* why = nullptr;
  if (::stat(path.c_str(), &st) != 0 || ::access(path.c_str(), R_OK) != 0)
    why = std::strerror(errno);
  else if (!S_ISREG(st.st_mode))
    why = "not a regular file";
  if (why)
    std::cerr << "velmora: cannot read the connection settings " << path.string() << " (" << why
              << "); it must hold:\n"
                 "  [start]\n"
                 "  first6=1\n"
                 "  [connection]\n"
                 "  server=<the database server's address>\n"
                 "  login=<the login name>\n";
  gs_p = rt::ini_read("system.ini", "connection", "server", "");
  gs_login = rt::ini_read("system.ini", "connection", "login", "");
}

namespace {

// The database password: VELMORA_DB_PASSWORD, or else the file "password" in the configuration
// folder, a regular file which nobody but its owner may read. As root, the file is read only
// where root could write it, or another user's folder or link (under sudo -E, say) could make
// root send a file that only root may read to a server of that user's. Without a usable one, a
// line on standard error (never the password itself) and nullopt.
std::optional<std::string> read_password() {
  if (const char* env = std::getenv("VELMORA_DB_PASSWORD")) return std::string(env);

  const auto path = rt::config_dir() / "password";
  std::filesystem::path refused;
  const int walked = ::geteuid() == 0 ? rt::walk_as_root(path, refused) : 0;
  if (!refused.empty()) {
    std::cerr << "velmora: refusing the password file " << path.string()
              << " as root: " << refused.string()
              << " is not root's alone; VELMORA_DB_PASSWORD still works\n";
    return std::nullopt;
  }
  // Opening never blocks, so that a FIFO in its place is refused below instead of hanging.
  const int fd = walked ? -1 : ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    std::cerr << "velmora: no database password: set VELMORA_DB_PASSWORD or write it to "
              << path.string() << " (mode 0600)\n";
    return std::nullopt;
  }
  struct stat st {};
  std::optional<std::string> password;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    std::cerr << "velmora: refusing the password file " << path.string()
              << ": it is not a regular file\n";
  } else if ((st.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
    std::cerr << "velmora: refusing the password file " << path.string()
              << ": group or others have access to it; run chmod 600 on it\n";
  } else {
    std::string content;
    char buf[256];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0) content.append(buf, static_cast<std::size_t>(n));
    if (n < 0) {
      std::cerr << "velmora: cannot read " << path.string() << "\n";
    } else {
      // An editor's final line break is not part of the password.
      if (!content.empty() && content.back() == '\n') content.pop_back();
      if (!content.empty() && content.back() == '\r') content.pop_back();
      password = std::move(content);
    }
  }
  ::close(fd);
  return password;
}

}  // namespace

int gf_co_nn_ect() {
  // A new connection object takes the place of the old one, which closes here: tr_sql is its
  // only owner. Grids that read through the old one are unbound until their owner binds them
  // to the new one.
  tr_sql = std::make_shared<rt::Transaction>();
  rt::Transaction& tr = *tr_sql;

  const std::string ls_server = gs_p + ",1568";
  const std::string ls_first6 = *rt::str_trim(rt::ini_read("system.ini", "start", "first6", ""));

  // A password that cannot be had leaves the connection without an interface, so it fails.
  std::optional<std::string> password;
  if (ls_first6 == "1" || ls_first6 == "0") password = read_password();

  if (ls_first6 == "1" && password) {
    tr.dbms = "SNC SQL Native Client(OLE DB)";
    tr.logpass = *password;
    tr.servername = ls_server;
    tr.logid = gs_login;
    tr.autocommit = false;
    tr.lock = "RC";
    tr.dbparm =
        "Database='ondl_tarvis',ProviderString='database=ondl_tarvis',TimeOut=20,"
        "ConnectOption='SQL_DRIVER_CONNECT,SQL_DRIVER_NOPROMPT";
  } else if (ls_first6 == "0" && password) {
    tr.dbms = "OLE DB";
    tr.logpass = *password;
    tr.logid = gs_login;
    tr.autocommit = false;
    tr.lock = "RC";
    tr.dbparm = "PROVIDER='SQLOLEDB',DATASOURCE='" + ls_server +
                "',PROVIDERSTRING='database=ondl_tarvis',"
                "ConnectOption='SQL_DRIVER_CONNECT,SQL_DRIVER_NOPROMPT";
  }

  tr.connect();

  // After the attempt, fixed placeholders take the place of the interface, password and login
  // name, so they do not linger in the connection object; an open connection needs them no more.
  tr.dbms = "OLE DB@@@@@@@@@@";
  tr.logpass = "***************";
  tr.logid = "koubctqvzbcain_jlh";

  if (tr.sqlcode && *tr.sqlcode != 0) {
    rt::messagebox("提示！", "远程数据库连接失败，请稍后再试！");
    rt::halt(1);
  }

  // A digest of the options text is kept in str_property.dbparm. Nothing reads it.
  {
    nvo_md5 lnvo_md5;
    str_property.dbparm = *rt::str_trim(lnvo_md5.uf_md5(rt::str_trim(tr.dbparm)));
  }
  return 0;
}
