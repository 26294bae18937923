// The freedesktop Trash through GIO: $XDG_DATA_HOME/Trash for the home volume, a volume's own
// .Trash-$uid elsewhere, each item with its .trashinfo.
#include "platform/trash.h"

#include <dirent.h>
#include <gio/gio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace vellora {

void send_to_trash(const std::filesystem::path& path) {
  GFile* file = g_file_new_for_path(path.c_str());
  GError* error = nullptr;
  gboolean ok = g_file_trash(file, nullptr, &error);
  g_object_unref(file);
  if (!ok) {
    std::string text = error ? error->message : "the Trash refused it";
    if (error) g_error_free(error);
    throw std::runtime_error(text);
  }
}

namespace {

namespace fs = std::filesystem;

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The .trashinfo's Path value undone of its %XX escapes.
std::string unescaped(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && hex_digit(text[i + 1]) >= 0 && hex_digit(text[i + 2]) >= 0) {
      out += static_cast<char>(hex_digit(text[i + 1]) * 16 + hex_digit(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// The top folder of the volume that holds `path`: the last folder upwards on the same device.
fs::path volume_top(const fs::path& path) {
  struct stat here {};
  fs::path top = path;
  while (::stat(top.c_str(), &here) != 0 && top.has_relative_path()) top = top.parent_path();
  for (fs::path up = top.parent_path(); up != top; up = top.parent_path()) {
    struct stat above {};
    if (::stat(up.c_str(), &above) != 0 || above.st_dev != here.st_dev) break;
    top = up;
  }
  return top;
}

// The Trash folders that may hold an item from `original`, each with the folder its relative
// Path values start from: the user's own (as GIO finds it) and the volume's two.
std::vector<std::pair<fs::path, fs::path>> trash_folders(const fs::path& original) {
  std::vector<std::pair<fs::path, fs::path>> out;
  const char* data = std::getenv("XDG_DATA_HOME");
  const char* home = std::getenv("HOME");
  if (data && *data == '/') {
    out.emplace_back(fs::path(data) / "Trash", fs::path("/"));
  } else if (home && *home == '/') {
    out.emplace_back(fs::path(home) / ".local" / "share" / "Trash", fs::path("/"));
  }
  fs::path top = volume_top(original.parent_path());
  std::string uid = std::to_string(::getuid());
  out.emplace_back(top / ".Trash" / uid, top);
  out.emplace_back(top / (".Trash-" + uid), top);
  return out;
}

}  // namespace

std::optional<TrashedItem> find_trashed(const fs::path& original) {
  const fs::path wanted = original.lexically_normal();
  std::optional<TrashedItem> found;
  std::string found_date;
  for (const auto& [trash, base] : trash_folders(wanted)) {
    fs::path info_folder = trash / "info";
    DIR* dir = ::opendir(info_folder.c_str());
    if (!dir) continue;
    while (dirent* entry = ::readdir(dir)) {
      std::string name = entry->d_name;
      const std::string suffix = ".trashinfo";
      if (name.size() <= suffix.size() || !name.ends_with(suffix)) continue;
      std::ifstream in(info_folder / name);
      std::string line, path, date;
      while (std::getline(in, line)) {
        if (line.starts_with("Path=")) path = unescaped(line.substr(5));
        if (line.starts_with("DeletionDate=")) date = line.substr(13);
      }
      if (path.empty()) continue;
      fs::path place = path.front() == '/' ? fs::path(path) : base / path;
      if (place.lexically_normal() != wanted) continue;
      fs::path file = trash / "files" / name.substr(0, name.size() - suffix.size());
      struct stat info {};
      if (::lstat(file.c_str(), &info) != 0) continue;
      // Dates are written alike ("2024-05-01T10:00:00"), so the text orders them.
      if (!found || date > found_date) {
        found = TrashedItem{file, info_folder / name};
        found_date = date;
      }
    }
    ::closedir(dir);
  }
  return found;
}

}  // namespace vellora
