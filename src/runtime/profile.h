#pragma once
// Profile files (INI): read and write one key of one section. Bare file names live in the
// configuration folder, $XDG_CONFIG_HOME/velmora (default ~/.config/velmora).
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

// Stores value under key, creating file, section or key as needed and keeping every other line
// as it was. Writers of one file take turns under a lock file beside it, and each reads, changes
// and replaces the file within its turn. The new file is written beside the old one and renamed
// over it, so a failed write leaves the old file whole. A link is written through: the file it
// leads to is replaced and keeps its mode. Returns 1 on success, -1 on failure (also for a file
// that is not a regular one, which stays as it was).
int ini_write(const std::string& file, const std::string& section, const std::string& key,
              const std::string& value);

}  // namespace rt
