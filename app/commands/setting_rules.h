#pragma once
// What the generic settings command accepts: each key that a command of its own writes is held
// to that command's rule, and any key or value is bounded, so the settings map stays what its
// readers expect.

#include <string>
#include <string_view>
#include <vector>

namespace vellora {

struct AppState;

// The longest key and value the settings command stores.
inline constexpr size_t kMaxSettingKeyBytes = 256;
inline constexpr size_t kMaxSettingValueBytes = 64 * 1024;

// True when `key` names a setting something reads: every key of setting_key, "new.library"
// (the library new work goes to) and "connect." followed by a DAW's key.
bool known_setting(std::string_view key);

// Throws Error, with a message for the user, when `key` and `value` may not be stored; otherwise
// gives the value to store (a folder typed with "~" in its expanded form).
std::string checked_setting(AppState& state, const std::string& key, const std::string& value);

// The backup destinations `typed` as they are stored: each new one checked as a folder for
// backups (checked_folder_list) and refused inside a library folder, where the backups would be
// scanned and backed up with the projects. With `create`, new ones that don't exist yet are made
// first, where a new folder may be made (create_new_folders).
std::vector<std::string> checked_backup_targets(AppState& state, const std::vector<std::string>& typed,
                                                bool create = false);

}  // namespace vellora
