#pragma once
// Who a test's child process is: another user with groups of the test's choosing, and the
// accounts that the system knows, without touching the machine's own.
#include <grp.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <vector>

namespace velmora::test {

// Makes this process (a child, run as root) uid with primary group gid and the supplementary
// groups; false when it could not.
inline bool become_user(uid_t uid, gid_t gid, const std::vector<gid_t>& groups = {}) {
  return ::setgroups(groups.size(), groups.data()) == 0 && ::setgid(gid) == 0 && ::setuid(uid) == 0;
}

// Gives this process (a child, run as root) a mount namespace of its own in which /etc/passwd and
// /etc/group are the files given, so that it sees only the accounts and groups a test wrote.
// False when the kernel does not allow it.
inline bool use_accounts(const std::filesystem::path& passwd, const std::filesystem::path& group) {
  return ::unshare(CLONE_NEWNS) == 0 &&
         ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
         ::mount(passwd.c_str(), "/etc/passwd", nullptr, MS_BIND, nullptr) == 0 &&
         ::mount(group.c_str(), "/etc/group", nullptr, MS_BIND, nullptr) == 0;
}

// The accounts of a team: the user (kUser, whose private group is kUserGroup) and another member
// (kMember), both in the group kTeam, as write_team_accounts writes them.
constexpr uid_t kUser = 65534, kMember = 4242;
constexpr gid_t kUserGroup = 4300, kTeam = 5000;

// Writes folder/passwd and folder/group with the team's accounts, for use_accounts.
inline void write_team_accounts(const std::filesystem::path& folder) {
  std::ofstream(folder / "passwd") << "root:x:0:0:root:/root:/bin/sh\n"
                                      "nobody:x:65534:4300::/nonexistent:/usr/sbin/nologin\n"
                                      "member:x:4242:4242::/nonexistent:/usr/sbin/nologin\n";
  std::ofstream(folder / "group") << "root:x:0:\nnobody:x:4300:\nmember:x:4242:\n"
                                     "team:x:5000:nobody,member\n";
}

// Makes this process (a child, run as root) who, in the team; with accounts (a folder that
// write_team_accounts filled), seeing only the team's accounts. False when it could not.
inline bool become_in_team(uid_t who, const std::filesystem::path& accounts = {}) {
  if (!accounts.empty() && !use_accounts(accounts / "passwd", accounts / "group")) return false;
  return become_user(who, who == kUser ? kUserGroup : who, {kTeam});
}

}  // namespace velmora::test
