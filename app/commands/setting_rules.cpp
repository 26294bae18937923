#include "app/commands/setting_rules.h"

#include <algorithm>
#include <array>
#include <filesystem>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string_view>
#include <vector>

#include "app/app_state.h"
#include "app/commands/assistant.h"
#include "core/base/error.h"
#include "core/base/path_key.h"
#include "core/base/text.h"
#include "core/catalog/roots_table.h"
#include "core/catalog/settings.h"
#include "core/daw/daw.h"
#include "core/library/roots.h"

namespace vellora {
namespace {

namespace fs = std::filesystem;

// C0 and C1 controls and the two Unicode line breaks (U+2028, U+2029), which end a line in
// some readers as a newline does.
bool has_control_character(std::string_view text) {
  for (size_t i = 0; i < text.size(); ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7f) return true;
    auto next = i + 1 < text.size() ? static_cast<unsigned char>(text[i + 1]) : 0;
    if (c == 0xc2 && next >= 0x80 && next <= 0x9f) return true;
    if (c == 0xe2 && next == 0x80 && i + 2 < text.size() &&
        (static_cast<unsigned char>(text[i + 2]) == 0xa8 ||
         static_cast<unsigned char>(text[i + 2]) == 0xa9)) {
      return true;
    }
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

// The Pro Tools scripting service listens on this computer only: the address is a loopback
// host ("127.0.0.1" or another 127.x.y.z, "localhost", "[::1]"), a colon and a port.
void check_protools_address(const std::string& value) {
  size_t colon = value.rfind(':');
  std::string host = colon == std::string::npos ? value : value.substr(0, colon);
  bool loopback = host == "localhost" || host == "[::1]";
  if (host.starts_with("127.")) {
    int parts = 2, digits = 0;  // "127" and the dot after it
    loopback = true;
    for (char c : host.substr(4)) {
      if (c == '.') {
        loopback = loopback && digits > 0 && digits <= 3;
        ++parts;
        digits = 0;
      } else {
        loopback = loopback && c >= '0' && c <= '9';
        ++digits;
      }
    }
    loopback = loopback && parts == 4 && digits > 0 && digits <= 3;
  }
  if (colon == std::string::npos || !loopback) {
    throw Error("The Pro Tools address must be a host on this computer and a port, such as 127.0.0.1:31416");
  }
  check_port(value.substr(colon + 1));
}

void check_daw_key(const std::string& value) {
  if (!daw_from_key(value)) throw Error("Unknown DAW");
}

}  // namespace

bool known_setting(std::string_view key) {
  namespace k = setting_key;
  for (std::string_view known :
       {k::theme, k::onboarded, k::daws_selected, k::new_daw, k::folder_meta_v1, k::backup_auto,
        k::backup_targets, k::inbox_folders, k::protools_enabled, k::protools_address, k::protools_mix_source,
        k::ableton_user_library, k::ardour_osc_port, k::reaper_resource_dir, k::assistant_behaviour,
        k::assistant_enabled, k::assistant_mode, k::assistant_shortcut, "new.library"}) {
    if (key == known) return true;
  }
  std::string_view prefix = k::connect_prefix;
  return key.starts_with(prefix) && daw_from_key(key.substr(prefix.size())).has_value();
}

std::vector<std::string> checked_backup_targets(AppState& state, const std::vector<std::string>& typed,
                                                bool create) {
  std::vector<std::string> stored;
  std::vector<RootRow> roots;
  {
    std::lock_guard lock(state.db_mutex);
    stored = read_backup_targets(state.db);
    roots = list_root_rows(state.db);
  }
  // Judged on the folder's place alone, so a destination to be made is refused before it is made.
  auto refuse_inside_library = [&roots](const fs::path& target) {
    std::error_code ec;
    fs::path real = fs::weakly_canonical(target, ec);
    for (const auto& root : roots) {
      if (root.kind != "library") continue;
      std::error_code root_ec;
      fs::path root_real = fs::canonical(root.path, root_ec);
      if (lies_inside(target, root.path) || (!ec && !root_ec && lies_inside(real, root_real))) {
        throw Error(path_text(target) + " is inside your library folder " + to_valid_utf8(root.path) +
                    ": backups there would be scanned and backed up with your projects. Choose a folder "
                    "outside the library, such as one on another drive");
      }
    }
  };
  LocationPlaces places = default_location_places();
  if (create) create_new_folders(typed, stored, places, FolderUse::backups, refuse_inside_library);
  std::vector<std::string> targets = checked_folder_list(typed, stored, places, FolderUse::backups);
  for (const auto& target : targets) {
    if (std::find(stored.begin(), stored.end(), target) == stored.end()) refuse_inside_library(target);
  }
  return targets;
}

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
    if (std::find(kAssistantModes.begin(), kAssistantModes.end(), value) == kAssistantModes.end())
      throw Error("The assistant's mode must be pill, dot or panel");
  } else if (key == k::assistant_shortcut) {
    check_assistant_shortcut(value);
  } else if (key == k::ardour_osc_port) {
    check_port(value);
  } else if (key == k::protools_address) {
    check_protools_address(value);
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
    check_folder_place(expanded, default_location_places(),
                       key == k::reaper_resource_dir ? FolderUse::reaper_bridge : FolderUse::ableton_script);
    return expanded;
  } else if (key == k::backup_targets || key == k::inbox_folders) {
    if (key == k::backup_targets)
      return nlohmann::json(checked_backup_targets(state, string_list(key, value))).dump();
    std::vector<std::string> stored;
    {
      std::lock_guard lock(state.db_mutex);
      stored = read_inbox_folders(state.db);
    }
    return nlohmann::json(checked_folder_list(string_list(key, value), stored, default_location_places(),
                                              FolderUse::inbox))
        .dump();
  }
  return value;
}

}  // namespace vellora
