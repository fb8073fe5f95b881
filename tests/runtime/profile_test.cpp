#include "runtime/profile.h"

#include <endian.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <linux/fs.h>
#include <linux/posix_acl.h>
#include <linux/posix_acl_xattr.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "accounts.h"
#include "child.h"
#include "runtime/termination.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

class Profile : public ::testing::Test {
 protected:
  void SetUp() override {
    static int run = 0;  // a folder of its own also when the tests are repeated
    root_ = fs::temp_directory_path() /
            ("velmora-profile-" + std::to_string(::getpid()) + "-" + std::to_string(++run) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    fs::create_directories(root_);
    setenv("XDG_CONFIG_HOME", root_.c_str(), 1);
  }
  void TearDown() override {
    std::error_code ignored;
    for (const fs::path& folder : {root_, dir()})
      fs::permissions(folder, fs::perms::owner_all, fs::perm_options::add, ignored);
    fs::remove_all(root_);
  }

  fs::path dir() const { return root_ / "velmora"; }
  fs::path file() const { return dir() / "main.ini"; }
  void put(const std::string& content) const {
    fs::create_directories(file().parent_path());
    std::ofstream(file(), std::ios::binary) << content;
  }
  static std::string content_of(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  std::string content() const { return content_of(file()); }
  // The names in the settings folder.
  std::set<std::string> names() const {
    std::set<std::string> out;
    for (const auto& entry : fs::directory_iterator(dir())) out.insert(entry.path().filename());
    return out;
  }
  static mode_t mode_of(const fs::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
  }
  static std::string read(const std::string& key, const std::string& section = "main") {
    return rt::ini_read("main.ini", section, key, "1");
  }
  // Makes this process an ordinary user: nobody, with no supplementary group, when it runs as
  // root, whom no permission stops. False when it could not.
  static bool become_ordinary_user() {
    return ::geteuid() != 0 || velmora::test::become_user(65534, 65534);
  }
  // Takes CAP_CHOWN from this process, as from root in a container that withholds it.
  static bool drop_cap_chown() {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2]{};
    if (::syscall(SYS_capget, &header, data) != 0) return false;
    data[0].effective &= ~(1u << CAP_CHOWN);
    data[0].permitted &= ~(1u << CAP_CHOWN);
    return ::syscall(SYS_capset, &header, data) == 0;
  }
  // Runs body in a child process once become() has made it who it should be, and gives its exit
  // status; nullopt when it could not become that.
  static std::optional<int> in_child(const std::function<bool()>& become,
                                     const std::function<int()>& body) {
    const pid_t parent = ::getpid();
    velmora::test::Child child([&] {
      if (!become()) return 255;
      velmora::test::end_with_parent(parent);  // a change of user clears it
      return body();
    });
    if (!child.started()) return std::nullopt;
    child.wait();
    const auto status = child.exit_status();
    EXPECT_TRUE(status.has_value()) << child.ended();
    if (status == 255) return std::nullopt;
    return status;
  }
  static std::optional<int> as_ordinary_user(const std::function<int()>& body) {
    return in_child(become_ordinary_user, body);
  }

  // Writes cbx_2=0 in a child that become() made who it should be: "saved", or why it failed.
  static std::string write_in_child(const std::function<bool()>& become) {
    const auto status = in_child(become, [] {
      rt::WriteBatch batch;
      return rt::ini_write("main.ini", "main", "cbx_2", "0", batch) == 1
                 ? 0
                 : 1 + static_cast<int>(batch.error);
    });
    if (!status) return "not run";
    return *status == 0 ? "saved" : rt::describe(static_cast<rt::WriteError>(*status - 1), 0);
  }
  static std::string write_as_ordinary_user() { return write_in_child(become_ordinary_user); }
  // "uid:gid mode", the mode in octal.
  static std::string owner_of(const fs::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return "missing";
    std::ostringstream out;
    out << st.st_uid << ':' << st.st_gid << ' ' << std::oct << (st.st_mode & 07777);
    return out.str();
  }
  // folder and everything in it, links not followed: each name with its owner, group and mode,
  // and the text of a file or a link.
  static std::map<fs::path, std::string> tree_of(const fs::path& folder) {
    std::map<fs::path, std::string> tree{{folder, owner_of(folder)}};
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
      const fs::path& path = entry.path();
      tree[path] = owner_of(path) + " " +
                   (entry.is_symlink()        ? "-> " + fs::read_symlink(path).string()
                    : entry.is_regular_file() ? content_of(path)
                                              : "");
    }
    return tree;
  }
  // Saves cbx_1=0 with config as XDG_CONFIG_HOME in a child that become() made who it should be:
  // "saved", or the file that failed and why, as said to the user; "not run" where it could not
  // become that.
  static std::string said_in_child(const std::function<bool()>& become, const fs::path& config) {
    int said[2];
    if (::pipe2(said, O_CLOEXEC) != 0) return "no pipe";
    const auto status = in_child(become, [&] {
      ::close(said[0]);
      setenv("XDG_CONFIG_HOME", config.c_str(), 1);
      rt::WriteBatch batch;
      const std::string text = rt::ini_write("main.ini", "main", "cbx_1", "0", batch) == 1
                                   ? "saved"
                                   : batch.file.string() + ": " + rt::describe(batch);
      return ::write(said[1], text.data(), text.size()) == static_cast<ssize_t>(text.size()) ? 0
                                                                                             : 1;
    });
    ::close(said[1]);
    std::string text;
    char buf[4096];
    for (ssize_t n; (n = ::read(said[0], buf, sizeof buf)) > 0;)
      text.append(buf, static_cast<std::size_t>(n));
    ::close(said[0]);
    return status == 0 ? text : "not run";
  }
  // Gives path an access ACL with an entry for user, as "setfacl -m u:USER:rwx" does with the
  // permissions given (ACL_READ and so on): the group bits become its mask. False, errno set,
  // where it could not.
  static bool give_by_acl(const fs::path& path, uid_t user, std::uint16_t granted) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return false;
    const auto bits = [&](int shift) {
      return static_cast<std::uint16_t>((st.st_mode >> shift) & 7);
    };
    const std::uint32_t none = static_cast<std::uint32_t>(ACL_UNDEFINED_ID);
    const posix_acl_xattr_entry entries[] = {
        {htole16(ACL_USER_OBJ), htole16(bits(6)), htole32(none)},
        {htole16(ACL_USER), htole16(granted), htole32(user)},
        {htole16(ACL_GROUP_OBJ), htole16(bits(3)), htole32(none)},
        {htole16(ACL_MASK), htole16(bits(3) | granted), htole32(none)},
        {htole16(ACL_OTHER), htole16(bits(0)), htole32(none)},
    };
    const posix_acl_xattr_header header{htole32(POSIX_ACL_XATTR_VERSION)};
    std::string value(reinterpret_cast<const char*>(&header), sizeof header);
    value.append(reinterpret_cast<const char*>(entries), sizeof entries);
    return ::setxattr(path.c_str(), "system.posix_acl_access", value.data(), value.size(), 0) == 0;
  }
  // In a child: calls made(name, is_folder) for each name made in folder, until stop (a pipe's read
  // end) is readable. 0, or 254 where folder could not be watched.
  static int on_each_name_made(const fs::path& folder, int stop,
                               const std::function<void(std::string_view, bool)>& made) {
    const int watch = ::inotify_init1(IN_CLOEXEC);
    if (watch < 0 || ::inotify_add_watch(watch, folder.c_str(), IN_CREATE) < 0) return 254;
    pollfd ready[2] = {{stop, POLLIN, 0}, {watch, POLLIN, 0}};
    while (::poll(ready, 2, -1) > 0 && !ready[0].revents) {
      alignas(inotify_event) char events[4096];
      const ssize_t n = ::read(watch, events, sizeof events);
      for (ssize_t at = 0; at < n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(events + at);
        if (event->len) made(event->name, event->mask & IN_ISDIR);
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
    return 0;
  }
  // Gives folder and everything in it to nobody, links themselves included.
  static void give_to_nobody(const fs::path& folder) {
    for (const auto& [path, ignored] : tree_of(folder))
      ASSERT_EQ(::lchown(path.c_str(), 65534, 65534), 0) << path;
  }

  fs::path root_;
};

}  // namespace

TEST_F(Profile, LivesInTheConfigurationFolder) {
  EXPECT_EQ(rt::profile_path("main.ini"), file());
  EXPECT_EQ(rt::profile_path("/etc/x.ini"), fs::path("/etc/x.ini"));
}

