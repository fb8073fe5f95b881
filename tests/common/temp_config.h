#pragma once
// A configuration folder of a test's own: a fresh temporary folder with the program's velmora
// folder in it, XDG_CONFIG_HOME pointing at it, and all of it removed at the end.
#include <stdlib.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <system_error>

namespace velmora::test {

class TempConfig {
 public:
  // `tag` names the folder (/tmp/velmora-<tag>-XXXXXX), so a left-over one tells whose it was.
  explicit TempConfig(const std::string& tag) {
    std::string pattern = "/tmp/velmora-" + tag + "-XXXXXX";
    if (!mkdtemp(pattern.data()))
      throw std::system_error(errno, std::generic_category(), "mkdtemp " + pattern);
    root_ = pattern;
    std::filesystem::create_directories(dir());
    setenv("XDG_CONFIG_HOME", root_.c_str(), 1);
  }

  // XDG_CONFIG_HOME is left pointing at the removed folder rather than put back: whatever runs
  // next must not reach the user's own settings.
  ~TempConfig() {
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }

  TempConfig(const TempConfig&) = delete;
  TempConfig& operator=(const TempConfig&) = delete;

  const std::filesystem::path& root() const { return root_; }
  // Where the program keeps main.ini, system.ini and the password file.
  std::filesystem::path dir() const { return root_ / "velmora"; }

 private:
  std::filesystem::path root_;
};

}  // namespace velmora::test
