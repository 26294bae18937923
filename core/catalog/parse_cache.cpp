#include "core/catalog/parse_cache.h"

#include <sys/stat.h>

#include "core/base/error.h"
#include "core/base/fsutil.h"
#include "core/parse/dispatch.h"

namespace vellora {

Daw readable_session_daw(const std::string& path) {
  std::optional<Daw> daw = daw_for_file(path);
  if (!daw) daw = daw_for_bundle(path);
  if (!daw) throw Error("Not a project file this build can read");
  if (*daw == Daw::pro_tools)
    throw Error(std::string(daw_info(Daw::pro_tools).name) + " sessions can't be read yet");
  return *daw;
}

namespace {

std::filesystem::path dated_file(const std::string& path) {
  std::filesystem::path project_data = std::filesystem::path(path) / "Alternatives" / "000" / "ProjectData";
  return media_path_exists(project_data) ? project_data : std::filesystem::path(path);
}

}  // namespace

int64_t session_time(const std::string& path) {
  return static_cast<int64_t>(file_modified_secs(dated_file(path)));
}

int64_t session_size(const std::string& path) {
  struct stat st {};
  if (::stat(dated_file(path).c_str(), &st) != 0) return 0;
  return static_cast<int64_t>(st.st_size);
}

bool settled_for_cache(int64_t modified, std::chrono::system_clock::time_point read_started) {
  constexpr std::chrono::seconds kMargin{1};
  auto second_over =
      std::chrono::system_clock::time_point(std::chrono::seconds(modified) + std::chrono::seconds(1));
  return read_started >= second_over + kMargin;
}

std::optional<std::string> cached_summary_text(Connection& db, const std::string& path, int64_t modified,
                                               int64_t size) {
  try {
    Statement lookup =
        db.prepare("SELECT json FROM parse_cache WHERE path = ?1 AND modified = ?2 AND size = ?3");
    lookup.bind_all(path, modified, size);
    if (!lookup.step() || lookup.column_type(0) != ColumnType::text) return std::nullopt;
    std::string text = lookup.column_text(0);
    switch (check_summary_json(text)) {
      case StoredSummaryForm::as_written:
        return text;
      case StoredSummaryForm::readable:
        // Written by something else (keys in another order, text not escaped): the same summary,
        // written again.
        return summary_json_text(*read_summary_json(text));
      case StoredSummaryForm::unreadable:
        return std::nullopt;
    }
    return std::nullopt;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

void store_summary_text(Connection& db, const std::string& path, int64_t modified, int64_t size,
                        const std::string& json) {
  try {
    db.execute(
        "INSERT INTO parse_cache(path, modified, size, json) VALUES (?1, ?2, ?3, ?4)\n"
        "ON CONFLICT(path) DO UPDATE SET modified = excluded.modified, size = excluded.size, json = "
        "excluded.json",
        path, modified, size, json);
  } catch (const std::exception&) {
    // Not cached this time; the next call reads the session again.
  }
}

std::string parse_session_cached(ConnectionPool& pool, const std::filesystem::path& db_path,
                                 const std::string& path, Daw daw) {
  PooledConnection db(pool, db_path);
  // Taken before the time, so any save after the time was read is later than this.
  auto read_started = std::chrono::system_clock::now();
  int64_t modified = session_time(path);
  int64_t size = session_size(path);
  if (auto hit = cached_summary_text(*db, path, modified, size)) return std::move(*hit);
  std::string json = summary_json_text(parse_session_file(static_cast<std::size_t>(daw), path));
  if (settled_for_cache(modified, read_started)) store_summary_text(*db, path, modified, size, json);
  return json;
}

}  // namespace vellora