TEST_F(Profile, MissingFileSectionOrKeyGivesTheDefault) {
  EXPECT_EQ(read("cbx_1"), "1");
  EXPECT_FALSE(fs::exists(file()));  // reading creates nothing
  put("[other]\ncbx_1=0\n");
  EXPECT_EQ(read("cbx_1"), "1");
  put("[main]\ncbx_2=0\n");
  EXPECT_EQ(read("cbx_1"), "1");
}

TEST_F(Profile, ReadsWhatWasWrittenEmptyAndChineseIncluded) {
  const std::pair<const char*, const char*> values[] = {
      {"ddlb_23", "单双"}, {"st_4", "H计划"},   {"ddlb_9", ""},     {"cbx_5", "0"},
      {"ddlb_1", " 3 "},   {"ddlb_2", "\"q\""}, {"ddlb_3", "a=b;c"}};
  for (const auto& [key, value] : values)
    EXPECT_EQ(rt::ini_write("main.ini", "main", key, value), 1);
  for (const auto& [key, value] : values) EXPECT_EQ(read(key), value) << key;
  EXPECT_EQ(read("ddlb_10"), "1");  // missing stays apart from empty
  // Replacing keeps one line per key.
  rt::ini_write("main.ini", "main", "st_4", "A计划");
  EXPECT_EQ(read("st_4"), "A计划");
  EXPECT_EQ(content().find("H计划"), std::string::npos);
}

TEST_F(Profile, WriteKeepsEveryOtherLine) {
  const std::string before =
      "; kept comment\n"
      "[main]\n"
      "cbx_1=1\n"
      "garbage line without equals\n"
      "ddlb_1=5\n"
      "\n"
      "[other]\n"
      "cbx_1=keep\n";
  put(before);
  rt::ini_write("main.ini", "main", "ddlb_1", "7");
  rt::ini_write("main.ini", "main", "ddlb_2", "3");  // new key goes into its section
  rt::ini_write("main.ini", "extra", "k", "v");      // new section at the end
  EXPECT_EQ(content(),
            "; kept comment\n"
            "[main]\n"
            "cbx_1=1\n"
            "garbage line without equals\n"
            "ddlb_1=7\n"
            "ddlb_2=3\n"
            "\n"
            "[other]\n"
            "cbx_1=keep\n"
            "[extra]\n"
            "k=v\n");
  EXPECT_EQ(read("cbx_1", "other"), "keep");
}

TEST_F(Profile, WindowsLineEndingsByteOrderMarkAndCase) {
  put("\xEF\xBB\xBF[Main]\r\nCBX_3 = 1\r\nddlb_9=大小\r\nlast=x");
  EXPECT_EQ(read("cbx_3"), "1");
  EXPECT_EQ(read("ddlb_9"), "大小");
  EXPECT_EQ(read("last"), "x");
  rt::ini_write("main.ini", "main", "ddlb_9", "单双");
  rt::ini_write("main.ini", "main", "new", "n");
  EXPECT_EQ(content(), "\xEF\xBB\xBF[Main]\r\nCBX_3 = 1\r\nddlb_9=单双\r\nlast=x\r\nnew=n\r\n");
}

TEST_F(Profile, StrayCarriageReturnOnTheLastLineIsKept) {
  // Giving the last line its break must not turn "y\r" into "y" (nor another value into it).
  for (const char* section : {"main", "other"}) {
    put("[main]\nx=y\r");
    ASSERT_EQ(rt::ini_write("main.ini", section, "k", "v"), 1);
    EXPECT_EQ(read("x"), "y\r") << section;
    EXPECT_EQ(read("k", section), "v") << section;
  }
}

TEST_F(Profile, FailedWriteLeavesTheOldFileWhole) {
  put("[main]\ncbx_1=1\n");
  // A folder where the lock file must be: the write cannot take its turn, even as root.
  fs::create_directories(dir() / ".main.ini.lock");
  EXPECT_EQ(rt::ini_write("main.ini", "main", "cbx_1", "0"), -1);
  EXPECT_EQ(content(), "[main]\ncbx_1=1\n");
  EXPECT_EQ(read("cbx_1"), "1");
}

TEST_F(Profile, WhatWouldNotReadBackAsItselfIsRefused) {
  put("[main]\ncbx_1=1\n");
  struct Case {
    std::string section, key, value;
  };
  const Case cases[] = {
      {"main", "k", "two\nlines"}, {"main", "a=b", "v"}, {"ma]in", "k", "v"},  {"main", ";k", "v"},
      {"main", "#k", "v"},         {"main", "[k]", "v"}, {"main", "[k", "v]"}, {"main", "k\r", "v"},
      {"main", " k", "v"},         {"main", "", "v"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.section + "/" + c.key);
    rt::WriteBatch batch;
    EXPECT_EQ(rt::ini_write("main.ini", c.section, c.key, c.value, batch), -1);
    EXPECT_EQ(batch.error, rt::WriteError::refused);
  }
  EXPECT_EQ(content(), "[main]\ncbx_1=1\n");
}

TEST_F(Profile, ALockHeldForGoodFailsTheWriteInsteadOfWaitingForever) {
  put("[main]\ncbx_1=1\n");
  // Another copy stopped while it holds the lock (flock locks belong to the open file, so a
  // second open in this process stands for it).
  const fs::path lock = dir() / ".main.ini.lock";
  const int held = ::open(lock.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0666);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  EXPECT_EQ(rt::ini_write("main.ini", "main", "cbx_1", "0"), -1);
  EXPECT_EQ(content(), "[main]\ncbx_1=1\n");
  ::close(held);
  EXPECT_EQ(rt::ini_write("main.ini", "main", "cbx_1", "0"), 1);
  EXPECT_EQ(read("cbx_1"), "0");
}

