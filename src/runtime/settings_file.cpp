#include "settings_file.h"

#include <dirent.h>
#include <endian.h>
#include <fcntl.h>
#include <grp.h>
#include <linux/posix_acl.h>
#include <linux/posix_acl_xattr.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "termination.h"

namespace rt {

namespace fs = std::filesystem;

namespace {

// A descriptor, closed when it goes.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  // Closes it now, and says how that went: a write's data can fail to reach the disk here.
  int close() { return ::close(std::exchange(fd_, -1)) == 0 ? 0 : errno; }

 private:
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  int fd_ = -1;
};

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
    case EISDIR:
      return WriteError::not_regular;
    case ENOSPC:
    case EDQUOT:
      return WriteError::disk_full;
    default:
      return WriteError::other;
  }
}

// An account's name and primary group, as the system's user list has them.
struct Account {
  std::string name;
  gid_t gid;
};

std::optional<Account> account_of(uid_t uid) {
  std::vector<char> buf(16384);
  struct passwd pw {};
  struct passwd* found = nullptr;
  int error;
  while ((error = ::getpwuid_r(uid, &pw, buf.data(), buf.size(), &found)) == ERANGE)
    buf.resize(buf.size() * 2);
  if (error || !found) return std::nullopt;
  return Account{pw.pw_name, pw.pw_gid};
}

// Whether every entry of group gid holds no one but user, and no other account has it as its
// primary group, as a private group under umask 002 is; user must be in it. Every entry counts:
// a second one with the same gid (groupadd -o, a second source of groups) gives its members the
// same access.
bool group_of_one(gid_t gid, uid_t user) {
  static std::mutex mutex;  // getgrent and getpwent walk one list per process
  const std::lock_guard lock(mutex);
  const auto account = account_of(user);
  if (!account) return false;
  bool member = account->gid == gid, alone = true;
  ::setgrent();
  while (alone) {
    errno = 0;
    const struct group* group = ::getgrent();
    if (!group) {
      alone = errno == 0 || errno == ENOENT;  // the end, not a source that failed
      break;
    }
    if (group->gr_gid != gid) continue;
    for (char** m = group->gr_mem; *m; ++m) {
      if (account->name != *m) alone = false;
      member = true;
    }
  }
  ::endgrent();
  if (!alone || !member) return false;
  ::setpwent();
  while (const struct passwd* other = ::getpwent())
    if (other->pw_gid == gid && other->pw_uid != user) {
      alone = false;
      break;
    }
  ::endpwent();
  return alone;
}

// Who but its owner may write a file or folder: anyone, the members of some groups, or users
// named in its ACL.
struct Writers {
  bool anyone = false;
  std::vector<gid_t> groups;
  std::vector<uid_t> users;
};

// Who but its owner may write what fd stands for, st its fstat. With an access ACL, the group
// bits are its mask: without write in them no entry may write, and the ACL need not be read.
Writers writers_of(int fd, const struct stat& st) {
  Writers writers;
  writers.anyone = st.st_mode & S_IWOTH;
  if (!(st.st_mode & S_IWGRP)) return writers;
  // getxattr takes no O_PATH descriptor; its name under /proc reaches the same file.
  const std::string name = "/proc/self/fd/" + std::to_string(fd);
  std::vector<char> acl(1024);
  ssize_t n;
  while ((n = ::getxattr(name.c_str(), "system.posix_acl_access", acl.data(), acl.size())) < 0 &&
         errno == ERANGE && acl.size() < 65536)
    acl.resize(acl.size() * 4);
  if (n < 0) {
    if (errno == ENODATA || errno == EOPNOTSUPP)
      writers.groups.push_back(st.st_gid);  // no ACL: the group bits are the group's
    else
      writers.anyone = true;  // who may write cannot be told
    return writers;
  }
  const auto size = static_cast<std::size_t>(n);
  posix_acl_xattr_header header{};
  posix_acl_xattr_entry entry{};
  if (size >= sizeof header) std::memcpy(&header, acl.data(), sizeof header);
  if (le32toh(header.a_version) != POSIX_ACL_XATTR_VERSION ||
      (size - sizeof header) % sizeof entry != 0) {
    writers.anyone = true;  // a form this code does not know
    return writers;
  }
  for (std::size_t at = sizeof header; at < size; at += sizeof entry) {
    std::memcpy(&entry, acl.data() + at, sizeof entry);
    if (!(le16toh(entry.e_perm) & ACL_WRITE)) continue;
    const auto id = le32toh(entry.e_id);
    switch (le16toh(entry.e_tag)) {
      case ACL_GROUP_OBJ:
        writers.groups.push_back(st.st_gid);
        break;
      case ACL_GROUP:
        writers.groups.push_back(static_cast<gid_t>(id));
        break;
      case ACL_USER:
        writers.users.push_back(static_cast<uid_t>(id));
        break;
      default:  // the owner, the mask, others (as the mode says)
        break;
    }
  }
  return writers;
}

