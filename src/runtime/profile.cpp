#include "profile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

namespace rt {

namespace fs = std::filesystem;

fs::path config_dir() {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  if (xdg && *xdg) return fs::path(xdg) / "velmora";
  const char* home = std::getenv("HOME");
  return fs::path(home && *home ? home : ".") / ".config" / "velmora";
}

fs::path profile_path(const std::string& file) {
  const fs::path p(file);
  return p.has_parent_path() ? p : config_dir() / p;
}

namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";

bool is_blank(char c) { return c == ' ' || c == '\t'; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_blank(s.back())) s.remove_suffix(1);
  return s;
}

bool same_name(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// One line of the file, without its line break.
struct Line {
  std::string_view text;
  std::string_view eol;  // "\n", "\r\n" or "" for a last line without a break
};

std::vector<Line> split_lines(std::string_view content) {
  std::vector<Line> lines;
  while (!content.empty()) {
    const auto nl = content.find('\n');
    std::string_view line = nl == std::string_view::npos ? content : content.substr(0, nl);
    std::string_view eol;
    if (nl != std::string_view::npos) {
      eol = content.substr(nl, 1);
      if (!line.empty() && line.back() == '\r') {
        line.remove_suffix(1);
        eol = content.substr(nl - 1, 2);
      }
    }
    lines.push_back({line, eol});
    content.remove_prefix(nl == std::string_view::npos ? content.size() : nl + 1);
  }
  return lines;
}

std::optional<std::string_view> section_name(std::string_view line) {
  line = trim(line);
  if (line.size() < 2 || line.front() != '[') return std::nullopt;
  const auto close = line.find(']');
  if (close == std::string_view::npos) return std::nullopt;
  return trim(line.substr(1, close - 1));
}

struct KeyValue {
  std::string_view key;
  std::string_view value;
};

std::optional<KeyValue> key_value(std::string_view line) {
  const auto eq = line.find('=');
  if (eq == std::string_view::npos) return std::nullopt;
  const std::string_view t = trim(line);
  if (t.empty() || t.front() == ';' || t.front() == '#') return std::nullopt;
  std::string_view value = trim(line.substr(eq + 1));
  // Quotes keep blanks at the ends of a value.
  if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
    value = value.substr(1, value.size() - 2);
  return KeyValue{trim(line.substr(0, eq)), value};
}

// Says once per file that it is not a regular file, so a FIFO or a device cannot go unnoticed
// without flooding standard error on every read.
void report_not_regular(const fs::path& shown) {
  static std::mutex mutex;
  static std::set<std::string> reported;
  const std::lock_guard lock(mutex);
  if (reported.insert(shown.string()).second)
    std::cerr << "velmora: " << shown.string()
              << " is not a regular file; it is read as missing and never written\n";
}

struct FileText {
  enum { kFile, kMissing, kFailed } got = kFailed;
  std::string content;
  mode_t mode = 0;
};

// Reads path if it is a regular file, following links. Nothing else is opened for reading (a
// FIFO would block, a device could flood), and the open never blocks. shown names the file in
// the report.
FileText read_regular(const fs::path& path, const fs::path& shown) {
  FileText text;
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) text.got = FileText::kMissing;
    return text;
  }
  if (!S_ISREG(st.st_mode)) {
    report_not_regular(shown);
    return text;
  }
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) text.got = FileText::kMissing;
    return text;
  }
  // The name may have been given to something else since the stat.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    report_not_regular(shown);
    ::close(fd);
    return text;
  }
  text.mode = st.st_mode & 07777;
  char buf[8192];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      text.content.append(buf, static_cast<std::size_t>(n));
    } else if (n == 0) {
      text.got = FileText::kFile;
      break;
    } else if (errno != EINTR) {
      break;
    }
  }
  ::close(fd);
  return text;
}

std::string_view strip_bom(std::string_view s) {
  if (s.substr(0, kBom.size()) == kBom) s.remove_prefix(kBom.size());
  return s;
}

std::string encode_value(const std::string& value) {
  const bool needs_quotes =
      !value.empty() && (is_blank(value.front()) || is_blank(value.back()) ||
                         (value.size() >= 2 && value.front() == '"' && value.back() == '"'));
  return needs_quotes ? "\"" + value + "\"" : value;
}

// The file that path names once every link on the way is followed. A link to a missing file
// gives that file, so a write creates it where the link points and the link stays.
std::optional<fs::path> final_target(fs::path path) {
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0)
      return errno == ENOENT ? std::optional(path) : std::nullopt;
    if (!S_ISLNK(st.st_mode)) return path;
    std::error_code ec;
    const fs::path next = fs::read_symlink(path, ec);
    if (ec) return std::nullopt;
    path = next.is_absolute() ? next : path.parent_path() / next;
  }
  return std::nullopt;  // links in a loop
}

constexpr std::chrono::seconds kLockWait{2};

fs::path folder_of(const fs::path& file) {
  return file.has_parent_path() ? file.parent_path() : fs::path(".");
}

