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
// value reads back as "". Section and key names match without regard to case. Anything but a
// regular file (or a link to one) reads as missing, with one line on standard error.
std::string ini_read(const std::string& file, const std::string& section, const std::string& key,
                     const std::string& def);

// Why a write failed.
enum class WriteError {
  none,
  locked,         // another program held the lock for the whole wait
  disk_full,      // no space left (or the quota is used up)
  no_permission,  // the folder or the file may not be written, or the file is read-only
  not_regular,    // not a regular file, a link in a loop, or a link into a missing folder
  refused,        // the key or the value would not read back as itself
  ending,         // the program is ending; the wait for the lock was given up
  other,
};

// What several writes share, such as those of one user action: one bounded wait for another
// writer's lock, and why the first of them failed. Once one has given up on the lock, the rest
// fail at once, so the writes of an action hold the caller no longer than one wait.
struct WriteBatch {
  std::chrono::milliseconds lock_wait{2000};  // what is left of the wait
  WriteError error = WriteError::none;        // the first failure
  int sys_error = 0;                          // the errno behind WriteError::other
};

// Stores value under key, creating file, section or key as needed and keeping every other line
// as it was. Writers of one file take turns under a lock file beside it, and each reads, changes
// and replaces the file within its turn. The new file is written beside the old one and renamed
// over it, so a failed write leaves the old file whole. A link is written through: the file it
// leads to is replaced and keeps its mode; a file without its owner's write bit is not
// replaced. Temporary files that killed writers left behind are removed. Returns 1 on success,
// -1 on failure (also for a file that is not a regular one, which stays as it was), the reason
// in batch.
int ini_write(const std::string& file, const std::string& section, const std::string& key,
              const std::string& value, WriteBatch& batch);
// The same with a batch of its own.
int ini_write(const std::string& file, const std::string& section, const std::string& key,
              const std::string& value);

}  // namespace rt