// Whether no one but user and root is among writers.
bool only(const Writers& writers, uid_t user) {
  if (writers.anyone) return false;
  for (const uid_t other : writers.users)
    if (other != user && other != 0) return false;
  for (const gid_t group : writers.groups)
    if (!group_of_one(group, user)) return false;
  return true;
}

// Whether no one but user and root may change what fd stands for, st its fstat.
bool theirs_alone(int fd, const struct stat& st, uid_t user) {
  return (st.st_uid == user || st.st_uid == 0) && only(writers_of(fd, st), user);
}

// Whose links a walk follows, and what else it asks of the way.
enum class Rule {
  // Links of the user's and root's; nothing else is asked.
  user,
  // Root's alone: every folder, link and the file root's; no folder that anyone else may write
  // but a sticky one, the file's own not even that; no link in a folder that anyone else may
  // write (a link's owner does not tell who put it there).
  root,
  // As root, for a file of another user's that decides where root sends the password
  // (system.ini): as root's rule, with the file's owner beside root. Who that is, only the file
  // tells, so the way is judged once the walk has reached it; the file itself is its reader's to
  // judge, through the descriptor it reads.
  owner,
};

// What a thing met on the way must be, besides root's or the trusted user's.
enum class Demand {
  owned,          // nothing more (a link; the file, as root writes it)
  unless_sticky,  // no one else may write it, unless it is a sticky folder (a folder on the way)
  alone,          // no one else may write it (the file's folder, a folder that holds a link)
};

// Judges the way of root's and one user's rules against that user: root itself, or, where only
// the file tells who it is, each thing waits until settle() names the file's owner.
class Judge {
 public:
  explicit Judge(std::optional<uid_t> trusted) : trusted_(trusted) {}

  // What, met on the way; fd (unused for owned) and st stand for it. What is at fault, if any.
  std::optional<fs::path> operator()(const fs::path& what, int fd, const struct stat& st,
                                     Demand demand) {
    Met met{what, st.st_uid, st.st_mode, demand, {}};
    if (demand != Demand::owned) met.writers = writers_of(fd, st);
    if (!trusted_) {
      waiting_.push_back(std::move(met));
      return std::nullopt;
    }
    return verdict(met, *trusted_);
  }

  std::optional<fs::path> settle(uid_t owner) {
    for (const Met& met : waiting_)
      if (auto bad = verdict(met, owner)) return bad;
    return std::nullopt;
  }

 private:
  struct Met {
    fs::path what;
    uid_t owner;
    mode_t mode;
    Demand demand;
    Writers writers;
  };
  static std::optional<fs::path> verdict(const Met& met, uid_t trusted) {
    const bool passes = (met.owner == 0 || met.owner == trusted) &&
                        (met.demand == Demand::owned || only(met.writers, trusted) ||
                         (met.demand == Demand::unless_sticky && (met.mode & S_ISVTX)));
    if (passes) return std::nullopt;
    return met.what;
  }

  std::optional<uid_t> trusted_;
  std::vector<Met> waiting_;
};

// Where a walk ended: the folder that holds the file, held open, and the file's name in it.
struct Reached {
  Fd folder;  // O_PATH; none where a folder of the file's own path is missing and none was made
  fs::path folder_path;  // as walked, for messages
  std::string name;
  bool exists = false;  // name was there at the walk's end, as st says (a link not followed)
  struct stat st {};
};

