#include "profile.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <iostream>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "termination.h"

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

// The cause that an errno of a file call stands for.
WriteError cause_of(int sys_error) {
  switch (sys_error) {
    case EACCES:
    case EPERM:
    case EROFS:
      return WriteError::no_permission;
    case ENOENT:
    case ENOTDIR:
      return WriteError::no_folder;
    case ELOOP:
      return WriteError::link_loop;
    case ENOSPC:
    case EDQUOT:
      return WriteError::disk_full;
    default:
      return WriteError::other;
  }
}

// Says once per file and cause why it cannot be read, so a FIFO or a folder without access cannot
// go unnoticed without flooding standard error on every read.
void report_unreadable(const fs::path& shown, WriteError why, int sys_error) {
  static std::mutex mutex;
  static std::set<std::string> reported;
  const std::string line = shown.string() + ": " + describe(why, sys_error);
  const std::lock_guard lock(mutex);
  if (reported.insert(line).second) std::cerr << "velmora: " << line << "; read as missing\n";
}

// A name that a link leads into a folder that does not exist: nothing can ever be created there.
bool link_into_missing_folder(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return false;
  std::error_code ec;
  const fs::path next = fs::read_symlink(path, ec);
  if (ec) return false;
  const fs::path target = next.is_absolute() ? next : path.parent_path() / next;
  return ::stat(target.parent_path().c_str(), &st) != 0 && errno == ENOENT;
}

struct FileText {
  enum { kFile, kMissing, kFailed } got = kFailed;
  std::string content;
  mode_t mode = 0;
  uid_t uid = 0;
  gid_t gid = 0;
  WriteError why = WriteError::none;  // why it failed
  int error = 0;                      // the errno behind it, if any
};

FileText failed(WriteError why, int error = 0) {
  FileText text;
  text.why = why;
  text.error = error;
  return text;
}

FileText missing() {
  FileText text;
  text.got = FileText::kMissing;
  return text;
}

// Reads path if it is a regular file, following links. Nothing else is opened for reading (a
// FIFO would block, a device could flood), and the open never blocks.
FileText read_regular(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    return errno == ENOENT ? missing() : failed(cause_of(errno), errno);
  }
  if (!S_ISREG(st.st_mode)) return failed(WriteError::not_regular);
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  // Gone since the stat: missing, as before it came.
  if (fd < 0) return errno == ENOENT ? missing() : failed(cause_of(errno), errno);
  // The name may have been given to something else since the stat.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return failed(WriteError::not_regular);
  }
  FileText text;
  text.mode = st.st_mode & 07777;
  text.uid = st.st_uid;
  text.gid = st.st_gid;
  char buf[8192];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      text.content.append(buf, static_cast<std::size_t>(n));
    } else if (n == 0) {
      text.got = FileText::kFile;
      break;
    } else if (errno != EINTR) {
      text = failed(cause_of(errno), errno);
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

// The file that path names once every link on the way is followed, or the errno of the lookup
// that failed (ELOOP for links in a loop). A link to a missing file gives that file, so a write
// creates it where the link points and the link stays. Only links of user's (this process's) or
// root's are followed: another user's link, even in a folder that a group shares, gives EACCES
// and names it.
struct Target {
  fs::path path;  // with an error, the link at fault where there is one
  int error = 0;
};

Target final_target(fs::path path, uid_t user) {
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return errno == ENOENT ? Target{path} : Target{{}, errno};
    if (!S_ISLNK(st.st_mode)) return {path};
    if (st.st_uid != user && st.st_uid != 0) return {path, EACCES};
    std::error_code ec;
    const fs::path next = fs::read_symlink(path, ec);
    if (ec) return {{}, ec.value()};
    path = next.is_absolute() ? next : path.parent_path() / next;
  }
  return {{}, ELOOP};
}

fs::path folder_of(const fs::path& file) {
  return file.has_parent_path() ? file.parent_path() : fs::path(".");
}

