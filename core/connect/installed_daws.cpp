#include "core/connect/installed_daws.h"

#include <array>
#include <fstream>
#include <string_view>
#include <system_error>

#include "core/base/text.h"

namespace vellora {

namespace {

// Each DAW key with the texts whose presence in a lower-cased application name shows it.
struct InstalledRow {
  const char* key;
  std::array<const char*, 2> texts;
};

constexpr InstalledRow kInstalledTable[] = {
    {"reaper", {"reaper", nullptr}},
    {"pro-tools", {"pro tools", nullptr}},
    {"resolve", {"davinci resolve", nullptr}},
    {"audacity", {"audacity", nullptr}},
    {"ardour", {"ardour", "mixbus"}},
    {"ableton", {"ableton live", nullptr}},
    {"studio-pro", {"studio one", "studio pro"}},
    {"cubase", {"cubase", "nuendo"}},
    {"logic", {"logic pro", nullptr}},
    {"fl-studio", {"fl studio", nullptr}},
    {"bitwig", {"bitwig studio", nullptr}},
    {"audition", {"adobe audition", nullptr}},
    {"garageband", {"garageband", nullptr}},
};

constexpr size_t kSubfolderEntries = 40;
// A desktop entry's name sits near its top; a file larger than this is not one worth reading.
constexpr std::streamsize kDesktopEntryBytes = 64 * 1024;

// The untranslated "Name" of a desktop entry's main group, or an empty text.
std::string desktop_entry_name(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return {};
  std::string bytes(static_cast<size_t>(kDesktopEntryBytes), '\0');
  in.read(bytes.data(), kDesktopEntryBytes);
  bytes.resize(static_cast<size_t>(in.gcount()));
  bool main_group = false;
  size_t start = 0;
  while (start < bytes.size()) {
    size_t end = bytes.find('\n', start);
    if (end == std::string::npos) end = bytes.size();
    std::string_view line(bytes.data() + start, end - start);
    start = end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.starts_with('[')) {
      main_group = line == "[Desktop Entry]";
      continue;
    }
    if (!main_group || !line.starts_with("Name")) continue;
    std::string_view rest = line.substr(4);
    size_t first = rest.find_first_not_of(" \t");
    if (first == std::string_view::npos || rest[first] != '=') continue;
    return std::string(rest.substr(first + 1));
  }
  return {};
}

void add_names(const std::filesystem::directory_entry& entry, std::vector<std::string>& names) {
  std::filesystem::path name = entry.path().filename();
  names.push_back(to_lower(path_text(name)));
  std::error_code ec;
  if (name.extension() == ".desktop" && entry.is_regular_file(ec)) {
    std::string shown = desktop_entry_name(entry.path());
    if (!shown.empty()) names.push_back(to_lower(to_valid_utf8(shown)));
  }
}

}  // namespace

std::vector<std::string> detect_installed_daws(const std::vector<std::filesystem::path>& folders) {
  std::vector<std::string> names;
  for (const auto& folder : folders) {
    std::error_code ec;
    std::filesystem::directory_iterator it(folder, ec);
    if (ec) continue;
    for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
      if (ec) break;
      const auto& entry = *it;
      add_names(entry, names);
      std::error_code type_ec;
      std::string file = entry.path().filename().string();
      // Applications kept in a vendor folder one level down are found too; a bundle is not
      // looked into.
      if (!entry.is_directory(type_ec) || file.ends_with(".app")) continue;
      std::error_code sub_ec;
      std::filesystem::directory_iterator sub(entry.path(), sub_ec);
      if (sub_ec) continue;
      size_t taken = 0;
      for (; taken < kSubfolderEntries && sub != std::filesystem::directory_iterator();
           sub.increment(sub_ec)) {
        if (sub_ec) break;
        add_names(*sub, names);
        ++taken;
      }
    }
  }
  std::vector<std::string> keys;
  for (const auto& row : kInstalledTable) {
    bool found = false;
    for (const auto& name : names) {
      for (const char* text : row.texts) {
        if (text != nullptr && name.find(text) != std::string::npos) found = true;
      }
      if (found) break;
    }
    if (found) keys.emplace_back(row.key);
  }
  return keys;
}

}  // namespace vellora
