#pragma once
// Profile files (INI): read and write one key of one section. Bare file names live in the
// configuration folder, $XDG_CONFIG_HOME/velmora (default ~/.config/velmora). How a file is
// reached, read and replaced is settings_file.h's; what its text means, ini_text.h's.
#include <filesystem>
#include <string>

#include "settings_file.h"

namespace rt {

std::filesystem::path config_dir();
// A bare name resolves inside config_dir(); a name with a directory is taken as it is.
std::filesystem::path profile_path(const std::string& file);

// The stored text, or def when the file, the section or the key is missing. A present empty
// value reads back as "". Section and key names match without regard to case. A file that cannot
// be read (anything but a regular file or a link to one, another user's link on the way, no
// permission, a link in a loop, a folder on the way that is not one, a file over 1 MiB, one that
// trust refuses) reads as missing, with one line on standard error naming the cause.
std::string ini_read(const std::string& file, const std::string& section, const std::string& key,
                     const std::string& def, Trust trust = Trust::shared);

// The whole text of a profile file, read as ini_read reads it: a file that cannot be read is said
// on standard error in the same one line. For taking several keys from one reading.
SettingsText read_profile(const std::string& file, Trust trust = Trust::shared);

// Stores value under key, creating file, section or key as needed and keeping every other line
// as it was, as update_settings does (settings_file.h). A key or value that would not read back
// as itself fails as refused. 1 on success, -1 on failure, the cause in batch; nothing is said
// on standard error.
int ini_write(const std::string& file, const std::string& section, const std::string& key,
              const std::string& value, WriteBatch& batch);
// The same with a batch of its own.
int ini_write(const std::string& file, const std::string& section, const std::string& key,
              const std::string& value);

}  // namespace rt