// Whoever may open the lock file may hold it, and stop every save of its owner.
TEST_F(Profile, TheLockFileIsForItsOwnerAlone) {
  const bool root = ::geteuid() == 0;
  const std::string me = std::to_string(::geteuid()) + ":" + std::to_string(::getegid());
  const fs::path lock = dir() / ".main.ini.lock";
  struct Case {
    std::string name;
    std::optional<uid_t> owner;  // of the lock file there before, 0644; nullopt: none
    std::string after;
    bool second_name = false;  // the lock file is another name of plan.txt, a file of its own
    std::string text{};        // in the lock file there before: a file renamed to its name
  };
  const Case cases[] = {
      {"made", std::nullopt, me + " 600"},
      {"an old one of its own", ::geteuid(), me + " 600"},
      {"another user's, left as it is", 12345, "12345:12345 644"},
      // Others must go on reading plan.txt.
      {"another name of a file of its own, left as it is", ::geteuid(), me + " 644", true},
      {"a file of its own with text, left as it is", ::geteuid(), me + " 644", false,
       "the team's report\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const bool own = !c.owner || *c.owner == ::geteuid();
    if (!own && !root) continue;  // needs root to give it away
    fs::remove_all(dir());
    put("[main]\n");  // the folder 0755: only the lock file's own mode keeps others out
    if (c.owner) {
      std::ofstream{lock} << c.text;
      ASSERT_EQ(::chown(lock.c_str(), *c.owner, own ? ::getegid() : *c.owner), 0);
      ASSERT_EQ(::chmod(lock.c_str(), 0644), 0);
    }
    if (c.second_name) fs::create_hard_link(lock, dir() / "plan.txt");
    ASSERT_EQ(rt::ini_write("main.ini", "main", "k", "v"), 1);
    EXPECT_EQ(owner_of(lock), c.after);
    EXPECT_EQ(content_of(lock), c.text);
    if (root && own && !c.second_name && c.text.empty()) {
      EXPECT_EQ(as_ordinary_user([&] { return ::open(lock.c_str(), O_RDONLY) < 0 ? 0 : 1; }), 0);
    }
  }
}

TEST_F(Profile, TheWritesOfABatchShareOneWaitForTheLock) {
  put("[main]\ncbx_1=1\n");
  const int held = ::open((dir() / ".main.ini.lock").c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0666);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  rt::WriteBatch batch;
  batch.lock_wait = std::chrono::milliseconds(50);
  EXPECT_EQ(rt::ini_write("main.ini", "main", "cbx_1", "0", batch), -1);
  EXPECT_EQ(batch.error, rt::WriteError::locked);
  EXPECT_EQ(batch.lock_wait.count(), 0);
  // Once the batch has given up, its later writes fail without trying, even on a free lock.
  ::close(held);
  EXPECT_EQ(rt::ini_write("main.ini", "main", "cbx_2", "0", batch), -1);
  EXPECT_EQ(content(), "[main]\ncbx_1=1\n");
  rt::WriteBatch next;
  EXPECT_EQ(rt::ini_write("main.ini", "main", "cbx_2", "0", next), 1);
  EXPECT_EQ(next.error, rt::WriteError::none);
}

TEST_F(Profile, TheTimeAWriteWaitedForTheLockIsTakenOffTheBatch) {
  put("[main]\ncbx_1=1\n");
  const int held = ::open((dir() / ".main.ini.lock").c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0666);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  // The other writer lets go 300 ms from now; the write has waited at least 200 ms of them.
  std::thread other([held] {
    std::this_thread::sleep_for(300ms);
    ::close(held);
  });
  rt::WriteBatch batch;
  EXPECT_EQ(rt::ini_write("main.ini", "main", "cbx_1", "0", batch), 1);
  other.join();
  EXPECT_EQ(batch.error, rt::WriteError::none);
  EXPECT_LE(batch.lock_wait, 1800ms);
  EXPECT_GT(batch.lock_wait, 0ms);
}

TEST_F(Profile, ATerminationRequestEndsTheWaitForTheLockAndLeavesTheFileWhole) {
  put("[main]\ncbx_1=1\n");
  const int held = ::open((dir() / ".main.ini.lock").c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0666);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  const auto before = names();
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  velmora::test::Child child([&] {
    rt::handle_termination_signals();
    (void)!::write(ready[1], "r", 1);
    rt::WriteBatch batch;
    batch.lock_wait = std::chrono::seconds(60);
    const int result = rt::ini_write("main.ini", "main", "cbx_1", "0", batch);
    return result == -1 && batch.error == rt::WriteError::ending ? 0 : 1;
  });
  ASSERT_TRUE(child.started());
  ::close(ready[1]);
  char c;
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  child.signal(SIGTERM);
  EXPECT_EQ(child.ended(10s), "exit status 0");
  EXPECT_EQ(content(), "[main]\ncbx_1=1\n");
  EXPECT_EQ(names(), before);  // no temporary file left
  ::close(held);
  ::close(ready[0]);
}

TEST_F(Profile, AFileItsOwnerMadeReadOnlyIsNotReplaced) {
  put("[main]\ncbx_1=1\n");
  fs::permissions(file(), fs::perms(0444));
  rt::WriteBatch batch;
  EXPECT_EQ(rt::ini_write("main.ini", "main", "cbx_1", "0", batch), -1);  // root too
  EXPECT_EQ(batch.error, rt::WriteError::no_permission);
  EXPECT_EQ(content(), "[main]\ncbx_1=1\n");
  EXPECT_EQ(mode_of(file()), 0444u);
  EXPECT_EQ(read("cbx_1"), "1");
  // A later failure of the batch does not take the place of the first cause.
  EXPECT_EQ(rt::ini_write("main.ini", "main", "a=b", "v", batch), -1);
  EXPECT_EQ(batch.error, rt::WriteError::no_permission);
}

// A run as root (sudo -E, or a root shell that keeps XDG_CONFIG_HOME) writes settings only where
// no other user can change the way to them. Anywhere else it refuses before it makes or changes
// anything, naming what is not root's alone, and the user's own next write saves.
TEST_F(Profile, RootWritesOnlyWhereNoOtherUserCanChangeTheWay) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root";
  const fs::path real = root_ / "real", sticky = root_ / "sticky", cfg = root_ / "cfg";
  const auto config_home = [](const fs::path& path) { setenv("XDG_CONFIG_HOME", path.c_str(), 1); };
  const auto to_nobody = [](const fs::path& path) {
    ASSERT_EQ(::lchown(path.c_str(), 65534, 65534), 0);
  };
  struct Case {
    std::string name;
    std::function<void()> make;  // in an empty root_, the config home
    fs::path refused;            // what is named; empty where root's write saves
    std::string user;            // the user's next write: "saved", or why it failed
    mode_t umask = 022;          // root's, as it writes
  };
  const Case cases[] = {
      {"the user's folder, with velmora/",
       [&] {
         put("[main]\ncbx_1=1\n");
         give_to_nobody(root_);
       },
       root_, "saved"},
      {"the user's folder, without velmora/", [&] { give_to_nobody(root_); }, root_, "saved"},
      {"root's folder through the user's link",
       [&] {
         fs::create_directories(real / "velmora");
         fs::create_directory_symlink(real, cfg);
         to_nobody(cfg);
         config_home(cfg);
       },
       cfg, "no permission"},
      {"root's file through the user's link",
       [&] {
         fs::create_directories(dir());
         std::ofstream(root_ / "real.ini") << "[main]\n";
         fs::create_symlink("../real.ini", file());
         to_nobody(file());
       },
       file(), "no permission"},
      {"a folder that another group may write",
       [&] {
         fs::create_directory(root_ / "shared");
         ASSERT_EQ(::chown((root_ / "shared").c_str(), 0, 65534), 0);
         fs::permissions(root_ / "shared", fs::perms(0775));
         config_home(root_ / "shared");
       },
       root_ / "shared", "saved"},
      {"the user's folder in a sticky folder",
       [&] {
         fs::create_directories(sticky / "cfg");
         fs::permissions(sticky, fs::perms(01777));
         to_nobody(sticky / "cfg");
         config_home(sticky / "cfg");
       },
       sticky / "cfg", "saved"},
      // Its owner tells nothing of who put it there: a user may move root's link in.
      {"root's link in a sticky folder",
       [&] {
         fs::create_directories(real);
         fs::create_directory(sticky);
         fs::permissions(sticky, fs::perms(01777));
         fs::create_directory_symlink(real, sticky / "cfg");
         config_home(sticky / "cfg");
       },
       sticky / "cfg", "no permission"},
      // Others could put a link in the place of main.ini there, between the check and the write.
      {"a sticky settings folder",
       [&] {
         fs::create_directory(dir());
         fs::permissions(dir(), fs::perms(01777));
       },
       dir(), "saved"},
      {"root's folder made in a sticky folder",
       [&] {
         fs::create_directory(sticky);
         fs::permissions(sticky, fs::perms(01777));
         config_home(sticky / "cfg");
       },
       {},
       "no permission"},
      {"root's own, through root's links",
       [&] {
         fs::create_directories(real / "velmora");
         fs::create_directory_symlink(real, cfg);
         std::ofstream(root_ / "real.ini") << "[main]\n";
         fs::create_symlink("../../real.ini", real / "velmora" / "main.ini");
         config_home(cfg);
       },
       {},
       "no permission"},
      {"root's own, two folders made",
       [&] { config_home(root_ / "home" / ".config"); },
       {},
       "no permission"},
      {"root's own, folders made under umask 002",
       [&] { config_home(root_ / "home" / ".config"); },
       {},
       "no permission",
       002},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(root_);
    fs::create_directory(root_);
    fs::permissions(root_, fs::perms(0755));
    config_home(root_);
    c.make();
    const auto before = tree_of(root_);
    rt::WriteBatch batch;
    const mode_t umask = ::umask(c.umask);
    const int result = rt::ini_write("main.ini", "main", "cbx_1", "0", batch);
    ::umask(umask);
    if (c.refused.empty()) {
      EXPECT_EQ(result, 1) << batch.file << ": " << rt::describe(batch.error, batch.sys_error);
      EXPECT_EQ(read("cbx_1"), "0");
      for (const auto& [path, what] : tree_of(root_)) {
        EXPECT_EQ(what.substr(0, 4), "0:0 ") << path;
        if (!before.count(path) && fs::is_directory(fs::symlink_status(path))) {
          EXPECT_EQ(mode_of(path), 0700u) << path;  // made: the owner's alone
        }
      }
    } else {
      EXPECT_EQ(result, -1);
      EXPECT_EQ(batch.error, rt::WriteError::no_permission);
      EXPECT_EQ(batch.file, c.refused);
      EXPECT_EQ(tree_of(root_), before);
    }
    EXPECT_EQ(write_as_ordinary_user(), c.user);
  }
}