// ".name" followed by suffix, beside file: the lock file and the temporary files.
fs::path beside(const fs::path& file, std::string_view suffix) {
  std::string name = ".";
  name += file.filename().string();
  name += suffix;
  return folder_of(file) / name;
}

// Makes folder and every missing folder above it, each 0700 as a configuration folder should be,
// whatever the umask or a default ACL. 0, or the errno that says why it could not be made:
// ENOENT for a link to nowhere in the way (the folder it leads to is missing), ENOTDIR for a file.
int make_folders(const fs::path& folder) {
  struct stat st {};
  if (::stat(folder.c_str(), &st) == 0) return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
  if (errno != ENOENT) return errno;
  const fs::path parent = folder_of(folder);
  if (parent == folder) return ENOENT;
  if (const int error = make_folders(parent)) return error;
  if (::mkdir(folder.c_str(), 0700) == 0) return 0;
  if (errno != EEXIST) return errno;
  // Something took the name: what it is decides.
  if (::stat(folder.c_str(), &st) != 0) return errno;
  return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
}

// The folders that a walk as root has entered, each open, closed when the walk ends.
class Way {
 public:
  Way() = default;
  Way(const Way&) = delete;
  Way& operator=(const Way&) = delete;
  ~Way() {
    while (!folders_.empty()) leave();
  }

  // Enters name in the last folder ("/" to start), and checks it: a folder of root's that no one
  // else may write, or a sticky one (others may add names there, but not take root's away).
  // 0; EACCES with refused naming it; or the errno of the open (ENOTDIR for a file).
  int enter(const std::string& name, fs::path& refused) {
    const int at = folders_.empty() ? AT_FDCWD : folders_.back().fd;
    const int fd = ::openat(at, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return errno;
    struct stat st {};
    const int error = ::fstat(fd, &st) == 0 ? 0 : errno;
    folders_.push_back({fd, folders_.empty() ? fs::path("/") : path() / name, st.st_mode});
    if (error) return error;
    if (st.st_uid != 0 || (others_may_write() && !(st.st_mode & S_ISVTX))) {
      refused = path();
      return EACCES;
    }
    return 0;
  }
  // Back to the folder above; "/" stays.
  void up() {
    if (folders_.size() > 1) leave();
  }
  void to_root() {
    while (folders_.size() > 1) leave();
  }
  int fd() const { return folders_.back().fd; }
  const fs::path& path() const { return folders_.back().path; }
  bool others_may_write() const { return folders_.back().mode & (S_IWGRP | S_IWOTH); }

 private:
  void leave() {
    ::close(folders_.back().fd);
    folders_.pop_back();
  }
  struct Folder {
    int fd;
    fs::path path;
    mode_t mode;
  };
  std::vector<Folder> folders_;
};

// The names of path after its root, in order.
std::vector<std::string> names_of(const fs::path& path) {
  std::vector<std::string> names;
  for (const fs::path& name : path.relative_path())
    if (!name.empty()) names.push_back(name.string());
  return names;
}

}  // namespace

