/*
 * Scans application folders and one level of their sub-folders into a list of paths with
 * lower-cased names, then looks for the table's texts inside those names. Detection and the
 * per-DAW listing share this scan and the same match, so they agree on what counts as an
 * application of a DAW. Nothing is kept between calls; each scan reads the disk again. Folders
 * that can't be opened add nothing and raise no exception.
 */
#include "core/connect/installed_daws.h"

#include <algorithm>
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
  // Must be lower case, since they are searched for in lower-cased names; nullptr fills an unused
  // place and is skipped by the match.
  std::array<const char*, 2> texts;
};

// The row order is the order of the detected keys. Texts match anywhere in a name, so a short or
// common one would claim unrelated applications.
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

// Counts entries in the order the system lists them, which is not sorted; the top folders have no
// such limit.
constexpr size_t kSubfolderEntries = 40;
// A desktop entry's name sits near its top; a file larger than this is not one worth reading.
constexpr std::streamsize kDesktopEntryBytes = 64 * 1024;

// The untranslated "Name" of a desktop entry's main group, or an empty text.
std::string desktop_entry_name(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return {};
  std::string bytes(static_cast<size_t>(kDesktopEntryBytes), '\0');
  in.read(bytes.data(), kDesktopEntryBytes);
  // A file shorter than the buffer ends the read early, so the text is cut to the bytes that
  // really came.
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
      // Any other group header switches this off again, so the "Name" of an action group is not
      // taken for the application's.
      main_group = line == "[Desktop Entry]";
      continue;
    }
    if (!main_group || !line.starts_with("Name")) continue;
    std::string_view rest = line.substr(4);
    size_t first = rest.find_first_not_of(" \t");
    // Lets "Name=X" and "Name =X" through, but not "Name[de]=X" or "NameExtra=X", where something
    // other than "=" follows.
    if (first == std::string_view::npos || rest[first] != '=') continue;
    return std::string(rest.substr(first + 1));
  }
  return {};
}

// One application found: its path and the lower-cased names it goes by (the file name and,
// for a desktop entry, its "Name"), the shown name last.
struct FoundApp {
  std::filesystem::path path;
  std::vector<std::string> names;
};

void add_app(const std::filesystem::directory_entry& entry, std::vector<FoundApp>& apps) {
  std::filesystem::path name = entry.path().filename();
  // The file name always goes in first, so `names` is never empty and names.back() is valid for
  // the sort in daw_applications.
  FoundApp app{entry.path(), {to_lower(path_text(name))}};
  std::error_code ec;
  if (name.extension() == ".desktop" && entry.is_regular_file(ec)) {
    std::string shown = desktop_entry_name(entry.path());
    if (!shown.empty()) app.names.push_back(to_lower(to_valid_utf8(shown)));
  }
  apps.push_back(std::move(app));
}

std::vector<FoundApp> find_apps(const std::vector<std::filesystem::path>& folders) {
  std::vector<FoundApp> apps;
  for (const auto& folder : folders) {
    std::error_code ec;
    std::filesystem::directory_iterator it(folder, ec);
    if (ec) continue;
    for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
      if (ec) break;
      const auto& entry = *it;
      // A folder is recorded under its own name as well as being looked into, so one installation
      // can give several entries.
      add_app(entry, apps);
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
        add_app(*sub, apps);
        ++taken;
      }
    }
  }
  return apps;
}

bool is_of(const FoundApp& app, const InstalledRow& row) {
  for (const auto& name : app.names) {
    for (const char* text : row.texts) {
      if (text != nullptr && name.find(text) != std::string::npos) return true;
    }
  }
  return false;
}

}  // namespace

std::vector<std::string> detect_installed_daws(const std::vector<std::filesystem::path>& folders) {
  const std::vector<FoundApp> apps = find_apps(folders);
  std::vector<std::string> keys;
  for (const auto& row : kInstalledTable) {
    // One match is enough, so several versions of a DAW still give its key once.
    if (std::any_of(apps.begin(), apps.end(), [&](const FoundApp& app) { return is_of(app, row); }))
      keys.emplace_back(row.key);
  }
  return keys;
}

// Keeps a separate position in each text, because digit runs of equal value may differ in length:
// "07" and "7" count as equal and the walk goes on behind both.
bool version_name_less(std::string_view a, std::string_view b) {
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    const bool da = a[i] >= '0' && a[i] <= '9', db = b[j] >= '0' && b[j] <= '9';
    if (da && db) {
      size_t ei = i, ej = j;
      while (ei < a.size() && a[ei] >= '0' && a[ei] <= '9') ++ei;
      while (ej < b.size() && b[ej] >= '0' && b[ej] <= '9') ++ej;
      // Leading zeros say nothing of the number's size.
      std::string_view na = a.substr(i, ei - i), nb = b.substr(j, ej - j);
      // For a run of zeros only, the search gives npos and min turns that into the whole length,
      // leaving an empty text that ranks below any other number.
      na.remove_prefix(std::min(na.find_first_not_of('0'), na.size()));
      nb.remove_prefix(std::min(nb.find_first_not_of('0'), nb.size()));
      // Without leading zeros the longer run is the larger number: "9" against "12" is 1 digit
      // against 2, so 9 comes first. Runs of equal length order as text, and no conversion means
      // no overflow.
      if (na.size() != nb.size()) return na.size() < nb.size();
      if (na != nb) return na < nb;
      i = ei;
      j = ej;
      continue;
    }
    // Compared unsigned, so bytes of non-ASCII characters sort after ASCII whether or not char is
    // signed.
    if (a[i] != b[j]) return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[j]);
    ++i;
    ++j;
  }
  // At least one text is used up here; the one with less left comes first, so "live" precedes
  // "live 12".
  return a.size() - i < b.size() - j;
}

std::vector<std::filesystem::path> daw_applications(const std::vector<std::filesystem::path>& folders,
                                                    std::string_view key) {
  const InstalledRow* row = nullptr;
  for (const auto& r : kInstalledTable) {
    if (key == r.key) row = &r;
  }
  // An unknown key returns before any folder is read.
  if (row == nullptr) return {};
  std::vector<FoundApp> apps = find_apps(folders);
  std::erase_if(apps, [&](const FoundApp& app) { return !is_of(app, *row); });
  std::stable_sort(apps.begin(), apps.end(), [](const FoundApp& a, const FoundApp& b) {
    // The swapped arguments put the higher version first; the stable sort leaves equal names in
    // the order they were found.
    return version_name_less(b.names.back(), a.names.back());
  });
  std::vector<std::filesystem::path> paths;
  for (auto& app : apps) paths.push_back(std::move(app.path));
  return paths;
}

}  // namespace vellora
