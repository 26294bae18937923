/*
 * Turns the text rows of the settings table into typed values, choosing fallbacks at read time and
 * never writing them back. The three functions that run SQL let database exceptions through; the
 * typed readers go through read_setting, which turns such an exception into an absent key. Nothing
 * is cached, so each call queries the table again.
 */
#include "core/catalog/settings.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "core/base/fsutil.h"
#include "core/base/text.h"
#include "platform/app_dirs.h"

namespace vellora {
namespace {

// A JSON array of strings, or none for anything else.
std::optional<std::vector<std::string>> parse_string_list(const std::string& text) {
  // With exceptions off, malformed text yields a discarded value, which is not an array and so
  // leaves by the same exit as an object or a number.
  auto value = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (!value.is_array()) return std::nullopt;
  std::vector<std::string> out;
  out.reserve(value.size());
  for (const auto& item : value) {
    // One item of another type rejects the whole list: ["/a", 3] gives none, while [] gives an
    // empty list.
    if (!item.is_string()) return std::nullopt;
    out.push_back(item.get<std::string>());
  }
  return out;
}

std::optional<std::filesystem::path> home_folder() {
  auto home = home_dir().home;
  // An empty home counts as none, since joining onto it would give a relative path such as
  // ".config/REAPER".
  if (!home || home->empty()) return std::nullopt;
  return home;
}

bool is_blank(const std::string& text) {
  return trim(text).empty();
}

}  // namespace

std::optional<std::string> get_setting(Connection& db, std::string_view key) {
  auto statement = db.prepare("SELECT value FROM settings WHERE key = ?1");
  statement.bind(1, key);
  if (!statement.step()) return std::nullopt;
  return statement.column_text(0);
}

void store_setting(Connection& db, std::string_view key, std::string_view value) {
  // A single upsert covers both new and existing keys; ON CONFLICT(key) needs a uniqueness
  // constraint on that column.
  db.execute(
      "INSERT INTO settings(key, value) VALUES (?1, ?2) ON CONFLICT(key) DO UPDATE SET value = "
      "excluded.value",
      key, value);
}

std::map<std::string, std::string> get_all_settings(Connection& db) {
  auto statement = db.prepare("SELECT key, value FROM settings");
  std::map<std::string, std::string> out;
  // std::string compares through char_traits<char>, which orders bytes as unsigned values.
  while (statement.step()) out.emplace(statement.column_text(0), statement.column_text(1));
  return out;
}

std::optional<std::string> read_setting(Connection& db, std::string_view key) {
  try {
    return get_setting(db, key);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

bool read_switch_setting(Connection& db, std::string_view key) {
  // Compares optionals, so an absent key, a failed read, "False" and "0" all differ from "false"
  // and mean on.
  return read_setting(db, key) != std::optional<std::string>("false");
}

bool read_folder_meta_done(Connection& db) {
  // A failed read looks like a key never stored, so it reports the pass as not done.
  return read_setting(db, setting_key::folder_meta_v1).has_value();
}

bool read_backup_auto(Connection& db) {
  return read_switch_setting(db, setting_key::backup_auto);
}

std::vector<std::string> read_backup_targets(Connection& db) {
  auto stored = read_setting(db, setting_key::backup_targets);
  if (!stored) return {};
  return parse_string_list(*stored).value_or(std::vector<std::string>{});
}

std::vector<std::string> read_inbox_folders(Connection& db) {
  if (auto stored = read_setting(db, setting_key::inbox_folders)) {
    // Tests the optional, not the list's size: a stored "[]" returns here, and only unparsable
    // text falls through to the downloads folder.
    if (auto list = parse_string_list(*stored)) return *list;
  }
  auto downloads = user_download_dir();
  if (!downloads) return {};
  return {downloads->string()};
}

bool read_protools_enabled(Connection& db) {
  return read_switch_setting(db, setting_key::protools_enabled);
}

std::string read_protools_address(Connection& db) {
  return read_setting(db, setting_key::protools_address).value_or(kDefaultProToolsAddress);
}

std::optional<std::string> read_protools_mix_source(Connection& db) {
  return read_setting(db, setting_key::protools_mix_source);
}

std::optional<std::filesystem::path> read_ableton_user_library(Connection& db) {
  auto stored = read_setting(db, setting_key::ableton_user_library);
  // Trimming only decides whether the text is blank; the path keeps any surrounding white space.
  if (stored && !is_blank(*stored)) return std::filesystem::path(*stored);
  auto home = home_folder();
  if (!home) return std::nullopt;
  auto music = *home / "Music" / "Ableton" / "User Library";
  auto documents = *home / "Documents" / "Ableton" / "User Library";
  std::error_code ec;
  // The error_code overloads keep exists from throwing, and an error counts as missing. With
  // neither folder present the Music path is returned, so a result does not prove that the folder
  // exists.
  if (!std::filesystem::exists(music, ec) && std::filesystem::exists(documents, ec)) return documents;
  return music;
}

std::optional<uint16_t> parse_port_number(std::string_view text) {
  // Drops one sign only: "+3819" gives 3819, "++1" fails at the second plus, and "+" alone is
  // empty by the next check.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  uint32_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<uint32_t>(c - '0');
    // Checking after each digit keeps the next product small: at most 65535 * 10 + 9 = 655359, so
    // long input cannot overflow.
    if (value > 65535) return std::nullopt;
  }
  return static_cast<uint16_t>(value);
}

uint16_t read_ardour_osc_port(Connection& db) {
  auto stored = read_setting(db, setting_key::ardour_osc_port);
  if (!stored) return kDefaultArdourOscPort;
  // A stored "0" parses, so it is returned as port 0 rather than replaced by the default.
  return parse_port_number(*stored).value_or(kDefaultArdourOscPort);
}

std::optional<std::filesystem::path> read_reaper_resource_dir(Connection& db) {
  auto stored = read_setting(db, setting_key::reaper_resource_dir);
  if (stored && !is_blank(*stored)) return std::filesystem::path(*stored);
  auto home = home_folder();
  if (!home) return std::nullopt;
  return *home / ".config" / "REAPER";
}

bool read_connect_enabled(Connection& db, std::string_view daw_key) {
  return read_switch_setting(db, std::string(setting_key::connect_prefix) + std::string(daw_key));
}

std::string read_assistant_behaviour(Connection& db) {
  auto stored = read_setting(db, setting_key::assistant_behaviour);
  if (stored && (*stored == "auto" || *stored == "shortcut" || *stored == "off")) return *stored;
  // This fallback never yields "off"; only a stored behaviour can.
  return read_setting(db, setting_key::assistant_enabled) == std::optional<std::string>("false") ? "shortcut"
                                                                                                 : "auto";
}

std::string read_assistant_mode(Connection& db) {
  return read_setting(db, setting_key::assistant_mode).value_or(kDefaultAssistantMode);
}

std::string read_assistant_shortcut(Connection& db, const std::function<bool(std::string_view)>& parses) {
  auto stored = read_setting(db, setting_key::assistant_shortcut);
  // An empty `parses` is tested first because calling it would throw; the default then applies
  // whatever is stored.
  if (stored && parses && parses(*stored)) return *stored;
  return kDefaultAssistantShortcut;
}

}  // namespace vellora