// root's file, left in a folder of the user's own after "sudo -E": the folder would let the user
// rename over it, and a file that all may write would let the user replace it, but the new file
// would be the user's. A process replaces only files of its own: it stays root's, whole.
TEST_F(Profile, AFileThisProcessDoesNotOwnIsNotReplaced) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give the folder to another user";
  for (const mode_t mode : {0644, 0666}) {
    SCOPED_TRACE(mode);
    put("[main]\ncbx_1=1\n");
    ASSERT_EQ(::chmod(file().c_str(), mode), 0);
    ASSERT_EQ(::chown(dir().c_str(), 65534, 65534), 0);
    EXPECT_EQ(write_as_ordinary_user(), "no permission");
    EXPECT_EQ(owner_of(file()).substr(0, 4), "0:0 ");
    EXPECT_EQ(content(), "[main]\ncbx_1=1\n");
    EXPECT_EQ(names(), std::set<std::string>{"main.ini"});  // not even a lock file
  }
}

// A link may be followed only where its owner is the writer or root: in a folder that a group
// shares, another member's link at main.ini would have the owner's save write into any file of
// the owner's that it names. Run by nobody, the links another user's (uid 12345) or not.
TEST_F(Profile, AnotherUsersLinkIsNotFollowed) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give links to other users";
  const fs::path notes = root_ / "notes.txt", chain = dir() / "chain", sub = dir() / "sub";
  struct Case {
    std::string name;
    uid_t owner;               // of the link at main.ini
    uid_t chain_owner;         // of a second link on the way from it; 0: none
    fs::path refused;          // empty where the write goes through
    bool folder_link = false;  // main.ini leads to sub/notes.txt, sub a link to notes' folder
  };
  const Case cases[] = {
      {"another user's link at main.ini", 12345, 0, file()},
      {"another user's link on the way from it", 65534, 12345, chain},
      {"another user's folder link on the way", 65534, 12345, sub, true},
      {"the user's own link", 65534, 0, {}},
      {"root's link", 0, 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(root_);
    fs::create_directories(dir());
    std::ofstream(notes) << "the owner's notes\n";
    const fs::path next = c.folder_link ? sub : chain;
    fs::create_symlink(c.folder_link ? sub / "notes.txt" : c.chain_owner ? chain : notes, file());
    if (c.folder_link)
      fs::create_directory_symlink(root_, sub);
    else if (c.chain_owner)
      fs::create_symlink(notes, chain);
    give_to_nobody(root_);
    fs::permissions(dir(), fs::perms(0777));  // shared with the other user
    ASSERT_EQ(::lchown(file().c_str(), c.owner, c.owner), 0);
    if (c.chain_owner) {
      ASSERT_EQ(::lchown(next.c_str(), c.chain_owner, c.chain_owner), 0);
    }
    const auto status = as_ordinary_user([&] {
      rt::WriteBatch batch;
      if (rt::ini_write("main.ini", "main", "cbx_1", "0", batch) == 1) return 0;
      return batch.error == rt::WriteError::no_permission && batch.file == c.refused ? 1 : 2;
    });
    EXPECT_EQ(status, c.refused.empty() ? 0 : 1);
    EXPECT_EQ(content_of(notes),
              c.refused.empty() ? "the owner's notes\n[main]\ncbx_1=0\n" : "the owner's notes\n");
  }
}

// A replaced file keeps its group where the writer may set it. Where it may not (a group the
// user is not in, root without CAP_CHOWN), the file is saved all the same, in the group it gets,
// without group permissions, so no one gains access.
TEST_F(Profile, AGroupThatCannotBeKeptTakesItsPermissionsAlong) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give files away";
  struct Case {
    std::string name;
    uid_t owner;
    gid_t group;
    mode_t mode;
    std::function<bool()> become;  // who writes
    std::string after;
  };
  const Case cases[] = {
      {"the user's own file in root's group", 65534, 0, 0664, become_ordinary_user,
       "65534:65534 604"},
      // Meant for all but that group: in the user's own group, others must not read it either.
      {"the user's own 0604 file in root's group", 65534, 0, 0604, become_ordinary_user,
       "65534:65534 600"},
      {"root's file in another group", 0, 65534, 0664, [] { return true; }, "0:65534 664"},
      {"the same, root without CAP_CHOWN", 0, 65534, 0664, drop_cap_chown, "0:0 604"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(root_);
    put("[main]\ncbx_1=1\n");
    fs::permissions(root_, fs::perms(0755));
    if (c.owner != 0) give_to_nobody(root_);
    ASSERT_EQ(::chown(file().c_str(), c.owner, c.group), 0);
    ASSERT_EQ(::chmod(file().c_str(), c.mode), 0);
    EXPECT_EQ(write_in_child(c.become), "saved");
    EXPECT_EQ(owner_of(file()), c.after);
    EXPECT_EQ(content(), "[main]\ncbx_1=1\ncbx_2=0\n");
  }
}

// A writer's own temporary files that killed writers left behind are removed, and nothing else.
// Where others may add names to the folder, none is looked for: another user could fill it with
// names of that shape, and every save would go through them all.
TEST_F(Profile, TemporaryFilesOfKilledWritersAreRemoved) {
  put("[main]\n");
  // A writer that is gone: a child that has ended and been reaped.
  pid_t gone = 0;
  {
    velmora::test::Child child([] { return 0; });
    ASSERT_EQ(child.ended(10s), "exit status 0");
    gone = child.pid();
  }
  const auto stale = [&](const std::string& tag) {
    return ".main.ini." + std::to_string(gone) + "." + tag + ".tmp";
  };
  const std::string dead = stale("0badf00d");
  const std::string alive = ".main.ini." + std::to_string(::getpid()) + ".12345678.tmp";
  std::vector<std::string> kept = {alive, ".main.ini.x.0badf00d.tmp",
                                   ".main.ini.1.0badf00d.tmp.bak",
                                   ".other.ini." + std::to_string(gone) + ".0badf00d.tmp"};
  for (const std::string& name : kept) std::ofstream(dir() / name) << "half";
  std::ofstream(dir() / dead) << "half";
  if (::geteuid() == 0) {
    // The writer is nobody, and a file of root's another user's.
    give_to_nobody(root_);
    kept.push_back(stale("feedf00d"));
    std::ofstream(dir() / kept.back()) << "half";
  }
  ASSERT_EQ(write_as_ordinary_user(), "saved");
  EXPECT_FALSE(fs::exists(dir() / dead));
  for (const std::string& name : kept) EXPECT_TRUE(fs::exists(dir() / name)) << name;

  std::ofstream(dir() / dead) << "half";
  if (::geteuid() == 0) {
    ASSERT_EQ(::chown((dir() / dead).c_str(), 65534, 65534), 0);
  }
  fs::permissions(dir(), fs::perms(0775));
  ASSERT_EQ(write_as_ordinary_user(), "saved");
  EXPECT_TRUE(fs::exists(dir() / dead));
}

TEST_F(Profile, LinksThatLeadNowhereAreSaidOnce) {
  fs::create_directories(dir());
  struct Case {
    std::string name;
    fs::path target;
    rt::WriteError error;
    std::string why;
  };
  const Case cases[] = {
      {"loop.ini", "loop.ini", rt::WriteError::link_loop, "a link in a loop"},
      {"nowhere.ini", "no/such/folder/x.ini", rt::WriteError::no_folder,
       "a folder on the way is missing or is not a folder"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path path = dir() / c.name;
    fs::create_symlink(c.target, path);
    testing::internal::CaptureStderr();
    EXPECT_EQ(rt::ini_read(c.name, "main", "cbx_1", "1"), "1");
    EXPECT_EQ(rt::ini_read(c.name, "main", "cbx_2", "1"), "1");
    rt::WriteBatch batch;
    EXPECT_EQ(rt::ini_write(c.name, "main", "cbx_1", "0", batch), -1);
    EXPECT_EQ(batch.error, c.error);
    EXPECT_EQ(batch.file, path);
    // The reads say it once; the write leaves the saying to its caller.
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "velmora: " + path.string() + ": " + c.why + "; read as missing\n");
  }
  EXPECT_FALSE(fs::exists(dir() / "no"));
  EXPECT_EQ(names(), (std::set<std::string>{"loop.ini", "nowhere.ini"}));
}

