#pragma once
// The way to a settings file, and reading and replacing it safely. Each use walks once from "/"
// through descriptors: folders opened for search only, each link opened without following it, its
// owner and its text taken from that one descriptor, and followed only when it is this process's
// user's or root's, folder links included. Every later step (the lock, the read, the new file,
// the rename, the flush) goes through the folder that the walk reached, by a name within it and
// never through a link at that name. A name that another user changes meanwhile, in a folder
// shared with a group, can make a read or a write fail, never lead it to another file.
#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>

namespace rt {

// Settings files are small; anything larger is refused, read or written, before it is read.
constexpr std::size_t kMaxSettingsSize = std::size_t{1} << 20;

// Why a write failed, or a file could not be read.
enum class WriteError {
  none,
  locked,         // another program held the lock for the whole wait
  disk_full,      // no space left (or the quota is used up)
  no_permission,  // the file or a folder on the way may not be written or entered, or is
                  // another user's link (as root: is not root's alone)
  no_folder,      // a folder on the way is missing or is not a folder
  link_loop,      // links in a loop
  not_regular,    // not a regular file
  refused,        // the key or the value would not read back as itself
  ending,         // the program is ending; the wait for the lock was given up
  too_large,      // larger than kMaxSettingsSize
  not_private,    // someone but its user and root may change it (see Trust::owner)
  others_lock,    // the lock file is another user's, and this process may not open it
  other,
};

// The cause in a few words, for standard error: sys_error's own text for WriteError::other.
std::string describe(WriteError error, int sys_error);

// Whose file a read accepts.
enum class Trust {
  // Any regular file that the walk reaches (main.ini).
  shared,
  // For a user but root, only a file that no one but that user and root can change: the file and
  // its folder the user's or root's, and writable neither by others nor by a group that holds
  // anyone but the user (a private group under umask 002 passes: every group entry with its gid
  // names no one else, and no other account has it as its primary group), nor by a user or group
  // that an ACL names (with an ACL, the group bits are its mask). As root, only where no one but
  // root and the file's owner can change the way: every folder from "/" and every link root's or
  // the owner's, no folder that anyone else may write unless sticky (the file's own not even
  // then), no link in a folder that anyone else may write, and the file as for a user (system.ini:
  // it decides where the password goes).
  owner,
  // As owner; as root, only where no one but root can change the way (the password file).
  secret,
};

// A settings file's content, read whole, or why it could not be.
struct SettingsText {
  enum { kFile, kMissing, kFailed } got = kFailed;
  std::string content;
  mode_t mode = 0;
  gid_t gid = 0;
  WriteError why = WriteError::none;  // with kFailed
  int error = 0;                      // the errno behind it, if any
  std::filesystem::path at_fault;     // the folder or link refused; empty: the file itself
};

// Reads path if it is a regular file no larger than kMaxSettingsSize. Nothing else is opened
// (a FIFO would block, a device could flood). A folder of path's own that is missing makes it
// missing; one that a link names makes it fail (no_folder). Says nothing on standard error.
SettingsText read_settings(const std::filesystem::path& path, Trust trust = Trust::shared);

// What several writes share, such as those of one user action: one bounded wait for another
// writer's lock, and why the first of them failed. Once one has given up on the lock, the rest
// fail at once, so the writes of an action hold the caller no longer than one wait.
struct WriteBatch {
  std::chrono::milliseconds lock_wait{2000};  // what is left of the wait
  WriteError error = WriteError::none;        // the first failure
  int sys_error = 0;                          // the errno behind it, if any
  std::filesystem::path file;  // what failed: the file, its lock file, or the folder or link at
                               // fault
  uid_t other_user = 0;        // with WriteError::others_lock: whose lock file it is
};

// The cause of the batch's failure in a few words, as describe says it, naming the other user
// whose lock file failed it.
std::string describe(const WriteBatch& batch);

// Records why a write failed and which file failed, unless an earlier write of the batch
// already did: the first cause is the one to say.
void fail(WriteBatch& batch, WriteError error, const std::filesystem::path& file,
          int sys_error = 0);

// Replaces the settings file at path with change(its content), "" where it is missing. Writers
// of one file take turns under a lock file beside it, and each reads, changes and replaces the
// file within its turn. The new file is written beside the old one and renamed over it, so a
// failed write leaves the old file whole. Missing folders of path's own are made, 0700 whatever
// the umask; nothing is made where a link leads. A link of this process's user or root's is
// written through: the file it leads to is replaced and keeps its owner and mode, and its group
// where this process may set it (where not, it loses its group permissions, and others keep only
// what the old file gave both its group and others); another user's link on the way fails as
// no_permission, naming it. A file that is not this process's, or that its owner made read-only,
// is not replaced. A write that will be refused so (a file that is not regular, not this
// process's, read-only or too large) makes nothing, not even the lock file. The new file is 0600
// until its content is written, then gets its mode (0666 less the umask where there was none).
// The lock file is 0600; one of its own, empty and with one link, that others may open is closed
// to them (one they opened before stays theirs until they close it); another user's that this
// process may not open fails the write as others_lock.
// As root, a write goes only where no other user can change the way: every folder from "/" down,
// every link and the file root's, no folder that anyone else may write (others, a group that
// holds anyone but root, a user or group that an ACL names) unless sticky (the file's own folder
// not even then), and no link in a folder that anyone else may write; anywhere else it fails as
// no_permission before anything is made, naming the folder or link at fault.
// This process's own temporary files that killed writers left behind are removed, in a folder
// where no one else may add names (elsewhere another user's names could slow every save). 1 on
// success, -1 on failure, the cause in batch; nothing is said on standard error.
int update_settings(const std::filesystem::path& path,
                    const std::function<std::string(const std::string&)>& change,
                    WriteBatch& batch);

}  // namespace rt
