#include "app/commands/setting_rules.h"

#include <array>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string_view>
#include <vector>

#include "app/app_state.h"
#include "app/commands/assistant.h"
#include "core/base/error.h"
#include "core/catalog/settings.h"
#include "core/daw/daw.h"
#include "core/library/roots.h"

namespace vellora {
namespace {

bool has_control_character(std::string_view text) {
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7f) return true;
  }
  return false;
}

bool one_of(std::string_view value, std::initializer_list<std::string_view> allowed) {
  for (auto a : allowed) {
    if (a == value) return true;
  }
  return false;
}

std::vector<std::string> string_list(const std::string& key, const std::string& value) {
  nlohmann::json parsed = nlohmann::json::parse(value, nullptr, false);
  bool strings = parsed.is_array();
  for (const auto& item : parsed.is_array() ? parsed : nlohmann::json::array())
    strings = strings && item.is_string();
  if (!strings) throw Error(key + " must be a JSON list of texts");
  return parsed.get<std::vector<std::string>>();
}

void check_port(const std::string& value) {
  bool digits = !value.empty() && value.size() <= 5;
  for (char c : value) digits = digits && c >= '0' && c <= '9';
  if (!digits || std::stoul(value) < 1 || std::stoul(value) > 65535) throw Error("That isn't a port number");
}

void check_daw_key(const std::string& value) {
  if (!daw_from_key(value)) throw Error("Unknown DAW");
}

}  // namespace

std::string checked_setting(AppState& state, const std::string& key, const std::string& value) {
  if (key.empty()) throw Error("A setting needs a name");
  if (key.size() > kMaxSettingKeyBytes) throw Error("That setting's name is too long");
  if (has_control_character(key)) throw Error("A setting's name can't hold control characters");
  if (value.size() > kMaxSettingValueBytes) throw Error("That setting's value is too long");
  if (has_control_character(value)) throw Error("A setting's value can't hold control characters");

  namespace k = setting_key;
  if (key == k::theme) {
    if (!one_of(value, {"dark", "light", "system"})) throw Error("Theme must be dark, light or system");
  } else if (key == k::assistant_behaviour) {
    check_assistant_behaviour(value);
  } else if (key == k::assistant_mode) {
    if (!one_of(value, {"pill", "dot", "panel"}))
      throw Error("The assistant's mode must be pill, dot or panel");
  } else if (key == k::assistant_shortcut) {
    check_assistant_shortcut(value);
  } else if (key == k::ardour_osc_port) {
    check_port(value);
  } else if (key == k::new_daw) {
    check_daw_key(value);
  } else if (key == k::daws_selected) {
    for (const auto& daw : string_list(key, value)) check_daw_key(daw);
  } else if (key == k::onboarded || key == k::backup_auto || key == k::protools_enabled ||
             key.starts_with(k::connect_prefix)) {
    if (!one_of(value, {"true", "false"})) throw Error(key + " must be true or false");
  } else if (key == k::reaper_resource_dir || key == k::ableton_user_library) {
    // Empty means the DAW's usual folder; anything else is read as the folder it names, from
    // wherever Vellora runs, so it must be a whole path.
    if (value.empty()) return value;
    std::string expanded = expand_home(value, default_location_places());
    if (!expanded.starts_with('/')) {
      throw Error("\"" + value + "\" is not a full path: give the folder's whole path, starting with /");
    }
    return expanded;
  } else if (key == k::backup_targets || key == k::inbox_folders) {
    bool backups = key == k::backup_targets;
    std::vector<std::string> stored;
    {
      std::lock_guard lock(state.db_mutex);
      stored = backups ? read_backup_targets(state.db) : read_inbox_folders(state.db);
    }
    return nlohmann::json(checked_folder_list(string_list(key, value), stored, default_location_places(),
                                              backups ? FolderUse::backups : FolderUse::inbox))
        .dump();
  }
  return value;
}

}  // namespace vellora