TEST_F(Profile, AFailedLookupOrWriteNamesItsTrueCause) {
  fs::create_directories(dir());
  std::ofstream(dir() / "plain") << "a regular file\n";
  const fs::path config_file = root_ / "config-file";
  std::ofstream(config_file) << "not a folder\n";
  struct Case {
    std::string name;
    std::function<void()> make;
    fs::path failed;  // the file named
    rt::WriteError error;
  };
  const fs::path lock = dir() / ".main.ini.lock";
  const Case cases[] = {
      {"a link through a regular file", [&] { fs::create_symlink("plain/main.ini", file()); },
       file(), rt::WriteError::no_folder},
      {"XDG_CONFIG_HOME a file", [&] { setenv("XDG_CONFIG_HOME", config_file.c_str(), 1); },
       config_file / "velmora" / "main.ini", rt::WriteError::no_folder},
      {"a link in a loop",
       [&] {
         fs::create_symlink("other.ini", file());
         fs::create_symlink("main.ini", dir() / "other.ini");
       },
       file(), rt::WriteError::link_loop},
      {"a lock file that is a link",
       [&] {
         put("[main]\n");
         fs::create_symlink("plain", lock);
       },
       lock, rt::WriteError::not_regular},
      {"a lock file that is a folder",
       [&] {
         put("[main]\n");
         fs::create_directory(lock);
       },
       lock, rt::WriteError::not_regular},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const char* name : {"main.ini", "other.ini", ".main.ini.lock"}) fs::remove(dir() / name);
    setenv("XDG_CONFIG_HOME", root_.c_str(), 1);
    c.make();
    testing::internal::CaptureStderr();
    EXPECT_EQ(read("cbx_1"), "1");
    rt::WriteBatch batch;
    EXPECT_EQ(rt::ini_write("main.ini", "main", "cbx_1", "0", batch), -1);
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(batch.error, c.error);
    EXPECT_EQ(batch.file, c.failed);
    // The start says why main.ini cannot be read; a lock file is only tried by a write.
    const std::string why = rt::describe(c.error, batch.sys_error);
    EXPECT_EQ(said, c.failed == lock
                        ? ""
                        : "velmora: " + c.failed.string() + ": " + why + "; read as missing\n");
    EXPECT_EQ(why.find("loop") != std::string::npos, c.error == rt::WriteError::link_loop) << why;
    EXPECT_EQ(content_of(dir() / "plain"), "a regular file\n");
  }
  setenv("XDG_CONFIG_HOME", root_.c_str(), 1);

  // A settings folder that is a link to nowhere: the folder it leads to is missing.
  fs::remove_all(dir());
  fs::create_symlink(root_ / "nowhere" / "velmora", dir());
  rt::WriteBatch dangling;
  EXPECT_EQ(rt::ini_write("main.ini", "main", "cbx_1", "0", dangling), -1);
  EXPECT_EQ(rt::describe(dangling.error, dangling.sys_error),
            "a folder on the way is missing or is not a folder");
  EXPECT_EQ(dangling.sys_error, ENOENT);
  EXPECT_EQ(dangling.file, file());
  EXPECT_FALSE(fs::exists(root_ / "nowhere"));
  fs::remove(dir());

  // A folder on the way that this user may not enter.
  put("[main]\ncbx_1=1\n");
  fs::permissions(dir(), fs::perms(0600));
  const auto status = as_ordinary_user([] {
    rt::WriteBatch batch;
    rt::ini_write("main.ini", "main", "cbx_1", "0", batch);
    return batch.error == rt::WriteError::no_permission ? 0 : 1 + static_cast<int>(batch.error);
  });
  fs::permissions(dir(), fs::perms(0755));
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, 0);
  EXPECT_EQ(content(), "[main]\ncbx_1=1\n");

  // A folder that this user may not make.
  fs::remove_all(dir());
  fs::permissions(root_, fs::perms(0555));
  const auto made = as_ordinary_user([] {
    rt::WriteBatch batch;
    rt::ini_write("main.ini", "main", "cbx_1", "0", batch);
    return batch.error == rt::WriteError::no_permission ? 0 : 1 + static_cast<int>(batch.error);
  });
  fs::permissions(root_, fs::perms(0755));
  ASSERT_TRUE(made.has_value());
  EXPECT_EQ(*made, 0);
  EXPECT_FALSE(fs::exists(dir()));
}

