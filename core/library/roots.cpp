#include "core/library/roots.h"

#include <sys/stat.h>

#include "core/base/sqlite.h"
#include "core/library/folder_available.h"
#include "core/base/fsutil.h"
#include "core/base/path_key.h"
#include "core/catalog/roots_table.h"
#include "core/library/scan.h"
#include "core/base/text.h"

namespace vellora {

namespace fs = std::filesystem;

std::optional<std::string> remove_root(Connection& db, int64_t id) {
  std::optional<std::string> path;
  {
    auto query = db.prepare("SELECT path FROM roots WHERE id = ?1");
    query.bind(1, id);
    if (query.step()) path = query.column_text(0);
  }
  db.execute("DELETE FROM roots WHERE id = ?1", id);
  if (!path) return path;

  // Rows that another root covers stay: a root inside this one keeps its own rows,
  // and a root around this one keeps all of them.
  std::vector<std::string> nested;
  for (const auto& other : list_root_rows(db)) {
    if (lies_inside(*path, other.path)) return path;
    if (lies_inside(other.path, *path)) nested.push_back(other.path);
  }
  auto [lower, upper] = path_range_below(*path);
  for (const char* table : {"sessions", "projects"}) {
    std::string sql = std::string("DELETE FROM ") + table + " WHERE path >= ?1 AND path < ?2";
    int next = 3;
    for (size_t i = 0; i < nested.size(); ++i, next += 3) {
      sql += " AND NOT (path = ?" + std::to_string(next) + " OR (path >= ?" + std::to_string(next + 1) +
             " AND path < ?" + std::to_string(next + 2) + "))";
    }
    auto statement = db.prepare(sql);
    statement.bind(1, lower).bind(2, upper);
    next = 3;
    for (const auto& root : nested) {
      auto [nested_lower, nested_upper] = path_range_below(root);
      std::string exact = nested_lower.substr(0, nested_lower.size() - 1);
      statement.bind(next, exact).bind(next + 1, nested_lower).bind(next + 2, nested_upper);
      next += 3;
    }
    statement.run();
  }
  return path;
}

LocationPlaces default_location_places() {
  return {home_dir().home, removable_media_folders()};
}

namespace {

bool is_folder(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

std::vector<ScanLocation> scan_locations(const LocationPlaces& places,
                                         const std::vector<std::string>& root_paths) {
  std::vector<ScanLocation> out;
  if (places.home && !places.home->empty()) {
    for (const char* name : {"Documents", "Music", "Desktop", "Downloads", "Videos"}) {
      fs::path path = *places.home / name;
      if (is_folder(path)) out.push_back({name, path_text(path), "home", false});
    }
  }
  for (const auto& media : places.media_folders) {
    std::error_code ec;
    fs::directory_iterator it(media, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
      fs::path path = it->path();
      std::error_code canonical_error;
      if (fs::canonical(path, canonical_error) == "/") continue;
      // A drive folder that is not mounted now is only an empty mount point.
      if (!is_folder(path) || on_unmounted_volume(path, {media})) continue;
      out.push_back({path_text(path.filename()), path_text(path), "volume", false});
    }
  }
  for (auto& location : out) {
    for (const auto& root : root_paths) location.already = location.already || location.path == root;
  }
  return out;
}

}  // namespace vellora
