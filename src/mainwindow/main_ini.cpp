#include "main_ini.h"

#include "runtime/profile.h"

namespace mainwindow {

MainIniWriter& main_ini_writer() {
  static MainIniWriter writer = [](const std::string& key, const std::string& value) {
    rt::ini_write("main.ini", "main", key, value);
  };
  return writer;
}

std::string read_main_ini(const std::string& key) {
  return rt::ini_read("main.ini", "main", key, "1");
}

}  // namespace mainwindow
