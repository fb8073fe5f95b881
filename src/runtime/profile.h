#pragma once
// Profile files (INI): read and write one key of one section. Bare file names live in the
// configuration folder, $XDG_CONFIG_HOME/velmora (default ~/.config/velmora).
#include <chrono>
#include <filesystem>
#include <string>

namespace rt {

std::filesystem::path config_dir();
// A bare name resolves inside config_dir(); a name with a directory is taken as it is.
std::filesystem::path profile_path(const std::string& file);

// The stored text, or def when the file, the section or the key is missing. A present empty
// value reads back as "". Section and key names match without regard to case. A file that cannot
// be read (anything but a regular file or a link to one, no permission, a link in a loop, a folder
// on the way that is not one) reads as missing, with one line on standard error naming the cause.
std::string ini_read(const std::string& file, const std::string& section, const std::string& key,
                     const std::string& def);

// Why a write failed, or a file could not be read.
enum class WriteError {
  none,
  locked,         // another program held the lock for the whole wait
  disk_full,      // no space left (or the quota is used up)
  no_permission,  // the file or a folder on the way may not be written or entered (as root: is
                  // not root's alone)
  no_folder,      // a folder on the way is missing or is not a folder
  link_loop,      // links in a loop
  not_regular,    // not a regular file
  refused,        // the key or the value would not read back as itself
  ending,         // the program is ending; the wait for the lock was given up
  other,
};

// The cause in a few words, for standard error: sys_error's own text for WriteError::other.
std::string describe(WriteError error, int sys_error);

// What several writes share, such as those of one user action: one bounded wait for another
// writer's lock, and why the first of them failed. Once one has given up on the lock, the rest
// fail at once, so the writes of an action hold the caller no longer than one wait.
struct WriteBatch {
  std::chrono::milliseconds lock_wait{2000};  // what is left of the wait
  WriteError error = WriteError::none;        // the first failure
  int sys_error = 0;                          // the errno behind it, if any
  std::filesystem::path file;  // what failed: the profile, its lock file, or what root refused
};

// Whether file lies where only root can change the way to it: every folder from "/" down, every
// link followed and the file itself (where it exists) root's; no folder on the way writable by
// group or others unless it is sticky, the file's own folder not even then; and no link in a
// folder that group or others may write, sticky or not. make: missing folders of file's own path
// are made (0700) as the walk meets them; else nothing is made. 0; EACCES with refused naming the
// folder or link at fault; or the errno of a lookup (ENOENT for a missing folder, ENOTDIR, ELOOP).
// Root reads the password file only where this accepts it: under sudo -E the user's is refused,
// and VELMORA_DB_PASSWORD is the way to give root a password.
int walk_as_root(const std::filesystem::path& file, std::filesystem::path& refused,
                 bool make = false);

// Stores value under key, creating file, section or key as needed and keeping every other line
// as it was. Writers of one file take turns under a lock file beside it, and each reads, changes
// and replaces the file within its turn. The new file is written beside the old one and renamed
// over it, so a failed write leaves the old file whole. A link of this process's own user or
// root's is written through: the file it leads to is replaced and keeps its owner and mode, and
// its group where this process may set it (where not, it loses its group permissions, and others
// keep only what the old file gave both its group and others). Another user's link, at the
// file's name or on the way from it, fails as no_permission, naming it. A file that this process
// does not own, or whose owner made it read-only, is not replaced. What a write makes belongs to
// this process: folders 0700, the lock file 0600 (one of its own that others may open is closed
// to them, so no one else can hold it), the file 0666 less the umask. As root, a write goes only
// where walk_as_root accepts the way, making the missing folders; anywhere else, such as a
// user's folder under sudo -E, it fails as no_permission before anything is made, with
// batch.file naming the folder or link at fault, and the user's settings stay as they were.
// Temporary files that killed writers left behind are removed. Returns 1 on success, -1 on
// failure (also for a file that is not a regular one, which stays as it was), the cause in
// batch; nothing is said on standard error.
int ini_write(const std::string& file, const std::string& section, const std::string& key,
              const std::string& value, WriteBatch& batch);
// The same with a batch of its own.
int ini_write(const std::string& file, const std::string& section, const std::string& key,
              const std::string& value);

}  // namespace rt