TEST_F(Profile, AnythingButARegularFileReadsAsMissingAndIsNeverWritten) {
  // A FIFO that blocked would hang the whole run: end it instead.
  ::alarm(60);
  fs::create_directories(dir());
  struct Case {
    std::string name;
    std::function<void(const fs::path&)> make;
  };
  const Case cases[] = {
      {"folder.ini", [](const fs::path& p) { fs::create_directory(p); }},
      {"fifo.ini", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
      {"null.ini", [](const fs::path& p) { fs::create_symlink("/dev/null", p); }},
      {"zero.ini", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); }},
      {"folder-link.ini", [](const fs::path& p) { fs::create_symlink(p.parent_path(), p); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path path = dir() / c.name;
    c.make(path);
    const auto before = fs::symlink_status(path).type();
    testing::internal::CaptureStderr();
    EXPECT_EQ(rt::ini_read(c.name, "main", "cbx_1", "1"), "1");
    EXPECT_EQ(rt::ini_read(c.name, "main", "cbx_2", "1"), "1");
    EXPECT_EQ(rt::ini_write(c.name, "main", "cbx_1", "0"), -1);
    const std::string err = testing::internal::GetCapturedStderr();
    // One line, however often the file is tried.
    EXPECT_EQ(err, "velmora: " + path.string() + ": not a regular file; read as missing\n");
    EXPECT_EQ(fs::symlink_status(path).type(), before);
    if (fs::is_directory(fs::symlink_status(path))) {
      EXPECT_TRUE(fs::is_empty(path));
    }
  }
  ::alarm(0);
  // Nothing was made beside them, here or in /dev.
  EXPECT_EQ(names().size(), std::size(cases));
  EXPECT_FALSE(fs::exists("/dev/.null.lock"));
  EXPECT_FALSE(fs::exists("/dev/.zero.lock"));
}

TEST_F(Profile, LinkedFileIsWrittenThroughItsLink) {
  const fs::path dotfiles = root_ / "dotfiles";
  struct Case {
    std::string name;
    fs::path link;                  // what main.ini points to
    std::optional<fs::path> chain;  // a second link, at dotfiles/chain, pointing here
    bool target_exists;
  };
  const Case cases[] = {
      {"relative", "../dotfiles/main.ini", std::nullopt, true},
      {"absolute", dotfiles / "main.ini", std::nullopt, true},
      {"chain of two", "../dotfiles/chain", "main.ini", true},
      // A link whose file is not there yet: the file is made where the link points.
      {"dangling", "../dotfiles/main.ini", std::nullopt, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(root_);
    fs::create_directories(dir());
    fs::create_directories(dotfiles);
    const fs::path target = dotfiles / "main.ini";
    if (c.target_exists) std::ofstream(target) << "[main]\r\nkeep=1\r\n";
    fs::create_symlink(c.link, file());
    if (c.chain) fs::create_symlink(*c.chain, dotfiles / "chain");

    ASSERT_EQ(rt::ini_write("main.ini", "main", "cbx_1", "0"), 1);
    EXPECT_EQ(read("cbx_1"), "0");
    EXPECT_EQ(fs::read_symlink(file()), c.link);
    if (c.chain) {
      EXPECT_EQ(fs::read_symlink(dotfiles / "chain"), *c.chain);
    }
    EXPECT_EQ(content_of(target),
              c.target_exists ? "[main]\r\nkeep=1\r\ncbx_1=0\r\n" : "[main]\ncbx_1=0\n");
    EXPECT_EQ(names(), std::set<std::string>{"main.ini"});
  }
}

TEST_F(Profile, ModeIsKeptAndANewFileFollowsTheUmask) {
  for (const fs::perms mode : {fs::perms(0600), fs::perms(0640), fs::perms(0604)}) {
    put("[main]\n");
    fs::permissions(file(), mode);
    ASSERT_EQ(rt::ini_write("main.ini", "main", "k", "v"), 1);
    EXPECT_EQ(mode_of(file()), static_cast<mode_t>(mode));
  }
  // The folder a write makes is its owner's alone, whatever the umask.
  const mode_t old_umask = ::umask(0);
  for (const auto& [mask, expected] :
       {std::pair{0077, 0600}, {0022, 0644}, {0027, 0640}, {0002, 0664}, {0277, 0400}}) {
    fs::remove_all(dir());
    ::umask(static_cast<mode_t>(mask));
    ASSERT_EQ(rt::ini_write("main.ini", "main", "k", "v"), 1);
    EXPECT_EQ(mode_of(file()), static_cast<mode_t>(expected)) << std::oct << mask;
    EXPECT_EQ(mode_of(dir()), 0700u) << std::oct << mask;
  }
  // Root makes its folders on the way it checks; an ordinary user's write makes them otherwise.
  if (::geteuid() == 0) {
    fs::remove_all(dir());
    give_to_nobody(root_);
    EXPECT_EQ(write_as_ordinary_user(), "saved");
    EXPECT_EQ(owner_of(dir()), "65534:65534 700");
  }
  ::umask(old_umask);
}

TEST_F(Profile, LinksLeftInTheFolderAreNeverWrittenThrough) {
  const fs::path victim = root_ / "victim";
  std::ofstream(victim) << "precious\n";
  put("[main]\ncbx_1=1\n");
  for (const char* name : {"main.ini.tmp", ".main.ini.tmp", ".main.ini.new"})
    fs::create_symlink(victim, dir() / name);
  for (int i = 0; i < 20; ++i) {
    std::string key = "k";  // appended: GCC 12 at -O3 warns falsely of "k" + a string
    key += std::to_string(i);
    ASSERT_EQ(rt::ini_write("main.ini", "main", key, "v"), 1);
  }
  EXPECT_EQ(read("k19"), "v");
  EXPECT_FALSE(fs::is_symlink(file()));

  // A link in place of the lock file: the write is refused rather than opening it.
  fs::remove(dir() / ".main.ini.lock");
  fs::create_symlink(victim, dir() / ".main.ini.lock");
  const std::string before = content();
  EXPECT_EQ(rt::ini_write("main.ini", "main", "cbx_1", "0"), -1);
  EXPECT_EQ(content(), before);
  EXPECT_EQ(content_of(victim), "precious\n");
}

TEST_F(Profile, ReadOnlyFolderFailsTheWriteAndKeepsTheFile) {
  for (const bool lock_file_exists : {false, true}) {
    SCOPED_TRACE(lock_file_exists ? "lock file present" : "no lock file yet");
    fs::remove_all(dir());
    put("[main]\ncbx_1=0\n");
    if (lock_file_exists) {
      ASSERT_EQ(rt::ini_write("main.ini", "main", "cbx_1", "0"), 1);
    }
    const auto before = names();
    fs::permissions(dir(), fs::perms(0555));
    // Root writes anywhere, so the write runs as an ordinary user.
    const auto status = as_ordinary_user([] {
      rt::WriteBatch batch;
      const bool failed = rt::ini_write("main.ini", "main", "cbx_1", "1", batch) == -1;
      return failed && batch.error == rt::WriteError::no_permission && read("cbx_1") == "0" ? 0 : 1;
    });
    if (!status) GTEST_SKIP() << "cannot run as an ordinary user";
    EXPECT_EQ(*status, 0);
    fs::permissions(dir(), fs::perms::owner_all, fs::perm_options::add);
    EXPECT_EQ(content(), "[main]\ncbx_1=0\n");
    EXPECT_EQ(names(), before);
  }
}

TEST_F(Profile, TwoWritersAtOnceLoseNothingAndReadersSeeWholeFiles) {
  constexpr int kKeys = 400;
  fs::create_directories(dir());
  int gate[2];
  ASSERT_EQ(::pipe(gate), 0);
  // Ended, reaped and gone before the test folder goes, also when an assertion fails.
  std::vector<std::unique_ptr<velmora::test::Child>> writers;
  for (int w = 0; w < 2; ++w) {
    writers.push_back(std::make_unique<velmora::test::Child>([&] {
      ::close(gate[1]);
      char c;
      (void)!::read(gate[0], &c, 1);  // both start when the gate closes
      int failures = 0;
      for (int i = 1; i <= kKeys; ++i) {
        // The other writer may take the lock again and again before this one sees it free; on
        // a busy machine that can outlast the usual bound, and this test is about whole files.
        rt::WriteBatch batch;
        batch.lock_wait = std::chrono::minutes(5);
        failures += rt::ini_write("main.ini", "main", "ab"[w] + std::to_string(i),
                                  std::to_string(i), batch) != 1;
      }
      return failures == 0 ? 0 : 1;
    }));
    ASSERT_TRUE(writers.back()->started());
  }
  ::close(gate[0]);
  ::close(gate[1]);

  // Every line is one that was written whole, and no key once seen is lost again.
  const auto whole_line = [](const std::string& line) {
    if (line == "[main]") return true;
    const auto eq = line.find('=');
    return eq != std::string::npos && (line[0] == 'a' || line[0] == 'b') &&
           line.substr(1, eq - 1) == line.substr(eq + 1) && line.size() > 2;
  };
  std::size_t seen = 0, reads = 0;
  const auto give_up = std::chrono::steady_clock::now() + 5min;  // the writers' own lock bound
  for (bool running = true; running;) {
    running = false;
    for (const auto& writer : writers) running |= !writer->wait(0ms);
    ASSERT_LT(std::chrono::steady_clock::now(), give_up) << "the writers have not ended";
    std::istringstream in(content());
    std::size_t keys = 0;
    for (std::string line; std::getline(in, line); keys += line != "[main]")
      ASSERT_TRUE(whole_line(line)) << "read " << reads << ": \"" << line << "\"";
    ASSERT_GE(keys, seen);
    seen = keys;
    ++reads;
  }
  for (const auto& writer : writers) EXPECT_EQ(writer->ended(), "exit status 0");
  EXPECT_EQ(seen, 2u * kKeys);
  for (int i = 1; i <= kKeys; ++i)
    for (const char* w : {"a", "b"}) EXPECT_EQ(read(w + std::to_string(i)), std::to_string(i));
  EXPECT_EQ(names(), (std::set<std::string>{"main.ini", ".main.ini.lock"}));
}

// A settings file over 1 MiB is refused, read or written, before it is read: a sparse file of
// 3 GB, the user's or another user's, would otherwise take the memory that reading it needs.
TEST_F(Profile, AFileOverOneMebibyteIsRefusedUnread) {
  constexpr off_t kMiB = 1 << 20;
  struct Case {
    std::string name;
    off_t size;   // of main.ini, which starts "[main]\n"
    uid_t owner;  // 0: the writer's own
    bool refused;
  };
  const Case cases[] = {
      {"just under the limit", kMiB - 64, 0, false},
      {"one byte over", kMiB + 1, 0, true},
      {"3 GB of the writer's, sparse", off_t{3} << 30, 0, true},
      {"3 GB of another user's, sparse", off_t{3} << 30, 12345, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.owner && ::geteuid() != 0) continue;  // needs root to give it away
    fs::remove_all(dir());
    put("[main]\n");
    fs::resize_file(file(), static_cast<std::uintmax_t>(c.size));
    if (c.owner) {
      ASSERT_EQ(::chown(dir().c_str(), 65534, 65534), 0);
      ASSERT_EQ(::chown(file().c_str(), c.owner, c.owner), 0);
    }
    const auto status = in_child(
        [&] {
#ifndef __SANITIZE_ADDRESS__  // whose shadow memory needs far more address space than this
          const rlimit limit{std::size_t{1} << 30, std::size_t{1} << 30};
          if (::setrlimit(RLIMIT_AS, &limit) != 0) return false;
#endif
          return !c.owner || become_ordinary_user();
        },
        [&] {
          testing::internal::CaptureStderr();
          const std::string value = read("k");
          const std::string said = testing::internal::GetCapturedStderr();
          rt::WriteBatch batch;
          const int written = rt::ini_write("main.ini", "main", "k", "v", batch);
          if (!c.refused) return value == "1" && written == 1 && said.empty() ? 0 : 1;
          const bool told = said == "velmora: " + file().string() +
                                        ": too large (settings files hold at most 1 MiB); read "
                                        "as missing\n";
          const bool failed =
              written == -1 && batch.error == rt::WriteError::too_large && batch.file == file();
          return told && failed ? 0 : 2;
        });
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(*status, 0);
    if (c.refused) {
      EXPECT_EQ(fs::file_size(file()), static_cast<std::uintmax_t>(c.size));
      EXPECT_EQ(names(), std::set<std::string>{"main.ini"});  // not even a lock file
    }
  }
}

// Folders are held for search only: a home that others may enter but not list (0711), or a
// settings folder that its owner may not list, is no obstacle; the latter's write goes without
// the clean-up of old temporary files and the flush of the folder, which need a listing.
TEST_F(Profile, AFolderThatMayBeSearchedButNotListedIsNoObstacle) {
  for (const mode_t settings_folder : {0700, 0300}) {
    SCOPED_TRACE(settings_folder);
    fs::remove_all(dir());
    put("[main]\ncbx_1=1\n");
    give_to_nobody(dir());
    fs::permissions(root_, fs::perms(0711));
    fs::permissions(dir(), fs::perms(settings_folder));
    const auto status = as_ordinary_user([] {
      if (rt::ini_write("main.ini", "main", "cbx_1", "0") != 1) return 1;
      return read("cbx_1") == "0" ? 0 : 2;
    });
    fs::permissions(dir(), fs::perms(0700));
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(*status, 0);
    EXPECT_EQ(content(), "[main]\ncbx_1=0\n");
  }
}

// In a folder that a group shares, another member swaps names under the user's saves, without
// pause: his link to the user's private notes with the user's link main.ini, or his link to the
// user's secret with the file that it leads to. Saves may fail, but none writes outside the
// shared folder, reads the secret or lets him open what it writes.
TEST_F(Profile, AnotherMemberCanFailASaveInASharedFolderButNeverLeadIt) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to be two users";
  using namespace velmora::test;
  constexpr int kSaves = 1000;
  const fs::path team = root_ / "team", own = root_ / "private";
  const pid_t parent = ::getpid();
  const std::map<std::string, fs::path> links{{"x", own / "notes.txt"}, {"y", own / "secret.txt"}};
  // The pair of names he swaps: the user's, and his link in the same folder.
  for (const auto& [users, his] : {std::pair{"main.ini", "x"}, {"real.ini", "y"}}) {
    SCOPED_TRACE(users);
    fs::remove_all(root_);
    fs::create_directories(dir());
    fs::create_directories(own);
    fs::create_directories(team);
    std::ofstream(own / "notes.txt") << "private notes\n";
    std::ofstream(own / "secret.txt") << "the secret\n";
    std::ofstream(team / "real.ini") << "[main]\n";
    fs::create_symlink("../team/main.ini", file());
    fs::create_symlink("real.ini", team / "main.ini");
    give_to_nobody(root_);
    for (const fs::path& folder : {dir(), own}) fs::permissions(folder, fs::perms(0700));
    fs::permissions(own / "secret.txt", fs::perms(0600));
    // The user's file in the team's folder is the user's alone: no one else may open what
    // replaces it, at any moment.
    fs::permissions(team / "real.ini", fs::perms(0600));
    ASSERT_EQ(::lchown(root_.c_str(), 0, 0), 0);
    ASSERT_EQ(::chown(team.c_str(), 0, kTeam), 0);
    fs::permissions(team, fs::perms(02775));
    ASSERT_EQ(::lchown((team / "real.ini").c_str(), kUser, kTeam), 0);
    ASSERT_EQ(::lchown((team / "main.ini").c_str(), kUser, kTeam), 0);
    for (const auto& [name, target] : links) {
      fs::create_symlink(target, team / name);
      ASSERT_EQ(::lchown((team / name).c_str(), kMember, kMember), 0);
    }
    const auto before = tree_of(own);

    int stop[2];
    ASSERT_EQ(::pipe2(stop, O_CLOEXEC), 0);
    // He runs two processes until the user's saves are done. One swaps the pair twice, so that
    // the names are back in place whenever he stops.
    const auto swapper = std::make_unique<Child>([&, users = users, his = his] {
      if (!become_in_team(kMember)) return 255;
      end_with_parent(parent);
      ::close(stop[1]);
      ::fcntl(stop[0], F_SETFL, O_NONBLOCK);
      const int folder = ::open(team.c_str(), O_RDONLY | O_DIRECTORY);
      int kept = 0;
      char c;
      while (::read(stop[0], &c, 1) < 0 && errno == EAGAIN) {
        for (int swap = 0; swap < 2; ++swap)
          ::syscall(SYS_renameat2, folder, users, folder, his, RENAME_EXCHANGE);
        // A save that renamed over his link while it stood at the user's name left the user's
        // file at his: he moves it aside and makes his link anew.
        struct stat st {};
        if (::fstatat(folder, his, &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISLNK(st.st_mode)) {
          ::renameat(folder, his, folder, ("kept-" + std::to_string(++kept)).c_str());
          ::symlinkat(links.at(his).c_str(), folder, his);
        }
      }
      return 0;
    });
    // The other opens each temporary file as it appears; how many it could open is its status.
    const auto opener = std::make_unique<Child>([&] {
      if (!become_in_team(kMember)) return 255;
      end_with_parent(parent);
      ::close(stop[1]);
      const int folder = ::open(team.c_str(), O_RDONLY | O_DIRECTORY);
      int opened = 0;
      const int watched = on_each_name_made(team, stop[0], [&](std::string_view name, bool) {
        if (name.size() > 4 && name.substr(name.size() - 4) == ".tmp") {
          const int fd = ::openat(folder, name.data(), O_RDONLY | O_NOFOLLOW);
          if (fd >= 0) ++opened, ::close(fd);
        }
      });
      return watched ? watched : std::min(opened, 100);
    });
    ::close(stop[0]);
    ASSERT_TRUE(swapper->started() && opener->started());
    const auto user = in_child([] { return become_in_team(kUser); },
                               [] {
                                 ::umask(022);
                                 for (int i = 0; i < kSaves; ++i)
                                   rt::ini_write("main.ini", "main", "k", std::to_string(i));
                                 return 0;
                               });
    ::close(stop[1]);
    EXPECT_EQ(swapper->ended(30s), "exit status 0");
    EXPECT_EQ(opener->ended(30s), "exit status 0");  // no temporary file opened
    ASSERT_EQ(user, 0);
    EXPECT_EQ(tree_of(own), before);  // neither the notes nor the secret, nor a lock beside them
    for (const auto& entry : fs::directory_iterator(team)) {
      if (!entry.is_symlink()) {
        EXPECT_EQ(content_of(entry.path()).find("the secret"), std::string::npos) << entry.path();
      }
    }
    // Without him, the user's link into the team's folder saves, and the file keeps its group.
    EXPECT_EQ(write_in_child([] { return become_in_team(kUser); }), "saved");
    EXPECT_EQ(owner_of(team / "real.ini"), "65534:5000 600");
  }
}

// In a team's folder, both members link their main.ini to the team's file, which is the user's.
// The member's save is refused and makes nothing, so the user's next save works; a lock file that
// he left there before is said as his, with what to do.
TEST_F(Profile, AMembersRefusedSaveLeavesNothingThatStopsTheOwner) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to be two users";
  using namespace velmora::test;
  const fs::path accounts = root_ / "accounts", team = root_ / "team", his = root_ / "member";
  const fs::path lock = team / ".main.ini.lock";
  fs::create_directory(accounts);
  write_team_accounts(accounts);
  for (const bool his_lock : {false, true}) {
    SCOPED_TRACE(his_lock ? "a lock file he left before" : "his save first");
    for (const fs::path& folder : {dir(), his / "velmora", team}) {
      fs::remove_all(folder);
      fs::create_directories(folder);
    }
    ASSERT_EQ(::chown(team.c_str(), 0, kTeam), 0);
    ASSERT_EQ(::chmod(team.c_str(), 02775), 0);
    std::ofstream(team / "main.ini") << "[main]\n";
    ASSERT_EQ(::chown((team / "main.ini").c_str(), kUser, kTeam), 0);
    ASSERT_EQ(::chmod((team / "main.ini").c_str(), 0664), 0);
    fs::create_symlink(team / "main.ini", file());
    fs::create_symlink(team / "main.ini", his / "velmora" / "main.ini");
    for (const fs::path& path : {dir(), file()})
      ASSERT_EQ(::lchown(path.c_str(), kUser, kUserGroup), 0);
    for (const fs::path& path : {his, his / "velmora", his / "velmora" / "main.ini"})
      ASSERT_EQ(::lchown(path.c_str(), kMember, kMember), 0);
    if (his_lock) {
      std::ofstream{lock};
      ASSERT_EQ(::chown(lock.c_str(), kMember, kMember), 0);
      ASSERT_EQ(::chmod(lock.c_str(), 0600), 0);
      EXPECT_EQ(said_in_child([&] { return become_in_team(kUser, accounts); }, root_),
                lock.string() +
                    ": the lock file belongs to member (uid 4242); member or root "
                    "may remove it");
    } else {
      EXPECT_EQ(said_in_child([&] { return become_in_team(kMember, accounts); }, his),
                (his / "velmora" / "main.ini").string() + ": no permission");
      EXPECT_EQ(tree_of(team).size(), 2u);  // the folder and main.ini: no lock file
      EXPECT_EQ(said_in_child([&] { return become_in_team(kUser, accounts); }, root_), "saved");
    }
  }
}

// A save makes its settings folder in a team's folder; another member exchanges each new folder
// with the user's team/share (2775) as it appears, so the walk may open share in its place. The
// repair of a made folder that lacks its owner's bits only adds them: share keeps its mode.
TEST_F(Profile, AFolderSwappedInForOneASaveMadeKeepsItsMode) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to be two users";
  using namespace velmora::test;
  constexpr int kSaves = 300;
  const fs::path team = root_ / "team", share = team / "share";
  fs::create_directories(share);
  ASSERT_EQ(::chown(team.c_str(), 0, kTeam), 0);
  ASSERT_EQ(::chmod(team.c_str(), 02775), 0);
  ASSERT_EQ(::chown(share.c_str(), kUser, kTeam), 0);
  ASSERT_EQ(::chmod(share.c_str(), 02775), 0);
  const int held = ::open(share.c_str(), O_PATH | O_CLOEXEC);  // share, wherever he moves it
  ASSERT_GE(held, 0);
  const pid_t parent = ::getpid();
  int stop[2];
  ASSERT_EQ(::pipe2(stop, O_CLOEXEC), 0);
  const auto member = std::make_unique<velmora::test::Child>([&] {
    if (!become_in_team(kMember)) return 255;
    end_with_parent(parent);
    ::close(stop[1]);
    const int folder = ::open(team.c_str(), O_RDONLY | O_DIRECTORY);
    return on_each_name_made(team, stop[0], [&](std::string_view name, bool is_folder) {
      const auto exchange = [&] {
        return ::syscall(SYS_renameat2, folder, name.data(), folder, "share", RENAME_EXCHANGE) == 0;
      };
      if (is_folder && exchange()) {
        std::this_thread::sleep_for(300us);  // while the save goes on
        exchange();
      }
    });
  });
  ::close(stop[0]);
  ASSERT_TRUE(member->started());
  const auto user = in_child([] { return become_in_team(kUser); },
                             [&] {
                               ::umask(022);
                               for (int i = 0; i < kSaves; ++i) {
                                 const fs::path home = team / ("cfg-" + std::to_string(i));
                                 setenv("XDG_CONFIG_HOME", home.c_str(), 1);
                                 rt::ini_write("main.ini", "main", "k", "v");
                               }
                               return 0;
                             });
  ::close(stop[1]);
  EXPECT_EQ(member->ended(30s), "exit status 0");
  ASSERT_EQ(user, 0);
  struct stat st {};
  ASSERT_EQ(::fstat(held, &st), 0);
  ::close(held);
  EXPECT_EQ(st.st_mode & 07777, 02775u);
}

