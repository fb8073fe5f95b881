#pragma once
// main.ini, section main: the user's choices in the main window, one key per control.
#include <functional>
#include <string>

namespace mainwindow {

// Every write of main.ini goes through this writer, one key at a time; a test may wrap it to
// see which keys are written and in what order. Its result is never looked at.
using MainIniWriter = std::function<void(const std::string& key, const std::string& value)>;
MainIniWriter& main_ini_writer();

inline void write_main_ini(const std::string& key, const std::string& value) {
  main_ini_writer()(key, value);
}

// A stored key, or "1" when the file, the section or the key is missing.
std::string read_main_ini(const std::string& key);

}  // namespace mainwindow