// Takes the advisory lock that writers of file share, waiting a while for a writer that holds
// it: a copy stopped while holding it must not freeze this one, so after kLockWait the write
// fails instead. The lock file stays: removing it would let two writers lock two different
// files. -1 on failure.
int lock_for(const fs::path& file) {
  const fs::path lock = folder_of(file) / ("." + file.filename().string() + ".lock");
  const int fd =
      ::open(lock.c_str(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
  if (fd < 0) return -1;
  struct stat st {};
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  const auto give_up = std::chrono::steady_clock::now() + kLockWait;
  while (ok && ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ok = (errno == EWOULDBLOCK || errno == EINTR) && std::chrono::steady_clock::now() < give_up;
    if (ok) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  if (ok) return fd;
  ::close(fd);
  return -1;
}

// Replaces file with content through a new file of its own in the same folder, flushed before
// the rename, so a reader sees the old file or the new one, whole. mode: the replaced file's,
// or nullopt for a new file, which gets 0666 less the umask.
bool replace_file(const fs::path& file, const std::string& content, std::optional<mode_t> mode) {
  const fs::path folder = folder_of(file);
  fs::path tmp;
  int fd = -1;
  // Exclusive creation never opens through a link someone left at the name.
  for (int attempt = 0; fd < 0 && attempt < 100; ++attempt) {
    char suffix[32];
    std::snprintf(suffix, sizeof suffix, ".%d.%08x.tmp", static_cast<int>(::getpid()),
                  std::random_device{}());
    tmp = folder / ("." + file.filename().string() + suffix);
    fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST) return false;
  }
  if (fd < 0) return false;
  bool ok = !mode || ::fchmod(fd, *mode) == 0;
  for (std::size_t done = 0; ok && done < content.size();) {
    const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
    if (n >= 0)
      done += static_cast<std::size_t>(n);
    else
      ok = errno == EINTR;
  }
  ok = ok && ::fsync(fd) == 0;
  ok = ::close(fd) == 0 && ok;
  ok = ok && ::rename(tmp.c_str(), file.c_str()) == 0;
  if (!ok) {
    ::unlink(tmp.c_str());
    return false;
  }
  // The rename is done and cannot be taken back, so a folder that cannot be flushed does not
  // fail the write.
  if (const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return true;
}

// content with key set to value in section, every other line kept as it was.
std::string with_entry(const std::string& content, const std::string& section,
                       const std::string& key, const std::string& value) {
  const std::string_view body = strip_bom(content);
  const std::string_view bom = std::string_view(content).substr(0, content.size() - body.size());
  const std::vector<Line> lines = split_lines(body);
  const std::string_view eol =
      !lines.empty() && lines.front().eol == "\r\n" ? std::string_view("\r\n") : "\n";
  const std::string entry = key + "=" + encode_value(value);

  // Where the section starts and ends, and which line holds the key.
  std::optional<std::size_t> sec_begin, key_line;
  std::size_t sec_end = lines.size();  // one past the section's last non-blank line
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (const auto name = section_name(lines[i].text)) {
      if (sec_begin) break;
      if (same_name(*name, section)) sec_begin = sec_end = i + 1;
    } else if (sec_begin) {
      if (!trim(lines[i].text).empty()) sec_end = i + 1;
      if (const auto kv = key_value(lines[i].text); kv && !key_line && same_name(kv->key, key))
        key_line = i;
    }
  }

  std::string out(bom);
  auto put = [&](std::string_view text, std::string_view line_eol) {
    out.append(text);
    out.append(line_eol);
  };
  // A last line that gets a break: a stray "\r" at its end must not become part of a "\r\n".
  const auto break_after = [&](std::string_view text) {
    return !text.empty() && text.back() == '\r' ? std::string_view("\r\n") : eol;
  };
  for (std::size_t i = 0; i < lines.size(); ++i) {
    std::string_view line_eol = lines[i].eol;
    const bool insert_after = !key_line && sec_begin && i + 1 == sec_end;
    if (line_eol.empty() && insert_after) line_eol = break_after(lines[i].text);
    put(key_line == i ? std::string_view(entry) : lines[i].text, line_eol);
    if (insert_after) put(entry, eol);
  }
  if (!sec_begin) {
    if (!lines.empty() && lines.back().eol.empty()) out.append(break_after(lines.back().text));
    put("[" + section + "]", eol);
    put(entry, eol);
  }
  return out;
}

}  // namespace

std::string ini_read(const std::string& file, const std::string& section, const std::string& key,
                     const std::string& def) {
  const fs::path path = profile_path(file);
  const FileText text = read_regular(path, path);
  if (text.got != FileText::kFile) return def;
  bool in_section = false;
  for (const Line& line : split_lines(strip_bom(text.content))) {
    if (const auto name = section_name(line.text)) {
      in_section = same_name(*name, section);
    } else if (in_section) {
      if (const auto kv = key_value(line.text); kv && same_name(kv->key, key))
        return std::string(kv->value);
    }
  }
  return def;
}

int ini_write(const std::string& file, const std::string& section, const std::string& key,
              const std::string& value) {
  // A line break, or a name that would read back as something else, cannot be stored.
  const auto bad = [](const std::string& s, std::string_view forbidden) {
    return s.find_first_of(forbidden) != std::string::npos;
  };
  if (bad(value, "\r\n") || bad(section, "\r\n]") || bad(key, "\r\n=") || trim(key).empty() ||
      trim(key) != key || trim(section) != section)
    return -1;

  const fs::path path = profile_path(file);
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  const auto target = final_target(path);
  if (!target) return -1;
  // Checked before the lock, so that no lock file is made beside a device.
  struct stat st {};
  if (::stat(target->c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
    report_not_regular(path);
    return -1;
  }
  const int lock = lock_for(*target);
  if (lock < 0) return -1;
  const FileText old = read_regular(*target, path);
  // A file that cannot be read must not be replaced by one holding a single key.
  const bool ok = old.got != FileText::kFailed &&
                  replace_file(*target, with_entry(old.content, section, key, value),
                               old.got == FileText::kFile ? std::optional(old.mode) : std::nullopt);
  ::close(lock);
  return ok ? 1 : -1;
}

}  // namespace rt
