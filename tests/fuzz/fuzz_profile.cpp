// Any bytes as main.ini: reading never fails, and a write changes its own key and nothing else.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "runtime/profile.h"

namespace fs = std::filesystem;

namespace {

// A folder of our own for the run, removed when the fuzzer exits.
struct Folder {
  // The pid in the name keeps parallel fuzzer processes out of each other's folder.
  fs::path path =
      fs::temp_directory_path() / ("velmora-fuzz-profile-" + std::to_string(::getpid()));
  // The input file is written to path/velmora/main.ini, the folder that XDG_CONFIG_HOME points at
  // for the ini calls below.
  Folder() {
    fs::create_directories(path / "velmora");
    setenv("XDG_CONFIG_HOME", path.c_str(), 1);
  }
  ~Folder() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

// Static, so the folder is made at the first call and removed by static destruction when the
// process exits.
const fs::path& folder() {
  static const Folder dir;
  return dir.path;
}

// 39 keys: "CBX_1" sits beside "cbx_1" so that a write to one shows whether it changes the other
// by case alone.
std::vector<std::string> keys() {
  std::vector<std::string> k{"st_4", "CBX_1", "x"};
  for (int i = 1; i <= 12; ++i) k.push_back("cbx_" + std::to_string(i));
  for (int i = 1; i <= 24; ++i) k.push_back("ddlb_" + std::to_string(i));
  return k;
}

std::vector<std::string> lines_of(const std::string& s) {
  std::vector<std::string> out;
  std::istringstream in(s);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::vector<std::string> all_keys = keys();
  const fs::path file = folder() / "velmora" / "main.ini";
  // The first two bytes choose key and options; shorter inputs are skipped.
  if (size < 2) return 0;
  const std::string& key = all_keys[data[0] % all_keys.size()];
  // The write uses "Other" while the reads use "other", so the checks treat sections that differ
  // only in case as one.
  const std::string section = data[1] & 1 ? "main" : "Other";
  // Bit 1 writes an empty value, otherwise a multi-byte UTF-8 value.
  const std::string value = data[1] & 2 ? "" : "单双";
  const std::string before(reinterpret_cast<const char*>(data) + 2, size - 2);
  { std::ofstream(file, std::ios::binary) << before; }

  // Every key of both sections is read before the write (78 values), with the same default used
  // afterwards so that an absent key compares equal.
  std::vector<std::string> old_values;
  for (const std::string& sec : {std::string("main"), std::string("other")})
    for (const std::string& k : all_keys)
      old_values.push_back(rt::ini_read("main.ini", sec, k, "\x01"));

  // Only a result of 1 counts as a write; anything else must leave the bytes unchanged.
  const int result = rt::ini_write("main.ini", section, key, value);
  const std::string after = slurp(file);
  if (result != 1) {
    if (after != before) std::abort();  // a failed write leaves the file whole
    return 0;
  }
  if (rt::ini_read("main.ini", section, key, "\x01") != value) std::abort();
  std::size_t i = 0;
  for (const std::string& sec : {std::string("main"), std::string("other")})
    for (const std::string& k : all_keys) {
      // A key counts as the written one when the section matches and the name equals it ignoring
      // ASCII case, so writing "cbx_1" may also change "CBX_1".
      const bool same_key =
          (sec == "main") == (section == "main") &&
          std::equal(k.begin(), k.end(), key.begin(), key.end(),
                     [](char a, char b) { return std::tolower(a) == std::tolower(b); });
      if (!same_key && rt::ini_read("main.ini", sec, k, "\x01") != old_values[i]) std::abort();
      ++i;
    }
  // The new file is the old one with one line replaced, or with lines inserted in one place.
  const auto without_bom = [](const std::string& t) {
    // A leading UTF-8 byte-order mark is dropped before splitting, so it does not disturb the
    // first line.
    return t.rfind("\xEF\xBB\xBF", 0) == 0 ? t.substr(3) : t;
  };
  const auto old_lines = lines_of(without_bom(before)), new_lines = lines_of(without_bom(after));
  // A last line may gain the line break the file uses.
  const auto same = [](const std::string& old_line, const std::string& new_line) {
    // getline leaves a trailing '\r' on CRLF lines, so an old last line matches a new one that
    // gained exactly that.
    return old_line == new_line ||
           (new_line.size() == old_line.size() + 1 && new_line.back() == '\r' &&
            new_line.compare(0, old_line.size(), old_line) == 0);
  };
  // A write never removes lines.
  if (new_lines.size() < old_lines.size()) std::abort();
  const std::size_t added = new_lines.size() - old_lines.size();
  std::size_t p = 0;
  while (p < old_lines.size() && same(old_lines[p], new_lines[p])) ++p;
  // Compares the old tail from from_old with the new one from from_new; since from_new - from_old
  // is at most added, no index runs past new_lines.
  const auto rest_same = [&](std::size_t from_old, std::size_t from_new) {
    for (; from_old < old_lines.size(); ++from_old, ++from_new)
      if (!same(old_lines[from_old], new_lines[from_new])) return false;
    return true;
  };
  // Accepted: line p replaced with the rest unchanged, or added lines inserted at p; for example
  // old 5 lines and new 7 with p = 3 require old[3..4] to equal new[5..6].
  if (p < old_lines.size() && !(added == 0 && rest_same(p + 1, p + 1)) && !rest_same(p, p + added))
    std::abort();
  return 0;
}
