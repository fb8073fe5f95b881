#include "app/connection.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <optional>

#include "app/nvo_md5.h"
#include "runtime/ini_text.h"
#include "runtime/profile.h"
#include "runtime/services.h"
#include "runtime/text.h"

str_db_property str_property;
std::string gs_p;
std::string gs_login;
std::shared_ptr<rt::Transaction> tr_sql;

void gf_read_connection_settings() {
  // Without its settings the start can only fail to connect: say where they belong, and what. A
  // file that others may change is said by the read itself, as refused.
  const auto path = rt::profile_path("system.ini");
  const rt::SettingsText text = rt::read_profile("system.ini", rt::Trust::owner);
  if (text.got == rt::SettingsText::kMissing ||
      (text.got == rt::SettingsText::kFailed && text.why != rt::WriteError::not_private))
    std::cerr << "velmora: cannot read the connection settings " << path.string() << " ("
              << (text.got == rt::SettingsText::kMissing ? std::strerror(ENOENT)
                                                         : rt::describe(text.why, text.error))
              << "); it must hold:\n"
                 "  [start]\n"
                 "  first6=1\n"
                 "  [connection]\n"
                 "  server=<the database server's address>\n"
                 "  login=<the login name>\n";
  gs_p = rt::ini_value(text.content, "connection", "server").value_or("");
  gs_login = rt::ini_value(text.content, "connection", "login").value_or("");
}

namespace {

// The database password: VELMORA_DB_PASSWORD, or else the file "password" in the configuration
// folder, a regular file which nobody but its owner may read, and which, with its folder, no
// one but the user and root may change. As root, the file is read only where no one but root
// could change the way to it, or another user's folder or link (under sudo -E, say) could make
// root send a file that only root may read to a server of that user's. Without a usable one, a
// line on standard error (never the password itself) and nullopt.
std::optional<std::string> read_password() {
  if (const char* env = std::getenv("VELMORA_DB_PASSWORD")) return std::string(env);

  const auto path = rt::config_dir() / "password";
  const rt::SettingsText text = rt::read_settings(path, rt::Trust::secret);
  const std::string shown = path.string();
  const std::string at_fault = text.at_fault.empty() ? shown : text.at_fault.string();
  if (text.got == rt::SettingsText::kFile) {
    if ((text.mode & (S_IRWXG | S_IRWXO)) == 0) {
      std::string password = text.content;
      // An editor's final line break is not part of the password.
      if (!password.empty() && password.back() == '\n') password.pop_back();
      if (!password.empty() && password.back() == '\r') password.pop_back();
      return password;
    }
    std::cerr << "velmora: refusing the password file " << shown
              << ": group or others have access to it; run chmod 600 on it\n";
  } else if (text.why == rt::WriteError::no_permission && !text.at_fault.empty()) {
    if (::geteuid() == 0)
      std::cerr << "velmora: refusing the password file " << shown << " as root: " << at_fault
                << " is not root's alone; VELMORA_DB_PASSWORD still works\n";
    else
      std::cerr << "velmora: refusing the password file " << shown << ": " << at_fault
                << " is another user's link\n";
  } else if (text.why == rt::WriteError::not_private) {
    std::cerr << "velmora: refusing the password file " << shown << ": " << at_fault
              << " may be changed by another user; make it yours alone (chown, chmod go-w)\n";
  } else if (text.why == rt::WriteError::not_regular || text.why == rt::WriteError::too_large) {
    std::cerr << "velmora: refusing the password file " << shown << ": "
              << rt::describe(text.why, text.error) << "\n";
  } else {
    std::cerr << "velmora: no database password: set VELMORA_DB_PASSWORD or write it to " << shown
              << " (mode 0600)\n";
  }
  return std::nullopt;
}

}  // namespace

int gf_co_nn_ect() {
  // A new connection object takes the place of the old one, which closes here: tr_sql is its
  // only owner. Grids that read through the old one are unbound until their owner binds them
  // to the new one.
  tr_sql = std::make_shared<rt::Transaction>();
  rt::Transaction& tr = *tr_sql;

  const std::string ls_server = gs_p + ",1568";
  const std::string ls_first6 =
      *rt::str_trim(rt::ini_read("system.ini", "start", "first6", "", rt::Trust::owner));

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