// The folders that a walk has entered, from "/" down, each held open.
class Way {
 public:
  void enter(Fd fd, std::string name, const struct stat& st) {
    folders_.push_back({std::move(fd), std::move(name), st});
  }
  // Back to the folder above; "/" stays.
  void up() {
    if (folders_.size() > 1) folders_.pop_back();
  }
  void to_root() { folders_.resize(1); }
  int fd() const { return folders_.back().fd.get(); }
  // What the last folder's fstat gave, where the walk took it.
  const struct stat& st() const { return folders_.back().st; }
  // The last folder's path, as walked; only messages need it.
  fs::path path() const {
    fs::path path;
    for (const Folder& folder : folders_) path /= folder.name;
    return path;
  }
  // Gives the last folder to out.
  void leave_at(Reached& out) {
    out.folder_path = path();
    out.folder = std::move(folders_.back().fd);
  }

 private:
  struct Folder {
    Fd fd;
    std::string name;
    struct stat st;
  };
  std::vector<Folder> folders_;
};

// Pushes the names of path after its root onto names, so that the first comes off first.
void push_names(const fs::path& path, std::vector<std::string>& names) {
  const std::size_t at = names.size();
  for (const fs::path& name : path.relative_path())
    if (!name.empty()) names.push_back(name.string());
  std::reverse(names.begin() + static_cast<std::ptrdiff_t>(at), names.end());
}

// Sets the mode of what fd (O_PATH) stands for; fchmod does not take such a descriptor.
void set_mode(int fd, mode_t mode) {
  (void)::chmod(("/proc/self/fd/" + std::to_string(fd)).c_str(), mode);
}

