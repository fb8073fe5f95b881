#pragma once
// The program's one database connection and the function that (re)opens it.
#include <cstdint>
#include <memory>
#include <string>

#include "runtime/transaction.h"

// Connection-properties record; only dbparm is ever written.
struct str_db_property {
  std::string dbms, database, logid, logpass, servername, userid, dbpass, lock;
  bool autocommit = false;
  std::string dbparm;
  std::int32_t sqlcode = 0, sqldbcode = 0;
  std::string sqlerrtext;
  std::int32_t sqlnrows = 0;
  std::string sqlreturndata, dbeng8path, dbodbc8path, asaname;
};

extern str_db_property str_property;
// The server address from the settings (filled once, before the first connection).
extern std::string gs_p;
// The login name from the settings (filled with gs_p).
extern std::string gs_login;
// The connection in use; replaced by every call of gf_co_nn_ect. Its one owner: grids observe it
// through weak references, so replacing or resetting it closes the connection, and a grid left on
// it is unbound from then on. Whoever binds grids binds them again after a replacement.
extern std::shared_ptr<rt::Transaction> tr_sql;

// Reads the server address and the login name (system.ini, section connection, keys server and
// login) into gs_p and gs_login. Called once at start, before the first connection.
void gf_read_connection_settings();

// Opens a new connection into tr_sql, closing the one it held first. On failure shows the
// connection-failure message and ends the program (rt::halt), so it returns only after a
// successful connection, and then 0.
int gf_co_nn_ect();