// The way is walked from "/" through descriptors, each link followed as its text says. All of it
// being root's, and no link in a folder where others could have put it (a name's owner does not
// tell who put it there), no one can swap any of it between this walk and the use of the file.
// Missing folders of file's own path, where asked, are made as the walk meets them and then
// checked like the rest, so a name that another user takes first in a sticky folder is refused;
// nothing is made before the way to it has passed, and what is made is 0700, so it passes.
int walk_as_root(const fs::path& file, fs::path& refused, bool make) {
  std::error_code ec;
  const fs::path absolute = fs::absolute(file, ec);
  if (ec) return ec.value();
  const std::vector<std::string> own = names_of(absolute);
  std::deque<std::string> rest(own.begin(), own.end());  // the names still to walk
  std::size_t own_left = rest.size();  // file's own names, at the end of rest; before them a link's
  Way way;
  if (const int error = way.enter("/", refused)) return error;
  int links = 0;
  while (!rest.empty()) {
    const std::string name = rest.front();
    const bool own_name = rest.size() == own_left;
    rest.pop_front();
    if (own_name) --own_left;
    if (name == "." || name == "..") {
      if (name == "..") way.up();
      continue;
    }
    struct stat st {};
    if (::fstatat(way.fd(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno != ENOENT) return errno;
      if (rest.empty()) break;                // the file, which the write makes
      if (!own_name || !make) return ENOENT;  // nothing is made where a link leads
      if (::mkdirat(way.fd(), name.c_str(), 0700) != 0 && errno != EEXIST) return errno;
      rest.push_front(name);  // met again, now there, and checked as any folder
      ++own_left;
      continue;
    }
    if (st.st_uid != 0 || (S_ISLNK(st.st_mode) && way.others_may_write())) {
      refused = way.path() / name;
      return EACCES;
    }
    if (S_ISLNK(st.st_mode)) {
      if (++links > 40) return ELOOP;
      char text[PATH_MAX];
      const ssize_t n = ::readlinkat(way.fd(), name.c_str(), text, sizeof text);
      if (n < 0) return errno;
      if (static_cast<std::size_t>(n) == sizeof text) return ENAMETOOLONG;
      const fs::path target(std::string(text, static_cast<std::size_t>(n)));
      if (target.is_absolute()) way.to_root();
      const std::vector<std::string> names = names_of(target);
      rest.insert(rest.begin(), names.begin(), names.end());
      continue;
    }
    if (rest.empty()) break;  // the file itself: what it is, the write decides
    if (const int error = way.enter(name, refused)) return error;
  }
  if (way.others_may_write()) {
    refused = way.path();
    return EACCES;
  }
  return 0;
}

namespace {

// Records why a write failed and which file failed, unless an earlier write of the batch
// already did: the first cause is the one to say.
void fail(WriteBatch& batch, WriteError error, const fs::path& file, int sys_error = 0) {
  if (batch.error != WriteError::none) return;
  batch.error = error;
  batch.sys_error = sys_error;
  batch.file = file;
}

// Takes the advisory lock that writers of file share, waiting for a writer that holds it no
// longer than what is left of the batch's wait: a copy stopped while holding it must not freeze
// this one. A termination request ends the wait too. The lock file stays: removing it would let
// two writers lock two different files. It is for its owner alone, as anyone who may open it may
// hold it and stop every save; one of user's own (this process's) that others may open is closed
// to them. shown names file in a failure. -1 on failure.
int lock_for(const fs::path& file, const fs::path& shown, uid_t user, WriteBatch& batch) {
  if (batch.error == WriteError::locked) return -1;  // the batch has given up already
  const fs::path lock = beside(file, ".lock");
  const int fd =
      ::open(lock.c_str(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
  if (fd < 0) {
    // A link (which O_NOFOLLOW refuses) or a folder in the lock file's place.
    const bool odd = errno == ELOOP || errno == EISDIR;
    fail(batch, odd ? WriteError::not_regular : cause_of(errno), lock, errno);
    return -1;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    fail(batch, WriteError::not_regular, lock);
    ::close(fd);
    return -1;
  }
  // One that an older version made open to others. Where it cannot be closed to them (an
  // immutable file), the lock works all the same.
  if ((st.st_mode & (S_IRWXG | S_IRWXO)) && st.st_uid == user)
    (void)::fchmod(fd, st.st_mode & ~(S_IRWXG | S_IRWXO) & 07777);
  using clock = std::chrono::steady_clock;
  const auto started = clock::now();
  const auto give_up = started + batch.lock_wait;
  for (;;) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) break;
    const int error = errno;
    WriteError why = WriteError::none;
    if (error != EWOULDBLOCK && error != EINTR)
      why = cause_of(error);
    else if (termination_requested())
      why = WriteError::ending;
    else if (clock::now() >= give_up)
      why = WriteError::locked;
    if (why != WriteError::none) {
      fail(batch, why, why == WriteError::locked || why == WriteError::ending ? shown : lock,
           error);
      batch.lock_wait = std::chrono::milliseconds(0);
      ::close(fd);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(clock::now() - started);
  batch.lock_wait = std::max(std::chrono::milliseconds(0), batch.lock_wait - waited);
  return fd;
}

// The process that named a temporary file beside file, if name is one: ".<file>.<pid>.<8 hex
// digits>.tmp".
std::optional<pid_t> temporary_file_owner(const fs::path& file, const std::string& name) {
  const std::string prefix = beside(file, ".").filename().string();
  if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0) return {};
  const std::string_view rest = std::string_view(name).substr(prefix.size());
  const auto dot = rest.find('.');
  if (dot == 0 || dot == std::string_view::npos || rest.substr(dot).size() != 13 ||
      rest.substr(dot + 9) != ".tmp")
    return {};
  long pid = 0;
  for (char c : rest.substr(0, dot)) {
    if (c < '0' || c > '9' || pid > 100000000) return {};
    pid = pid * 10 + (c - '0');
  }
  for (char c : rest.substr(dot + 1, 8))
    if (!std::isxdigit(static_cast<unsigned char>(c))) return {};
  return static_cast<pid_t>(pid);
}

// Removes the temporary files that writers killed in the middle of a write left beside file.
// Called under the lock, so no live writer of ours is between its creation and its rename.
void remove_stale_temporary_files(const fs::path& file) {
  std::error_code ec;
  for (fs::directory_iterator it(folder_of(file), ec), end; !ec && it != end; it.increment(ec)) {
    const auto owner = temporary_file_owner(file, it->path().filename().string());
    if (owner && *owner > 0 && ::kill(*owner, 0) != 0 && errno == ESRCH)
      ::unlink(it->path().c_str());
  }
}

// Gives fd, the new file, the mode and the group of old, through the descriptor. Where this
// process may not set that group, the new file keeps the group it got, without group
// permissions, and others keep only what old gave both its group and others (0604 shuts its
// group out: the members of that group must not gain by the change). 0, or the errno.
int take_mode_and_group(int fd, const FileText& old) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return errno;
  mode_t mode = old.mode;
  // Group first: a change of group may clear mode bits. EINVAL: a group that this user namespace
  // cannot name.
  if (st.st_gid != old.gid && ::fchown(fd, static_cast<uid_t>(-1), old.gid) != 0) {
    if (errno != EPERM && errno != EINVAL) return errno;
    const mode_t others = mode & (mode >> 3) & S_IRWXO;
    mode = (mode & ~(S_ISGID | S_IRWXG | S_IRWXO)) | others;
  }
  return ::fchmod(fd, mode) == 0 ? 0 : errno;
}

// Replaces file with content through a new file of its own in the same folder, flushed before
// the rename, so a reader sees the old file or the new one, whole. The new file is this
// process's, with the mode and group of old, the replaced file (see take_mode_and_group); where
// there is none, it gets 0666 less the umask. 0, or the errno of the failure.
int replace_file(const fs::path& file, const std::string& content, const FileText& old) {
  const fs::path folder = folder_of(file);
  fs::path tmp;
  int fd = -1;
  // Exclusive creation never opens through a link someone left at the name.
  for (int attempt = 0; fd < 0 && attempt < 100; ++attempt) {
    char suffix[32];
    std::snprintf(suffix, sizeof suffix, ".%d.%08x.tmp", static_cast<int>(::getpid()),
                  std::random_device{}());
    tmp = beside(file, suffix);
    fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST) return errno;
  }
  if (fd < 0) return EEXIST;
  int error = old.got == FileText::kFile ? take_mode_and_group(fd, old) : 0;
  for (std::size_t done = 0; !error && done < content.size();) {
    const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
    if (n >= 0)
      done += static_cast<std::size_t>(n);
    else if (errno != EINTR)
      error = errno;
  }
  if (!error && ::fsync(fd) != 0) error = errno;
  if (::close(fd) != 0 && !error) error = errno;
  if (!error && ::rename(tmp.c_str(), file.c_str()) != 0) error = errno;
  if (error) {
    ::unlink(tmp.c_str());
    return error;
  }
  // The rename is done and cannot be taken back, so a folder that cannot be flushed does not
  // fail the write.
  if (const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return 0;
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

std::string describe(WriteError error, int sys_error) {
  switch (error) {
    case WriteError::locked:
      return "locked by another program";
    case WriteError::disk_full:
      return "the disk is full";
    case WriteError::no_permission:
      return "no permission";
    case WriteError::no_folder:
      return "a folder on the way is missing or is not a folder";
    case WriteError::link_loop:
      return "a link in a loop";
    case WriteError::not_regular:
      return "not a regular file";
    case WriteError::refused:
      return "a key that cannot be stored";
    case WriteError::ending:
      return "the program is ending";
    case WriteError::none:
    case WriteError::other:
      break;
  }
  return std::strerror(sys_error);
}

std::string ini_read(const std::string& file, const std::string& section, const std::string& key,
                     const std::string& def) {
  const fs::path path = profile_path(file);
  const FileText text = read_regular(path);
  if (text.got == FileText::kFailed) {
    report_unreadable(path, text.why, text.error);
  } else if (text.got == FileText::kMissing && link_into_missing_folder(path)) {
    report_unreadable(path, WriteError::no_folder, ENOENT);
  }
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
  WriteBatch batch;
  return ini_write(file, section, key, value, batch);
}

int ini_write(const std::string& file, const std::string& section, const std::string& key,
              const std::string& value, WriteBatch& batch) {
  // A line break, or a name that would read back as something else (a comment, a section
  // header, a key ending early), cannot be stored.
  const auto bad = [](const std::string& s, std::string_view forbidden) {
    return s.find_first_of(forbidden) != std::string::npos;
  };
  const fs::path path = profile_path(file);
  if (bad(value, "\r\n") || bad(section, "\r\n]") || bad(key, "\r\n=") || trim(key).empty() ||
      trim(key) != key || trim(section) != section || key.front() == ';' || key.front() == '#' ||
      key.front() == '[') {
    fail(batch, WriteError::refused, path);
    return -1;
  }

  const uid_t user = ::geteuid();
  if (user == 0) {
    fs::path refused;
    if (const int error = walk_as_root(path, refused, true)) {
      fail(batch, cause_of(error), refused.empty() ? path : refused, error);
      return -1;
    }
  }
  // A folder that could not be made says why.
  if (const int error = make_folders(folder_of(path))) {
    fail(batch, cause_of(error), path, error);
    return -1;
  }
  const Target target = final_target(path, user);
  if (target.error) {
    fail(batch, cause_of(target.error), target.path.empty() ? path : target.path, target.error);
    return -1;
  }
  // Checked before the lock, so that no lock file is made beside a device, nor a folder that a
  // link names and nobody made.
  struct stat st {};
  if (::stat(target.path.c_str(), &st) == 0) {
    if (!S_ISREG(st.st_mode)) {
      fail(batch, WriteError::not_regular, path);
      return -1;
    }
  } else if (errno != ENOENT || ::stat(folder_of(target.path).c_str(), &st) != 0) {
    const int error = errno;
    fail(batch, cause_of(error), path, error);
    return -1;
  }
  const int lock = lock_for(target.path, path, user, batch);
  if (lock < 0) return -1;
  remove_stale_temporary_files(target.path);
  const FileText old = read_regular(target.path);
  // A file that cannot be read must not be replaced by one holding a single key, nor one that
  // this process does not own (the folder may let the rename replace it all the same, and the
  // new file would not be its owner's), nor one that its owner made read-only (which root could
  // write). A file of its own that its owner may write, this process may write.
  bool ok = false;
  if (old.got == FileText::kFailed) {
    fail(batch, old.why, path, old.error);
  } else if (old.got == FileText::kFile && (old.uid != user || !(old.mode & S_IWUSR))) {
    fail(batch, WriteError::no_permission, path, EACCES);
  } else if (const int error =
                 replace_file(target.path, with_entry(old.content, section, key, value), old)) {
    fail(batch, cause_of(error), path, error);
  } else {
    ok = true;
  }
  ::close(lock);
  return ok ? 1 : -1;
}

}  // namespace rt