// Walks from "/" to file through descriptors, following links as rule allows, and leaves out
// holding the file's folder. make: missing folders of file's own path are made (0700) as the walk
// meets them, and then checked like the rest, so a name that another user takes first is judged
// as his; nothing is made where a link leads, nor before the way to it has passed. Without make,
// a missing folder of file's own leaves out without a folder: the file is missing. 0; EACCES with
// at_fault naming the folder or link refused; or the errno of a lookup (ENOENT for a missing
// folder that a link names, ENOTDIR, ELOOP, EISDIR where the path names a folder).
int walk(const fs::path& file, uid_t user, Rule rule, bool make, Reached& out, fs::path& at_fault) {
  std::error_code ec;
  const fs::path absolute = fs::absolute(file, ec);
  if (ec) return ec.value();
  // The names still to walk, the next one last: file's own names below, those of the links met
  // above them.
  std::vector<std::string> rest;
  push_names(absolute, rest);
  std::size_t own_left = rest.size();  // file's own names still in rest
  const bool judged = rule != Rule::user;
  Judge judge(rule == Rule::root ? std::optional<uid_t>(0) : std::nullopt);
  const auto refuse = [&](fs::path what) {
    at_fault = std::move(what);
    return EACCES;
  };

  Way way;
  {
    Fd fd(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
    struct stat st {};
    if (!fd || (judged && ::fstat(fd.get(), &st) != 0)) return errno;
    if (judged)
      if (auto bad = judge("/", fd.get(), st, Demand::unless_sticky)) return refuse(*bad);
    way.enter(std::move(fd), "/", st);
  }
  int links = 0;
  bool made = false;  // the name met next was made by this walk
  while (!rest.empty()) {
    const bool own_name = rest.size() == own_left;
    const std::string name = std::move(rest.back());
    rest.pop_back();
    if (own_name) --own_left;
    const bool last = rest.empty();
    if (name == "." || name == "..") {
      if (name == "..") way.up();
      if (last) return EISDIR;
      continue;
    }
    const bool made_here = std::exchange(made, false);
    // A folder on the way, the usual case, is opened as one at once. Anything else is looked at
    // first, and a link or a folder then opened, so that what counts comes from one descriptor.
    Fd fd;
    struct stat st {};  // where a rule needs it, or the name is not a folder on the way
    if (!last)
      fd = Fd(::openat(way.fd(), name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (fd) {
      if ((judged || made_here) && ::fstat(fd.get(), &st) != 0) return errno;
    } else {
      if (!last && errno != ENOTDIR && errno != ELOOP && errno != ENOENT) return errno;
      if (::fstatat(way.fd(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno != ENOENT) return errno;
        if (last) {  // the file itself, which a write makes
          out.name = name;
          break;
        }
        if (!own_name) return ENOENT;
        if (!make) return 0;
        made = ::mkdirat(way.fd(), name.c_str(), 0700) == 0;
        if (!made && errno != EEXIST) return errno;
        rest.push_back(name);  // met again, now there, and checked as any folder
        ++own_left;
        continue;
      }
      if (S_ISLNK(st.st_mode) || (S_ISDIR(st.st_mode) && !last)) {
        fd = Fd(::openat(way.fd(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
        if (!fd || ::fstat(fd.get(), &st) != 0) return errno;
      }
      if (!last && !S_ISDIR(st.st_mode) && !S_ISLNK(st.st_mode)) return ENOTDIR;
    }
    const bool link = S_ISLNK(st.st_mode);
    if (judged) {
      const fs::path what = way.path() / name;
      std::optional<fs::path> bad;
      if (link) {
        bad = judge(what, fd.get(), st, Demand::owned);
        // Its owner does not tell who put it there: the folder that holds it does.
        if (!bad) bad = judge(what, way.fd(), way.st(), Demand::alone);
      } else if (!last || rule == Rule::root) {
        bad = judge(what, fd.get(), st, last ? Demand::owned : Demand::unless_sticky);
      }
      if (bad) return refuse(*bad);
    } else if (link && st.st_uid != user && st.st_uid != 0) {
      return refuse(way.path() / name);
    }
    if (link) {
      if (++links > 40) return ELOOP;
      char text[PATH_MAX];
      const ssize_t n = ::readlinkat(fd.get(), "", text, sizeof text);
      if (n < 0) return errno;
      if (static_cast<std::size_t>(n) == sizeof text) return ENAMETOOLONG;
      const fs::path target(std::string(text, static_cast<std::size_t>(n)));
      if (target.is_absolute()) way.to_root();
      push_names(target, rest);
      if (rest.empty()) return EISDIR;  // a link to "/"
      continue;
    }
    if (last) {  // the file itself: what it is, its user decides
      out.name = name;
      out.exists = true;
      out.st = st;
      break;
    }
    // A umask such as 0277 takes the owner's own bits from what it makes; a settings folder that
    // its owner cannot write would fail every save. Bits are only added: another user may have
    // swapped a folder of the user's into the new one's place.
    if (made_here && st.st_uid == user && (st.st_mode & S_IRWXU) != S_IRWXU)
      set_mode(fd.get(), (st.st_mode & 07777) | S_IRWXU);
    way.enter(std::move(fd), name, st);
  }
  if (judged) {
    if (auto bad = judge(way.path(), way.fd(), way.st(), Demand::alone)) return refuse(*bad);
    if (out.exists)
      if (auto bad = judge.settle(out.st.st_uid)) return refuse(*bad);
  }
  way.leave_at(out);
  return 0;
}

SettingsText failed(WriteError why, int error = 0, fs::path at_fault = {}) {
  SettingsText text;
  text.why = why;
  text.error = error;
  text.at_fault = std::move(at_fault);
  return text;
}

SettingsText missing() {
  SettingsText text;
  text.got = SettingsText::kMissing;
  return text;
}

// What a reader asks of the file before it reads a byte.
enum class Check {
  any,
  own,       // the user's, and not made read-only by its owner (a file to be replaced)
  personal,  // it and its folder may be changed by no one but the user and root
};

// Why the file that st describes may not be replaced by user, if it may not: anything but a
// regular file, one over the limit, a file that is not the user's or that its owner made
// read-only (which root could write).
WriteError unreplaceable(const struct stat& st, uid_t user) {
  if (!S_ISREG(st.st_mode)) return WriteError::not_regular;
  if (static_cast<std::uintmax_t>(st.st_size) > kMaxSettingsSize) return WriteError::too_large;
  if (st.st_uid != user || !(st.st_mode & S_IWUSR)) return WriteError::no_permission;
  return WriteError::none;
}

// Reads the file that at names, opened in its folder without following a link, so that a name
// changed since the walk fails the read instead of leading it elsewhere.
SettingsText read_in(const Reached& at, uid_t user, Check check) {
  if (!at.folder) return missing();
  Fd fd(::openat(at.folder.get(), at.name.c_str(),
                 O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!fd) {
    if (errno == ENOENT) return missing();
    // ELOOP: a link has taken the name since the walk.
    return failed(errno == ELOOP ? WriteError::not_regular : cause_of(errno), errno);
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return failed(cause_of(errno), errno);
  if (!S_ISREG(st.st_mode)) return failed(WriteError::not_regular);
  if (check == Check::own)
    if (const WriteError why = unreplaceable(st, user); why != WriteError::none)
      return failed(why, why == WriteError::no_permission ? EACCES : 0);
  if (check == Check::personal) {
    struct stat folder {};
    if (::fstat(at.folder.get(), &folder) != 0) return failed(cause_of(errno), errno);
    if (!theirs_alone(at.folder.get(), folder, user))
      return failed(WriteError::not_private, 0, at.folder_path);
    if (!theirs_alone(fd.get(), st, user)) return failed(WriteError::not_private);
  }
  if (static_cast<std::uintmax_t>(st.st_size) > kMaxSettingsSize)
    return failed(WriteError::too_large);
  SettingsText text;
  text.mode = st.st_mode & 07777;
  text.gid = st.st_gid;
  text.content.reserve(static_cast<std::size_t>(st.st_size));
  char buf[8192];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n > 0) {
      // It may have grown since the fstat.
      if (text.content.size() + static_cast<std::size_t>(n) > kMaxSettingsSize)
        return failed(WriteError::too_large);
      text.content.append(buf, static_cast<std::size_t>(n));
    } else if (n == 0) {
      text.got = SettingsText::kFile;
      return text;
    } else if (errno != EINTR) {
      return failed(cause_of(errno), errno);
    }
  }
}

// Takes the advisory lock that writers of at's file share, waiting for a writer that holds it no
// longer than what is left of the batch's wait: a copy stopped while holding it must not freeze
// this one. A termination request ends the wait too. The lock file stays: removing it would let
// two writers lock two different files. It is for its owner alone, as anyone who may open it may
// hold it and stop every save; one of the user's own that others may open is closed to them, but
// only where it can be nothing but a lock file: with one link and empty (another name for it, or
// a file renamed to its name, could be a file of the user's that others must go on reading).
// Another user's that cannot be opened is said as his. shown names the file in a failure. No
// descriptor on failure.
Fd lock_in(const Reached& at, const fs::path& shown, uid_t user, WriteBatch& batch) {
  if (batch.error == WriteError::locked) return {};  // the batch has given up already
  const std::string name = "." + at.name + ".lock";
  const fs::path lock = at.folder_path / name;
  Fd fd(::openat(at.folder.get(), name.c_str(),
                 O_RDONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600));
  if (!fd) {
    const int error = errno;
    struct stat st {};
    if (error == EACCES &&
        ::fstatat(at.folder.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        st.st_uid != user) {
      if (batch.error == WriteError::none) batch.other_user = st.st_uid;
      fail(batch, WriteError::others_lock, lock, error);
      return {};
    }
    // A link (which O_NOFOLLOW refuses) or a folder in the lock file's place.
    const bool odd = error == ELOOP || error == EISDIR;
    fail(batch, odd ? WriteError::not_regular : cause_of(error), lock, error);
    return {};
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
    fail(batch, WriteError::not_regular, lock);
    return {};
  }
  // One that an older version made open to others. Where it cannot be closed to them (an
  // immutable file), the lock works all the same.
  if ((st.st_mode & (S_IRWXG | S_IRWXO)) && st.st_uid == user && st.st_nlink == 1 &&
      st.st_size == 0)
    (void)::fchmod(fd.get(), st.st_mode & ~(S_IRWXG | S_IRWXO) & 07777);
  using clock = std::chrono::steady_clock;
  const auto started = clock::now();
  const auto give_up = started + batch.lock_wait;
  for (;;) {
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) == 0) break;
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
      return {};
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(clock::now() - started);
  batch.lock_wait = std::max(std::chrono::milliseconds(0), batch.lock_wait - waited);
  return fd;
}

// The process that named a temporary file of file's, if name is one: ".<file>.<pid>.<8 hex
// digits>.tmp".
std::optional<pid_t> temporary_file_owner(const std::string& file, std::string_view name) {
  const std::string prefix = "." + file + ".";
  if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0) return {};
  const std::string_view rest = name.substr(prefix.size());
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

// Removes the user's own temporary files of at's file that writers killed in the middle of a
// write left behind. Called under the lock, so no live writer of ours is between its creation and
// its rename.
void remove_stale_temporary_files(DIR* listing, const std::string& file, uid_t user) {
  const int folder = ::dirfd(listing);
  while (const dirent* entry = ::readdir(listing)) {
    const auto owner = temporary_file_owner(file, entry->d_name);
    if (!owner || *owner <= 0 || ::kill(*owner, 0) == 0 || errno != ESRCH) continue;
    struct stat st {};
    if (::fstatat(folder, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
        st.st_uid == user)
      ::unlinkat(folder, entry->d_name, 0);
  }
}

// The process's umask, which can be read only by setting it, but for /proc.
mode_t current_umask() {
  if (FILE* status = std::fopen("/proc/self/status", "re")) {
    char line[256];
    unsigned mask = 0;
    bool found = false;
    while (!found && std::fgets(line, sizeof line, status))
      found = std::sscanf(line, "Umask: %o", &mask) == 1;
    std::fclose(status);
    if (found) return static_cast<mode_t>(mask);
  }
  const mode_t mask = ::umask(022);
  ::umask(mask);
  return mask;
}

// Gives fd, the new file, the mode and the group of old, through the descriptor. Where this
// process may not set that group, the new file keeps the group it got, without group
// permissions, and others keep only what old gave both its group and others (0604 shuts its
// group out: the members of that group must not gain by the change). 0, or the errno.
int take_mode_and_group(int fd, const SettingsText& old) {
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

// Replaces at's file with content through a new file of its own in the same folder, flushed
// before the rename, so a reader sees the old file or the new one, whole. The new file is 0600
// until its content is written: no one else may open it meanwhile. Then it takes the mode and
// group of old (see take_mode_and_group), or 0666 less the umask where there was none. listing,
// where the folder could be opened for reading, flushes the rename. 0, or the errno.
int replace_in(const Reached& at, DIR* listing, const std::string& content,
               const SettingsText& old) {
  const int folder = at.folder.get();
  std::string tmp;
  Fd fd;
  // Exclusive creation never opens through a link someone left at the name.
  for (int attempt = 0; !fd && attempt < 100; ++attempt) {
    char suffix[32];
    std::snprintf(suffix, sizeof suffix, ".%d.%08x.tmp", static_cast<int>(::getpid()),
                  std::random_device{}());
    tmp = "." + at.name + suffix;
    fd = Fd(
        ::openat(folder, tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd && errno != EEXIST) return errno;
  }
  if (!fd) return EEXIST;
  int error = 0;
  for (std::size_t done = 0; !error && done < content.size();) {
    const ssize_t n = ::write(fd.get(), content.data() + done, content.size() - done);
    if (n >= 0)
      done += static_cast<std::size_t>(n);
    else if (errno != EINTR)
      error = errno;
  }
  if (!error) {
    error = old.got == SettingsText::kFile                     ? take_mode_and_group(fd.get(), old)
            : ::fchmod(fd.get(), 0666 & ~current_umask()) == 0 ? 0
                                                               : errno;
  }
  if (!error && ::fsync(fd.get()) != 0) error = errno;
  if (const int closed = fd.close(); closed && !error) error = closed;
  if (!error && ::renameat(folder, tmp.c_str(), folder, at.name.c_str()) != 0) error = errno;
  if (error) {
    ::unlinkat(folder, tmp.c_str(), 0);
    return error;
  }
  // The rename is done and cannot be taken back, so a folder that cannot be flushed does not
  // fail the write.
  if (listing) ::fsync(::dirfd(listing));
  return 0;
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
    case WriteError::too_large:
      return "too large (settings files hold at most 1 MiB)";
    case WriteError::not_private:
      return "another user may change it";
    case WriteError::others_lock:
      return "the lock file is another user's; its owner or root may remove it";
    case WriteError::none:
    case WriteError::other:
      break;
  }
  return std::strerror(sys_error);
}

std::string describe(const WriteBatch& batch) {
  if (batch.error != WriteError::others_lock) return describe(batch.error, batch.sys_error);
  const std::string uid = "uid " + std::to_string(batch.other_user);
  const auto account = account_of(batch.other_user);
  const std::string owner = account ? account->name : uid;
  const std::string name = account ? owner + " (" + uid + ")" : uid;
  return "the lock file belongs to " + name + "; " + owner + " or root may remove it";
}

void fail(WriteBatch& batch, WriteError error, const fs::path& file, int sys_error) {
  if (batch.error != WriteError::none) return;
  batch.error = error;
  batch.sys_error = sys_error;
  batch.file = file;
}

SettingsText read_settings(const fs::path& path, Trust trust) {
  const uid_t user = ::geteuid();
  const Rule rule = user != 0 || trust == Trust::shared ? Rule::user
                    : trust == Trust::secret            ? Rule::root
                                                        : Rule::owner;
  Reached at;
  fs::path at_fault;
  if (const int error = walk(path, user, rule, false, at, at_fault)) {
    if (rule == Rule::owner && !at_fault.empty())
      return failed(WriteError::not_private, 0, at_fault);
    return failed(cause_of(error), error, at_fault);
  }
  // Not opened: a FIFO or a device is not a settings file.
  if (at.exists && !S_ISREG(at.st.st_mode)) return failed(WriteError::not_regular);
  // As root, the file's owner is the one user beside root whom the way may be left to.
  return read_in(at, rule == Rule::owner ? at.st.st_uid : user,
                 trust != Trust::shared && rule != Rule::root ? Check::personal : Check::any);
}

int update_settings(const fs::path& path,
                    const std::function<std::string(const std::string&)>& change,
                    WriteBatch& batch) {
  const uid_t user = ::geteuid();
  Reached at;
  fs::path at_fault;
  if (const int error = walk(path, user, user == 0 ? Rule::root : Rule::user, true, at, at_fault)) {
    fail(batch, cause_of(error), at_fault.empty() ? path : at_fault, error);
    return -1;
  }
  // A save that will be refused makes nothing, not even a lock file: beside a device, or beside
  // a file that another member of a shared folder links to, it would stop the owner's own saves.
  // The read below checks the file again, through the descriptor it reads.
  if (at.exists)
    if (const WriteError why = unreplaceable(at.st, user); why != WriteError::none) {
      fail(batch, why, path, why == WriteError::no_permission ? EACCES : 0);
      return -1;
    }
  const Fd lock = lock_in(at, path, user, batch);
  if (!lock) return -1;
  // A folder that may be searched but not read goes without the clean-up and the flush.
  const int folder = ::openat(at.folder.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  const std::unique_ptr<DIR, int (*)(DIR*)> listing(folder >= 0 ? ::fdopendir(folder) : nullptr,
                                                    ::closedir);
  if (folder >= 0 && !listing) ::close(folder);
  // Only where no one else may add names: another user could fill the folder with names of the
  // right shape, and each save would go through them all.
  struct stat folder_st {};
  if (listing && ::fstat(folder, &folder_st) == 0 &&
      (folder_st.st_uid == user || folder_st.st_uid == 0) &&
      !(folder_st.st_mode & (S_IWGRP | S_IWOTH)))
    remove_stale_temporary_files(listing.get(), at.name, user);
  // A file that cannot be read must not be replaced by one holding a single key, nor one that
  // this process does not own (the folder may let the rename replace it all the same, and the
  // new file would not be its owner's), nor one that its owner made read-only.
  const SettingsText old = read_in(at, user, Check::own);
  bool ok = false;
  if (old.got == SettingsText::kFailed) {
    fail(batch, old.why, path, old.error);
  } else if (const std::string content = change(old.content); content.size() > kMaxSettingsSize) {
    fail(batch, WriteError::too_large, path);
  } else if (const int error = replace_in(at, listing.get(), content, old)) {
    fail(batch, cause_of(error), path, error);
  } else {
    ok = true;
  }
  return ok ? 1 : -1;
}

}  // namespace rt
