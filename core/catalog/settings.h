#pragma once
// Settings: text values under text keys in the catalogue, and each key's reader with the
// default it applies. The table holds no defaults; a key never stored is simply absent.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/sqlite.h"

namespace vellora {

// The value stored under `key`, or none when the key was never stored.
std::optional<std::string> get_setting(Connection& db, std::string_view key);
// Stores `value` under `key`, replacing any earlier value.
void store_setting(Connection& db, std::string_view key, std::string_view value);
// Every setting, ordered by key in ascending byte order.
std::map<std::string, std::string> get_all_settings(Connection& db);

// Keys the back end reads or writes.
namespace setting_key {
inline constexpr const char* theme = "theme";
inline constexpr const char* onboarded = "onboarded";
inline constexpr const char* daws_selected = "daws.selected";
inline constexpr const char* new_daw = "new.daw";
inline constexpr const char* folder_meta_v1 = "folderMeta.v1";
inline constexpr const char* backup_auto = "backup.auto";
inline constexpr const char* backup_targets = "backup.targets";
inline constexpr const char* inbox_folders = "inbox.folders";
inline constexpr const char* protools_enabled = "protools.enabled";
inline constexpr const char* protools_address = "protools.address";
inline constexpr const char* protools_mix_source = "protools.mixSource";
inline constexpr const char* ableton_user_library = "ableton.userLibrary";
inline constexpr const char* ardour_osc_port = "ardour.oscPort";
inline constexpr const char* reaper_resource_dir = "reaper.resourceDir";
inline constexpr const char* assistant_behaviour = "assistant.behaviour";
inline constexpr const char* assistant_enabled = "assistant.enabled";
inline constexpr const char* assistant_mode = "assistant.mode";
inline constexpr const char* assistant_shortcut = "assistant.shortcut";
// Followed by a DAW key: "connect.resolve", "connect.audacity", ...
inline constexpr const char* connect_prefix = "connect.";
}  // namespace setting_key

// Defaults the readers apply.
inline constexpr const char* kDefaultProToolsAddress = "127.0.0.1:31416";
inline constexpr uint16_t kDefaultArdourOscPort = 3819;
inline constexpr const char* kDefaultAssistantMode = "pill";
inline constexpr const char* kDefaultAssistantShortcut = "Control+Alt+Space";

// The readers below never fail: a database error counts as an absent key and the default
// applies, as every reader in the back end treats it.

// The stored value, or none when absent or when reading failed.
std::optional<std::string> read_setting(Connection& db, std::string_view key);
// On unless the stored value is exactly "false".
bool read_switch_setting(Connection& db, std::string_view key);

// "folderMeta.v1": any value means the one-time folder-metadata pass has run.
bool read_folder_meta_done(Connection& db);
// "backup.auto": automatic backups after saving, on unless "false".
bool read_backup_auto(Connection& db);
// "backup.targets": the stored list; no targets unless it is a JSON array of strings.
std::vector<std::string> read_backup_targets(Connection& db);
// "inbox.folders": the stored list as stored (an empty list included); otherwise the user's
// downloads folder (user_download_dir), or no folder when there is no home folder.
std::vector<std::string> read_inbox_folders(Connection& db);
// "protools.enabled": on unless "false".
bool read_protools_enabled(Connection& db);
// "protools.address": host, a colon and a port; "127.0.0.1:31416" when absent.
std::string read_protools_address(Connection& db);
// "protools.mixSource": the mix source's name, none when absent.
std::optional<std::string> read_protools_mix_source(Connection& db);
// "ableton.userLibrary" when it holds anything but white space; otherwise the User Library
// under the home folder ("Music/Ableton/User Library", or "Documents/Ableton/User Library"
// when only that one exists); none without a home folder.
std::optional<std::filesystem::path> read_ableton_user_library(Connection& db);
// "ardour.oscPort": an unsigned 16-bit decimal with an optional leading "+"; 3819 otherwise.
uint16_t read_ardour_osc_port(Connection& db);
// "reaper.resourceDir" when it holds anything but white space; otherwise REAPER's resource
// folder on this platform (~/.config/REAPER); none without a home folder.
std::optional<std::filesystem::path> read_reaper_resource_dir(Connection& db);
// "connect." + `daw_key`: that DAW's connection, on unless "false".
bool read_connect_enabled(Connection& db, std::string_view daw_key);
// "assistant.behaviour": "auto", "shortcut" or "off" as stored; anything else falls back to
// "assistant.enabled": "shortcut" when that is exactly "false", "auto" otherwise.
std::string read_assistant_behaviour(Connection& db);
// "assistant.mode": the stored text, even an empty one; "pill" when absent.
std::string read_assistant_mode(Connection& db);
// "assistant.shortcut": the stored text when `parses` accepts it as a shortcut; otherwise
// "Control+Alt+Space". The shell owns the shortcut parser and passes it in.
std::string read_assistant_shortcut(Connection& db, const std::function<bool(std::string_view)>& parses);

// Parses "ardour.oscPort"'s form: decimal digits with an optional leading "+", 0 to 65535.
std::optional<uint16_t> parse_port_number(std::string_view text);

}  // namespace vellora