// system.ini and the password decide where the password goes and what it is: read by a user but
// root, they count only where no one but that user and root can change them, the file and its
// folder; read by root (sudo -E), system.ini counts only where no one but root and its owner can
// change the way to it. A group that holds no one but the user does not count as others, and an
// ACL does; main.ini's reads ask none of this.
TEST_F(Profile, WhatDecidesWhereThePasswordGoesCountsOnlyWhereNoOneElseCanChangeIt) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to be another user";
  using namespace velmora::test;
  const fs::path accounts = root_ / "accounts", ini = dir() / "system.ini";
  fs::create_directory(accounts);
  struct Case {
    std::string name;
    uid_t owner = kUser;  // of system.ini
    gid_t group = kUserGroup;
    mode_t mode = 0600;
    uid_t folder_owner = kUser;  // of its folder
    gid_t folder_group = kUserGroup;
    mode_t folder_mode = 0700;
    fs::path refused{};  // what is named; empty where it is read
    uid_t reader = kUser;
    gid_t parent_group = 0;  // of the folder above, root's
    mode_t parent_mode = 0755;
    fs::path acl{};                               // given an ACL entry for the member
    std::uint16_t grants = ACL_READ | ACL_WRITE;  // in that entry
    std::string passwd{}, group_of{};             // lines added to the team's accounts
  };
  const Case cases[] = {
      {.name = "the user's, in the user's folder"},
      {.name = "root's, in the user's folder", .owner = 0, .group = 0, .mode = 0644},
      {.name = "all in the user's private group (umask 002)", .mode = 0664, .folder_mode = 02775},
      {.name = "a folder the team may write",
       .folder_group = kTeam,
       .folder_mode = 02775,
       .refused = dir()},
      {.name = "a file the team may write", .group = kTeam, .mode = 0660, .refused = ini},
      {.name = "another member's file",
       .owner = kMember,
       .group = kMember,
       .mode = 0644,
       .refused = ini},
      {.name = "a folder all may write, sticky", .folder_mode = 01777, .refused = dir()},
      // With an ACL, the group bits are its mask: rwxrwxr-x, rw-rw-r-- and the private group.
      {.name = "a folder whose ACL lets the member write",
       .mode = 0664,
       .folder_mode = 0775,
       .refused = dir(),
       .acl = dir(),
       .grants = ACL_READ | ACL_WRITE | ACL_EXECUTE},
      {.name = "a folder whose ACL lets the member read",
       .mode = 0664,
       .folder_mode = 0775,
       .acl = dir(),
       .grants = ACL_READ | ACL_EXECUTE},
      {.name = "a file whose ACL lets the member write",
       .mode = 0664,
       .folder_mode = 0775,
       .refused = ini,
       .acl = ini},
      {.name = "a second entry of the private group's gid that names the member",
       .mode = 0664,
       .folder_mode = 02775,
       .refused = dir(),
       .group_of = "nobody2:x:4300:member\n"},
      {.name = "the private group another account's primary group",
       .mode = 0664,
       .folder_mode = 02775,
       .refused = dir(),
       .passwd = "other:x:4343:4300::/nonexistent:/usr/sbin/nologin\n"},
      {.name = "as root, an honest home", .reader = 0},
      {.name = "as root, a folder the team may write",
       .folder_group = kTeam,
       .folder_mode = 02775,
       .refused = dir(),
       .reader = 0},
      // He renamed the user's folder away and put his own tree in its place.
      {.name = "as root, the member's tree in a folder the team may write",
       .owner = kMember,
       .group = kMember,
       .mode = 0644,
       .folder_owner = kMember,
       .folder_group = kMember,
       .folder_mode = 0755,
       .refused = root_,
       .reader = 0,
       .parent_group = kTeam,
       .parent_mode = 02775},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_team_accounts(accounts);
    std::ofstream(accounts / "passwd", std::ios::app) << c.passwd;
    std::ofstream(accounts / "group", std::ios::app) << c.group_of;
    ASSERT_EQ(::chown(root_.c_str(), 0, c.parent_group), 0);
    ASSERT_EQ(::chmod(root_.c_str(), c.parent_mode), 0);
    fs::remove_all(dir());
    fs::create_directories(dir());
    std::ofstream(ini) << "[connection]\nserver=mine\n";
    ASSERT_EQ(::chown(ini.c_str(), c.owner, c.group), 0);
    ASSERT_EQ(::chmod(ini.c_str(), c.mode), 0);
    ASSERT_EQ(::chown(dir().c_str(), c.folder_owner, c.folder_group), 0);
    ASSERT_EQ(::chmod(dir().c_str(), c.folder_mode), 0);
    if (!c.acl.empty() && !give_by_acl(c.acl, kMember, c.grants)) {
      if (errno != EOPNOTSUPP)
        ADD_FAILURE() << "no ACL on " << c.acl << ": " << std::strerror(errno);
      continue;  // a file system without ACLs
    }
    const auto status = in_child(
        [&] {
          return c.reader ? become_in_team(c.reader, accounts)
                          : use_accounts(accounts / "passwd", accounts / "group");
        },
        [&] {
          const auto server = [](rt::Trust trust) {
            return rt::ini_read("system.ini", "connection", "server", "none", trust);
          };
          if (server(rt::Trust::shared) != "mine") return 1;
          testing::internal::CaptureStderr();
          const std::string got = server(rt::Trust::owner);
          const std::string said = testing::internal::GetCapturedStderr();
          if (c.refused.empty()) return got == "mine" && said.empty() ? 0 : 2;
          return got == "none" && said == "velmora: refusing " + ini.string() + ": " +
                                              c.refused.string() +
                                              " may be changed by another user; "
                                              "make it yours alone (chown, chmod "
                                              "go-w)\n"
                     ? 0
                     : 3;
        });
    if (!status) GTEST_SKIP() << "no mount namespace of its own for the team's accounts";
    EXPECT_EQ(*status, 0);
  }
}
